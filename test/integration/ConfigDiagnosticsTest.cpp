// Configuration files as people write and save them: Windows line ends and a byte-order mark
// start the same JVM as the plain file, and with TARNWICK_DEBUG=true the launcher names what it
// ignored, where, and that no main jar, class or module was given. A start without diagnostics
// still writes nothing.
#include "LauncherHarness.h"

namespace {

using harness::Bundle;
using harness::Lines;
using harness::Outcome;
using testing_support::withCrlf;

class ConfigAsSaved : public harness::LauncherTest {
protected:
    // Diagnostics at one level with these messages, on consecutive lines.
    static Lines at(const std::string& level, const std::vector<std::string>& messages) {
        // {f} and {n} stay in the text as placeholders for the source file and line of the log
        // call, so moving that call breaks no test. at("WARNING", {"m"}) gives "[WARNING] {f}:{n}:
        // m".
        Lines lines;
        for (const std::string& m : messages) {
            lines.push_back("[" + level + "] {f}:{n}: " + m);
        }
        return lines;
    }

    // The launcher's message word for word, with the path of the configuration in quotes; a change
    // of wording there has to be made here too.
    static std::string noMain(const std::string& cfg) {
        return "No \"app.mainjar\", \"app.mainclass\" or \"app.mainmodule\" property in "
               "\"Application\" section of \"" +
               cfg + "\" launcher config file";
    }

    // No line of text holds needle.
    static ::testing::AssertionResult noLineWith(const std::string& text,
                                                 const std::string& needle) {
        // Stops at the first line found, so the failure quotes it. Empty text passes, which makes
        // this check meaningful only for a run with diagnostics on.
        for (const std::string& line : harness::splitLines(text)) {
            if (line.find(needle) != std::string::npos) {
                return ::testing::AssertionFailure() << "found: " << line;
            }
        }
        return ::testing::AssertionSuccess();
    }
};

// The plain file sets the expected start, then the same bundle is started from each altered copy
// of that text.
TEST_F(ConfigAsSaved, CrlfAndAByteOrderMarkStartTheSameJvmAsThePlainFile) {
    // Covers what a kept carriage return would spoil: section headers, repeated properties, an
    // empty line, macros, and values that end up as whole arguments, where "x.Main" would become
    // "x.Main\r".
    const std::string plain = "[Application]\n"
                              "app.classpath=$APPDIR/a.jar\n"
                              "app.classpath=$APPDIR/b.jar\n"
                              "app.mainclass=x.Main\n"
                              "\n"
                              "[JavaOptions]\n"
                              "java-options=-Xmx256m\n"
                              "java-options=-Dpath=$ROOTDIR\n"
                              "[ArgOptions]\n"
                              "arguments=first\n";
    const Bundle b = recordingBundle(plain);
    // The two class path entries are joined with ':' into one argument. The Java options keep the
    // order of the file, and app-path stands between them and the main class.
    const Lines args = {b.launcher,
                        "-classpath",
                        b.appDir + "/a.jar:" + b.appDir + "/b.jar",
                        "-Xmx256m",
                        "-Dpath=" + b.root,
                        "-Dtarnwick.app-path=" + b.launcher,
                        "x.Main",
                        "first"};
    harness::expectStart(run(b), args, b.appDir);

    // The UTF-8 byte-order mark. It lands directly before "[Application]", so a reader that kept
    // it would not see that line begin with '['.
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"CRLF", withCrlf(plain)},
        {"byte-order mark", bom + plain},
        {"byte-order mark and CRLF", bom + withCrlf(plain)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the configuration is rewritten; the bundle stays where it is, so the paths in args
        // remain right.
        testing_support::writeFile(b.cfg, c.text);
        harness::expectStart(run(b), args, b.appDir);
        // A second run, because expectStart covers the silent start. The trace shows whether a
        // line was dropped even though the arguments came out right.
        const Outcome traced = run(b, {}, withDebug(options()));
        EXPECT_EQ(traced.result.status, 0);
        EXPECT_TRUE(noLineWith(traced.result.err, "ignored"));
        EXPECT_TRUE(noLineWith(traced.result.err, "[WARNING]"));
    }
}

