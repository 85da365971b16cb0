// End to end: a jar that the main jar's manifest names in its Class-Path, rebuilt with its old
// size and modification time, which the JVM's own check of a class-data archive cannot tell from
// the old one. Once the start-up cache holds the old classes, the rebuilt jar must change the key
// and the next start must run the new classes, on each JDK the cache has a mechanism for.
#include "LauncherHarness.h"
#include "RealJvm.h"
#include "SameTimes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::readFile;
using testing_support::writeFile;

// The main class, in main.jar, prints what the class in dep.jar says; a few hundred classes of
// the platform are loaded so that the archive holds something.
const char* const mainSource = R"(
public class Main {
    public static void main(String[] args) {
        System.out.println("dep=" + Dep.build() + " "
                + java.util.regex.Pattern.compile("[a-z]+").matcher("abc1").lookingAt());
    }
}
)";

const char* const depSource = R"(
public class Dep {
    public static String build() { return "@BUILD@"; }
}
)";

using real_jvm::Jdk;

class StartupCacheManifestJar : public ::testing::TestWithParam<Jdk> {
protected:
    void SetUp() override {
        const std::string home = GetParam().home;
        TARNWICK_REQUIRE_JDK(home, GetParam().name, GetParam().variable);
        const std::string bin = home + "/bin/";
        java = bin + "java";
        ASSERT_EQ(::access((bin + "javac").c_str(), X_OK), 0) << "no javac in " << home;

        // Two builds of dep.jar that differ in one word of the same length: stored, not
        // compressed, they make jars of the same size.
        for (const char* build : {"old", "new"}) {
            const std::string dir = tmp / build;
            std::string source = depSource;
            source.replace(source.find("@BUILD@"), 7, build);
            writeFile(dir + "/src/Dep.java", source);
            tool({bin + "javac", "--release", "17", "-d", dir + "/classes", dir + "/src/Dep.java"});
            tool({bin + "jar", "--create", "--no-compress", "--file", dir + "/dep.jar", "-C",
                  dir + "/classes", "."});
        }
        ASSERT_EQ(readFile(tmp / "old/dep.jar").size(), readFile(tmp / "new/dep.jar").size());
        writeFile(tmp / "main/src/Main.java", mainSource);
        tool({bin + "javac", "--release", "17", "-cp", tmp / "old/classes", "-d",
              tmp / "main/classes", tmp / "main/src/Main.java"});
        writeFile(tmp / "main/manifest.txt", "Class-Path: lib/dep.jar\n");
        tool({bin + "jar", "--create", "--file", tmp / "main/main.jar", "--main-class", "Main",
              "--manifest", tmp / "main/manifest.txt", "-C", tmp / "main/classes", "."});

        writeFile(tmp / "empty", "");
        bundle = harness::makeBundle(
            tmp / "a", "Probe",
            {"--vek", STANDIN_JAVA_VEK, "--package", "com.example.manifestjar", "--cfg-text",
             "[Application]\napp.mainjar=$APPDIR/main.jar\napp.startupcache=true\n", "--app-file",
             tmp / "main/main.jar", "--app-file", tmp / "old/dep.jar:lib/dep.jar", "--runtime-file",
             home + "/release:Contents/Home/release", "--runtime-file",
             home + "/bin/java:Contents/Home/bin/java", "--runtime-file",
             tmp / "empty:Contents/Home/lib/server/classes.jsa", "--runtime-file",
             tmp / "empty:Contents/Home/lib/server/classes_nocoops.jsa"});
    }

    void tool(const std::vector<std::string>& argv) {
        const ProcessResult r = testing_support::runProcess(argv);
        ASSERT_EQ(r.status, 0) << argv[0] << ":\n" << r.out << r.err;
    }

    struct Start {
        ProcessResult result;
        std::string key; // from the trace; "" when it names none
    };

    // A start from a terminal with the diagnostics on.
    Start start() {
        ProcessOptions o = harness::cleanOptions(tmp / "record", tmp / "home");
        o.env[ENV_STANDIN_JAVA] = java;
        for (const char* name :
             {"JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS", "CLASSPATH"}) {
            o.env[name] = std::nullopt;
        }
        o.env[ENV_TARNWICK_DEBUG] = "true";
        o.cwd = tmp.path();
        Start s;
        s.result = testing_support::runProcess({bundle.launcher}, o);
        s.key = harness::cacheKeyOf(s.result.err);
        return s;
    }

    testing_support::TempDir tmp;
    harness::Bundle bundle;
    std::string java;
};

TEST_P(StartupCacheManifestJar, ARebuiltClassPathJarOfTheManifestRunsItsNewClasses) {
    // The cache is written by one start and taken by a later one: three starts leave it in use.
    std::string key;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("start " + std::to_string(i + 1) + " with the old dep.jar");
        const Start s = start();
        ASSERT_EQ(s.result.status, 0) << testing_support::describe(s.result);
        EXPECT_EQ(s.result.out, "dep=old true\n");
        ASSERT_FALSE(s.key.empty()) << "no key in the trace";
        EXPECT_TRUE(key.empty() || s.key == key) << "the key changed with nothing rebuilt";
        key = s.key;
    }

    const std::string jar = bundle.appDir + "/lib/dep.jar";
    testing_support::rewriteKeepingTimes(jar, readFile(tmp / "new/dep.jar"));

    // The old classes never run again, whatever the cache writes and takes meanwhile.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("start " + std::to_string(i + 1) + " with the rebuilt dep.jar");
        const Start s = start();
        ASSERT_EQ(s.result.status, 0) << testing_support::describe(s.result);
        EXPECT_EQ(s.result.out, "dep=new true\n");
        EXPECT_NE(s.key, key) << "the key did not see the rebuilt jar";
        EXPECT_FALSE(s.key.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Jdks, StartupCacheManifestJar,
                         ::testing::Values(real_jvm::jdk17, real_jvm::jdk25), real_jvm::jdkName);

} // namespace
