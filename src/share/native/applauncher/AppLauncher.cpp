// The application launcher; see AppLauncher.h.
#include "AppLauncher.h"

#include "CfgFile.h"
#include "Errors.h"
#include "Files.h"
#include "JvmLauncher.h"
#include "Logging.h"
#include "Paths.h"
#include "StartupCache.h"
#include "Strings.h"
#include "SysInfo.h"

#include <memory>

AppLauncher::AppLauncher(const std::string& launcherExePath)
    : cmdArgs(SysInfo::getCommandArgs(SysInfo::WithoutProgramName)),
      launcherExePath(launcherExePath) {}

std::string AppLauncher::getCfgFilePath() const {
    // Split and joined at '/' only: '\' is an ordinary character in a macOS name.
    const std::string fileName =
        FileUtils::stripExeSuffix(FileUtils::lastComponent(launcherExePath)) + ".cfg";
    for (const std::string& dir : cfgFileLookupDirs) {
        const std::string candidate = FileUtils::joinPath(dir, fileName);
        LOG_TRACE("Check [" << candidate << "] file exit");
        if (FileUtils::isFileExists(candidate)) {
            return candidate;
        }
    }
    return FileUtils::joinPath(appDir, fileName);
}

CfgFile* AppLauncher::createCfgFile() const {
    const std::string path = getCfgFilePath();
    LOG_TRACE("Launcher config file path: \"" << path << "\"");

    CfgFile::Macros macros;
    macros["$APPDIR"] = appDir;
    macros["$BINDIR"] = FileUtils::parentDir(launcherExePath);
    macros["$ROOTDIR"] = rootDir;

    std::unique_ptr<CfgFile> cfg(new CfgFile(CfgFile::load(path)));
    cfg->expandMacrosInPlace(macros);

    // Without any of the three the JVM fails later with a message about something else.
    const CfgFile::Properties& app = cfg->getProperties(SectionName::Application);
    if (app.find(PropertyName::mainjar) == app.end() &&
        app.find(PropertyName::mainclass) == app.end() &&
        app.find(PropertyName::mainmodule) == app.end()) {
        LOG_WARNING("No \"" << PropertyName::mainjar.name() << "\", \""
                            << PropertyName::mainclass.name() << "\" or \""
                            << PropertyName::mainmodule.name() << "\" property in \""
                            << SectionName::Application.name() << "\" section of \"" << path
                            << "\" launcher config file");
    }
    return cfg.release();
}

bool AppLauncher::libEnvVariableContainsAppDir() const {
    const std::string value = SysInfo::getEnvVariable(std::nothrow, libEnvVariableName, "");
    std::vector<std::string> dirs;
    tstrings::split(dirs, value, std::string(1, FileUtils::pathSeparator), tstrings::KeepEmpty);
    for (const std::string& dir : dirs) {
        if (dir == appDir) {
            return true;
        }
    }
    return false;
}

// The variable's value, then appDir. An empty entry stands for the current directory to the
// loader and to the JVM's library path: an unset or empty variable gets no separator in front.
std::string AppLauncher::libEnvVariableWithAppDir() const {
    const std::string value = SysInfo::getEnvVariable(std::nothrow, libEnvVariableName, "");
    return value.empty() ? appDir : value + FileUtils::pathSeparator + appDir;
}

namespace {

// The launcher library's path; runtimeDir gets the runtime directory it was found under.
std::string findJvmLib(const CfgFile& cfg, const std::string& rootDir,
                       const std::string& defaultRuntimeDir,
                       const std::vector<std::string>& jvmLibNames, std::string& runtimeDir) {
    const CfgFile::Properties& app = cfg.getProperties(SectionName::Application);
    const auto it = app.find(PropertyName::runtime);
    if (it != app.end()) {
        runtimeDir = CfgFile::asString(*it);
        // Relative to the application's own root, never to the current directory.
        if (runtimeDir.empty() || runtimeDir[0] != '/') {
            runtimeDir = FileUtils::joinPath(rootDir, runtimeDir);
        }
    } else {
        runtimeDir = defaultRuntimeDir;
        LOG_TRACE("Property \"" << PropertyName::runtime.name() << "\" not found in \""
                                << SectionName::Application.name()
                                << "\" section of launcher config file."
                                << " Using Java runtime from \"" << runtimeDir << "\" directory");
    }

    for (const std::string& libName : jvmLibNames) {
        const std::string candidate = FileUtils::joinPath(runtimeDir, libName);
        FileUtils::FileInfo info;
        const bool found = FileUtils::fileInfo(candidate, info);
        LOG_TRACE("JVM library [" << candidate << "] " << (found ? "found" : "not found"));
        if (found) {
            // The loader would wait for ever on a FIFO and read a device without end: only a
            // regular file is handed to it.
            if (info.kind != FileUtils::FileInfo::Kind::Regular) {
                TARNWICK_THROW(tstrings::any() << "Error opening \"" << candidate
                                               << "\" file: " << FileUtils::notRegularReason(info));
            }
            return candidate;
        }
    }
    TARNWICK_THROW(tstrings::any() << "Failed to find JVM in \"" << runtimeDir << "\" directory.");
}

} // namespace

std::unique_ptr<Jvm> AppLauncher::createJvmLauncher(StartupCache::Mode cacheMode,
                                                    std::string* runtimeDir) const {
    std::unique_ptr<CfgFile> cfg(createCfgFile());
    if (!cmdArgs.empty()) {
        cfg->setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, cmdArgs);
    }

    // Relative to the application's own root, as the runtime is; an empty value stays empty and
    // names no file.
    const CfgFile::Properties& app = cfg->getProperties(SectionName::Application);
    const auto splash = app.find(PropertyName::splash);
    if (splash != app.end()) {
        const std::string value = CfgFile::asString(*splash);
        if (!value.empty() && value[0] != '/') {
            cfg->setPropertyValue(SectionName::Application, PropertyName::splash,
                                  {FileUtils::joinPath(rootDir, value)});
        }
    }

    std::unique_ptr<Jvm> jvm(new Jvm());
    if (!libEnvVariableContainsAppDir()) {
        jvm->addEnvVariable(libEnvVariableName, libEnvVariableWithAppDir());
    }

    std::string foundIn;
    jvm->setJvmLibPath(findJvmLib(*cfg, rootDir, defaultRuntimeDir, jvmLibNames, foundIn));
    jvm->addArgument(launcherExePath);
    jvm->initFromConfigFile(*cfg, launcherExePath, StartupCache::Request{packageName, cacheMode});
    if (runtimeDir) {
        *runtimeDir = foundIn;
    }
    return jvm;
}

void AppLauncher::launch() const {
    createJvmLauncher()->launch();
}
