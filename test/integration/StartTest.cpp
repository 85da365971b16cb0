// Normal starts of the built launcher inside a bundle: where it finds its configuration, its
// runtime and the application directory, what command line and environment the runtime gets,
// and what a second entry of main made by the runtime does.
#include "LauncherHarness.h"

#include <filesystem>

namespace {

using harness::Bundle;
using harness::LauncherTest;
using harness::Lines;
using harness::Outcome;
namespace diag = harness::diag;

using harness::placesArgs;
using harness::placesCfg;

// The lines that start with prefix, in order.
Lines linesStartingWith(const std::string& text, const std::string& prefix) {
    // Complete matching lines are kept in their original order and with repeats, so a comparison
    // with the result also checks how often such a line was written.
    Lines found;
    for (const std::string& line : harness::splitLines(text)) {
        // On a line shorter than the prefix, compare sees just the whole line and reports a
        // difference, so no length check is needed. An empty prefix would match every line.
        if (line.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

class BundleStart : public LauncherTest {};

// One configuration uses the three place macros, a repeated key and a value with blanks, so that
// the order of the resulting command line is checked along with the expansion. The launcher
// appends the app-path property itself, after the configured java-options and before the main
// class.
TEST_F(BundleStart, BuildsTheCommandLineFromTheBundlesPlaces) {
    const Bundle b = recordingBundle("[Application]\n"
                                     "app.modulepath=$APPDIR/mods\n"
                                     "app.classpath=$APPDIR/a.jar\n"
                                     "app.classpath=$ROOTDIR/b.jar\n"
                                     "app.mainclass=x.Main\n"
                                     "[JavaOptions]\n"
                                     "java-options=-Dapp=$APPDIR\n"
                                     "java-options=-Droot=$ROOTDIR\n"
                                     "java-options=-Dbin=$BINDIR\n"
                                     "java-options=-Dblanks=a b c\n"
                                     "[ArgOptions]\n"
                                     "arguments=first\n"
                                     "arguments=$APPDIR/data\n");
    EXPECT_EQ(b.root, tmp / "Foo.app");
    // The arguments are compared one by one and in order. The two app.classpath lines become a
    // single value joined with a colon, while "-Dblanks=a b c" and the other options stay one
    // argument per configuration line. The first entry is the launcher's own path, in the place of
    // argv[0].
    const Lines args = {b.launcher,
                        "--module-path",
                        b.appDir + "/mods",
                        "-classpath",
                        b.appDir + "/a.jar:" + b.root + "/b.jar",
                        "-Dapp=" + b.appDir,
                        "-Droot=" + b.root,
                        "-Dbin=" + b.root + "/Contents/MacOS",
                        "-Dblanks=a b c",
                        "-Dtarnwick.app-path=" + b.launcher,
                        "x.Main",
                        "first",
                        b.appDir + "/data"};
    // The last parameter is the DYLD_LIBRARY_PATH the runtime is expected to see. With nothing set
    // beforehand that is the application directory alone.
    expectStart(run(b), args, b.appDir);
    // Diagnostics change what is written, never what is launched.
    const Outcome traced = run(b, {}, withDebug(options()));
    EXPECT_EQ(traced.result.status, 0);
    // Standard error is left out of this comparison because the diagnostics are written there;
    // status, standard output and the recorded call must be the same as without them.
    EXPECT_EQ(traced.result.out, "");
    harness::expectCalls(traced.calls, {harness::launchCall(args, b.appDir)});
}

TEST_F(BundleStart, ReadsTheConfigurationNamedAfterTheExecutable) {
    // Decoys with the names a wrong rule would produce; they must never be read.
    const std::string decoy = tmp / "decoy.cfg";
    // The decoy has no main class and a different argument, so a launcher that read it could not
    // produce the command line expected below.
    testing_support::writeFile(decoy, "[ArgOptions]\narguments=decoy\n");
    const struct {
        std::string name;
        std::vector<std::string> decoys;
    } cases[] = {
        {"Foo", {"foo.cfg", "Foo", "applauncher.cfg"}},
        {"Hello World", {"Hello.cfg"}},
        {"Tool.bin", {"Tool.cfg", "Tool.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> layout;
        for (const std::string& d : c.decoys) {
            // Each decoy adds an option and its value, the value being the source file, a colon
            // and the name to use in the application directory.
            layout.insert(layout.end(), {"--app-file", decoy + ":" + d});
        }
        // The executable's name is also the configured argument, which shows that the right file
        // was read. For "Hello World" it must arrive as one argument, blank included.
        const Bundle b = recordingBundle("[Application]\napp.mainclass=x.Main\n"
                                         "[ArgOptions]\narguments=" +
                                             c.name + "\n",
                                         layout, c.name);
        EXPECT_EQ(b.launcher, tmp / (c.name + ".app/Contents/MacOS/" + c.name));
        expectStart(run(b), {b.launcher, "-Dtarnwick.app-path=" + b.launcher, "x.Main", c.name},
                    b.appDir);
    }
}

TEST_F(BundleStart, FindsTheLauncherLibraryByEitherNameFirstOneFirst) {
    const struct {
        const char* what;
        std::vector<std::string> layout;
        // Selects which of the two library paths the trace has to name.
        bool primaryChosen;
    } cases[] = {
        {"primary only", {"--vek", STANDIN_RECORDING_VEK}, true},
        {"secondary only", {"--vek", STANDIN_RECORDING_VEK, "--vek-location", "secondary"}, false},
        {"both, primary taken",
         {"--vek", STANDIN_RECORDING_VEK, "--runtime-file",
          std::string(STANDIN_NOENTRY_VEK) + ":Contents/Home/lib/vek/libvek.dylib"},
         true},
    };
    // Where both libraries are present, the second place holds one without VEK_Launch, so a start
    // that succeeds must have used the first place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> layout = c.layout;
        layout.insert(layout.end(), {"--cfg-text", placesCfg});
        const Bundle b = bundle(layout);
        const std::string lib = c.primaryChosen ? b.primaryLib() : b.secondaryLib();
        expectStart(run(b), placesArgs(b.launcher, b.root, b.root + "/Contents/MacOS"), b.appDir);
        const Outcome traced = run(b, {}, withDebug(options()));
        // Comparing the whole list means that exactly one library line may appear: a second one,
        // for instance from trying the other place too, fails the test.
        EXPECT_EQ(linesStartingWith(traced.result.err, "vek lib: "),
                  Lines{"vek lib: [" + lib + "]"});
    }

    // The first name is taken because it exists, not because it works.
    const Bundle b =
        bundle({"--vek", STANDIN_NOENTRY_VEK, "--runtime-file",
                std::string(STANDIN_RECORDING_VEK) + ":Contents/Home/lib/vek/libvek.dylib",
                "--cfg-text", placesCfg});
    // The roles are now swapped: the first place holds the library without the entry point and the
    // second one a working library. A launcher that went on to the next candidate would succeed
    // here, so the failure proves that it does not.
    const Outcome r = run(b);
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(r.result.err, "dlsym(" + b.primaryLib() + ", VEK_Launch) failed. Error: " +
                                harness::dlsymError(b.primaryLib(), "VEK_Launch") + "\n");
    // The recording library in the second place would have left a call if it had been launched.
    EXPECT_TRUE(r.calls.empty());
}

// ---- the per-user configuration ----------------------------------------------------------------

class ConfigLookup : public LauncherTest {
protected:
    // Goes into the path of the user's configuration directory, and into the bundle where
    // packagedBundle passes it on.
    const std::string package = "com.example.foo";

    // Built from the test's own home(), not from the HOME given to a particular run. Cases that
    // change HOME have to state the path they expect themselves.
    std::string userDir() const { return home() + "/Library/Application Support/" + package; }

    // The argument "bundle" marks this configuration. Copies written elsewhere carry another word,
    // so the last argument of a start tells which file was read.
    Bundle packagedBundle() {
        return recordingBundle("[Application]\napp.mainclass=x.Main\n"
                               "[ArgOptions]\narguments=bundle\n",
                               {"--package", package});
    }

    // The parameter from is the marker argument of the configuration that should have been read;
    // the rest of the command line is the same for each source.
    static Lines args(const Bundle& b, const std::string& from) {
        return {b.launcher, "-Dtarnwick.app-path=" + b.launcher, "x.Main", from};
    }

    // A traced start of b that read cfg, having looked for the user's copy at lookedAt (or not
    // looked at all).
    void expectTracedStart(const Bundle& b, const harness::ProcessOptions& o,
                           const std::optional<std::string>& lookedAt, const std::string& cfg) {
        // This runs the launcher anew with diagnostics on, apart from the plain start that the
        // tests check with expectStart.
        const Outcome traced = run(b, {}, withDebug(o));
        EXPECT_EQ(traced.result.status, 0);
        EXPECT_EQ(traced.result.out, "");
        // An empty optional demands that no check line appears at all, which is stricter than
        // finding no file: the launcher must not even have tried a path.
        if (lookedAt) {
            EXPECT_TRUE(
                harness::hasDiagnostic(traced.result.err, "Check [" + *lookedAt + "] file exit"));
        } else {
            EXPECT_EQ(traced.result.err.find("] file exit"), std::string::npos)
                << traced.result.err;
        }
        // The path is matched with its quotes, so a longer path that merely begins with cfg does
        // not pass.
        EXPECT_TRUE(harness::hasDiagnostic(traced.result.err,
                                           "Launcher config file path: \"" + cfg + "\""));
    }
};

// $APPDIR in the user's file must still expand to the bundle's application directory, not to the
// directory that holds the file. "user $APPDIR" also stays a single argument despite its blank.
TEST_F(ConfigLookup, UsersCopyWinsOverTheBundles) {
    const Bundle b = packagedBundle();
    const std::string userCfg = userDir() + "/Foo.cfg";
    testing_support::writeFile(userCfg, "[Application]\napp.mainclass=x.Main\n"
                                        "[ArgOptions]\narguments=user $APPDIR\n");
    expectStart(run(b), args(b, "user " + b.appDir), b.appDir);
    expectTracedStart(b, options(), userCfg, userCfg);
}

TEST_F(ConfigLookup, BundlesCopyWhenTheUserHasNone) {
    const Bundle b = packagedBundle();
    // The user's directory exists, with configurations of other names only.
    testing_support::writeFile(userDir() + "/Other.cfg", "[ArgOptions]\narguments=other\n");
    // This file has the right name but lies one level too high, outside the package's directory.
    // It would be read if the package name were dropped from the path.
    testing_support::writeFile(home() + "/Library/Application Support/Foo.cfg",
                               "[ArgOptions]\narguments=unpackaged\n");
    expectStart(run(b), args(b, "bundle"), b.appDir);
    // The user's path is checked first and reported even though nothing is there; the bundle's
    // file is the one then read.
    expectTracedStart(b, options(), userDir() + "/Foo.cfg", b.cfg);
}

// The user's copy exists throughout, so whether it is read depends on HOME alone.
TEST_F(ConfigLookup, HomeDecidesTheUsersDirectory) {
    const Bundle b = packagedBundle();
    const std::string userCfg = userDir() + "/Foo.cfg";
    testing_support::writeFile(userCfg, "[Application]\napp.mainclass=x.Main\n"
                                        "[ArgOptions]\narguments=user\n");
    // With a trailing slash on HOME the path looked at must still equal userCfg, without a doubled
    // slash. The "nobody-home" directory is not created by this test, so there the lookup takes
    // place, finds nothing and falls back to the bundle.
    const struct {
        const char* what;
        // No value means that the variable is absent from the launcher's environment, which is a
        // different case from an empty string.
        std::optional<std::string> home;
        std::string from;                    // the arguments of the configuration read
        std::optional<std::string> lookedAt; // where the user's copy was looked for
        std::string why;                     // otherwise, what the trace says
    } cases[] = {
        {"home", home(), "user", userCfg, ""},
        {"home with a trailing slash", home() + "/", "user", userCfg, ""},
        {"home elsewhere", tmp / "nobody-home", "bundle",
         tmp / "nobody-home/Library/Application Support/com.example.foo/Foo.cfg", ""},
        // An empty home is no directory: nothing is looked up.
        {"home empty", std::string(), "bundle", std::nullopt, "HOME [] is not absolute"},
        // An unset home is an error report of the launcher's, but only to the diagnostics; the
        // start goes on.
        {"home unset", std::nullopt, "bundle", std::nullopt, ""},
    };
    // The {n} marks are placeholders where the report has source line numbers, so the expected
    // text does not depend on them.
    const std::string unsetReport =
        "[ERROR] MacLauncher.cpp:{n}: Exception with message 'UnixSysInfo.cpp({n}) at "
        "getEnvVariable(): getenv(HOME) failed. Variable not set' caught";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness::ProcessOptions o = options();
        o.env["HOME"] = c.home;
        expectStart(run(b, {}, o), args(b, c.from), b.appDir);
        expectTracedStart(b, o, c.lookedAt, c.from == "user" ? userCfg : b.cfg);
        // expectTracedStart does not hand back its output, so the launcher is run once more for
        // the messages checked below.
        const std::string traced = run(b, {}, withDebug(o)).result.err;
        // For the empty HOME the text sought is "HOME [] is not absolute: no per-user
        // configuration". Where why is empty, the message must be missing.
        EXPECT_EQ(harness::hasDiagnostic(traced, c.why + ": no per-user configuration"),
                  !c.why.empty());
        // Searches the raw text for the end of the message, so that it is also caught when it
        // appears with some other reason in front.
        EXPECT_EQ(traced.find("no per-user configuration") != std::string::npos, !c.why.empty())
            << traced;
        EXPECT_EQ(harness::containsLines(traced, {unsetReport}), !c.home.has_value()) << traced;
        // Any error line counts here, not just the expected one: the cases with HOME set, even to
        // an empty string, must produce none.
        EXPECT_EQ(traced.find("[ERROR]") != std::string::npos, !c.home.has_value()) << traced;
    }
}

TEST_F(ConfigLookup, WithoutAPackageHomeIsNotRead) {
    const Bundle b = recordingBundle("[Application]\napp.mainclass=x.Main\n"
                                     "[ArgOptions]\narguments=bundle\n");
    // Where an empty package name would lead.
    testing_support::writeFile(home() + "/Library/Application Support/Foo.cfg",
                               "[ArgOptions]\narguments=user\n");
    // HOME is tried both set and unset. An unset HOME is reported as an error when there is a
    // package, so the traced start without a lookup is worth checking for both.
    for (const std::optional<std::string>& homeValue :
         {std::optional<std::string>(home()), std::optional<std::string>()}) {
        SCOPED_TRACE(homeValue ? "home set" : "home unset");
        harness::ProcessOptions o = options();
        o.env["HOME"] = homeValue;
        expectStart(run(b, {}, o), args(b, "bundle"), b.appDir);
        // No lookup is expected even with HOME set: joining an empty package name into the path
        // would reach the file written above and read "user" instead of "bundle".
        expectTracedStart(b, o, std::nullopt, b.cfg);
    }
}

// ---- DYLD_LIBRARY_PATH --------------------------------------------------------------------------

class LibraryPath : public LauncherTest {};

// Entries are compared as whole text between colons. Both a + "/" and a + "2" differ from a, so
// the directory is appended after them, while ":" + a already lists it and is left exactly as it
// was.
TEST_F(LibraryPath, TheApplicationDirectoryIsAppendedUnlessListed) {
    const Bundle b = recordingBundle("[Application]\napp.mainclass=x.Main\n");
    const std::string& a = b.appDir;
    const struct {
        const char* what;
        // Unset and empty both have to give the bare directory; appending to an empty value with a
        // separator would give ":" + a and so an additional empty entry.
        std::optional<std::string> before;
        std::string seen;
        // Tells whether the launcher had to change the variable, which the trace shows separately
        // from the value seen.
        bool added;
    } cases[] = {
        {"unset", std::nullopt, a, true},
        {"empty", std::string(), a, true},
        {"other directories", "/opt/lib:/usr/local/lib", "/opt/lib:/usr/local/lib:" + a, true},
        {"only the application directory", a, a, false},
        {"application directory among others", "/opt/lib:" + a + ":/x", "/opt/lib:" + a + ":/x",
         false},
        {"after an empty entry", ":" + a, ":" + a, false},
        {"with a trailing slash", a + "/", a + "/:" + a, true},
        {"as a prefix of another entry", a + "2:/x", a + "2:/x:" + a, true},
    };
    const Lines args = {b.launcher, "-Dtarnwick.app-path=" + b.launcher, "x.Main"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness::ProcessOptions o = options();
        o.env["DYLD_LIBRARY_PATH"] = c.before;
        expectStart(run(b, {}, o), args, c.seen);

        const Outcome traced = run(b, {}, withDebug(o));
        // When the directory is already listed, no variable line may appear at all, so setting the
        // same value again would fail here. Otherwise there is exactly one, with index 0.
        EXPECT_EQ(linesStartingWith(traced.result.err, "env var["),
                  c.added ? Lines{"env var[0]: DYLD_LIBRARY_PATH=[" + c.seen + "]"} : Lines{});
    }
}

// ---- app.runtime --------------------------------------------------------------------------------

class Runtime : public LauncherTest {};

// The configured runtime has its library under the second name only, so the search by either name
// must also work outside the bundle's own runtime.
TEST_F(Runtime, AConfiguredRuntimeReplacesTheBundlesOwn) {
    // Another bundle's runtime holds the working library; the bundle's own would fail.
    const Bundle other = harness::makeBundle(
        tmp.path(), "Jre", {"--vek", STANDIN_RECORDING_VEK, "--vek-location", "secondary"});
    const struct {
        const char* what;
        std::string value;
        // The runtime directory as the launcher should spell it. In the macro case the ".." stays
        // in the path, because the value is expanded but not normalised.
        std::string dir;
    } cases[] = {
        {"absolute", other.runtime, other.runtime},
        {"through a macro", "$ROOTDIR/../Jre.app/Contents/runtime",
         tmp / "Foo.app/../Jre.app/Contents/runtime"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The bundle's own library lacks VEK_Launch, so falling back to it would end in a failure
        // instead of a recorded call.
        const Bundle b =
            bundle({"--vek", STANDIN_NOENTRY_VEK, "--cfg-text",
                    "[Application]\napp.runtime=" + c.value + "\napp.mainclass=x.Main\n"});
        const std::string lib = c.dir + "/Contents/Home/lib/vek/libvek.dylib";
        const Lines args = {b.launcher, "-Dtarnwick.app-path=" + b.launcher, "x.Main"};
        // Only the runtime comes from elsewhere: the launcher path and the application directory
        // are still those of b.
        expectStart(run(b), args, b.appDir);

        const Outcome traced = run(b, {}, withDebug(options()));
        EXPECT_EQ(traced.result.status, 0);
        EXPECT_TRUE(harness::hasDiagnostic(traced.result.err, "JVM library: \"" + lib + "\""));
    }
}

// ---- the launcher's own arguments ---------------------------------------------------------------

class Arguments : public LauncherTest {};

// The configured arguments apply only if nothing is left once the -psn_ ones are removed. A lone
// "-psn_0_1" therefore gives x and the application directory, whereas a single empty string counts
// as an argument and replaces them both.
TEST_F(Arguments, TheLaunchersArgumentsReplaceTheConfiguredOnes) {
    const Bundle b = recordingBundle("[Application]\napp.mainjar=$APPDIR/app.jar\n"
                                     "[ArgOptions]\narguments=x\narguments=$APPDIR\n");
    const struct {
        const char* what;
        // These are passed on literally: "$APPDIR" given here stays as typed, although the same
        // text in the configuration is expanded.
        Lines given;
        Lines received;
    } cases[] = {
        {"none", {}, {"x", b.appDir}},
        {"two", {"a", "b"}, {"a", "b"}},
        {"one empty", {""}, {""}},
        {"empty ones kept in place", {"", "a", "", ""}, {"", "a", "", ""}},
        {"blanks and macros unchanged",
         {"two words", "$APPDIR", " "},
         {"two words", "$APPDIR", " "}},
        {"-psn_ ones left out", {"-psn_0_12345", "a", "-psn_", "b", "-psn_x"}, {"a", "b"}},
        {"only -psn_ ones", {"-psn_0_1"}, {"x", b.appDir}},
        {"-psn_ is case-sensitive and a prefix",
         {"-PSN_1", "x-psn_1", "-psn"},
         {"-PSN_1", "x-psn_1", "-psn"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With app.mainjar the command line ends in -jar and the jar's path, where the other tests
        // have a main class. The arguments follow directly after it.
        Lines args = {b.launcher, "-Dtarnwick.app-path=" + b.launcher, "-jar",
                      b.appDir + "/app.jar"};
        args.insert(args.end(), c.received.begin(), c.received.end());
        expectStart(run(b, c.given), args, b.appDir);
    }
}

// ---- how the launcher is started --------------------------------------------------------------

class Invocation : public LauncherTest {};

TEST_F(Invocation, RelativePathsAndSymbolicLinksLeadToTheBundle) {
    const Bundle b = recordingBundle(placesCfg);
    const std::string bin = tmp / "bin";
    const std::string elsewhere = tmp / "elsewhere";
    testing_support::makeDirs(bin);
    testing_support::makeDirs(elsewhere);
    std::filesystem::create_symlink(b.launcher, bin + "/absolute-link");
    // The content of a relative link is resolved from the directory holding the link, here bin,
    // and not from the working directory of the process.
    std::filesystem::create_symlink("../Foo.app/Contents/MacOS/Foo", bin + "/relative-link");

    // Whatever the spelling, the launcher takes its canonical path for its own.
    const struct {
        const char* what;
        // The working directory matters for the relative spellings of file; the absolute ones are
        // run from a directory unrelated to the bundle.
        std::string cwd;
        std::string file; // what the launcher is executed as
    } cases[] = {
        {"relative path", tmp.path(), "Foo.app/Contents/MacOS/Foo"},
        {"relative path with a dot", tmp.path(), "./Foo.app/Contents/MacOS/Foo"},
        {"from its own directory", b.root + "/Contents/MacOS", "./Foo"},
        {"absolute link from elsewhere", elsewhere, bin + "/absolute-link"},
        {"relative link to an absolute content", elsewhere, "../bin/absolute-link"},
        {"absolute link with relative content", elsewhere, bin + "/relative-link"},
        {"relative link with relative content", elsewhere, "../bin/relative-link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness::ProcessOptions o = options();
        o.cwd = c.cwd;
        // The spelling under test is also passed as argv[0], so the launcher cannot find
        // b.launcher there. "arg" shows that the real arguments still follow.
        const Outcome r = runAs(c.file, {c.file, "arg"}, o);
        // The same canonical launcher, root and binary directory are expected in each case, even
        // though two links lie in bin, outside the bundle.
        Lines args = placesArgs(b.launcher, b.root, b.root + "/Contents/MacOS");
        args.push_back("arg");
        expectStart(r, args, b.appDir);
    }
}

// ---- a second entry of main ---------------------------------------------------------------------

class Reentry : public LauncherTest {
protected:
    // A member initialiser runs during construction of the fixture, after the LauncherTest part
    // and before any SetUp. Whatever recordingBundle uses has to be ready by then.
    Bundle b = recordingBundle("[Application]\napp.mainclass=x.Main\n"
                               "[ArgOptions]\narguments=configured\n");
    Lines args(const std::string& given) const {
        return {b.launcher, "-Dtarnwick.app-path=" + b.launcher, "x.Main", given};
    }
    harness::ProcessOptions reentering(int status) const {
        harness::ProcessOptions o = options();
        o.env["STANDIN_REENTER"] = "1";
        o.env["STANDIN_STATUS"] = std::to_string(status);
        return o;
    }
    // The nested call finishes, and is recorded, before the call that made it.
    std::vector<standin::Call> calls(int entryStatus, int nestedMainStatus) const {
        // Without a separate nested status both entries return the same one, as STANDIN_STATUS
        // applies to the two of them.
        return calls(entryStatus, entryStatus, nestedMainStatus);
    }
    std::vector<standin::Call> calls(int entryStatus, int nestedEntryStatus,
                                     int nestedMainStatus) const {
        // Both calls expect the same command line. They differ in the statuses and in the last
        // number, which is the nesting depth: 1 for the inner call, 0 for the outer.
        standin::Call nested = harness::launchCall(args("given"), b.appDir, nestedEntryStatus, 1);
        standin::Call first = harness::launchCall(args("given"), b.appDir, entryStatus, 0);
        first.reentry = standin::Reentry{true, true, nestedMainStatus};
        return {nested, first};
    }
};

// The word "given" replaces "configured" in both calls. If the nested main treated its own
// arguments as the user's, the second command line would carry the first one inside it.
TEST_F(Reentry, ASecondEntryLaunchesTheSameCommandLineAgain) {
    // The nested main gets the JVM command line as its arguments; they must not be taken up.
    const Outcome r = run(b, {"given"}, reentering(0));
    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(r.result.out, "");
    EXPECT_EQ(r.result.err, "");
    harness::expectCalls(r.calls, calls(0, 0));
}

TEST_F(Reentry, EachEntryEndsWithItsOwnFailure) {
    const Outcome r = run(b, {"given"}, reentering(3));
    // The entry's status 3 is not passed through: a failed launch ends main with 1, in the nested
    // main as well as in the outer one.
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(r.result.out, "");
    // One report per main: the nested one writes its line before control returns to the outer one,
    // which then fails by itself.
    EXPECT_EQ(r.result.err, "Failed to launch JVM\nFailed to launch JVM\n");
    harness::expectCalls(r.calls, calls(3, 1));
}

TEST_F(Reentry, EachEntryEndsWithItsOwnStatus) {
    // The nested launch fails while the first one succeeds: only the nested main reports it.
    harness::ProcessOptions o = reentering(0);
    // Overrides the status for the nested entry alone, so the outer entry still returns 0 and the
    // process ends with 0 although the inner main returned 1.
    o.env["STANDIN_NESTED_STATUS"] = "3";
    const Outcome r = run(b, {"given"}, o);
    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(r.result.out, "");
    EXPECT_EQ(r.result.err, "Failed to launch JVM\n");
    // Read as outer entry 0, nested entry 3, nested main 1.
    harness::expectCalls(r.calls, calls(0, 3, 1));
}

// Checks by the order of the trace lines that the second main opens and closes its own frame
// inside the first one's.
TEST_F(Reentry, EachEntryRunsInAFrameOfItsOwn) {
    // The frame's own lines: entering, leaving, and a failure's report with the user's line.
    const auto frameLines = [](const std::string& err) {
        Lines found;
        for (const std::string& line : harness::splitLines(err)) {
            // The messages are searched for anywhere in the line, since a trace line begins with
            // its level and source position. The user's line has no such prefix and is compared
            // whole.
            if (line.find(": Entering launch") != std::string::npos ||
                line.find(": Exiting launch") != std::string::npos ||
                line.find("Exception with message") != std::string::npos ||
                line == "Failed to launch JVM") {
                found.push_back(line);
            }
        }
        return found;
    };
    const Lines enter = {"[TRACE] {f}:{n}: Entering launch"};
    const Lines exit = {"[TRACE] {f}:{n}: Exiting launch (entered at {f}:{n})"};
    const Lines failure = diag::failure("Failed to launch JVM");

    const Outcome ok = run(b, {"given"}, withDebug(reentering(0)));
    EXPECT_EQ(ok.result.status, 0);
    // linesMatch takes one text, so the selected lines are joined again, each with its line end.
    std::ostringstream okLines;
    for (const std::string& l : frameLines(ok.result.err)) {
        okLines << l << "\n";
    }
    // Two entries followed by two exits mean that the inner frame was opened before the outer one
    // was closed.
    EXPECT_TRUE(harness::linesMatch(okLines.str(), enter + enter + exit + exit));
    harness::expectCalls(ok.calls, calls(0, 0));

    const Outcome bad = run(b, {"given"}, withDebug(reentering(3)));
    EXPECT_EQ(bad.result.status, 1);
    std::ostringstream badLines;
    for (const std::string& l : frameLines(bad.result.err)) {
        badLines << l << "\n";
    }
    // A failure is reported inside the frame it belongs to, before that frame's exit line. The
    // inner failure and exit therefore come first, and the outer pair repeats them.
    EXPECT_TRUE(
        harness::linesMatch(badLines.str(), enter + enter + failure + exit + failure + exit));
    harness::expectCalls(bad.calls, calls(3, 1));
}

} // namespace
