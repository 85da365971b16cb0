// One start of a bundle's launcher, from the launcher's path to the ready Jvm: the bundle's
// places (a folder holding ':' is refused), the package file, the per-user configuration, which
// wins over the bundle's, macros, the runtime and its launcher library, and the command line with
// the start-up cache's options. The launcher's main launches what it returns, and
// bundle-command-line prints it, so the two cannot disagree.
#ifndef TARNWICK_BUNDLESTART_H
#define TARNWICK_BUNDLESTART_H

#include "Errors.h"
#include "StartupCache.h"

#include <memory>
#include <string>

class Jvm;

namespace BundleStart {

// launcherPath: the executable's canonical path (BUNDLE.app/Contents/MacOS/NAME), which the
// command line also names; the arguments come from SysInfo. A preview decides the start-up cache
// as a start would and writes nothing. With a package name and HOME unset, the start goes on
// with the bundle's configuration, after an error report from caller (the launcher's own
// function, where the report has always come from). runtimeDir, when given, gets the runtime
// folder the launcher library was found under. Throws on failure, with the line for the user.
std::unique_ptr<Jvm> prepareJvm(const std::string& launcherPath, StartupCache::Mode cacheMode,
                                const SourceCodePos& caller, std::string* runtimeDir = nullptr);

} // namespace BundleStart

#endif // TARNWICK_BUNDLESTART_H
