// The runtime made with jlink in the same call, and modular applications, started on the real
// JDK through the stand-in that hands the launcher's command line to a java: a two-jar application
// on one module path, and one whose main module was linked into the runtime.
#include "BundleTool.h"

namespace {

using namespace bundle_tool;
using testing_support::TempDir;

// Makes application bundles with the bundle tool, starts their launcher so that a real java runs a
// small two-module program, and compares output, error text and exit status with exact expected
// values. The suite compiles the modules and packs their jars once into a shared folder, while
// each test lays out its files in a temporary folder of its own. A test first calls bundle() to
// make the bundle and get its paths, then start() with the java that is to run. The last test
// expects a refusal instead, so it starts no bundle.
class JavaBundle : public ::testing::Test {
protected:
    // Two modules: app (app.Main) needs greet (greet.Greeting), each in a jar of its own.
    static void SetUpTestSuite() {
        // With no JDK this returns early and leaves build null. SetUp then reports that as a
        // failure of each test.
        jdk = jdkHome();
        if (jdk.empty()) {
            return;
        }
        build.reset(new TempDir());
        const std::string dir = build->path();
        testing_support::writeFile(dir + "/src/greet/module-info.java",
                                   "module greet { exports greet; }\n");
        testing_support::writeFile(dir + "/src/greet/greet/Greeting.java",
                                   "package greet;\n"
                                   "public class Greeting {\n"
                                   "    public static String text() { return \"from greet\"; }\n"
                                   "}\n");
        testing_support::writeFile(dir + "/src/app/module-info.java",
                                   "module app { requires greet; }\n");
        testing_support::writeFile(
            dir + "/src/app/app/Main.java",
            "package app;\n"
            "public class Main {\n"
            "    public static void main(String[] args) {\n"
            "        System.out.println(\"hello \" + greet.Greeting.text() + \" \" +\n"
            "                           String.join(\",\", args) + \" \" +\n"
            "                           Main.class.getModule().getName());\n"
            "    }\n"
            "}\n");
        // greet is compiled first because app requires it. Its classes go to classes/greet, so the
        // folder classes can serve as the module path of the second javac call, which finds greet
        // there as an unpacked module.
        run({jdk + "/bin/javac", "-d", dir + "/classes/greet", dir + "/src/greet/module-info.java",
             dir + "/src/greet/greet/Greeting.java"});
        run({jdk + "/bin/javac", "--module-path", dir + "/classes", "-d", dir + "/classes/app",
             dir + "/src/app/module-info.java", dir + "/src/app/app/Main.java"});
        run({jdk + "/bin/jar", "--create", "--file", dir + "/greet.jar", "-C",
             dir + "/classes/greet", "."});
        // The jar tool records app.Main as the main class of the module, which is why a test can
        // give --main-module app without naming a class. greet.jar has no main class.
        run({jdk + "/bin/jar", "--create", "--file", dir + "/app.jar", "--main-class", "app.Main",
             "-C", dir + "/classes/app", "."});
    }
    static void TearDownTestSuite() { build.reset(); }

    // A fatal failure here keeps the test body from running, so the bodies can use jdk and build
    // without checking them.
    void SetUp() override {
        ASSERT_FALSE(jdk.empty()) << "no javac: install a JDK";
        ASSERT_TRUE(build) << "the modules were not built";
    }

    std::string jmods() const { return jdk + "/jmods"; }

    // Lays out tmp/out/App.app with the java stand-in in its runtime and these options.
    harness::Bundle bundle(const Lines& options, const std::string& expectedErr) {
        // The caller's options follow the common ones. The argument "one" is the word between the
        // greeting and the module name in "hello from greet one app". One test lays out the same
        // App.app twice, with --force in both calls.
        const ProcessResult made =
            layOut(Lines{"--dest", tmp / "out", "--name", "App", "--launcher", TARNWICK_LAUNCHER,
                         "--force", "--vek", STANDIN_JAVA_VEK, "--argument", "one"} +
                   options);
        // These are EXPECT checks because gtest's ASSERT macros cannot be used in a function that
        // returns a value. After a failure the paths are still returned and the test goes on.
        EXPECT_EQ(made.status, 0) << made.err;
        // The whole error text is compared, so an additional warning fails the test. The
        // launcher's warning comes first and expectedErr after it; an empty expectedErr means that
        // the launcher's warning is the only output there.
        EXPECT_EQ(made.err, launcherWarning(TARNWICK_LAUNCHER) + expectedErr);
        harness::Bundle b;
        b.root = tmp / "out/App.app";
        b.launcher = b.root + "/Contents/MacOS/App";
        b.runtime = b.root + "/Contents/runtime";
        return b;
    }

