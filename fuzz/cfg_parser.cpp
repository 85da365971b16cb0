// Bytes in, through the same path as a start: the input becomes the content of a memory-backed
// file that CfgFile::load opens by name. The result is compared with a plain line-by-line reading
// of the format (what is kept, in which order, which line a parse error names); the value readers
// and the launcher's own macro table then run over whatever was kept.
#include "CfgFile.h"
#include "Errors.h"
#include "FuzzCheck.h"
#include "Logging.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using fuzzcheck::show;

// The names as the format describes them, written out again rather than taken from the library.
const char* const sectionNames[] = {"Application", "JavaOptions", "KorrinJavaOptions",
                                    "KorrinGenerateCacheJavaOptions", "ArgOptions"};
const char* const propertyNames[] = {
    "app.version",    "app.mainjar",   "app.mainmodule",  "app.mainclass", "app.classpath",
    "app.modulepath", "app.runtime",   "app.splash",      "app.memory",    "arguments",
    "java-options",   "win.norestart", "app.startupcache"};
// The comparison walks both tables by index: a name added to one only must fail the build.
static_assert(std::size(propertyNames) == std::size(PropertyName::all));
static_assert(std::size(sectionNames) == std::size(SectionName::all));

template <size_t N>
bool known(const char* const (&names)[N], const std::string& name) {
    for (const char* n : names) {
        if (name == n) {
            return true;
        }
    }
    return false;
}

typedef std::map<std::string, std::vector<std::string>> ModelBlock;

struct Model {
    std::map<std::string, ModelBlock> sections;
    std::optional<long long> errorLine;
    std::string error; // what the parser says at errorLine
};

Model parseModel(const std::string& bytes) {
    Model model;
    // A UTF-8 byte-order mark at the very start is no part of the first line.
    const bool bom = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
    std::istringstream in(bom ? bytes.substr(3) : bytes);
    std::string line;
    std::string current; // "" is the unknown section
    ModelBlock pending;
    long long lineNo = 0;
    const auto purge = [&] {
        if (current.empty() || pending.empty()) {
            return;
        }
        model.sections[current] = pending;
        pending.clear();
        current.clear();
    };
    while (std::getline(in, line)) {
        ++lineNo;
        // A carriage return before the newline is part of the line end; at the end of the
        // input, where getline met no newline, it stays.
        if (!in.eof() && !line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            const size_t close = line.rfind(']');
            if (close == std::string::npos) {
                model.errorLine = lineNo;
                model.error = "Missing ']' character";
                return model;
            }
            purge();
            const std::string name = line.substr(1, close - 1);
            current = known(sectionNames, name) ? name : std::string();
            continue;
        }
        size_t eq = line.find('=');
        while (eq != std::string::npos && eq > 0 && line[eq - 1] == '\\') {
            eq = line.find('=', eq + 1);
        }
        const std::string name = line.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        if (!current.empty() && known(propertyNames, name)) {
            // A kept value holding a NUL would be read only up to it: the parse fails there.
            if (value.find('\0') != std::string::npos) {
                model.errorLine = lineNo;
                model.error = "NUL byte in the value of \"" + name + "\"";
                return model;
            }
            pending[name].push_back(value);
        }
    }
    purge();
    return model;
}

