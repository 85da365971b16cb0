// More launchers in one bundle (--add-launcher NAME=FILE): each is started here through this
// machine's launcher and the java stand-in, with its own configuration, its own per-user copy
// and its own start-up cache key, also through a link from a bin folder; --check looks at each.
#include "BundleTool.h"

namespace {

using namespace bundle_tool;
using testing_support::TempDir;

// Makes bundles with a second launcher beside the main one and checks that each launcher runs with
// its own configuration, that unusable launcher descriptions are refused, and that --check reports
// on both. The suite compiles a plain class and a module once, and both programs print what they
// are, a property and their arguments, so one line of output tells which configuration was in
// force. start() runs a launcher with the JDK's java and a home folder inside the test's temporary
// folder. Two of the tests change a finished bundle or the user's files step by step, so the order
// of their steps matters.
class Launchers : public ::testing::Test {
protected:
    // cli.jar holds the class main cli.Tool; app.jar the module app with app.Main. Each prints
    // what it is, the property "who" and its arguments.
    static void SetUpTestSuite() {
        jdk = jdkHome();
        if (jdk.empty()) {
            return;
        }
        build.reset(new TempDir());
        const std::string dir = build->path();
        // Shared end of both Java sources. It uses WHAT and closes the class as well as the
        // method, so the text put before it must define WHAT and leave the class open.
        const std::string body = "    public static void main(String[] args) {\n"
                                 "        System.out.println(WHAT + \" who=\" +\n"
                                 "            System.getProperty(\"who\") + \" args=\" +\n"
                                 "            String.join(\",\", args));\n"
                                 "    }\n}\n";
        testing_support::writeFile(dir + "/src/cli/cli/Tool.java",
                                   "package cli;\npublic class Tool {\n"
                                   "    static final String WHAT = \"class cli.Tool\";\n" +
                                       body);
        testing_support::writeFile(dir + "/src/app/module-info.java", "module app {}\n");
        // getModule().getName() gives null for a class loaded from the class path. The output
        // "module app" therefore shows that app.Main really was started as a module.
        testing_support::writeFile(
            dir + "/src/app/app/Main.java",
            "package app;\npublic class Main {\n"
            "    static final String WHAT = \"module \" + Main.class.getModule().getName();\n" +
                body);
        run({jdk + "/bin/javac", "-d", dir + "/classes/cli", dir + "/src/cli/cli/Tool.java"});
        run({jdk + "/bin/javac", "-d", dir + "/classes/app", dir + "/src/app/module-info.java",
             dir + "/src/app/app/Main.java"});
        // Neither jar names a main class, so the bundle options and launcher files have to:
        // cli.Tool for the one, app/app.Main for the other.
        run({jdk + "/bin/jar", "--create", "--file", dir + "/cli.jar", "-C", dir + "/classes/cli",
             "."});
        run({jdk + "/bin/jar", "--create", "--file", dir + "/app.jar", "-C", dir + "/classes/app",
             "."});
    }
    static void TearDownTestSuite() { build.reset(); }

    // The suite set-up returns early without a JDK, and these checks turn that into a failure
    // before a test body can use the null build.
    void SetUp() override {
        ASSERT_FALSE(jdk.empty()) << "no javac: install a JDK";
        ASSERT_TRUE(build) << "the classes were not built";
    }

    // Starts file (a launcher or a link to one) with this JDK's java standing in for the
    // runtime's library; with debug, the launcher's trace on standard error.
    ProcessResult start(const std::string& file, bool debug = false) {
        testing_support::ProcessOptions o = harness::cleanOptions(tmp / "record", tmp / "home");
        o.env["STANDIN_JAVA"] = jdk + "/bin/java";
        // The java options variables make java write a notice to standard error and could change
        // the properties under test. CLASSPATH could supply classes that the bundle does not name.
        for (const char* name :
             {"JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS", "CLASSPATH"}) {
            o.env[name] = std::nullopt;
        }
        // The trace shares standard error with real messages, so calls with debug are used only to
        // read the cache key and not to check for empty error output.
        if (debug) {
            o.env["TARNWICK_DEBUG"] = "true";
        }
        return testing_support::runProcess({file}, o);
    }

