// The class sources of a start; see ClassSources.h.
#include "ClassSources.h"

#include "CfgFile.h"
#include "Paths.h"
#include "Strings.h"
#include "SysInfo.h"

#include <algorithm>

namespace {

std::vector<std::string> pathEntries(const std::string& list) {
    std::vector<std::string> entries;
    tstrings::split(entries, list, std::string(1, FileUtils::pathSeparator), tstrings::DropEmpty);
    return entries;
}

// The path list without its empty entries, which java takes for the current directory.
std::string withoutEmptyEntries(const std::string& list) {
    const std::vector<std::string> entries = pathEntries(list);
    const std::string separator(1, FileUtils::pathSeparator);
    return tstrings::join(entries.begin(), entries.end(), separator);
}

std::optional<std::string> single(const CfgFile::Properties& props, const CfgFile::PropertyId& id) {
    const auto it = props.find(id);
    if (it == props.end()) {
        return std::nullopt;
    }
    return CfgFile::asString(*it);
}

// The options the runtime's launcher takes with a value in the next argument.
bool takesNextArgument(const std::string& name) {
    static const char* const names[] = {
        "-cp",          "-classpath",      "--class-path",   "--module-path",
        "-p",           "--upgrade-module-path",             "--add-modules",
        "--limit-modules",                 "--add-exports",  "--add-opens",
        "--add-reads",  "--patch-module",  "--enable-native-access",
        "--describe-module",               "-d",             "--source",
        "-m",           "--module",
    };
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The words of a variable's options as the JVM splits them: at white space, a quoted part (in
// ' or ") kept whole without its quotes.
std::vector<std::string> optionWords(const std::string& value) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
            continue;
        }
        inWord = true;
        if (c == '\'' || c == '"') {
            const size_t end = value.find(c, i + 1);
            if (end == std::string::npos) {
                word += value.substr(i + 1);
                break;
            }
            word += value.substr(i + 1, end - i - 1);
            i = end;
            continue;
        }
        word += c;
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

bool startsWith(const std::string& s, const char* prefix) {
    return tstrings::startsWith(s, prefix, tstrings::MatchCase);
}

// The value of "NAME=VALUE" or of "NAME VALUE" (withNext) when the option is NAME.
bool valueOf(const ClassSources::Option& option, const char* name, std::string& value,
             bool withNext = true) {
    const std::string& first = option.args.front();
    if (option.args.size() == 2) {
        if (!withNext || first != name) {
            return false;
        }
        value = option.args[1];
        return true;
    }
    const std::string prefix = std::string(name) + "=";
    if (!startsWith(first, prefix.c_str())) {
        return false;
    }
    value = first.substr(prefix.size());
    return true;
}

// A single-valued setting as the options so far leave it.
struct Setting {
    std::optional<std::string> value;
    std::string origin;
    bool expanded = true; // by the launcher: not a -D property

    void set(const std::string& v, const std::string& from, bool byLauncher = true) {
        value = v;
        origin = from;
        expanded = byLauncher;
    }
};

// What no archive serves or no key follows; empty when the option is neither.
std::string unfollowed(const ClassSources::Option& option) {
    const std::string& arg = option.args.front();
    // The JVM maps no archive with these: the start is as fast without the cache.
    for (const char* name : {"--patch-module", "--upgrade-module-path", "--limit-modules"}) {
        if (arg == name || startsWith(arg, (std::string(name) + "=").c_str())) {
            return std::string(name) + ": the JVM maps no archive with it";
        }
    }
    if (!arg.empty() && arg[0] == '@') {
        return "an argument file: what it holds is not read here";
    }
    for (const char* name : {"-XX:Flags=", "-XX:VMOptionsFile="}) {
        if (startsWith(arg, name)) {
            return std::string(name) + ": the options in that file are not read here";
        }
    }
    for (const char* name : {"-Xbootclasspath:", "-Xbootclasspath/p:"}) {
        if (startsWith(arg, name)) {
            return std::string(name) + ": the runtime has no such boot class path";
        }
    }
    if (arg == "--source" || startsWith(arg, "--source=")) {
        return "--source: the application is compiled at each start";
    }
    return std::string();
}

// The class and module sources that option names: the single-valued ones into classPath and
// modulePath, the others into jvm.
void readOption(const ClassSources::Option& option, ClassSources::Jvm& jvm, Setting& classPath,
                Setting& modulePath) {
    const std::string& arg = option.args.front();
    // The runtime's launcher reads these forms; the JVM itself takes the others only.
    const bool launcher = option.origin == "java-options";
    std::string value;
    if (valueOf(option, "-Djava.class.path", value, false)) {
        classPath.set(value, option.origin, false);
    } else if (launcher && (valueOf(option, "--class-path", value) ||
                            (option.args.size() == 2 && (valueOf(option, "-cp", value) ||
                                                         valueOf(option, "-classpath", value))))) {
        classPath.set(value, option.origin);
    } else if (valueOf(option, "--module-path", value) ||
               (launcher && option.args.size() == 2 && valueOf(option, "-p", value))) {
        modulePath.set(value, option.origin);
    } else if (valueOf(option, "--add-modules", value)) {
        std::vector<std::string> names;
        tstrings::split(names, value, ",", tstrings::DropEmpty);
        for (const std::string& name : names) {
            if (std::find(jvm.addModules.begin(), jvm.addModules.end(), name) ==
                jvm.addModules.end()) {
                jvm.addModules.push_back(name);
            }
        }
    } else if (startsWith(arg, "-Xbootclasspath/a:")) {
        for (const std::string& entry : pathEntries(arg.substr(18))) {
            jvm.bootClassPath.push_back(entry);
        }
    } else if (startsWith(arg, "-javaagent:")) {
        const std::string jar = arg.substr(11);
        jvm.javaAgents.push_back(jar.substr(0, jar.find('=')));
    }
}

// The options of a variable, each a word of its own: the JVM reads no two-argument form there.
std::vector<ClassSources::Option> variableOptions(const char* name,
                                                  const std::optional<std::string>& value) {
    std::vector<ClassSources::Option> options;
    if (value) {
        for (const std::string& word : optionWords(*value)) {
            options.push_back({name, {word}});
        }
    }
    return options;
}

} // namespace

