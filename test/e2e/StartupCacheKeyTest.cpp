// End to end: a jar that the main jar's manifest names in its Class-Path, rebuilt with its old
// size and modification time, which the JVM's own check of a class-data archive cannot tell from
// the old one. Once the start-up cache holds the old classes (the application's main class and
// the jar's both come from the archive), the rebuilt jar must change the key, every start must
// run the new classes, and the cache must hold the new ones in time, on each JDK the cache has a
// mechanism for.
#include "LauncherHarness.h"
#include "RealJvm.h"
#include "SameTimes.h"
#include "Strings.h"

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
        runtime = &real_jvm::PrivateRuntime::of(home);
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

        // The JVM says where each class came from: "Main source: shared objects file" when
        // from an archive.
        std::vector<std::string> options = {
            "--vek",
            STANDIN_JAVA_VEK,
            "--package",
            "com.example.manifestjar",
            "--cfg-text",
            "[Application]\napp.mainjar=$APPDIR/main.jar\napp.startupcache=true\n"
            "[JavaOptions]\njava-options=-Xlog:class+load=info\n",
            "--app-file",
            tmp / "main/main.jar",
            "--app-file",
            tmp / "old/dep.jar:lib/dep.jar"};
        const std::vector<std::string> rt = real_jvm::bundleRuntime(*runtime, tmp.path());
        options.insert(options.end(), rt.begin(), rt.end());
        bundle = harness::makeBundle(tmp / "a", "Probe", options);
        testing_support::makeDirs(tmp / "home");
        folder = tmp / "home/Library/Caches/com.example.manifestjar/startup-cache";
        runtimeBefore = real_jvm::runtimeState(*runtime, bundle.root + "/Contents/runtime");
    }

    void TearDown() override {
        if (runtime) {
            EXPECT_TRUE(real_jvm::waitForAssembler(folder));
            EXPECT_EQ(real_jvm::runtimeState(*runtime, bundle.root + "/Contents/runtime"),
                      runtimeBefore)
                << "a runtime's files changed";
        }
    }

    void tool(const std::vector<std::string>& argv) { real_jvm::tool(argv); }

    struct Start {
        ProcessResult result;
        std::string out;  // the program's own output, the JVM's log lines left out
        std::string key;  // from the trace; "" when it names none
        bool fromArchive; // Main and Dep both came from an archive
    };

    // A start from a terminal with the diagnostics on.
    Start start() {
        ProcessOptions o = real_jvm::startOptions(*runtime, tmp.path(), tmp / "home");
        o.env[ENV_TARNWICK_DEBUG] = "true";
        Start s;
        s.result = testing_support::runProcess({bundle.launcher}, o);
        s.key = harness::cacheKeyOf(s.result.err);
        int shared = 0;
        std::vector<std::string> lines;
        tstrings::split(lines, s.result.out, "\n");
        for (const std::string& line : lines) {
            if (line.empty()) {
                continue;
            }
            if (line.rfind("[", 0) != 0) {
                s.out += line + "\n";
            } else if (line.find("[class,load] Main source: shared objects file") !=
                           std::string::npos ||
                       line.find("[class,load] Dep source: shared objects file") !=
                           std::string::npos) {
                ++shared;
            }
        }
        s.fromArchive = shared == 2;
        return s;
    }

    // Starts, each running build, until one takes its classes from an archive, waiting for the
    // assembler after each; whether one did.
    bool steady(const std::string& build, const std::string& keyNot) {
        for (int i = 1; i <= 6; ++i) {
            SCOPED_TRACE("start " + std::to_string(i) + " with dep.jar " + build);
            const Start s = start();
            EXPECT_EQ(s.result.status, 0) << testing_support::describe(s.result);
            EXPECT_EQ(s.out, "dep=" + build + " true\n");
            EXPECT_FALSE(s.key.empty()) << "no key in the trace";
            EXPECT_NE(s.key, keyNot) << "the key did not see the rebuilt jar";
            if (s.fromArchive) {
                return true;
            }
            trace += "start " + std::to_string(i) + ":\n" + s.result.out + s.result.err;
            EXPECT_TRUE(real_jvm::waitForAssembler(folder));
        }
        return false;
    }

    testing_support::TempDir tmp;
    const real_jvm::PrivateRuntime* runtime = nullptr;
    harness::Bundle bundle;
    std::string folder, runtimeBefore;
    std::string trace; // of the starts that did not take their classes from an archive
};

TEST_P(StartupCacheManifestJar, ARebuiltClassPathJarOfTheManifestRunsItsNewClasses) {
    // The cache is written by one start and taken by a later one, the main jar's classes in it.
    ASSERT_TRUE(steady("old", "")) << "no start took the application's classes from an archive:\n"
                                   << trace;
    const std::string key = start().key;

    const std::string jar = bundle.appDir + "/lib/dep.jar";
    testing_support::rewriteKeepingTimes(jar, readFile(tmp / "new/dep.jar"));

    // The old classes never run again, whatever the cache writes and takes meanwhile, and the
    // new ones come from an archive in time.
    EXPECT_TRUE(steady("new", key)) << "the rebuilt jar's classes never came from an archive";
}

INSTANTIATE_TEST_SUITE_P(Jdks, StartupCacheManifestJar,
                         ::testing::Values(real_jvm::jdk17, real_jvm::jdk25), real_jvm::jdkName);

} // namespace
