// The diagnostic format, pinned whole by one good start and one failed start: with
// TARNWICK_DEBUG=true every line in order, with the source file base names and function names
// that are part of the format. Every other test states only the message that carries its fact.
#include "LauncherHarness.h"

namespace {

using harness::Bundle;
using harness::Lines;
using harness::Outcome;
using harness::diag::Env;
namespace diag = harness::diag;

class Trace : public harness::LauncherTest {};

// The package name brings in two lines that the failed start below lacks: the package itself and
// the check of the per-user cfg path. That check is logged before the cfg path the launcher
// settles on, which here is still the bundle's own.
TEST_F(Trace, OfAGoodStart) {
    const std::string package = "com.example.foo";
    const Bundle b = recordingBundle("[Application]\n"
                                     "app.classpath=$APPDIR/a.jar\n"
                                     "app.mainclass=x.Main\n"
                                     "[JavaOptions]\n"
                                     "java-options=-Dapp=$APPDIR\n"
                                     "[ArgOptions]\n"
                                     "arguments=first\n",
                                     {"--package", package});
    // The order matters: launcher path, class path, the cfg's java-options, the app-path property,
    // main class, then the cfg's arguments. $APPDIR is expanded by then, so "-Dapp=$APPDIR" is
    // expected as "-Dapp=" followed by b.appDir.
    const Lines args = {b.launcher,
                        "-classpath",
                        b.appDir + "/a.jar",
                        "-Dapp=" + b.appDir,
                        "-Dtarnwick.app-path=" + b.launcher,
                        "x.Main",
                        "first"};
    const Env env = {{"DYLD_LIBRARY_PATH", b.appDir}};
    const std::string userCfg = home() + "/Library/Application Support/" + package + "/Foo.cfg";

    const Outcome traced = run(b, {}, withDebug(options()));
    EXPECT_EQ(traced.result.status, 0);
    EXPECT_EQ(traced.result.out, "");
    EXPECT_TRUE(harness::linesMatch(
        traced.result.err, diag::enter() + diag::package(b.appDir, package) + diag::check(userCfg) +
                               diag::cfgPath(b.cfg) + diag::jvmCreated() +
                               diag::defaultRuntime(b.runtime) + diag::libraryLookup(b.runtime, 0) +
                               diag::handOff(b.primaryLib(), args, env) +
                               diag::vek(b.primaryLib(), args, env) + diag::exit()));
    // The recorded call ties the trace to what really ran: one launch, with the same argument list
    // that the trace printed.
    harness::expectCalls(traced.calls, {harness::launchCall(args, b.appDir)});
}

TEST_F(Trace, OfAFailedStart) {
    const std::string notALibrary = tmp / "not-a-library";
    testing_support::writeFile(notALibrary, "text where the runtime's library should be\n");
    // The text file stands in the bundle at the place of the runtime's library, so the launcher
    // finds a path there and fails only when it loads it.
    const Bundle b = bundle({"--vek-location", "none", "--runtime-file",
                             notALibrary + ":Contents/Home/lib/libvek.dylib", "--cfg-text",
                             "[Application]\napp.mainclass=x.Main\n"});
    const std::string lib = b.primaryLib();
    // With no class path, options or arguments in the cfg, only the launcher path, the app-path
    // property and the main class remain.
    const Lines args = {b.launcher, "-Dtarnwick.app-path=" + b.launcher, "x.Main"};
    const Env env = {{"DYLD_LIBRARY_PATH", b.appDir}};
    // The loader's wording is asked for at run time, since it differs between systems.
    const std::string line = "dlopen(" + lib + ") failed. Error: " + harness::dlopenError(lib);

    const Outcome traced = run(b, {}, withDebug(options()));
    EXPECT_EQ(traced.result.status, 1);
    EXPECT_EQ(traced.result.out, "");
    // The hand-off is logged before the load is tried, so it appears here too. The failure then
    // takes the place of the vek line, and the exit line still closes the trace.
    EXPECT_TRUE(harness::linesMatch(
        traced.result.err, diag::enter() + diag::cfgPath(b.cfg) + diag::jvmCreated() +
                               diag::defaultRuntime(b.runtime) + diag::libraryLookup(b.runtime, 0) +
                               diag::handOff(lib, args, env) +
                               diag::failed("UnixDll.cpp", "loadLibrary", line) + diag::exit()));
    EXPECT_TRUE(traced.calls.empty());
}

} // namespace