    TempDir tmp;
    static inline std::string jdk;
    static inline std::unique_ptr<TempDir> build;
};

TEST_F(Launchers, AClassMainAndAModuleMainEachStartWithTheirOwnConfiguration) {
    // Each argument line is one argument, and a space does not split it. The program joins its
    // arguments with commas, so these two lines come out as "first,two words".
    testing_support::writeFile(tmp / "worker.launcher", "; the worker command\n"
                                                        "main-module=app/app.Main\n"
                                                        "java-option=-Dwho=worker\n"
                                                        "argument=first\n"
                                                        "argument=two words\n");
    const std::string dir = build->path();
    // The jars, the module path and the start-up cache are given once for the whole bundle.
    // -Dwho=main belongs to the main launcher, and the worker's file gives its own value for the
    // same property.
    const ProcessResult made = layOut(
        {"--dest", tmp / "out", "--name", "Two", "--launcher", TARNWICK_LAUNCHER, "--vek",
         STANDIN_JAVA_VEK, "--main-class", "cli.Tool", "--jar", dir + "/cli.jar", "--module-path",
         dir + "/app.jar", "--java-option", "-Dwho=main", "--identifier", "com.example.two",
         "--startup-cache", "--add-launcher", "worker=" + tmp / "worker.launcher",
         // The start-up cache makes its key once the runtime has a release file.
         "--runtime-file", jdk + "/release:Contents/Home/release"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, launcherWarning(TARNWICK_LAUNCHER));
    const std::string root = tmp / "out/Two.app";
    EXPECT_EQ(names(root + "/Contents/MacOS"), (Lines{"Two", "worker"}));
    // The two launchers hold the same bytes, so the difference in behaviour cannot come from the
    // program itself. The configuration is named after the launcher: worker goes with worker.cfg.
    EXPECT_EQ(testing_support::readFile(root + "/Contents/MacOS/worker"),
              testing_support::readFile(TARNWICK_LAUNCHER));
    // Both paths and the cache setting come from the bundle's common options, even the class path,
    // which a module main does not need. The main module, java options and arguments come from the
    // worker's file, and nothing of -Dwho=main is left in it.
    EXPECT_EQ(testing_support::readFile(root + "/Contents/app/worker.cfg"),
              "; Written by make-bundle: the launcher reads it at every start.\n"
              "[Application]\n"
              "app.modulepath=$APPDIR/app.jar\n"
              "app.classpath=$APPDIR/cli.jar\n"
              "app.mainmodule=app/app.Main\n"
              "app.startupcache=true\n"
              "\n[JavaOptions]\njava-options=-Dwho=worker\n"
              "\n[ArgOptions]\narguments=first\narguments=two words\n");
    // macOS starts the main one.
    EXPECT_NE(testing_support::readFile(root + "/Contents/Info.plist")
                  .find("<key>CFBundleExecutable</key>\n\t<string>Two</string>"),
              std::string::npos);

    // The empty argument list shows that the worker's arguments do not reach the main launcher.
    ProcessResult r = start(root + "/Contents/MacOS/Two");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "class cli.Tool who=main args=\n");
    EXPECT_EQ(r.status, 0);

    // A command-line tool: a link to the second launcher from a bin folder starts the second.
    testing_support::makeDirs(tmp / "bin");
    // The bin folder lies outside the bundle, so the launcher has to follow the link to find its
    // configuration and jars.
    fs::create_symlink(root + "/Contents/MacOS/worker", tmp / "bin/worker");
    r = start(tmp / "bin/worker");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "module app who=worker args=first,two words\n");
    EXPECT_EQ(r.status, 0);

