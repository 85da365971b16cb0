// The class sources of a start; see ClassSources.h.
#include "ClassSources.h"

#include "CfgFile.h"
#include "Paths.h"
#include "Strings.h"

namespace {

// The path list without its empty entries, which java takes for the current directory.
std::string withoutEmptyEntries(const std::string& list) {
    const std::string separator(1, FileUtils::pathSeparator);
    std::vector<std::string> entries;
    tstrings::split(entries, list, separator, tstrings::DropEmpty);
    return tstrings::join(entries.begin(), entries.end(), separator);
}

std::optional<std::string> single(const CfgFile::Properties& props, const CfgFile::PropertyId& id) {
    const auto it = props.find(id);
    if (it == props.end()) {
        return std::nullopt;
    }
    return CfgFile::asString(*it);
}

} // namespace

ClassSources ClassSources::read(const CfgFile& cfg) {
    ClassSources sources;
    const CfgFile::Properties& app = cfg.getProperties(SectionName::Application);

    auto it = app.find(PropertyName::modulepath);
    if (it != app.end()) {
        for (const std::string& value : it->second) {
            // As on the class path, an empty entry would stand for the current directory.
            std::string modulePath = withoutEmptyEntries(value);
            if (!modulePath.empty()) {
                sources.modulePaths.push_back(std::move(modulePath));
            }
        }
    }

    it = app.find(PropertyName::classpath);
    if (it != app.end()) {
        sources.classPath = withoutEmptyEntries(CfgFile::asPathList(*it));
    }

    const CfgFile::Properties& javaOptions = cfg.getProperties(SectionName::JavaOptions);
    it = javaOptions.find(PropertyName::javaOptions);
    if (it != javaOptions.end()) {
        sources.javaOptions = it->second;
    }

    sources.mainModule = single(app, PropertyName::mainmodule);
    sources.mainClass = single(app, PropertyName::mainclass);
    sources.mainJar = single(app, PropertyName::mainjar);
    return sources;
}
