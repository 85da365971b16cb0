// Every way a start can fail for a user: one exact line on standard error, status 1, nothing on
// standard output; and with TARNWICK_DEBUG=true the same line after its report, and the
// diagnostics that show what the case is about.
#include "LauncherHarness.h"

#include <sys/stat.h>

namespace {

using harness::Bundle;
using harness::Lines;
using harness::Outcome;
namespace diag = harness::diag;

const std::string mainClassCfg = "[Application]\napp.mainclass=x.Main\n";

struct Failure {
    Bundle bundle;
    harness::ProcessOptions options;
    std::string line;                 // the user's line
    Lines facts;                      // messages among the diagnostics, as hasDiagnostic takes
    std::vector<standin::Call> calls; // what reached the runtime
};

class Failures : public harness::LauncherTest {
protected:
    // Root reads whatever the permissions say; such cases run as nobody, who can still walk
    // into the test's directory.
    harness::ProcessOptions asUnprivileged(harness::ProcessOptions o) const {
        if (::geteuid() == 0) {
            ::chmod(tmp.path().c_str(), 0755);
            o.uid = 65534;
        }
        return o;
    }

    void expectFailure(const Failure& f) {
        const Outcome quiet = run(f.bundle, {}, f.options);
        EXPECT_EQ(quiet.result.status, 1);
        EXPECT_EQ(quiet.result.out, "");
        EXPECT_EQ(quiet.result.err, f.line + "\n");
        harness::expectCalls(quiet.calls, f.calls);

        const Outcome traced = run(f.bundle, {}, withDebug(f.options));
        EXPECT_EQ(traced.result.status, 1);
        EXPECT_EQ(traced.result.out, "");
        EXPECT_TRUE(harness::containsLines(traced.result.err, diag::failure(f.line)));
        for (const std::string& fact : f.facts) {
            EXPECT_TRUE(harness::hasDiagnostic(traced.result.err, fact));
        }
        harness::expectCalls(traced.calls, f.calls);
    }

