// What the assembler runs bin/java with; see StartupCacheDump.h.
#include "StartupCacheDump.h"

#include "Paths.h"
#include "Strings.h"

#include <algorithm>

namespace startup_cache {

const char* const optionVariables[3] = {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"};

namespace {

// -XX:+NAME and -XX:-NAME: the collector, the object and pointer layout, and the switches that
// let the others be given.
const char* const switches[] = {
    "UseSerialGC",      "UseParallelGC",        "UseG1GC",
    "UseZGC",           "ZGenerational",        "UseShenandoahGC",
    "UseEpsilonGC",     "UseCompressedOops",    "UseCompressedClassPointers",
    "UseCompactObjectHeaders",                  "UnlockExperimentalVMOptions",
    "UnlockDiagnosticVMOptions",
};

// -XX:NAME=VALUE: what the heap's size and place, and so the pointers' encoding, follow.
const char* const values[] = {
    "ObjectAlignmentInBytes", "MaxHeapSize",     "MaxRAM",
    "MaxRAMPercentage",       "MaxRAMFraction",  "HeapBaseMinAddress",
};

// The module options that change the module graph the archive keeps.
const char* const moduleOptions[] = {"--add-opens", "--add-exports", "--add-reads",
                                     "--enable-native-access"};

std::string joinedPath(const std::vector<std::string>& entries) {
    return tstrings::join(entries.begin(), entries.end(), std::string(1, FileUtils::pathSeparator));
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return tstrings::startsWith(s, prefix, tstrings::MatchCase);
}

// The start's options that pass, then its class and module sources.
void addSources(const ClassSources& sources, std::vector<std::string>& args) {
    const ClassSources::Jvm& jvm = sources.jvm;
    for (const ClassSources::Option& option : jvm.options) {
        if (reachesDump(option)) {
            args.insert(args.end(), option.args.begin(), option.args.end());
        }
    }
    if (!jvm.bootClassPath.empty()) {
        args.push_back("-Xbootclasspath/a:" + joinedPath(jvm.bootClassPath));
    }
    if (!jvm.modulePath.empty()) {
        args.insert(args.end(), {"--module-path", joinedPath(jvm.modulePath)});
    }
    if (!jvm.addModules.empty()) {
        args.insert(args.end(), {"--add-modules", tstrings::join(jvm.addModules.begin(),
                                                                 jvm.addModules.end(),
                                                                 std::string(","))});
    }
    // In the start's form, whose wildcards the launcher expands or not; always given, so that
    // bin/java reads no CLASSPATH.
    if (jvm.classPathExpanded) {
        args.insert(args.end(), {"-cp", joinedPath(jvm.classPath)});
    } else {
        args.push_back("-Djava.class.path=" + joinedPath(jvm.classPath));
    }
}

} // namespace

bool reachesDump(const ClassSources::Option& option) {
    const std::string& arg = option.args.front();
    if (arg == "--enable-preview" || (startsWith(arg, "-Xmx") && option.args.size() == 1)) {
        return true;
    }
    for (const char* name : moduleOptions) {
        if ((arg == name && option.args.size() == 2) || startsWith(arg, std::string(name) + "=")) {
            return true;
        }
    }
    if (option.args.size() != 1) {
        return false;
    }
    for (const char* name : switches) {
        if (arg == std::string("-XX:+") + name || arg == std::string("-XX:-") + name) {
            return true;
        }
    }
    for (const char* name : values) {
        if (startsWith(arg, std::string("-XX:") + name + "=")) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> dumpArguments(const ClassSources& sources, int version,
                                       const std::string& classList, const std::string& archive) {
    std::vector<std::string> args = {"-Xshare:dump"};
    if (version >= 24) {
        // Classes linked ahead of time too: the archive then starts as fast as an ahead-of-time
        // cache, with no second run of the application.
        args.push_back("-XX:+AOTClassLinking");
    }
    addSources(sources, args);
    if (sources.jvm.mainModule) {
        // The main module as the JVM checks it: the graph the archive keeps is the start's, and
        // 25 keeps it whole.
        args.push_back("-Djdk.module.main=" + *sources.jvm.mainModule);
    }
    args.push_back("-XX:SharedClassListFile=" + classList);
    args.push_back("-XX:SharedArchiveFile=" + archive);
    return args;
}

std::vector<std::string> checkArguments(const ClassSources& sources, const std::string& archive) {
    std::vector<std::string> args;
    addSources(sources, args);
    args.push_back("-XX:SharedArchiveFile=" + archive);
    args.push_back("-XX:+PrintSharedArchiveAndExit");
    // The JVM exits once it has mapped the archive, before any class of the application runs.
    if (sources.jvm.mainModule) {
        args.insert(args.end(), {"-m", *sources.jvm.mainModule});
    } else {
        args.push_back("-version");
    }
    return args;
}

} // namespace startup_cache
