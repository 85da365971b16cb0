// bundle-command-line BUNDLE.app/Contents/MacOS/NAME: what that launcher would start, computed by
// the launcher's own code: the runtime directory, then every argument of the JVM command line,
// each followed by a NUL byte. It reads the bundle's own configuration (a user's copy is not the
// bundle as shipped) and stops before the runtime's library is loaded, so it runs on any machine.
// `make-bundle --check` reports with it.
#include "AppLauncher.h"
#include "CfgFile.h"
#include "Errors.h"
#include "JvmLauncher.h"
#include "Paths.h"
#include "Strings.h"
#include "SysInfo.h"
#include "app.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char* givenPath = nullptr;

void put(const std::string& field) {
    if (std::fwrite(field.c_str(), 1, field.size() + 1, stdout) != field.size() + 1) {
        TARNWICK_THROW(tstrings::any() << "fwrite(stdout) failed. Error: " << std::strerror(errno));
    }
}

void printCommandLine() {
    // The places the launcher derives from its own path, from the bundle's launcher instead.
    SysInfo::setProcessModulePath(givenPath);
    const std::string launcherPath = SysInfo::getProcessModulePath();
    const std::string rootDir =
        FileUtils::parentDir(FileUtils::parentDir(FileUtils::parentDir(launcherPath)));
    const std::string appDir = FileUtils::joinPath(rootDir, "Contents/app");
    AppLauncher appLauncher;
    appLauncher.setRootDir(rootDir).setAppDir(appDir);
    const std::unique_ptr<CfgFile> cfg(appLauncher.createCfgFile());

    std::string runtimeDir = FileUtils::joinPath(rootDir, "Contents/runtime");
    const CfgFile::Properties& props = cfg->getProperties(SectionName::Application);
    const auto it = props.find(PropertyName::runtime);
    if (it != props.end()) {
        runtimeDir = CfgFile::asString(*it);
        if (runtimeDir.empty() || runtimeDir[0] != '/') {
            runtimeDir = FileUtils::joinPath(rootDir, runtimeDir);
        }
    }
    Jvm jvm;
    jvm.addArgument(launcherPath);
    jvm.initFromConfigFile(*cfg, StartupCache::Request{std::string(), StartupCache::Mode::Preview});
    put(runtimeDir);
    for (const std::string& arg : jvm.getArgs()) {
        put(arg);
    }
    if (std::fflush(stdout) != 0) {
        TARNWICK_THROW(tstrings::any() << "fflush(stdout) failed. Error: " << std::strerror(errno));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: bundle-command-line BUNDLE.app/Contents/MacOS/NAME\n", stderr);
        return 2;
    }
    givenPath = argv[1];
    // The bundle's default arguments count, as for a start without any.
    SysInfo::argc = 1;
    SysInfo::argv = argv;
    return app::launch(std::nothrow, printCommandLine, nullptr);
}
