// One start of a bundle's launcher; see BundleStart.h.
#include "BundleStart.h"

#include "AppLauncher.h"
#include "Errors.h"
#include "JvmLauncher.h"
#include "Logging.h"
#include "PackageFile.h"
#include "Paths.h"
#include "Strings.h"
#include "SysInfo.h"
#include "UserPlaces.h"

#include <new>
#include <stdexcept>

namespace BundleStart {

namespace {

// Whether HOME is set. When it is not, the error of reading it is reported from caller; it shows
// only with diagnostics on, and the start goes on without the user's configuration.
bool homeIsSet(const SourceCodePos& caller) {
    try {
        SysInfo::getEnvVariable("HOME");
        return true;
    } catch (const std::bad_alloc&) {
        // Going on would quietly start with the bundle's configuration instead of the user's.
        throw;
    } catch (const std::runtime_error& e) {
        reportError(caller, e);
    } catch (...) {
        reportUnknownError(caller);
    }
    return false;
}

} // namespace

std::unique_ptr<Jvm> prepareJvm(const std::string& launcherPath, StartupCache::Mode cacheMode,
                                const SourceCodePos& caller, std::string* runtimeDir) {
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
    const std::string& packageName = packageFile.getPackageName();

    AppLauncher appLauncher(launcherPath);
    appLauncher.setRootDir(rootDir)
        .addJvmLibName("Contents/Home/lib/libvek.dylib")
        .addJvmLibName("Contents/Home/lib/vek/libvek.dylib")
        .setAppDir(appDir)
        .setLibEnvVariableName("DYLD_LIBRARY_PATH")
        .setPackageName(packageName)
        .setDefaultRuntimeDir(FileUtils::joinPath(rootDir, "Contents/runtime"));

    // Without a package name there is no per-user place to look in, and nothing to say.
    if (!packageName.empty() && homeIsSet(caller)) {
        std::string why;
        const std::string userDir =
            UserPlaces::userFolder(UserPlaces::Kind::Configuration, packageName, why);
        if (userDir.empty()) {
            LOG_TRACE(why << ": no per-user configuration");
        } else {
            appLauncher.addCfgFileLookupDir(userDir);
        }
    }

    return appLauncher.createJvmLauncher(cacheMode, runtimeDir);
}

} // namespace BundleStart
