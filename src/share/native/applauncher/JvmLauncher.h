// The JVM to start: the runtime's launcher library, the command line and the environment
// variables to set first (`Jvm`), and the plain-function layer that packs it into one flat
// launcher-data record for the library's launch entry.
#ifndef TARNWICK_JVMLAUNCHER_H
#define TARNWICK_JVMLAUNCHER_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "StartupCache.h"

class CfgFile;

class Jvm {
public:
    // The most launcher data the runtime is handed: a real command line takes kilobytes, and the
    // bound keeps every count and size of the record far from what its int fields hold.
    static constexpr size_t maxLauncherDataSize = size_t(256) << 20;

    Jvm();
    ~Jvm();
    Jvm(const Jvm&) = delete;
    Jvm& operator=(const Jvm&) = delete;

    void setJvmLibPath(const std::string& path) { jvmLibPath = path; }
    const std::string& getJvmLibPath() const { return jvmLibPath; }

    Jvm& addArgument(const std::string& arg) {
        args.push_back(arg);
        return *this;
    }
    const std::vector<std::string>& getArgs() const { return args; }

    // No check for duplicates: variables are set in insertion order, the last one wins.
    Jvm& addEnvVariable(const std::string& name, const std::string& value) {
        envVarNames.push_back(name);
        envVarValues.push_back(value);
        return *this;
    }
    const std::vector<std::string>& getEnvVarNames() const { return envVarNames; }
    const std::vector<std::string>& getEnvVarValues() const { return envVarValues; }

    // Appends, in this order: module path pairs, -classpath, -splash:, java options, the
    // start-up cache's options, -Dtarnwick.app-path=<launcherPath>, -m module, main class,
    // -jar jar, application arguments. launcherPath: the launcher's canonical path, as the start
    // found it. When the configuration turns the start-up cache on, it is decided here for
    // cache's package (the runtime's library, set before, names its runtime), and what it holds
    // (a writer's lock) lives as long as this object.
    Jvm& initFromConfigFile(const CfgFile& cfg, const std::string& launcherPath,
                            const StartupCache::Request& cache = StartupCache::Request());

    // True when an argument starts with "-splash:" (case-sensitive).
    bool isWithSplash() const;

    // Loads the runtime's launcher library and calls its entry with this command line; returns
    // when the entry reports success, throws otherwise ("Failed to launch JVM" when the entry
    // returned non-zero). A record larger than maxLauncherDataSize is refused before the library
    // is loaded. Safe to call again while it runs.
    void launch();

    // A copy of this object behind an opaque handle, released by the api table's closeHandle.
    void* exportLauncher() const;

    // Sets every variable in the current process (throws on the first failure).
    void setEnvVariables();

private:
    std::string jvmLibPath;
    std::vector<std::string> args;
    std::vector<std::string> envVarNames;
    std::vector<std::string> envVarValues;
    std::unique_ptr<StartupCache> startupCache;
};

extern "C" {

// The launcher-data record: a 40-byte header followed by everything it points to, in one block.
// Pointer arrays are unaligned, so readers copy addresses out byte-wise.
struct JvmlLauncherData {
    char* jvmLibPath;
    int argc;
    int envVarCount;
    char** argv;
    char** envVarNames;
    char** envVarValues;
};

struct JvmlLauncherApi {
    void (*closeHandle)(void* handle);
    int (*getJvmlLauncherDataSize)(void* handle);
    JvmlLauncherData* (*initJvmlLauncherData)(void* handle, void* buffer, int bufferSize);
};

// The table of the three functions; exported from the executable by this plain name.
JvmlLauncherApi* jvmLauncherGetAPI();

// Builds the record in malloc'ed memory (the caller frees it) and always releases handle.
// Null when handle is null or the record cannot be made; *size gets its size when not null.
JvmlLauncherData* jvmLauncherCreateJvmlLauncherData(const JvmlLauncherApi* api, void* handle,
                                                    int* size);

// Sets the record's environment variables and calls the entry; returns its result.
int jvmLauncherStartJvm(JvmlLauncherData* data, void* launchEntry);

// printf-style line on standard error when TARNWICK_DEBUG is exactly "true".
void jvmLauncherLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
}

#endif // TARNWICK_JVMLAUNCHER_H