    // Starts the bundle with this java standing in for the runtime's own library.
    ProcessResult start(const harness::Bundle& b, const std::string& java) {
        testing_support::ProcessOptions o = harness::cleanOptions(tmp / "record", tmp / "home");
        o.env["STANDIN_JAVA"] = java;
        // A JVM that finds JAVA_TOOL_OPTIONS or _JAVA_OPTIONS set says so on standard error, as
        // the java command does for JDK_JAVA_OPTIONS. That would break the checks for empty error
        // output, and CLASSPATH could add classes the bundle does not name.
        for (const char* name :
             {"JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS", "CLASSPATH"}) {
            o.env[name] = std::nullopt;
        }
        return testing_support::runProcess({b.launcher}, o);
    }

    // gtest makes a new fixture object for each test, so tmp is fresh every time, while the static
    // jdk and build are shared by the whole suite. Tests must therefore only read from build.
    TempDir tmp;
    static inline std::string jdk;
    static inline std::unique_ptr<TempDir> build;
};

// The jars are given in two --module-path options, and both must reach java: app cannot start
// without greet. Since no runtime is named, the JDK's own java runs the program.
TEST_F(JavaBundle, TwoJarsOnTheModulePathStart) {
    const harness::Bundle b =
        bundle({"--main-module", "app/app.Main", "--module-path", build->path() + "/app.jar",
                "--module-path", build->path() + "/greet.jar"},
               "");
    const ProcessResult r = start(b, jdk + "/bin/java");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "hello from greet one app\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(JavaBundle, AMainModuleInTheRuntimeNeedsNoModulePath) {
    const std::string runtime = tmp / "linked";
    // Only app is named as a root. jlink adds greet and java.base because they are required,
    // directly or through another module. The output folder must not exist yet, since jlink
    // refuses an existing one.
    run({jdk + "/bin/jlink", "--module-path",
         jmods() + ":" + build->path() + "/app.jar:" + build->path() + "/greet.jar",
         "--add-modules", "app", "--output", runtime});
    const std::string linux = "make-bundle: warning: --runtime " + runtime +
                              ": a Linux runtime (bin/java is an ELF file): a Mac cannot start it; "
                              "give --runtime a macOS runtime, or link one with --add-modules and "
                              "the --jmods of a macOS JDK (see the README, \"A macOS runtime\")\n";
    const harness::Bundle b = bundle({"--main-module", "app", "--runtime", runtime}, linux);
    // The main module is already inside the runtime, so its jar is not copied into the bundle.
    EXPECT_FALSE(fs::exists(b.root + "/Contents/app/app.jar"));
    // This must be the java of the bundled runtime. The JDK's java does not hold app or greet, and
    // no module path is given that could supply them.
    const ProcessResult r = start(b, b.runtime + "/Contents/Home/bin/java");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "hello from greet one app\n");
    EXPECT_EQ(r.status, 0);
}

// One command links the runtime from a JDK's jmods and bundles it. These jmods are for this
// machine, so the runtime also gets its class-data archive and is named a Linux runtime.
TEST_F(JavaBundle, RuntimeLinkedFromJmodsInTheSameCommand) {
    // A JDK can be installed without jmod files, and then there is nothing to link from. That is a
    // skip, whereas a missing JDK is a failure.
    if (!fs::exists(jmods() + "/java.base.jmod")) {
        GTEST_SKIP() << "no jmods in " << jdk;
    }
    const harness::Bundle b =
        bundle({"--main-module", "app/app.Main", "--module-path", build->path() + "/app.jar",
                "--module-path", build->path() + "/greet.jar", "--add-modules", "java.base",
                "--jmods", jmods()},
               "make-bundle: warning: --jmods " + jmods() +
                   ": a Linux runtime (bin/java is an ELF file): a Mac cannot start it; give "
                   "--jmods the jmods folder of a macOS JDK of jlink's own feature version (see "
                   "the README, \"A macOS runtime\")\n");
    const std::string home = b.runtime + "/Contents/Home";
    const std::string release = testing_support::readFile(home + "/release");
    // The closing quote and line end are part of the search, so java.base must be the only module
    // linked. app and greet still come from the module path.
    EXPECT_NE(release.find("MODULES=\"java.base\"\n"), std::string::npos) << release;
    EXPECT_TRUE(fs::is_regular_file(home + "/lib/server/classes.jsa"));
    EXPECT_FALSE(fs::exists(home + "/man"));
    EXPECT_FALSE(fs::exists(home + "/include"));
    const ProcessResult r = start(b, home + "/bin/java");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "hello from greet one app\n");
    EXPECT_EQ(r.status, 0);
}

