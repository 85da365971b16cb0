// Configuration files as people write and save them: Windows line ends and a byte-order mark
// start the same JVM as the plain file, and with TARNWICK_DEBUG=true the launcher names what it
// ignored, where, and that no main jar, class or module was given. A start without diagnostics
// still writes nothing.
#include "LauncherHarness.h"

namespace {

using harness::Bundle;
using harness::Lines;
using harness::Outcome;
using harness::diag::Env;
namespace diag = harness::diag;

class ConfigAsSaved : public harness::LauncherTest {
protected:
    static std::string withCrlf(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '\n') {
                out += '\r';
            }
            out += c;
        }
        return out;
    }

    static Lines traceAt(const std::string& cfg, const std::vector<std::string>& what) {
        Lines lines;
        for (const std::string& w : what) {
            lines.push_back("[TRACE] CfgFile.cpp:{n}: \"" + cfg + "\":" + w);
        }
        return lines;
    }

    static Lines noMain(const std::string& cfg) {
        return {"[WARNING] AppLauncher.cpp:{n}: No \"app.mainjar\", \"app.mainclass\" or "
                "\"app.mainmodule\" property in \"Application\" section of \"" +
                cfg + "\" launcher config file"};
    }

    // The diagnostics of a start with the bundle's own runtime, from the configuration's path
    // on; between: what loading the configuration logged.
    static Lines startLines(const Bundle& b, const Lines& between, const Lines& args) {
        const Env env = {{"DYLD_LIBRARY_PATH", b.appDir}};
        return diag::enter() + diag::cfgPath(b.cfg) + between + diag::jvmCreated() +
               diag::defaultRuntime(b.runtime) + diag::libraryLookup(b.runtime, 0) +
               diag::handOff(b.primaryLib(), args, env) + diag::vek(b.primaryLib(), args, env) +
               diag::exit();
    }
};

TEST_F(ConfigAsSaved, CrlfAndAByteOrderMarkStartTheSameJvmAsThePlainFile) {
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
    const Lines args = {b.launcher,
                        "-classpath",
                        b.appDir + "/a.jar:" + b.appDir + "/b.jar",
                        "-Xmx256m",
                        "-Dpath=" + b.root,
                        "-Dtarnwick.app-path=" + b.launcher,
                        "x.Main",
                        "first"};
    harness::expectStart(run(b), args, b.appDir);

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
        testing_support::writeFile(b.cfg, c.text);
        harness::expectStart(run(b), args, b.appDir);
        const Outcome traced = run(b, {}, withDebug(options()));
        EXPECT_EQ(traced.result.status, 0);
        EXPECT_TRUE(harness::linesMatch(traced.result.err, startLines(b, {}, args)));
    }
}

TEST_F(ConfigAsSaved, APackageFileWithCrlfNamesTheUsersDirectory) {
    const Bundle b = recordingBundle("[Application]\napp.mainclass=bundle.Main\n");
    testing_support::writeFile(b.appDir + "/.package", "Pkg\r\n");
    testing_support::writeFile(home() + "/Library/Application Support/Pkg/Foo.cfg",
                               "[Application]\r\napp.mainclass=user.Main\r\n");
    harness::expectStart(run(b), {b.launcher, "-Dtarnwick.app-path=" + b.launcher, "user.Main"},
                         b.appDir);
}

TEST_F(ConfigAsSaved, DebugNamesWhatWasIgnoredWithItsLine) {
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
    EXPECT_TRUE(harness::linesMatch(
        traced.result.err,
        startLines(b,
                   traceAt(b.cfg,
                           {"1: unknown section [Aplication] ignored, with the lines under it",
                            "4: unknown property \"app.mainclas\" in [Application] ignored",
                            "5: unknown property \"app.mainclass \" in [Application] ignored"}) +
                       noMain(b.cfg),
                   args)));
}

TEST_F(ConfigAsSaved, AnyOfJarClassOrModuleIsAMain) {
    const struct {
        const char* property;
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
        const Outcome traced = run(b, {}, withDebug(options()));
        EXPECT_EQ(traced.result.status, 0);
        EXPECT_TRUE(harness::linesMatch(traced.result.err, startLines(b, {}, args)));
    }
}

} // namespace
