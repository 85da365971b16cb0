// The start-up cache's decisions, seen in the command line the recording runtime gets and in the
// diagnostics: the folder name and the runtime's version read right, a start that cannot have a
// cache getting exactly the command line it has without one, and the cache's options placed
// after the java options. What the JVM makes of them is the end-to-end test's.
#include "StartupCache.h"
#include "LauncherHarness.h"

#include <dirent.h>
#include <optional>

namespace {

using harness::Bundle;
using harness::Lines;
using testing_support::writeFile;

TEST(StartupCacheFolder, TakesOnlyAPlainFolderNameAndAnAbsoluteHome) {
    const std::string home = "/Users/a";
    const std::string relative = "Users/a";
    const std::string empty;
    const struct {
        const std::string* home;
        std::string package;
        std::string folder;
        std::string why;
    } cases[] = {
        {&home, "com.example.foo", "/Users/a/Library/Caches/com.example.foo", ""},
        {&home, "Foo Bar", "/Users/a/Library/Caches/Foo Bar", ""},
        {&home, "", "", "package name [] is no usable folder name"},
        {&home, ".", "", "package name [.] is no usable folder name"},
        {&home, "..", "", "package name [..] is no usable folder name"},
        {&home, "a/b", "", "package name [a/b] is no usable folder name"},
        {&home, "../x", "", "package name [../x] is no usable folder name"},
        {&home, std::string("a\0b", 3), "", "package name [a\\x00b] is no usable folder name"},
        {nullptr, "foo", "", "HOME is not set"},
        {&relative, "foo", "", "HOME [Users/a] is not absolute"},
        {&empty, "foo", "", "HOME [] is not absolute"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.package + " in " + (c.home ? *c.home : "(unset)"));
        std::string why;
        EXPECT_EQ(StartupCache::folder(c.home, c.package, why), c.folder);
        EXPECT_EQ(why, c.why);
    }
}

TEST(StartupCacheVersion, IsTheFeatureOfJavaVersion) {
    const struct {
        const char* release;
        int version;
    } cases[] = {
        {"JAVA_VERSION=\"17.0.15\"\n", 17},
        {"IMPLEMENTOR=\"X\"\nJAVA_VERSION=\"25\"\nOS_NAME=\"Darwin\"\n", 25},
        {"JAVA_VERSION=\"25.0.3\"\r\n", 25},
        {"JAVA_VERSION=\"1.8.0_402\"\n", 8},
        {"JAVA_VERSION=\"13-ea\"\n", 13},
        {"JAVA_RUNTIME_VERSION=\"25.0.3+9\"\n", 0},
        {"IMPLEMENTOR_JAVA_VERSION=\"25\"\n", 0},
        {"JAVA_VERSION=\"\"\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        EXPECT_EQ(StartupCache::featureVersion(c.release), c.version);
    }
}

class StartupCacheDecisions : public harness::LauncherTest {
protected:
    // A bundle whose runtime says it is this version and carries these files.
    Bundle cacheBundle(const std::string& javaVersion, const std::string& javaOptions = "",
                       const std::optional<std::string>& package = "com.example.foo",
                       const std::vector<std::string>& runtimeFiles = {}) {
        writeFile(tmp / "release", "JAVA_VERSION=\"" + javaVersion + "\"\n");
        writeFile(tmp / "empty", "");
        std::vector<std::string> options = {"--runtime-file",
                                            tmp / "release:Contents/Home/release"};
        for (const std::string& file : runtimeFiles) {
            options.insert(options.end(), {"--runtime-file", tmp / "empty:Contents/Home/" + file});
        }
        if (package) {
            options.insert(options.end(), {"--package", *package});
        }
        return recordingBundle("[Application]\napp.mainclass=x.Main\napp.startupcache=true\n"
                               "[JavaOptions]\njava-options=-Xmx64m\n" +
                                   javaOptions,
                               options);
    }

    std::string folder() const { return tmp / "home/Library/Caches/com.example.foo"; }
};

TEST_F(StartupCacheDecisions, ASkippedCacheLeavesTheCommandLineAsItIs) {
    const std::vector<std::string> bases = {"lib/server/classes.jsa",
                                            "lib/server/classes_nocoops.jsa"};
    const struct {
        const char* name;
        std::string version;
        std::string javaOptions;
        std::optional<std::string> package;
        std::vector<std::string> runtimeFiles;
        std::optional<std::string> home; // nullopt: the test's own
        std::string why;
    } cases[] = {
        {"no package name", "17", "", std::nullopt, bases, std::nullopt,
         "package name [] is no usable folder name"},
        {"a package name that climbs up", "17", "", std::string(".."), bases, std::nullopt,
         "package name [..] is no usable folder name"},
        {"a relative HOME", "17", "", std::string("com.example.foo"), bases, std::string("home"),
         "HOME [home] is not absolute"},
        {"a runtime before 13", "11.0.2", "", std::string("com.example.foo"), bases, std::nullopt,
         "runtime feature version 11 keeps no application classes (13 or later does)"},
        {"a runtime without its base archives",
         "17.0.15",
         "",
         std::string("com.example.foo"),
         {"lib/server/classes.jsa"},
         std::nullopt,
         "no base archive \"@ROOT@/Contents/runtime/Contents/Home/lib/server/"
         "classes_nocoops.jsa\""},
        {"the user's own sharing option", "17", "java-options=-Xshare:off\n",
         std::string("com.example.foo"), bases, std::nullopt,
         "java-options option [-Xshare:off] chooses class sharing itself or may"},
        {"an AOT option", "25", "java-options=-XX:AOTCache=/x.aot\n",
         std::string("com.example.foo"), bases, std::nullopt,
         "java-options option [-XX:AOTCache=/x.aot] chooses class sharing itself or may"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bundle b = cacheBundle(c.version, c.javaOptions, c.package, c.runtimeFiles);
        harness::ProcessOptions o = withDebug(options());
        if (c.home) {
            o.env[ENV_HOME] = *c.home;
        }
        const harness::Outcome run = this->run(b, {}, o);
        EXPECT_EQ(run.result.status, 0);
        std::string why = c.why;
        if (why.find("@ROOT@") != std::string::npos) {
            why.replace(why.find("@ROOT@"), 6, b.root);
        }
        EXPECT_TRUE(harness::hasDiagnostic(run.result.err, "Startup cache: not used: " + why));
        Lines javaOptions = {"-Xmx64m"};
        if (!c.javaOptions.empty()) {
            javaOptions.push_back(c.javaOptions.substr(13, c.javaOptions.size() - 14));
        }
        ASSERT_EQ(run.calls.size(), 1u);
        EXPECT_EQ(run.calls[0].args, harness::commandLine(b, javaOptions, {"x.Main"}));
    }
}

// From a pipe a start writes the dynamic archive, with the log switch its runtime knows, after
// the java options; diagnostics off, nothing more is written anywhere.
TEST_F(StartupCacheDecisions, AWritingStartAddsItsOptionsAfterTheJavaOptions) {
    const struct {
        const char* version;
        const char* logSwitch;
        std::vector<std::string> runtimeFiles;
    } cases[] = {
        {"17.0.15", "-Xlog:cds*=off", {"lib/server/classes.jsa", "lib/server/classes_nocoops.jsa"}},
        {"25.0.3", "-Xlog:aot*=off,cds*=off", {"bin/java"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        testing_support::removeTree(tmp / "home");
        const Bundle b = cacheBundle(c.version, "", "com.example.foo", c.runtimeFiles);
        const harness::Outcome run = this->run(b);
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.out, "");
        EXPECT_EQ(run.result.err, "");
        ASSERT_EQ(run.calls.size(), 1u);
        const std::vector<std::string>& args = run.calls[0].args;
        ASSERT_EQ(args.size(), 6u);
        EXPECT_EQ(args[1], "-Xmx64m");
        EXPECT_EQ(args[2], c.logSwitch);
        EXPECT_TRUE(
            harness::matchesTemplate(args[3], "-XX:ArchiveClassesAtExit=" + folder() + "/{f}"))
            << args[3];
        EXPECT_EQ(args[3].substr(args[3].size() - 4), ".jsa") << args[3];
        EXPECT_EQ(args[4], "-Dtarnwick.app-path=" + b.launcher);
        EXPECT_EQ(args[5], "x.Main");
    }
}

// The runtime may enter main again while the JVM runs: that entry starts the same command line,
// and the cache decides nothing a second time.
TEST_F(StartupCacheDecisions, ASecondEntryOfMainDecidesNothingAgain) {
    const Bundle b = cacheBundle("17", "", "com.example.foo",
                                 {"lib/server/classes.jsa", "lib/server/classes_nocoops.jsa"});
    harness::ProcessOptions o = options();
    o.env[ENV_STANDIN_REENTER] = "1";
    const harness::Outcome run = this->run(b, {}, o);
    EXPECT_EQ(run.result.status, 0);
    ASSERT_EQ(run.calls.size(), 2u);
    EXPECT_EQ(run.calls[0].args, run.calls[1].args);
    ASSERT_EQ(run.calls[0].args.size(), 6u);
    EXPECT_EQ(run.calls[0].args[3].rfind("-XX:ArchiveClassesAtExit=" + folder() + "/", 0), 0u);
    size_t locks = 0;
    if (DIR* d = ::opendir(folder().c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            locks += name.size() > 5 && name.substr(name.size() - 5) == ".lock";
        }
        ::closedir(d);
    }
    EXPECT_EQ(locks, 1u);
}

} // namespace