    // The default command line of mainClassCfg and what the hand-off prints up to the lookup.
    static Lines defaultArgs(const Bundle& b) {
        return {b.launcher, "-Dtarnwick.app-path=" + b.launcher, "x.Main"};
    }
    // The library the start got to, before it failed there.
    static std::string libraryFact(const std::string& lib) {
        return "JVM library: \"" + lib + "\"";
    }
};

TEST_F(Failures, ConfigurationMissing) {
    Failure f;
    f.bundle = bundle({"--vek", STANDIN_RECORDING_VEK});
    f.options = options();
    f.line = "Error opening \"" + f.bundle.cfg + "\" file: No such file or directory";
    expectFailure(f);
}

TEST_F(Failures, ConfigurationUnreadable) {
    Failure f;
    f.bundle = recordingBundle(mainClassCfg);
    ASSERT_EQ(::chmod(f.bundle.cfg.c_str(), 0), 0);
    f.options = asUnprivileged(options());
    f.line = "Error opening \"" + f.bundle.cfg + "\" file: Permission denied";
    expectFailure(f);
}

TEST_F(Failures, UsersConfigurationUnreadable) {
    // The user's copy exists, so it is the one to read: there is no falling back to the bundle's.
    Failure f;
    f.bundle = recordingBundle(mainClassCfg, {"--package", "com.example.foo"});
    const std::string userCfg = home() + "/Library/Application Support/com.example.foo/Foo.cfg";
    testing_support::writeFile(userCfg, mainClassCfg);
    ASSERT_EQ(::chmod(userCfg.c_str(), 0), 0);
    f.options = asUnprivileged(options());
    f.line = "Error opening \"" + userCfg + "\" file: Permission denied";
    f.facts = {"Check [" + userCfg + "] file exit"};
    expectFailure(f);
}

TEST_F(Failures, ConfigurationIsADirectory) {
    const std::string dir = tmp / "a-directory";
    testing_support::makeDirs(dir);
    Failure f;
    f.bundle = bundle({"--vek", STANDIN_RECORDING_VEK, "--app-file", dir + ":Foo.cfg"});
    f.options = options();
    f.line = "Error opening \"" + f.bundle.cfg + "\" file: Is a directory";
    expectFailure(f);
}

TEST_F(Failures, ConfigurationMalformed) {
    // Blank and comment lines count: the header without its bracket is line 5.
    Failure f;
    f.bundle = recordingBundle("[Application]\napp.mainclass=x.Main\n\n; a comment\n[JavaOptions\n"
                               "java-options=-Dx=y\n");
    f.options = options();
    f.line = "Error parsing [" + f.bundle.cfg + "] file at 5: Missing ']' character";
    expectFailure(f);
}

TEST_F(Failures, PackageFileUnreadable) {
    Failure f;
    f.bundle = recordingBundle(mainClassCfg, {"--package", "com.example.foo"});
    const std::string packageFile = f.bundle.appDir + "/.package";
    ASSERT_EQ(::chmod(packageFile.c_str(), 0), 0);
    f.options = asUnprivileged(options());
    f.line = "Error opening \"" + packageFile + "\" file: Permission denied";
    f.facts = {"Read \"" + packageFile + "\" package file"};
    expectFailure(f);
}

TEST_F(Failures, RuntimeLibraryMissing) {
    const struct {
        const char* what;
        std::vector<std::string> layout;
    } cases[] = {
        {"no runtime", {}},
        {"a runtime without the library", {"--vek-location", "none"}},
        {"a library of another name",
         {"--vek-location", "none", "--runtime-file",
          std::string(STANDIN_RECORDING_VEK) + ":Contents/Home/lib/server/libvek.dylib"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> layout = c.layout;
        layout.insert(layout.end(), {"--cfg-text", mainClassCfg});
        Failure f;
        f.bundle = bundle(layout);
        f.options = options();
        f.line = "Failed to find JVM in \"" + f.bundle.runtime + "\" directory.";
        f.facts = {"Property \"app.runtime\" not found in \"Application\" section of launcher "
                   "config file. Using Java runtime from \"" +
                   f.bundle.runtime + "\" directory"};
        f.facts.push_back("JVM library [" + f.bundle.runtime +
                          "/Contents/Home/lib/libvek.dylib] not found");
        f.facts.push_back("JVM library [" + f.bundle.runtime +
                          "/Contents/Home/lib/vek/libvek.dylib] not found");
        expectFailure(f);
    }
}

TEST_F(Failures, ConfiguredRuntimeWithoutLibrary) {
    // The bundle's own runtime would work; the configured one is all that counts.
    const std::string empty = tmp / "empty-runtime";
    testing_support::makeDirs(empty + "/Contents/Home/lib");
    for (const std::string& dir : {empty, tmp / "no-such-runtime"}) {
        SCOPED_TRACE(dir);
        Failure f;
        f.bundle =
            recordingBundle("[Application]\napp.runtime=" + dir + "\napp.mainclass=x.Main\n");
        f.options = options();
        f.line = "Failed to find JVM in \"" + dir + "\" directory.";
        // The configured runtime is the one searched.
        f.facts = {"JVM library [" + dir + "/Contents/Home/lib/libvek.dylib] not found"};
        expectFailure(f);
    }
}

TEST_F(Failures, LibraryDoesNotLoad) {
    const std::string text = tmp / "not-a-library";
    testing_support::writeFile(text, "this is not a shared library, only text in its place\n");
    const std::string empty = tmp / "empty-file";
    testing_support::writeFile(empty, "");
    for (const std::string& src : {text, empty}) {
        SCOPED_TRACE(src);
        Failure f;
        f.bundle = bundle({"--vek-location", "none", "--runtime-file",
                           src + ":Contents/Home/lib/libvek.dylib", "--cfg-text", mainClassCfg});
        const std::string lib = f.bundle.primaryLib();
        const std::string error = harness::dlopenError(lib);
        ASSERT_NE(error.find(lib), std::string::npos) << error;
        f.options = options();
        f.line = "dlopen(" + lib + ") failed. Error: " + error;
        f.facts = {libraryFact(lib)};
        expectFailure(f);
    }
}

TEST_F(Failures, LibraryWithoutTheLaunchEntry) {
    Failure f;
    f.bundle = bundle({"--vek", STANDIN_NOENTRY_VEK, "--cfg-text", mainClassCfg});
    const std::string lib = f.bundle.primaryLib();
    const std::string error = harness::dlsymError(lib, "VEK_Launch");
    ASSERT_NE(error.find("VEK_Launch"), std::string::npos) << error;
    f.options = options();
    f.line = "dlsym(" + lib + ", VEK_Launch) failed. Error: " + error;
    f.facts = {libraryFact(lib)};
    expectFailure(f);
}

TEST_F(Failures, LaunchEntryReportsFailure) {
    for (const int status : {1, 3, -1, 256}) {
        SCOPED_TRACE(status);
        Failure f;
        f.bundle = recordingBundle(mainClassCfg);
        f.options = options();
        f.options.env["STANDIN_STATUS"] = std::to_string(status);
        f.line = "Failed to launch JVM";
        f.calls = {harness::launchCall(defaultArgs(f.bundle), f.bundle.appDir, status)};
        expectFailure(f);
    }
}

// The one test of which values of TARNWICK_DEBUG switch diagnostics on: exactly "true"; anything
// else leaves a failure with the user's line alone and a start without a word, from the launcher
// and from the hand-off alike.
TEST_F(Failures, OnlyExactlyTrueSwitchesDiagnosticsOn) {
    const Bundle good = recordingBundle(mainClassCfg);
    const Bundle bad = bundle({"--vek", STANDIN_RECORDING_VEK}, "Bad");
    const std::string line = "Error opening \"" + bad.cfg + "\" file: No such file or directory\n";
    for (const char* value :
         {"", "TRUE", "True", "1", "yes", "false", "true ", " true", "truex", "true\n"}) {
        SCOPED_TRACE(standin::escape(value));
        harness::ProcessOptions o = options();
        o.env["TARNWICK_DEBUG"] = value;
        const Outcome failed = run(bad, {}, o);
        EXPECT_EQ(failed.result.status, 1);
        EXPECT_EQ(failed.result.out, "");
        EXPECT_EQ(failed.result.err, line);
        const Outcome started = run(good, {}, o);
        harness::expectStart(started, defaultArgs(good), good.appDir);
    }
}

} // namespace
