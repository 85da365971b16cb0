// The process entry of a macOS application bundle. The first entry of main derives the bundle's
// places from the executable's path, prepares the Jvm and launches it; the runtime's launcher
// library may enter main again while that launch runs, and such an entry launches the same Jvm.
#include "AppLauncher.h"
#include "Errors.h"
#include "JvmLauncher.h"
#include "PackageFile.h"
#include "Paths.h"
#include "SysInfo.h"
#include "app.h"

#include <new>

namespace {

// Set once, just before the first launch; never deleted, as later entries of main use it.
Jvm* jvmLauncher = nullptr;

void launchJvm() {
    jvmLauncher->launch();
}

void initJvmLauncher() {
    const std::string launcherPath = SysInfo::getProcessModulePath();
    // Contents/MacOS/Foo: three levels up is the bundle.
    const std::string rootDir =
        FileUtils::dirname(FileUtils::dirname(FileUtils::dirname(launcherPath)));
    const std::string appDir = FileUtils::mkpath() << rootDir << "Contents/app";

    const PackageFile packageFile = PackageFile::loadFromAppDir(appDir);

    AppLauncher appLauncher;
    appLauncher.setRootDir(rootDir)
        .addJvmLibName("Contents/Home/lib/libvek.dylib")
        .addJvmLibName("Contents/Home/lib/vek/libvek.dylib")
        .setAppDir(appDir)
        .setLibEnvVariableName("DYLD_LIBRARY_PATH")
        .setDefaultRuntimeDir(FileUtils::mkpath() << rootDir << "Contents/runtime");

    if (!packageFile.getPackageName().empty()) {
        std::string homeDir;
        try {
            homeDir = SysInfo::getEnvVariable("HOME");
        } catch (const std::bad_alloc&) {
            // Going on would quietly start with the bundle's configuration instead of the
            // user's: out of memory fails the start.
            throw;
        } catch (const std::runtime_error& e) {
            reportError(TARNWICK_SOURCE_CODE_POS, e);
        } catch (...) {
            reportUnknownError(TARNWICK_SOURCE_CODE_POS);
        }
        if (!homeDir.empty()) {
            appLauncher.addCfgFileLookupDir(FileUtils::mkpath()
                                            << homeDir << "Library/Application Support"
                                            << packageFile.getPackageName());
        }
    }

    jvmLauncher = appLauncher.createJvmLauncher();
    jvmLauncher->launch();
}

} // namespace

int main(int argc, char** argv) {
    if (jvmLauncher) {
        return app::launch(std::nothrow, launchJvm, nullptr);
    }
    SysInfo::argc = argc;
    SysInfo::argv = argv;
    return app::launch(std::nothrow, initJvmLauncher, nullptr);
}