std::string ClassSources::Option::text() const {
    return tstrings::join(args.begin(), args.end(), std::string(" "));
}

ClassSources::Environment ClassSources::Environment::current() {
    Environment env;
    const auto get = [](const char* name) -> std::optional<std::string> {
        if (!SysInfo::isEnvVariableSet(name)) {
            return std::nullopt;
        }
        return SysInfo::getEnvVariable(std::nothrow, name, "");
    };
    env.classPath = get("CLASSPATH");
    env.javaToolOptions = get("JAVA_TOOL_OPTIONS");
    env.javaOptions = get("_JAVA_OPTIONS");
    return env;
}

ClassSources ClassSources::read(const CfgFile& cfg) {
    ClassSources sources = readConfiguration(cfg);
    sources.resolve(Environment::current());
    return sources;
}

ClassSources ClassSources::readConfiguration(const CfgFile& cfg) {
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

void ClassSources::resolve(const Environment& env) {
    jvm = Jvm();
    // The java options up to the application's start: a main in them makes the rest the
    // application's, the configuration's main among them.
    std::vector<Option> commandLine;
    std::optional<std::string> optionsMainModule, optionsMainJar;
    bool optionsMain = false;
    for (size_t i = 0; i < javaOptions.size() && !optionsMain; ++i) {
        const std::string& arg = javaOptions[i];
        Option option{"java-options", {arg}};
        if (takesNextArgument(arg) && i + 1 < javaOptions.size()) {
            option.args.push_back(javaOptions[++i]);
        }
        std::string value;
        if (valueOf(option, "-m", value) || valueOf(option, "--module", value)) {
            optionsMainModule = value.substr(0, value.find('/'));
            optionsMain = true;
        } else if (arg == "-jar") {
            if (i + 1 < javaOptions.size()) {
                optionsMainJar = javaOptions[i + 1];
            }
            optionsMain = true;
        } else if (arg.empty() || arg[0] != '-') {
            // A main class; an @argfile the launcher would take for one too, but it is traced.
            optionsMain = arg.empty() || arg[0] != '@';
            if (!optionsMain) {
                commandLine.push_back(option);
            }
        } else {
            commandLine.push_back(option);
        }
    }

    // The class path in the JVM's order of settings, the last one winning: JAVA_TOOL_OPTIONS',
    // CLASSPATH, the command line's, -jar's jar, _JAVA_OPTIONS'. The module path likewise,
    // with no variable of its own and no jar.
    Setting lineClassPath, modulePath;
    const std::vector<Option> tool = variableOptions("JAVA_TOOL_OPTIONS", env.javaToolOptions);
    const std::vector<Option> last = variableOptions("_JAVA_OPTIONS", env.javaOptions);
    for (const Option& option : tool) {
        readOption(option, jvm, lineClassPath, modulePath);
    }
    if (env.classPath) {
        lineClassPath.set(*env.classPath, "CLASSPATH");
    }
    if (!modulePaths.empty()) {
        modulePath.set(modulePaths.back(), "app.modulepath");
    }
    if (!classPath.empty()) {
        lineClassPath.set(classPath, "app.classpath");
    }
    for (const Option& option : commandLine) {
        readOption(option, jvm, lineClassPath, modulePath);
    }

    // The main the JVM starts: the java options', else the configuration's first one, in the
    // command line's order (-m, the class, -jar).
    std::optional<std::string> jar = optionsMainJar;
    if (optionsMain) {
        jvm.mainModule = optionsMainModule;
    } else if (mainModule) {
        jvm.mainModule = mainModule->substr(0, mainModule->find('/'));
    } else if (!mainClass) {
        jar = mainJar;
    }
    bool jarPath = false;
    if (jar) {
        lineClassPath.set(*jar, optionsMainJar ? "java-options" : "app.mainjar");
        jarPath = true;
    }
    for (const Option& option : last) {
        const std::optional<std::string> before = lineClassPath.value;
        readOption(option, jvm, lineClassPath, modulePath);
        jarPath = jarPath && lineClassPath.value == before;
    }

    if (lineClassPath.value) {
        // A jar's path is one entry, whatever it holds.
        jvm.classPath = jarPath ? std::vector<std::string>{*lineClassPath.value}
                                : pathEntries(*lineClassPath.value);
        if (!jvm.classPath.empty()) {
            jvm.classPathOrigin = lineClassPath.origin;
            jvm.classPathExpanded = lineClassPath.expanded;
        }
    }
    if (modulePath.value) {
        jvm.modulePath = pathEntries(*modulePath.value);
        if (!jvm.modulePath.empty()) {
            jvm.modulePathOrigin = modulePath.origin;
        }
    }

    jvm.options = tool;
    jvm.options.insert(jvm.options.end(), commandLine.begin(), commandLine.end());
    jvm.options.insert(jvm.options.end(), last.begin(), last.end());
    for (const Option& option : jvm.options) {
        const std::string why = unfollowed(option);
        if (!why.empty()) {
            jvm.unfollowed.push_back(option.origin + " option [" +
                                     tstrings::escapeControlChars(option.text()) + "]: " + why);
        }
    }
}
