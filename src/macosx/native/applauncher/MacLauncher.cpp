// The process entry of a macOS application bundle. The first entry of main prepares the Jvm of
// the bundle it is in (BundleStart) and launches it; the runtime's launcher library may enter
// main again while that launch runs, and such an entry launches the same Jvm.
#include "BundleStart.h"
#include "Errors.h"
#include "JvmLauncher.h"
#include "Logging.h"
#include "MacNotify.h"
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
    // Absolute and canonical, so every place derived from it is absolute too.
    jvmLauncher = BundleStart::prepareJvm(SysInfo::getProcessModulePath(),
                                          StartupCache::Mode::Start, TARNWICK_SOURCE_CODE_POS)
                      .release();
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