// A carriage return kept from .package would make the directory name "Pkg\r", and the per-user
// file in "Pkg" would not be found. The two files name different main classes, so user.Main in the
// call shows which one was read.
TEST_F(ConfigAsSaved, APackageFileWithCrlfNamesTheUsersDirectory) {
    const Bundle b = recordingBundle("[Application]\napp.mainclass=bundle.Main\n");
    testing_support::writeFile(b.appDir + "/.package", "Pkg\r\n");
    testing_support::writeFile(home() + "/Library/Application Support/Pkg/Foo.cfg",
                               "[Application]\r\napp.mainclass=user.Main\r\n");
    harness::expectStart(run(b), {b.launcher, "-Dtarnwick.app-path=" + b.launcher, "user.Main"},
                         b.appDir);
}

// Three attempts to name a main class all miss: one under a misspelt section, one with a misspelt
// name, one with a space before the '='. The start still succeeds, and only the diagnostics tell
// why the JVM got no main class.
TEST_F(ConfigAsSaved, DebugNamesWhatWasIgnoredWithItsLine) {
    // The numbers at the ends are the line numbers the messages below must give; adding or
    // removing a line shifts them.
    const std::string text = "[Aplication]\n"            // 1
                             "app.mainclass=a.Main\n"    // 2
                             "[Application]\n"           // 3
                             "app.mainclas=b.Main\n"     // 4
                             "app.mainclass =c.Main\n"   // 5
                             "[JavaOptions]\n"           // 6
                             "java-options=--verbose\n"; // 7
    const Bundle b = recordingBundle(text);
    const Lines args = {b.launcher, "--verbose", "-Dtarnwick.app-path=" + b.launcher};

    // Without diagnostics the start says nothing; the JVM gets no main class.
    harness::expectStart(run(b), args, b.appDir);

    const Outcome traced = run(b, {}, withDebug(options()));
    EXPECT_EQ(traced.result.status, 0);
    // The messages put the line number right after the quoted path, as in "Foo.cfg":4 with the
    // full path.
    const std::string where = "\"" + b.cfg + "\":";
    EXPECT_TRUE(harness::containsLines(
        traced.result.err,
        at("TRACE", {where + "1: unknown section [Aplication] ignored, with the lines under it",
                     where + "4: unknown property \"app.mainclas\" in [Application] ignored",
                     where + "5: unknown property \"app.mainclass \" in [Application] ignored"})));
    // Checked apart from the traces, since it has another level and need not come directly after
    // them.
    EXPECT_TRUE(harness::containsLines(traced.result.err, at("WARNING", {noMain(b.cfg)})));
}

// Each of the three properties alone is enough to keep the warning about a missing main away.
TEST_F(ConfigAsSaved, AnyOfJarClassOrModuleIsAMain) {
    const struct {
        const char* property;
        // What the property adds at the end of the command line: a jar and a module bring their
        // option with them, a class stands alone.
        Lines tail;
    } cases[] = {
        {"app.mainjar=app.jar", {"-jar", "app.jar"}},
        {"app.mainclass=x.Main", {"x.Main"}},
        {"app.mainmodule=m/x.Main", {"-m", "m/x.Main"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        const Bundle b = recordingBundle(std::string("[Application]\n") + c.property + "\n");
        Lines args = {b.launcher, "-Dtarnwick.app-path=" + b.launcher};
        args.insert(args.end(), c.tail.begin(), c.tail.end());
        // Diagnostics are on because the warning appears only then; without them the check for its
        // absence would prove nothing.
        const Outcome traced = run(b, {}, withDebug(options()));
        EXPECT_EQ(traced.result.status, 0);
        EXPECT_EQ(traced.result.status, 0);
        harness::expectCalls(traced.calls, {harness::launchCall(args, b.appDir)});
        EXPECT_TRUE(noLineWith(traced.result.err, "[WARNING]"));
    }
}

} // namespace