// The application's own modules are linked from its module path, and "auto" stands for the
// modules jdeps finds its jars to need, which the tool names on one line.
TEST_F(JavaBundle, AppModulesAndWhatJdepsFindsAreLinked) {
    if (!fs::exists(jmods() + "/java.base.jmod")) {
        GTEST_SKIP() << "no jmods in " << jdk;
    }
    const std::string linux = "make-bundle: warning: --jmods " + jmods() +
                              ": a Linux runtime (bin/java is an ELF file): a Mac cannot start "
                              "it; give --jmods the jmods folder of a macOS JDK of jlink's own "
                              "feature version (see the README, \"A macOS runtime\")\n";
    const Lines modular = {"--module-path", build->path() + "/app.jar",
                           "--module-path", build->path() + "/greet.jar",
                           "--jmods",       jmods()};
    // The first case links both application modules. MODULES lists a module after those it
    // requires, hence java.base, greet, app. In the second, java.base is both found by "auto" and
    // named outright, yet it appears once, and app and greet stay out of the runtime.
    const struct {
        const char* what;
        Lines options;
        std::string note;    // the line before the warning
        std::string modules; // the runtime's release file: MODULES
    } cases[] = {
        {"the main module and what it requires, linked",
         {"--main-module", "app", "--add-modules", "app"},
         "",
         "java.base greet app"},
        {"auto, and one module more",
         {"--main-module", "app/app.Main", "--add-modules", "auto,jdk.localedata,java.base"},
         "make-bundle: --add-modules auto: jdeps finds that the application needs java.base\n",
         "java.base jdk.localedata"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both passes write to the same App.app. The second pass's MODULES line, without greet and
        // app, therefore also shows that the first pass's runtime was replaced.
        const harness::Bundle b = bundle(c.options + modular, c.note + linux);
        const std::string home = b.runtime + "/Contents/Home";
        const std::string release = testing_support::readFile(home + "/release");
        EXPECT_NE(release.find("MODULES=\"" + c.modules + "\"\n"), std::string::npos) << release;
        const ProcessResult r = start(b, home + "/bin/java");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "hello from greet one app\n");
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(JavaBundle, JmodsOfAnotherFeatureVersionAreRefused) {
    // The jmod file is empty, so the refusal has to come from the version in the release file
    // beside the jmods folder, not from reading the module.
    testing_support::writeFile(tmp / "other/jmods/java.base.jmod", "");
    testing_support::writeFile(tmp / "other/release",
                               "JAVA_VERSION=\"99.0.1\"\nOS_NAME=\"Darwin\"\n");
    // The message quotes the version of the JDK in use, so the expected text is built from what
    // jlink itself prints, up to its first line end.
    const ProcessResult version = testing_support::runProcess({jdk + "/bin/jlink", "--version"});
    ASSERT_EQ(version.status, 0);
    const ProcessResult r = makeBundle(
        {"--dest", tmp / "out", "--name", "App", "--launcher", TARNWICK_LAUNCHER, "--main-jar",
         build->path() + "/app.jar", "--add-modules", "java.base", "--jmods", tmp / "other/jmods"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "make-bundle: --jmods " + tmp / "other/jmods" + ": Java 99.0.1, but " + jdk +
                         "/bin/jlink is " + version.out.substr(0, version.out.find('\n')) +
                         ": jlink links only jmods of its own feature version\n");
    // The refusal comes before the output folder is made.
    EXPECT_FALSE(fs::exists(tmp / "out"));
}

} // namespace
