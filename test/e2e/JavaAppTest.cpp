// End to end: the launcher in a bundle starts the demo's Java program through the stand-in runtime
// that runs the installed JDK's java with the JVM command line. The program prints what reached
// it (its arguments, system properties, environment), so the tests see the command line as the
// JVM understood it.
#include "LauncherHarness.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

using harness::Bundle;
using harness::Lines;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;

bool isExecutable(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

// A JDK tool: in the JDK 17 the build names, else where the build found it, else in JAVA_HOME,
// else on PATH.
std::string jdkTool(const std::string& configured, const std::string& name) {
    const std::string named = std::string(E2E_JDK) + "/bin/" + name;
    if (isExecutable(named)) {
        return named;
    }
    if (isExecutable(configured)) {
        return configured;
    }
    if (const char* home = std::getenv("JAVA_HOME")) {
        if (isExecutable(std::string(home) + "/bin/" + name)) {
            return std::string(home) + "/bin/" + name;
        }
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t start = 0; start <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && isExecutable(candidate)) {
            return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

// Runs a JDK tool; the test fails when it does.
void runTool(const std::vector<std::string>& argv) {
    const ProcessResult r = testing_support::runProcess(argv);
    ASSERT_EQ(r.status, 0) << argv[0] << " failed:\n" << r.out << r.err;
}

enum class Start { MainJar, ClassPath, ModulePath };

std::string startName(const ::testing::TestParamInfo<Start>& info) {
    switch (info.param) {
    case Start::MainJar:
        return "ByMainJar";
    case Start::ClassPath:
        return "ByClassPathAndMainClass";
    case Start::ModulePath:
        return "ByModulePathAndMainModule";
    }
    return "Unknown";
}

class JavaApp : public ::testing::TestWithParam<Start> {
protected:
    // The program is compiled once: as a plain jar and as a modular jar.
    static void SetUpTestSuite() {
        javac = jdkTool(E2E_JAVAC, "javac");
        jar = jdkTool(E2E_JAR, "jar");
        if (javac.empty() || jar.empty()) {
            return;
        }
        build.reset(new testing_support::TempDir());
        const std::string dir = build->path();
        runTool({javac, "-d", dir + "/plain", E2E_HELLO_SOURCE});
        runTool({jar, "--create", "--file", dir + "/hello.jar", "--main-class", "hello.Hello", "-C",
                 dir + "/plain", "."});
        runTool({javac, "-d", dir + "/modular", E2E_MODULE_INFO, E2E_HELLO_SOURCE});
        runTool({jar, "--create", "--file", dir + "/hello-module.jar", "--main-class",
                 "hello.Hello", "-C", dir + "/modular", "."});
    }
    static void TearDownTestSuite() { build.reset(); }

    void SetUp() override {
        if (javac.empty() || jar.empty()) {
            TARNWICK_REQUIRE_JDK(E2E_JDK, "JDK", "TARNWICK_JDK17");
        }
        ASSERT_FALSE(javac.empty()) << "no javac: install a JDK or set JAVA_HOME";
        ASSERT_FALSE(jar.empty()) << "no jar: install a JDK or set JAVA_HOME";
        ASSERT_TRUE(build) << "the Java program was not built";
    }

    // The bundle: the program's jars in Contents/app, the java stand-in as the runtime, and a
    // configuration that starts the program the way the parameter says.
    Bundle javaBundle(const std::string& javaOptions = "") {
        static const char* const starts[] = {
            "app.mainjar=$APPDIR/hello.jar\n",
            ("app.classpath=$APPDIR/no-such.jar\napp.classpath=$APPDIR/hello.jar\n"
             "app.mainclass=hello.Hello\n"),
            "app.modulepath=$APPDIR/mods\napp.mainmodule=hello/hello.Hello\n",
        };
        const std::string cfg = "[Application]\n" + std::string(starts[int(GetParam())]) +
                                "[JavaOptions]\n"
                                "java-options=-Dx=a b c\n"
                                "java-options=-Dhello.properties=x\n"
                                "java-options=-Dhello.message=$APPDIR\n" +
                                javaOptions +
                                "[ArgOptions]\n"
                                "arguments=first\n"
                                "arguments=second value\n";
        return harness::makeBundle(tmp.path(), "Hello",
                                   {"--vek", STANDIN_JAVA_VEK, "--cfg-text", cfg, "--app-file",
                                    build->path() + "/hello.jar", "--app-file",
                                    build->path() + "/hello-module.jar:mods/hello.jar"});
    }

    ProcessOptions options() const {
        ProcessOptions o = harness::cleanOptions(tmp / "record", tmp / "home");
        // The same JDK as the compiler's, and nothing that makes java talk on its own.
        const std::string java = javac.substr(0, javac.rfind('/') + 1) + "java";
        o.env["STANDIN_JAVA"] = isExecutable(java) ? java : jdkTool("", "java");
        for (const char* name :
             {"JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS", "CLASSPATH"}) {
            o.env[name] = std::nullopt;
        }
        return o;
    }

    static ProcessResult start(const Bundle& b, const Lines& args, const ProcessOptions& o) {
        std::vector<std::string> argv = {b.launcher};
        argv.insert(argv.end(), args.begin(), args.end());
        return testing_support::runProcess(argv, o);
    }

    // What the program prints for these arguments and that library path.
    static std::string report(const Bundle& b, const Lines& args, const std::string& dyld) {
        std::string out = "argc=" + std::to_string(args.size()) + "\n";
        for (const std::string& a : args) {
            out += "arg=" + a + "\n";
        }
        return out + "property.tarnwick.app-path=" + b.launcher + "\n" +
               "property.hello.message=" + b.appDir + "\n" + "property.x=a b c\n" +
               "env.DYLD_LIBRARY_PATH=" + dyld + "\n";
    }

    testing_support::TempDir tmp;
    static inline std::string javac, jar;
    static inline std::unique_ptr<testing_support::TempDir> build;
};

TEST_P(JavaApp, ReceivesTheConfiguredCommandLine) {
    const Bundle b = javaBundle();
    const ProcessResult r = start(b, {}, options());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, report(b, {"first", "second value"}, b.appDir));
}

TEST_P(JavaApp, ReceivesTheLaunchersArgumentsInstead) {
    const Bundle b = javaBundle();
    ProcessOptions o = options();
    o.env["DYLD_LIBRARY_PATH"] = "/opt/lib";
    const ProcessResult r = start(b, {"one", "two words", "", "-psn_0_42", "$APPDIR"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, report(b, {"one", "two words", "", "$APPDIR"}, "/opt/lib:" + b.appDir));
}

TEST_P(JavaApp, AFailingProgramFailsTheStart) {
    // The program runs to its end and says so; its exit status is what makes the start fail.
    const Bundle b = javaBundle("java-options=-Dhello.exit=3\n");
    const ProcessResult r = start(b, {"x"}, options());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Failed to launch JVM\n");
    EXPECT_EQ(r.out, report(b, {"x"}, b.appDir));
}

INSTANTIATE_TEST_SUITE_P(Starts, JavaApp,
                         ::testing::Values(Start::MainJar, Start::ClassPath, Start::ModulePath),
                         startName);

} // namespace
