// The platform-neutral heart of a start: finds the configuration file (per-user lookup
// directories first, then the application directory), loads and expands it, completes the
// library search path and finds the runtime's launcher library, and returns a ready `Jvm`.
#ifndef TARNWICK_APPLAUNCHER_H
#define TARNWICK_APPLAUNCHER_H

#include "StartupCache.h"

#include <memory>
#include <string>
#include <vector>

class CfgFile;
class Jvm;

class AppLauncher {
public:
    // launcherExePath: the executable's canonical path; the command-line arguments come from
    // SysInfo.
    explicit AppLauncher(const std::string& launcherExePath);

    AppLauncher& setDefaultRuntimeDir(const std::string& dir) {
        defaultRuntimeDir = dir;
        return *this;
    }
    AppLauncher& setAppDir(const std::string& dir) {
        appDir = dir;
        return *this;
    }
    AppLauncher& setLibEnvVariableName(const std::string& name) {
        libEnvVariableName = name;
        return *this;
    }
    AppLauncher& setRootDir(const std::string& dir) {
        rootDir = dir;
        return *this;
    }
    // The package's name, which names the start-up cache's folder.
    AppLauncher& setPackageName(const std::string& name) {
        packageName = name;
        return *this;
    }
    // Library paths relative to a runtime directory, tried in order.
    AppLauncher& addJvmLibName(const std::string& relPath) {
        jvmLibNames.push_back(relPath);
        return *this;
    }
    // Directories searched for the configuration file, in order, before the application dir.
    AppLauncher& addCfgFileLookupDir(const std::string& dir) {
        cfgFileLookupDirs.push_back(dir);
        return *this;
    }

    // A new Jvm with the complete command line. Throws on failure. A preview decides the
    // start-up cache as a start would and writes nothing. runtimeDir, when given, gets the
    // runtime directory the launcher library was found under.
    std::unique_ptr<Jvm> createJvmLauncher(StartupCache::Mode cacheMode = StartupCache::Mode::Start,
                                           std::string* runtimeDir = nullptr) const;

    // createJvmLauncher(), launch, delete.
    void launch() const;

    // The first lookup directory that holds "<executable name>.cfg", else the file in appDir.
    std::string getCfgFilePath() const;
    // The loaded, macro-expanded configuration; the caller owns it.
    CfgFile* createCfgFile() const;
    // True when the library path variable lists appDir exactly.
    bool libEnvVariableContainsAppDir() const;
    // The value the library path variable gets when it lacks appDir.
    std::string libEnvVariableWithAppDir() const;

private:
    std::vector<std::string> cmdArgs;
    std::string launcherExePath;
    std::string defaultRuntimeDir;
    std::string appDir;
    std::string libEnvVariableName;
    std::string rootDir;
    std::string packageName;
    std::vector<std::string> jvmLibNames;
    std::vector<std::string> cfgFileLookupDirs;
};

#endif // TARNWICK_APPLAUNCHER_H