    // Each has a start-up cache key of its own: the key covers the main and the options, which
    // differ (the trace names it; no archive is made without the runtime's base archives).
    const std::string mainKey = harness::cacheKeyOf(start(root + "/Contents/MacOS/Two", true).err);
    const std::string workerKey = harness::cacheKeyOf(start(tmp / "bin/worker", true).err);
    // Both keys are checked for being empty first. If just one trace lacked its key, the
    // comparison for inequality would pass and prove nothing.
    EXPECT_FALSE(mainKey.empty());
    EXPECT_FALSE(workerKey.empty());
    EXPECT_NE(mainKey, workerKey);

    // The per-user copy of the second launcher's configuration is its own: the main one keeps
    // the bundle's.
    const std::string user = tmp / "home/Library/Application Support/com.example.two";
    // This file has no [ArgOptions] section, and the next start prints no arguments where it
    // printed "first,two words" before. The user's copy thus replaces the bundle's configuration
    // as a whole and is not merged with it. The folder carries the name given with --identifier.
    testing_support::writeFile(user + "/worker.cfg", "[Application]\n"
                                                     "app.modulepath=$APPDIR/app.jar\n"
                                                     "app.mainmodule=app/app.Main\n"
                                                     "[JavaOptions]\n"
                                                     "java-options=-Dwho=the user's worker\n");
    r = start(tmp / "bin/worker");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "module app who=the user's worker args=\n");
    // The user's folder holds no configuration for Two, so the main launcher's output stays as it
    // was.
    r = start(root + "/Contents/MacOS/Two");
    EXPECT_EQ(r.out, "class cli.Tool who=main args=\n");
}