// One memory file for the whole run, rewritten for every input.
const std::string& memoryFile() {
    static const std::string path = [] {
        const int fd = ::memfd_create("fuzz-cfg", 0);
        FUZZ_CHECK(fd >= 0, "memfd_create failed");
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

void writeMemoryFile(const uint8_t* data, size_t size) {
    const std::string& path = memoryFile();
    const int fd = std::stoi(path.substr(path.rfind('/') + 1));
    FUZZ_CHECK(::ftruncate(fd, 0) == 0, "ftruncate failed");
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        FUZZ_CHECK(n > 0, "pwrite failed");
        done += static_cast<size_t>(n);
    }
}

// The kept section, compared property by property with the model's.
void compareSection(const CfgFile& cfg, size_t s, const Model& model) {
    const CfgFile::Properties& props = cfg.getProperties(SectionName::all[s]);
    const auto m = model.sections.find(sectionNames[s]);
    const ModelBlock empty;
    const ModelBlock& expected = m == model.sections.end() ? empty : m->second;
    FUZZ_CHECK(props.size() == expected.size(),
               std::string("section ") + sectionNames[s] + ": " + std::to_string(props.size()) +
                   " properties, expected " + std::to_string(expected.size()));
    for (size_t p = 0; p < std::size(PropertyName::all); ++p) {
        const auto it = props.find(PropertyName::all[p]);
        const auto e = expected.find(propertyNames[p]);
        FUZZ_CHECK((it == props.end()) == (e == expected.end()),
                   std::string("presence of ") + propertyNames[p] + " in " + sectionNames[s]);
        if (it == props.end()) {
            continue;
        }
        FUZZ_CHECK(it->second == e->second,
                   std::string("values of ") + propertyNames[p] + " in " + sectionNames[s]);
        FUZZ_CHECK(!it->second.empty(), "a property without values");

        // The readers: last value, joined list; asBoolean only has to cope.
        FUZZ_CHECK(CfgFile::asString(*it) == it->second.back(), "asString is not the last value");
        std::string joined;
        for (size_t i = 0; i < it->second.size(); ++i) {
            joined += (i ? ":" : "") + it->second[i];
        }
        FUZZ_CHECK(CfgFile::asPathList(*it) == joined, "asPathList: " + show(joined));
        (void)CfgFile::asBoolean(*it);
    }
}

// With the launcher's table the shape stays and a value that names no macro stays as it was.
void expandLikeALaunch(const CfgFile& cfg) {
    CfgFile::Macros macros;
    macros["$APPDIR"] = "/A/Foo.app/Contents/app";
    macros["$BINDIR"] = "/A/Foo.app/Contents/MacOS";
    macros["$ROOTDIR"] = "/A/Foo.app";
    const CfgFile expanded = cfg.expandMacros(macros);
    for (const CfgFile::SectionId& s : SectionName::all) {
        const CfgFile::Properties& before = cfg.getProperties(s);
        const CfgFile::Properties& after = expanded.getProperties(s);
        FUZZ_CHECK(before.size() == after.size(),
                   "expansion changed the properties of " + s.name());
        auto a = after.begin();
        for (auto b = before.begin(); b != before.end(); ++b, ++a) {
            FUZZ_CHECK(b->first == a->first && b->second.size() == a->second.size(),
                       "expansion changed the shape of " + b->first.name());
            for (size_t i = 0; i < b->second.size(); ++i) {
                const std::string& v = b->second[i];
                const bool mentions = v.find("$APPDIR") != std::string::npos ||
                                      v.find("$BINDIR") != std::string::npos ||
                                      v.find("$ROOTDIR") != std::string::npos;
                FUZZ_CHECK(mentions || a->second[i] == v, "changed without a macro: " + show(v));
            }
        }
    }
}

} // namespace

// The parser traces every line it drops; the fuzzer has no use for them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static NopLogAppender silent;
    Logger::defaultLogger().setAppender(silent);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    writeMemoryFile(data, size);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const Model model = parseModel(bytes);
    const std::string& path = memoryFile();

    CfgFile cfg;
    try {
        cfg = CfgFile::load(path);
    } catch (const TarnwickErrorBase& e) {
        FUZZ_CHECK(model.errorLine.has_value(), std::string("unexpected error: ") + e.rawMessage());
        const std::string expected = "Error parsing [" + path + "] file at " +
                                     std::to_string(*model.errorLine) + ": " + model.error;
        FUZZ_CHECK(e.rawMessage() == expected,
                   std::string("message: ") + e.rawMessage() + "\nexpected: " + expected);
        return 0;
    }
    FUZZ_CHECK(!model.errorLine.has_value(),
               "no error at line " + std::to_string(*model.errorLine) + ": " + model.error);

    for (size_t s = 0; s < std::size(SectionName::all); ++s) {
        compareSection(cfg, s, model);
    }
    // Lines outside any known section must leave no trace, not even under the empty name.
    FUZZ_CHECK(cfg.getProperties(CfgFile::SectionId("")).empty(), "the unknown section was kept");
    expandLikeALaunch(cfg);
    return 0;
}
