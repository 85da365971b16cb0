// The application launcher; see AppLauncher.h.
#include "AppLauncher.h"

#include "CfgFile.h"
#include "Errors.h"
#include "JvmLauncher.h"
#include "Logging.h"
#include "Paths.h"
#include "Strings.h"
#include "SysInfo.h"

#include <memory>

AppLauncher::AppLauncher() {
    launcherExePath = SysInfo::getProcessModulePath();
    cmdArgs = SysInfo::getCommandArgs(SysInfo::WithoutProgramName);
}

std::string AppLauncher::getCfgFilePath() const {
    const std::string fileName =
        FileUtils::stripExeSuffix(FileUtils::basename(launcherExePath)) + ".cfg";
    for (const std::string& dir : cfgFileLookupDirs) {
        const std::string candidate = FileUtils::mkpath() << dir << fileName;
        LOG_TRACE("Check [" << candidate << "] file exit");
        if (FileUtils::isFileExists(candidate)) {
            return candidate;
        }
    }
    return FileUtils::mkpath() << appDir << fileName;
}

CfgFile* AppLauncher::createCfgFile() const {
    const std::string path = getCfgFilePath();
    LOG_TRACE("Launcher config file path: \"" << path << "\"");

    CfgFile::Macros macros;
    macros["$APPDIR"] = appDir;
    macros["$BINDIR"] = FileUtils::dirname(launcherExePath);
    macros["$ROOTDIR"] = rootDir;

    std::unique_ptr<CfgFile> cfg(new CfgFile(CfgFile::load(path)));
    cfg->expandMacrosInPlace(macros);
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

namespace {

std::string findJvmLib(const CfgFile& cfg, const std::string& defaultRuntimeDir,
                       const std::vector<std::string>& jvmLibNames) {
    std::string runtimeDir;
    const CfgFile::Properties& app = cfg.getProperties(SectionName::Application);
    const auto it = app.find(PropertyName::runtime);
    if (it != app.end()) {
        runtimeDir = CfgFile::asString(*it);
    } else {
        runtimeDir = defaultRuntimeDir;
        LOG_TRACE("Property \"" << PropertyName::runtime.name() << "\" not found in \""
                                << SectionName::Application.name()
                                << "\" section of launcher config file."
                                << " Using Java runtime from \"" << runtimeDir << "\" directory");
    }

    for (const std::string& libName : jvmLibNames) {
        const std::string candidate = FileUtils::mkpath() << runtimeDir << libName;
        if (FileUtils::isFileExists(candidate)) {
            return candidate;
        }
    }
    TARNWICK_THROW(tstrings::any() << "Failed to find JVM in \"" << runtimeDir << "\" directory.");
}

} // namespace

Jvm* AppLauncher::createJvmLauncher() const {
    std::unique_ptr<CfgFile> cfg(createCfgFile());
    if (!cmdArgs.empty()) {
        cfg->setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, cmdArgs);
    }

    std::unique_ptr<Jvm> jvm(new Jvm());
    if (!libEnvVariableContainsAppDir()) {
        jvm->addEnvVariable(libEnvVariableName,
                            SysInfo::getEnvVariable(std::nothrow, libEnvVariableName, "") +
                                FileUtils::pathSeparator + appDir);
    }

    jvm->setJvmLibPath(findJvmLib(*cfg, defaultRuntimeDir, jvmLibNames));
    jvm->addArgument(launcherExePath);
    jvm->initFromConfigFile(*cfg);
    return jvm.release();
}

void AppLauncher::launch() const {
    const std::unique_ptr<Jvm> jvm(createJvmLauncher());
    jvm->launch();
}
