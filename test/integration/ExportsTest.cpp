// The runtime's launcher library finds main and jvmLauncherGetAPI in the executable by name, so
// both must be in its dynamic symbol table; nothing else of the launcher's own may be. What the
// linker has to export for the C++ runtime's sake (std:: template instantiations, objects
// such as std::nothrow that shared libraries refer to) is no concern of ours.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cxxabi.h>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Symbol {
    std::string type; // nm's one-letter kind
    std::string name; // as linked, without a version suffix
    std::string readable;
};

std::string demangle(const std::string& name) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> out(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : name;
}

// A Mach-O executable exports its defined external symbols, each C name with a leading
// underscore; an ELF one those of its dynamic symbol table, with a version suffix.
#if defined(__APPLE__)
const char* const nmSelection = "-g";
const std::string cPrefix = "_";
#else
const char* const nmSelection = "-D";
const std::string cPrefix;
#endif

std::vector<Symbol> exportedSymbols(const std::string& binary) {
    const testing_support::ProcessResult nm =
        testing_support::runProcess({TARNWICK_NM, nmSelection, "--defined-only", binary});
    EXPECT_EQ(nm.status, 0) << nm.err;
    std::vector<Symbol> symbols;
    std::istringstream lines(nm.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) {
            ADD_FAILURE() << "unexpected nm line: " << line;
            continue;
        }
        name = name.substr(0, name.find('@'));
        if (!cPrefix.empty() && name.rfind(cPrefix, 0) == 0) {
            name = name.substr(cPrefix.size());
        }
        symbols.push_back({type, name, demangle(name)});
    }
    return symbols;
}

// Names of the launcher's namespaces, classes and functions; none may show in an export.
const char* const ours[] = {
    "SysInfo",
    "FileUtils",
    "tstrings",
    "CfgFile",
    "SectionName",
    "PropertyName",
    "Jvm",
    "jvmLauncher",
    "VekLaunchData",
    "AppLauncher",
    "BundleStart",
    "UserPlaces",
    "PackageFile",
    "Logger",
    "LogAppender",
    "LogEvent",
    "Dll",
    "Tarnwick",
    "SourceCodePos",
    "makeException",
    "makeMessage",
    "reportError",
    "reportUnknownError",
    "lastCRTError",
    "joinErrorMessages",
    "app::",
    "initJvmLauncher",
    "launchJvm",
    "_NSGetExecutablePath",
    "VEK_",
    "(anonymous namespace)",
};

bool startsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// What the C++ runtime may need exported: std:: entities and their compiler-made companions;
// in a sanitized build also the sanitizers' own flags. clang links its sanitizer runtime into
// the executable, which then exports every interceptor, under its own name and as the name it
// intercepts.
bool isRuntimeSupport(const Symbol& s, const std::set<std::string>& exported) {
    // The header of a Mach-O executable, which its linker always exports.
    if (s.name == "_mh_execute_header") {
        return true;
    }
    for (const char* prefix :
         {"std::", "vtable for std::", "typeinfo for std::", "typeinfo name for std::",
          "VTT for std::", "guard variable for std::", "operator new", "operator delete", "__asan_",
          "__ubsan_", "__lsan_", "__sanitizer_", "__sancov_", "__interceptor_",
          "___interceptor_"}) {
        if (startsWith(s.readable, prefix)) {
            return true;
        }
    }
    // A function template of std:: demangles with its return type first.
    for (const char* prefix : {"_ZSt", "_ZNSt", "_ZNKSt"}) {
        if (startsWith(s.name, prefix)) {
            return true;
        }
    }
    return exported.count("__interceptor_" + s.name) || exported.count("___interceptor_" + s.name);
}

TEST(Exports, MainAndTheApiTableOnly) {
    const std::vector<Symbol> symbols = exportedSymbols(TARNWICK_LAUNCHER);
    std::set<std::string> exported;
    for (const Symbol& s : symbols) {
        exported.insert(s.name);
    }
    std::map<std::string, std::string> entries;
    for (const Symbol& s : symbols) {
        if (s.name == "main" || s.name == "jvmLauncherGetAPI") {
            entries[s.name] = s.type;
            continue;
        }
        EXPECT_TRUE(isRuntimeSupport(s, exported)) << "exported: " << s.readable;
        for (const char* name : ours) {
            if (s.readable.find(name) != std::string::npos) {
                ADD_FAILURE() << "exported: " << s.readable;
            }
        }
    }
    // Both as functions in the text section, under their plain names.
    EXPECT_EQ(entries,
              (std::map<std::string, std::string>{{"jvmLauncherGetAPI", "T"}, {"main", "T"}}));
}

} // namespace
