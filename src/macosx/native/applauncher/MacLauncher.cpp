// The process entry of a macOS application bundle. The first entry of main derives the bundle's
// places from the executable's path, prepares the Jvm and launches it; the runtime's launcher
// library may enter main again while that launch runs, and such an entry launches the same Jvm.
#include "AppLauncher.h"
#include "Errors.h"
#include "JvmLauncher.h"
#include "Logging.h"
#include "MacNotify.h"
#include "PackageFile.h"
#include "Paths.h"
#include "Strings.h"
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
    // Absolute and canonical, so every place below is absolute too.
    const std::string launcherPath = SysInfo::getProcessModulePath();
    // Contents/MacOS/Foo: three levels up is the bundle. Split at '/' only: '\' may be part of
    // a folder's name.
    const std::string rootDir =
        FileUtils::parentDir(FileUtils::parentDir(FileUtils::parentDir(launcherPath)));
    // Every place below ends up in a path list (class path, module path, library path), where
    // Java and the loader split at ':': one in the folder's name would split it into a relative
    // entry found under the current directory. Nothing is read before the start is refused.
    if (rootDir.find(FileUtils::pathSeparator) != std::string::npos) {
        TARNWICK_THROW(tstrings::any()
                       << "The application's folder \"" << rootDir
                       << "\" holds ':', which Java reads as a path separator: move the application"
                          " to a folder whose name has none");
    }
    const std::string appDir = FileUtils::joinPath(rootDir, "Contents/app");

    const PackageFile packageFile = PackageFile::loadFromAppDir(appDir);

    AppLauncher appLauncher;
    appLauncher.setRootDir(rootDir)
        .addJvmLibName("Contents/Home/lib/libvek.dylib")
        .addJvmLibName("Contents/Home/lib/vek/libvek.dylib")
        .setAppDir(appDir)
        .setLibEnvVariableName("DYLD_LIBRARY_PATH")
        .setPackageName(packageFile.getPackageName())
        .setDefaultRuntimeDir(FileUtils::joinPath(rootDir, "Contents/runtime"));

    const std::string& packageName = packageFile.getPackageName();
    if (packageName.find('\0') != std::string::npos) {
        // The system would read the name only up to the NUL: another package's folder.
        LOG_TRACE("Package name holds a NUL byte: no per-user configuration");
    } else if (!packageName.empty() && !PackageFile::isFolderName(packageName)) {
        // It would name a folder above "Application Support" or below another package's.
        LOG_TRACE("Package name [" << packageName
                                   << "] is no single folder name: no per-user configuration");
    } else if (!packageName.empty()) {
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
        if (!homeDir.empty() && homeDir[0] != '/') {
            // Taken as it is, it would name a folder under whatever the current directory is.
            LOG_TRACE("HOME [" << homeDir << "] is not absolute: no per-user configuration");
        } else if (!homeDir.empty()) {
            appLauncher.addCfgFileLookupDir(FileUtils::joinPath(
                FileUtils::joinPath(homeDir, "Library/Application Support"), packageName));
        }
    }

    jvmLauncher = appLauncher.createJvmLauncher();
    jvmLauncher->launch();
}

} // namespace

int main(int argc, char** argv) {
    // Entries on several threads at once take turns: the first one alone decides, and stores
    // the arguments, before any later one looks at jvmLauncher.
    const LoggingLock lock;
    // A failure goes to standard error, the system log and, opened from the Finder, an alert.
    LogAppender* const lastError = MacNotify::lastErrorAppender();
    if (jvmLauncher) {
        return app::launch(std::nothrow, launchJvm, lastError);
    }
    SysInfo::argc = argc;
    SysInfo::argv = argv;
    return app::launch(std::nothrow, initJvmLauncher, lastError);
}