TEST_F(Launchers, ALauncherFileOrNameThatCannotBeWrittenIsRefused) {
    const std::string dir = build->path();
    const struct {
        const char* what;
        std::string name;
        std::string text;
        std::string err; // after "make-bundle: --add-launcher NAME=FILE: "
    } cases[] = {
        {"no main", "tool", "java-option=-Xmx1g\n",
         "give one of main-jar=, main-class= or main-module= (it gives none)"},
        {"two mains", "tool", "main-class=cli.Tool\nmain-jar=cli.jar\n",
         "give one of main-jar=, main-class= or main-module= (it gives main-jar and main-class)"},
        {"an unknown key", "tool", "main-class=cli.Tool\njava-options=-Xmx1g\n",
         "line 2: java-options: not one of main-jar, main-class, main-module, java-option, "
         "argument, then '=' and the value"},
        {"a main jar not bundled", "tool", "main-jar=other.jar\n",
         "main-jar=other.jar is none of the bundle's jars (cli.jar)"},
        {"the main launcher's name", "Foo", "main-class=cli.Tool\n",
         "there is a launcher of that name already"},
        {"a name with '/'", "bin/tool", "main-class=cli.Tool\n", "a bundle name cannot hold '/'"},
        {"a module not on the module path", "tool", "main-module=nope\n",
         "--main-module nope needs --module-path, or a runtime that holds nope (its release "
         "file lists its modules)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same file, so nothing of the previous case's text remains.
        testing_support::writeFile(tmp / "tool.launcher", c.text);
        const std::string given = c.name + "=" + tmp / "tool.launcher";
        const ProcessResult r = makeBundle({"--dest", tmp / "out", "--name", "Foo", "--launcher",
                                            TARNWICK_LAUNCHER, "--main-class", "cli.Tool", "--jar",
                                            dir + "/cli.jar", "--add-launcher", given});
        EXPECT_EQ(r.err, "make-bundle: --add-launcher " + given + ": " + c.err + "\n");
        EXPECT_EQ(r.status, 2);
        // All cases share this output folder. If one of them wrote a bundle, the check would fail
        // for it and for those after it too, so the first failing case is the one to look at.
        EXPECT_FALSE(fs::exists(tmp / "out"));
    }
}

// --check looks at every launcher that has a configuration, and names it in its findings.
TEST_F(Launchers, TheCheckLooksAtEachLauncher) {
    // This test needs a launcher that --check accepts as a macOS program. The launcher built for
    // this machine is an ELF file and would give a fatal finding from the start.
    testing_support::writeFile(tmp / "applauncher", universalLauncher());
    const std::string home = tmp / "rt";
    macRuntime(home);
    testing_support::writeFile(tmp / "tool.launcher", "main-class=cli.Tool\nargument=-v\n");
    const ProcessResult made =
        makeBundle({"--dest", tmp / "out", "--name", "Foo", "--launcher", tmp / "applauncher",
                    "--main-jar", build->path() + "/cli.jar", "--main-class", "cli.Tool",
                    "--runtime", home, "--add-launcher", "tool=" + tmp / "tool.launcher"});
    ASSERT_EQ(made.status, 0) << made.err;
    // The report is compared as whole text with absolute paths in it. Resolving links first keeps
    // those paths the same when the temporary folder is itself reached through a link.
    const std::string root = fs::canonical(tmp / "out/Foo.app").string();
    const std::string appDir = root + "/Contents/app";
    // Runs the check anew on the same bundle, so each call sees the changes made to the files
    // since the call before.
    const auto check = [&] {
        return layOut({"--check", root, "--command-line-tool", TARNWICK_COMMAND_LINE_TOOL});
    };
    // The main launcher's line is expected unchanged in the second report too, because a fault in
    // tool does not keep the main one from being shown.
    const std::string mainLine = "JVM command line: " + root + "/Contents/MacOS/Foo -classpath " +
                                 appDir + "/cli.jar -Dtarnwick.app-path=" + root +
                                 "/Contents/MacOS/Foo cli.Tool\n";
    const std::string toolExe = root + "/Contents/MacOS/tool";
    ProcessResult r = check();
    // Both launchers share the class path, but each passes its own executable as
    // tarnwick.app-path. The -v after the main class comes from the argument line in
    // tool.launcher.
    EXPECT_EQ(r.out, mainLine + "JVM command line of Contents/MacOS/tool: " + toolExe +
                         " -classpath " + appDir + "/cli.jar -Dtarnwick.app-path=" + toolExe +
                         " cli.Tool -v\nverdict: ready\n");
    EXPECT_EQ(r.status, 0);

    // Replaces the configuration inside the finished bundle. cli.jar holds cli.Tool but no
    // cli.Nope, and without an [ArgOptions] section the -v disappears from the command line as
    // well.
    testing_support::writeFile(appDir + "/tool.cfg",
                               "[Application]\napp.classpath=$APPDIR/cli.jar\n"
                               "app.mainclass=cli.Nope\n");
    r = check();
    // Findings come before the command lines, and the command line of the faulty launcher is still
    // printed. The single fatal finding is counted in the verdict and makes the exit status 1.
    EXPECT_EQ(r.out, "fatal: Contents/MacOS/tool: the main class cli.Nope is not on the class "
                     "path (" +
                         appDir + "/cli.jar)\n" + mainLine +
                         "JVM command line of Contents/MacOS/tool: " + toolExe + " -classpath " +
                         appDir + "/cli.jar -Dtarnwick.app-path=" + toolExe +
                         " cli.Nope\nverdict: not ready: 1 fatal finding, 0 warnings\n");
    EXPECT_EQ(r.status, 1);

    // A launcher that differs from the main one is read as the main one is.
    fs::copy_file(TARNWICK_LAUNCHER, toolExe, fs::copy_options::overwrite_existing);
    r = check();
    // rfind with position 0 matches only at the very start, so this asks whether the report begins
    // with the finding. The rest is left open, since tool.cfg still names the missing class from
    // the step before.
    EXPECT_EQ(r.out.rfind("fatal: Contents/MacOS/tool is an ELF file, not a Mach-O executable: a "
                          "Mac cannot start it\n",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(r.status, 1);
}

} // namespace
