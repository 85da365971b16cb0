// What the fault tests share: a bundle laid out by tools/make-bundle around a chosen launcher
// with the recording stand-in as its runtime, a run of it with the stand-in's record read back,
// the unprivileged user for tests that rely on permissions, and the loader's own error texts.
#ifndef TARNWICK_FAULTS_SUPPORT_H
#define TARNWICK_FAULTS_SUPPORT_H

#include "Record.h"
#include "TestSupport.h"

#include <optional>
#include <string>
#include <vector>

namespace faults {

struct Bundle {
    std::string root;    // .../Foo.app
    std::string exe;     // root/Contents/MacOS/Foo
    std::string appDir;  // root/Contents/app
    std::string cfg;     // appDir/Foo.cfg
    std::string runtime; // root/Contents/runtime
    std::string lib;     // runtime/Contents/Home/lib/libvek.dylib
};

// Runs tools/make-bundle --dest dest --name Foo --launcher launcher with the recording stand-in
// as --vek (unless options hold a --vek or --vek-location), then options; throws on failure.
Bundle makeBundle(const std::string& dest, const std::string& launcher,
                  const std::vector<std::string>& options);

struct LaunchResult {
    testing_support::ProcessResult process;
    std::vector<standin::Call> calls; // what VEK_Launch was given, in order of return
};

struct RunOptions {
    std::vector<std::string> args;           // after the program name
    testing_support::ProcessOptions process; // env here adds to and overrides the defaults
    std::string exe;                         // empty: the bundle's launcher; also argv[0]
};

// Runs the bundle's launcher without diagnostics, DYLD_LIBRARY_PATH unset and HOME at the
// test's own home, the stand-in recording into recordFile (removed first) and recording
// DYLD_LIBRARY_PATH.
LaunchResult run(const Bundle& bundle, const std::string& recordFile,
                 const RunOptions& options = {});

// The JVM command line a start with this configuration must produce.
std::vector<std::string> commandLine(const Bundle& bundle, const std::vector<std::string>& options,
                                     const std::vector<std::string>& tail);

// 65534 ('nobody') when the tests run as root, where permissions stop no read; else nothing.
std::optional<unsigned> unprivilegedUser();

// Makes a directory traversable by every user (mkdtemp makes 0700).
void openUp(const std::string& dir);

// What the system's loader makes of a file, asked in a child process (running as uid when set):
// dlopen(path, RTLD_LAZY), then dlsym(handle, symbol) when symbol is given.
struct LoaderAnswer {
    bool crashed = false; // the loader itself brought the process down
    std::string error;    // dlerror() of the failing call; empty when both calls worked
};
LoaderAnswer askLoader(const std::string& path, const std::string& symbol = std::string(),
                       std::optional<unsigned> uid = std::nullopt);

// Status, signal and the first bytes of stderr, escaped, for failure messages.
std::string describe(const testing_support::ProcessResult& result);

// True when text is exactly one non-empty line ending in a newline.
bool isOneLine(const std::string& text);

} // namespace faults

#endif
