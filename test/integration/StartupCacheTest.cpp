// The start-up cache's decisions, seen in the command line the recording runtime gets, in the
// diagnostics and in the folder: the folder name and the runtime's version read right, a start
// that cannot have a cache getting exactly the command line it has without one, the cache's
// options placed before the java options, and the files of the folder, the launcher's and others'.
// The runtime's bin/java is a script that writes an archive as a dump would. What the JVM makes of
// the options is the end-to-end test's.
#include "StartupCache.h"
#include "LauncherHarness.h"

#include "Files.h"
#include "Strings.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace {

using harness::Bundle;
using harness::Lines;
using testing_support::readFile;
using testing_support::writeFile;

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

// The runtime's java, as the assembler runs it: writes "archive of <class list>" where
// -XX:SharedArchiveFile points; with FAIL in the class list it fails instead. Asked whether it
// maps that archive (-XX:+PrintSharedArchiveAndExit), it refuses one made from REJECT. With
// DUMP_SEEN set, it writes there its arguments, its folder and JDK_JAVA_OPTIONS, one a line.
const char* const fakeJava = R"sh(#!/bin/sh
for a in "$@"; do
  case $a in
  -XX:SharedClassListFile=*) list=${a#*=} ;;
  -XX:SharedArchiveFile=*) out=${a#*=} ;;
  -XX:+PrintSharedArchiveAndExit) check=1 ;;
  esac
done
[ -n "$check" ] && { grep -q REJECT "$out" && exit 1; exit 0; }
[ -n "$DUMP_SEEN" ] && { printf '%s\n' "$@" "folder=$(pwd)" "JDK_JAVA_OPTIONS=${JDK_JAVA_OPTIONS-unset}" >"$DUMP_SEEN"; }
grep -q FAIL "$list" && { echo partial >"$out"; exit 1; }
printf 'archive of %s' "$(cat "$list")" >"$out"
)sh";

std::string crcName(const std::string& key, const std::string& bytes) {
    char name[32];
    std::snprintf(
        name, sizeof(name), "%s-%08lx.jsa", key.c_str(),
        ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    return name;
}

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    FileUtils::listFolder(dir, names);
    return names;
}

class StartupCacheDecisions : public harness::LauncherTest {
protected:
    // The key of b, recorded anew with this class list and assembled from it (the fake java
    // fails on FAIL, and refuses an archive of REJECT); "" when it has no key.
    std::string assembledFrom(const Bundle& b, const std::string& classList) {
        this->run(b);
        const harness::Outcome probe = this->run(b, {}, withDebug(options()));
        const std::string key = keyOf(probe);
        if (key.size() != 16) {
            ADD_FAILURE() << probe.result.err;
            return std::string();
        }
        // The probe found the recording and started the assembler.
        waitForAssembler(key);
        testing_support::removeTree(folder());
        this->run(b);
        writeFile(folder() + "/" + key + ".classlist", classList);
        this->run(b);
        waitForAssembler(key);
        return key;
    }

    const std::vector<std::string> bases = {"lib/server/classes.jsa",
                                            "lib/server/classes_nocoops.jsa"};

    // A bundle whose runtime says it is this version and carries these files (bin/java is the
    // script above, executable).
    Bundle cacheBundle(const std::string& javaVersion, const std::string& javaOptions = "",
                       const std::optional<std::string>& package = "com.example.foo",
                       const std::vector<std::string>& runtimeFiles = {},
                       const std::string& application = "app.mainclass=x.Main\n"
                                                        "app.startupcache=true\n",
                       const std::string& name = "Foo") {
        testing_support::makeDirs(home());
        writeFile(tmp / "release", "JAVA_VERSION=\"" + javaVersion + "\"\n");
        writeFile(tmp / "empty", "");
        writeFile(tmp / "java", fakeJava);
        ::chmod((tmp / "java").c_str(), 0755);
        std::vector<std::string> options = {"--runtime-file",
                                            tmp / "release:Contents/Home/release"};
        for (const std::string& file : runtimeFiles) {
            const std::string source = file == "bin/java" ? tmp / "java" : tmp / "empty";
            options.insert(options.end(), {"--runtime-file", source + ":Contents/Home/" + file});
        }
        if (package) {
            options.insert(options.end(), {"--package", *package});
        }
        return recordingBundle("[Application]\n" + application +
                                   "[JavaOptions]\njava-options=-Xmx64m\n" + javaOptions,
                               options, name);
    }

    Bundle fullBundle(const std::string& version = "17.0.15") {
        std::vector<std::string> files = bases;
        files.push_back("bin/java");
        return cacheBundle(version, "", "com.example.foo", files);
    }

    std::string packageFolder() const { return tmp / "home/Library/Caches/com.example.foo"; }
    std::string folder() const { return packageFolder() + "/startup-cache"; }

    // The key of the start's trace.
    static std::string keyOf(const harness::Outcome& run) {
        const std::string mark = "Startup cache: key ";
        const size_t at = run.result.err.find(mark);
        return at == std::string::npos ? std::string()
                                       : run.result.err.substr(at + mark.size(), 16);
    }

    // Waits (bounded) until no assembler holds the key's lock.
    void waitForAssembler(const std::string& key) {
        const std::string lock = folder() + "/" + key + ".lock";
        for (int i = 0; i < 500; ++i) {
            const int fd = ::open(lock.c_str(), O_RDONLY);
            if (fd < 0) {
                return;
            }
            const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
            if (free) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "the assembler still runs";
    }
};

TEST_F(StartupCacheDecisions, ASkippedCacheLeavesTheCommandLineAsItIs) {
    std::vector<std::string> full = bases;
    full.push_back("bin/java");
    const struct {
        const char* name;
        std::string version;
        std::string javaOptions;
        std::optional<std::string> package;
        std::vector<std::string> runtimeFiles;
        std::map<std::string, std::optional<std::string>> env; // HOME relative to the test's
        std::string why;                                       // "": no cache line at all
        std::string application = "app.mainclass=x.Main\napp.startupcache=true\n";
        std::function<void(const std::string& root)> arrange = [](const std::string&) {};
    } cases[] = {
        {"no package name",
         "17",
         "",
         std::nullopt,
         full,
         {},
         "package name [] is no usable folder name"},
        {"a package name that climbs up",
         "17",
         "",
         std::string(".."),
         full,
         {},
         "package name [..] is no usable folder name"},
        {"a relative HOME",
         "17",
         "",
         std::string("com.example.foo"),
         full,
         {{ENV_HOME, std::string("home")}},
         "HOME [home] is not absolute"},
        {"a runtime before 13",
         "11.0.2",
         "",
         std::string("com.example.foo"),
         full,
         {},
         "runtime feature version 11 keeps no application classes (13 or later does)"},
        {"a runtime of 12",
         "12.0.2",
         "",
         std::string("com.example.foo"),
         full,
         {},
         "runtime feature version 12 keeps no application classes (13 or later does)"},
        {"a runtime without its base archives",
         "25.0.1",
         "",
         std::string("com.example.foo"),
         {"lib/server/classes.jsa", "bin/java"},
         {},
         "no base archive \"@ROOT@/Contents/runtime/Contents/Home/lib/server/"
         "classes_nocoops.jsa\""},
        {"a runtime without bin/java",
         "17.0.15",
         "",
         std::string("com.example.foo"),
         bases,
         {},
         "\"@ROOT@/Contents/runtime/Contents/Home/bin/java\" cannot be run"},
        {"a bin/java that is no program",
         "25",
         "",
         std::string("com.example.foo"),
         full,
         {},
         "\"@ROOT@/Contents/runtime/Contents/Home/bin/java\" cannot be run",
         "app.mainclass=x.Main\napp.startupcache=true\n",
         [](const std::string& root) {
             ::chmod((root + "/Contents/runtime/Contents/Home/bin/java").c_str(), 0644);
         }},
        {"the user's own sharing option",
         "17",
         "java-options=-Xshare:off\n",
         std::string("com.example.foo"),
         full,
         {},
         "java-options option [-Xshare:off] chooses class sharing itself or may"},
        {"an AOT option",
         "25",
         "java-options=-XX:AOTCache=/x.aot\n",
         std::string("com.example.foo"),
         full,
         {},
         "java-options option [-XX:AOTCache=/x.aot] chooses class sharing itself or may"},
        {"an argument file",
         "17",
         "java-options=@/x/args\n",
         std::string("com.example.foo"),
         full,
         {},
         "java-options option [@/x/args]: an argument file: what it holds is not read here"},
        {"sharing off in JAVA_TOOL_OPTIONS",
         "17",
         "",
         std::string("com.example.foo"),
         full,
         {{"JAVA_TOOL_OPTIONS", std::string("-Xshare:off")}},
         "JAVA_TOOL_OPTIONS option [-Xshare:off] chooses class sharing itself or may"},
        {"sharing off in _JAVA_OPTIONS",
         "17",
         "",
         std::string("com.example.foo"),
         full,
         {{"_JAVA_OPTIONS", std::string("-Xshare:off")}},
         "_JAVA_OPTIONS option [-Xshare:off] chooses class sharing itself or may"},
        {"a folder of classes on the class path",
         "17",
         "",
         std::string("com.example.foo"),
         full,
         {},
         "class-path \"@ROOT@/Contents/app/classes\" is a directory",
         "app.mainclass=x.Main\napp.classpath=$APPDIR/classes\napp.startupcache=true\n",
         [](const std::string& root) {
             testing_support::makeDirs(root + "/Contents/app/classes");
         }},
        {"the cache folder another user's",
         "17",
         "",
         std::string("com.example.foo"),
         full,
         {},
         "\"@HOME@/Library/Caches/com.example.foo/startup-cache\" belongs to another user",
         "app.mainclass=x.Main\napp.startupcache=true\n",
         [this](const std::string&) {
             testing_support::makeDirs(folder());
             ASSERT_EQ(::chown(folder().c_str(), ::geteuid() + 1, ::getegid()), 0);
         }},
        {"the property off",
         "17",
         "",
         std::string("com.example.foo"),
         full,
         {},
         "",
         "app.mainclass=x.Main\napp.startupcache=false\n"},
        {"the cache folder a link to a folder of the user's",
         "17",
         "",
         std::string("com.example.foo"),
         full,
         {},
         "\"@HOME@/Library/Caches/com.example.foo/startup-cache\" is not a directory",
         "app.mainclass=x.Main\napp.startupcache=true\n",
         [this](const std::string&) {
             testing_support::makeDirs(tmp / "elsewhere");
             testing_support::makeDirs(packageFolder());
             ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), folder().c_str()), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root can give a folder to another user; an ordinary user's run has the owner
        // check covered by the link row, which lstat alone tells from a folder.
        if (std::string(c.name) == "the cache folder another user's" && ::geteuid() != 0) {
            continue;
        }
        testing_support::removeTree(tmp / "home");
        testing_support::makeDirs(tmp / "home");
        testing_support::removeTree(tmp / "Foo.app");
        const Bundle b =
            cacheBundle(c.version, c.javaOptions, c.package, c.runtimeFiles, c.application);
        c.arrange(b.root);
        harness::ProcessOptions o = withDebug(options());
        for (const auto& e : c.env) {
            o.env[e.first] = e.second;
        }
        const harness::Outcome run = this->run(b, {}, o);
        EXPECT_EQ(run.result.status, 0);
        std::string why = c.why;
        for (const auto& mark : {std::make_pair(std::string("@ROOT@"), b.root),
                                 std::make_pair(std::string("@HOME@"), home())}) {
            if (why.find(mark.first) != std::string::npos) {
                why.replace(why.find(mark.first), mark.first.size(), mark.second);
            }
        }
        if (why.empty()) {
            EXPECT_EQ(run.result.err.find("Startup cache:"), std::string::npos) << run.result.err;
        } else {
            EXPECT_TRUE(harness::hasDiagnostic(run.result.err, "Startup cache: not used: " + why))
                << run.result.err;
        }
        Lines javaOptions = {"-Xmx64m"};
        if (!c.javaOptions.empty()) {
            javaOptions.push_back(c.javaOptions.substr(13, c.javaOptions.size() - 14));
        }
        ASSERT_EQ(run.calls.size(), 1u);
        Lines expected = harness::commandLine(b, javaOptions, {"x.Main"});
        if (c.application.find("classpath") != std::string::npos) {
            expected.insert(expected.begin() + 1, {"-classpath", b.appDir + "/classes"});
        }
        EXPECT_EQ(run.calls[0].args, expected);
        EXPECT_EQ(::access(folder().c_str(), F_OK),
                  std::string(c.name).rfind("the cache folder", 0) == 0 ? 0 : -1)
            << "a skipped cache made its folder";
    }
}

// A start records, with the log switch its runtime knows, before the java options; diagnostics
// off, nothing more is written anywhere. The next start assembles in a process of its own and
// runs without the cache, the one after uses the archive it verified, by its path.
TEST_F(StartupCacheDecisions, RecordsThenAssemblesThenUsesTheVerifiedArchive) {
    const struct {
        const char* version;
        const char* logSwitch;
    } cases[] = {
        {"17.0.15", "-Xlog:cds*=off"},
        {"25.0.3", "-Xlog:aot*=off,cds*=off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        testing_support::removeTree(tmp / "home");
        testing_support::removeTree(tmp / "Foo.app");
        const Bundle b = fullBundle(c.version);
        // A folder the user opened up is made private again.
        testing_support::makeDirs(folder());
        ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
        harness::ProcessOptions recording = options();
        recording.env[ENV_STANDIN_LOCKS] = folder();
        const harness::Outcome first = this->run(b, {}, recording);
        EXPECT_EQ(first.result.status, 0);
        EXPECT_EQ(first.result.out, "");
        EXPECT_EQ(first.result.err, "");
        ASSERT_EQ(first.calls.size(), 1u);
        const std::vector<std::string>& args = first.calls[0].args;
        ASSERT_EQ(args.size(), 6u);
        EXPECT_EQ(args[1], c.logSwitch);
        EXPECT_TRUE(harness::matchesTemplate(args[2], "-XX:DumpLoadedClassList=/dev/fd/{n}"))
            << args[2];
        EXPECT_EQ(args[3], "-Xmx64m");
        EXPECT_EQ(args[4], "-Dtarnwick.app-path=" + b.launcher);
        EXPECT_EQ(args[5], "x.Main");
        // While its JVM records, no other start may take the key.
        ASSERT_EQ(first.calls[0].locks.size(), 1u);
        EXPECT_TRUE(first.calls[0].locks.begin()->second) << "the key's lock is not held";
        struct stat st;
        ASSERT_EQ(::lstat(folder().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);

        const harness::Outcome second = this->run(b, {}, withDebug(options()));
        const std::string key = keyOf(second);
        ASSERT_EQ(key.size(), 16u) << second.result.err;
        EXPECT_TRUE(harness::hasDiagnostic(second.result.err,
                                           "Startup cache: assembling \"" + folder() + "/" + key +
                                               ".jsa.part\" from \"" + folder() + "/" + key +
                                               ".classlist\" in a process of its own"));
        ASSERT_EQ(second.calls.size(), 1u);
        EXPECT_EQ(second.calls[0].args, harness::commandLine(b, {"-Xmx64m"}, {"x.Main"}));
        waitForAssembler(key);
        writeFile(folder() + "/" + key + ".classlist", "x/Main\n");
        const std::string archive = "archive of x/Main";
        // The class list was rewritten after the assembly: the archive holds what was there.
        const std::vector<std::string> names = listDir(folder());
        ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
        EXPECT_EQ(names[0].substr(0, 17), key + "-");
        const std::string made = readFile(folder() + "/" + names[0]);
        EXPECT_EQ(names[0], crcName(key, made));

        harness::ProcessOptions using_ = withDebug(options());
        using_.env[ENV_STANDIN_LOCKS] = folder();
        const harness::Outcome third = this->run(b, {}, using_);
        ASSERT_EQ(third.calls.size(), 1u);
        EXPECT_EQ(third.calls[0].locks, (std::map<std::string, bool>{{key + ".lock", false}}))
            << "a start that uses the archive holds the key";
        const std::vector<std::string>& used = third.calls[0].args;
        ASSERT_EQ(used.size(), 6u);
        EXPECT_EQ(used[1], c.logSwitch);
        EXPECT_EQ(used[2], "-XX:SharedArchiveFile=" + folder() + "/" + names[0]);
        EXPECT_EQ(used[3], "-Xmx64m");
        EXPECT_TRUE(harness::hasDiagnostic(third.result.err, "Startup cache: using the archive \"" +
                                                                 folder() + "/" + names[0] + "\""));
        (void)archive;
    }
}

// The assembler runs the runtime's java with the class path the application's JVM gets (-jar
// makes it the main jar), in the cache's folder, with the environment that JVM sees: no
// JDK_JAVA_OPTIONS, which only the java launcher reads.
TEST_F(StartupCacheDecisions, TheDumpGetsTheApplicationsClassPathFolderAndEnvironment) {
    const struct {
        const char* name;
        std::string application;
        std::string classPath; // relative to the application folder
    } cases[] = {
        {"a main class on the class path",
         "app.classpath=$APPDIR/x.jar\napp.mainclass=x.Main\napp.startupcache=true\n", "x.jar"},
        {"a main jar", "app.mainjar=$APPDIR/main.jar\napp.startupcache=true\n", "main.jar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::removeTree(tmp / "home");
        testing_support::removeTree(tmp / "Foo.app");
        std::vector<std::string> files = bases;
        files.push_back("bin/java");
        const Bundle b = cacheBundle("17.0.15", "", "com.example.foo", files, c.application);
        writeFile(b.appDir + "/" + c.classPath, "PK\x05\x06" + std::string(18, '\0'));
        harness::ProcessOptions o = withDebug(options());
        o.env["DUMP_SEEN"] = tmp / "seen";
        o.env["JDK_JAVA_OPTIONS"] = "-Dfrom.the.variable=1";
        ::unlink((tmp / "seen").c_str());
        ASSERT_EQ(this->run(b, {}, o).result.status, 0);
        const harness::Outcome second = this->run(b, {}, o);
        const std::string key = keyOf(second);
        ASSERT_EQ(key.size(), 16u) << second.result.err;
        waitForAssembler(key);
        ASSERT_EQ(::access((tmp / "seen").c_str(), F_OK), 0) << second.result.err;
        std::vector<std::string> seen;
        tstrings::split(seen, readFile(tmp / "seen"), "\n");
        const auto cp = std::find(seen.begin(), seen.end(), "-cp");
        ASSERT_NE(cp, seen.end()) << readFile(tmp / "seen");
        ASSERT_NE(cp + 1, seen.end());
        EXPECT_EQ(*(cp + 1), b.appDir + "/" + c.classPath);
        EXPECT_NE(std::find(seen.begin(), seen.end(), "folder=" + folder()), seen.end())
            << readFile(tmp / "seen");
        EXPECT_NE(std::find(seen.begin(), seen.end(), "JDK_JAVA_OPTIONS=unset"), seen.end())
            << readFile(tmp / "seen");
    }
}

// A failed assembly stops the writing for its key, so that no start pays for it again; a day
// later the key is recorded and assembled again, as what failed it may have passed.
TEST_F(StartupCacheDecisions, AFailedAssemblyIsTriedAgainADayLater) {
    const Bundle b = fullBundle();
    const std::string key = assembledFrom(b, "FAIL\n");
    ASSERT_EQ(key.size(), 16u);
    const std::string failed = folder() + "/" + key + ".failed";
    ASSERT_EQ(::access(failed.c_str(), F_OK), 0) << "the assembly did not fail";

    const harness::Outcome refused = this->run(b, {}, withDebug(options()));
    EXPECT_TRUE(harness::hasDiagnostic(
        refused.result.err,
        "Startup cache: not used: nothing written: the assembly of this key failed before"))
        << refused.result.err;
    ASSERT_EQ(refused.calls.size(), 1u);
    EXPECT_EQ(refused.calls[0].args, harness::commandLine(b, {"-Xmx64m"}, {"x.Main"}));

    const struct timespec dayAndSecondAgo[2] = {{::time(nullptr) - 86401, 0},
                                                {::time(nullptr) - 86401, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, failed.c_str(), dayAndSecondAgo, 0), 0);
    // The preview tells what the start will do, and does none of it.
    const testing_support::ProcessResult preview =
        testing_support::runProcess({TARNWICK_COMMAND_LINE_TOOL, b.launcher}, withDebug(options()));
    EXPECT_EQ(preview.status, 0) << testing_support::describe(preview);
    EXPECT_TRUE(harness::hasDiagnostic(preview.err, "Startup cache: a start would remove \"" +
                                                        failed + "\": the assembly is tried again"))
        << preview.err;
    EXPECT_TRUE(harness::hasDiagnostic(preview.err, "Startup cache: a start would record in \"" +
                                                        folder() + "\": no options in a preview"))
        << preview.err;
    EXPECT_EQ(::access(failed.c_str(), F_OK), 0) << "the preview removed the mark";
    const harness::Outcome again = this->run(b, {}, withDebug(options()));
    ASSERT_EQ(again.calls.size(), 1u);
    EXPECT_TRUE(
        harness::matchesTemplate(again.calls[0].args[2], "-XX:DumpLoadedClassList=/dev/fd/{n}"))
        << again.calls[0].args[2];
    EXPECT_EQ(::access(failed.c_str(), F_OK), -1);
}

// An archive the JVM would not map for the start is never made the cache: the key is marked
// failed, as for a dump that failed.
TEST_F(StartupCacheDecisions, AnArchiveTheJvmRefusesIsNotMadeTheCache) {
    const Bundle b = fullBundle();
    const std::string key = assembledFrom(b, "REJECT\n");
    ASSERT_EQ(key.size(), 16u);
    EXPECT_EQ(::access((folder() + "/" + key + ".failed").c_str(), F_OK), 0);
    const std::vector<std::string> names = listDir(folder());
    EXPECT_EQ(
        std::count_if(names.begin(), names.end(),
                      [](const std::string& n) { return n.find(".jsa") != std::string::npos; }),
        0)
        << ::testing::PrintToString(names);
}

// Whatever lies in the folder beside the launcher's files is left alone; of the launcher's own,
// an archive whose bytes are not the ones written is removed, as are the files of keys beyond
// the budget, the oldest first; another key's archive is never used.
TEST_F(StartupCacheDecisions, OwnsOnlyItsFilesAndKeepsTheRecentKeys) {
    const Bundle b = fullBundle();
    const harness::Outcome first = this->run(b, {}, withDebug(options()));
    const std::string key = keyOf(first);
    ASSERT_EQ(key.size(), 16u);
    // 1000000000000001 below is the key beyond the budget: what only starts like its names stays.
    const std::vector<std::string> foreign = {
        "3f2a9b0c1d2e4f56.thumb.png", "0123456789abcdef.notes", "x.jsa",
        key + "-00000000.jsa.bak",    key + ".lock.old",        "1000000000000001.lock.old",
        "1000000000000001.failed~"};
    for (const std::string& name : foreign) {
        writeFile(folder() + "/" + name, "the user's");
    }
    writeFile(packageFolder() + "/3f2a9b0c1d2e4f56.thumb.png", "the application's");
    // Other keys, each with an archive, used one second apart: the oldest is 1000000000000001.
    for (int i = 1; i <= 5; ++i) {
        const std::string other = "100000000000000" + std::to_string(i);
        const std::string path = folder() + "/" + crcName(other, "bytes");
        writeFile(path, "bytes");
        const struct timespec times[2] = {{1000000 + i, 0}, {1000000 + i, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // The current key's archive, damaged.
    writeFile(folder() + "/" + crcName(key, "written"), "writteN");

    const harness::Outcome run = this->run(b, {}, withDebug(options()));
    EXPECT_EQ(run.result.status, 0);
    ASSERT_EQ(run.calls.size(), 1u);
    for (const std::string& arg : run.calls[0].args) {
        EXPECT_EQ(arg.find("SharedArchiveFile"), std::string::npos) << arg;
    }
    EXPECT_TRUE(harness::hasDiagnostic(
        run.result.err, "Startup cache: removed \"" + folder() + "/" + crcName(key, "written") +
                            "\": damaged: its content is not the one written (crc32 {f})"));
    for (const std::string& name : foreign) {
        EXPECT_EQ(readFile(folder() + "/" + name), "the user's") << name;
    }
    EXPECT_EQ(readFile(packageFolder() + "/3f2a9b0c1d2e4f56.thumb.png"), "the application's");
    const std::vector<std::string> names = listDir(folder());
    for (int i = 1; i <= 5; ++i) {
        const std::string archive = crcName("100000000000000" + std::to_string(i), "bytes");
        // Three others stay beside the current key: the newest.
        EXPECT_EQ(std::count(names.begin(), names.end(), archive), i >= 3 ? 1 : 0) << archive;
    }
    waitForAssembler(key);
}

// Two copies of one application (the same package, the key of each its own) started in turn
// both use their archives.
TEST_F(StartupCacheDecisions, TwoCopiesKeepTheirCaches) {
    const Bundle one = fullBundle();
    const Bundle two =
        cacheBundle("17.0.15", "", "com.example.foo",
                    {"lib/server/classes.jsa", "lib/server/classes_nocoops.jsa", "bin/java"},
                    "app.mainclass=x.Main\napp.startupcache=true\n", "Bar");
    for (int round = 0; round < 3; ++round) {
        for (const Bundle* b : {&one, &two}) {
            const harness::Outcome run = this->run(*b, {}, withDebug(options()));
            waitForAssembler(keyOf(run));
        }
    }
    for (const Bundle* b : {&one, &two}) {
        const harness::Outcome run = this->run(*b, {}, withDebug(options()));
        EXPECT_TRUE(harness::hasDiagnostic(run.result.err, "Startup cache: using the archive \"" +
                                                               folder() + "/{f}\""))
            << b->root << "\n"
            << run.result.err;
    }
}

// A start as root with another user's HOME makes nothing in it; one of a translocated copy
// writes nothing.
TEST_F(StartupCacheDecisions, MakesNothingWhereItCannotPayOffOrIsNotItsOwn) {
    const Bundle b = fullBundle();
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(home().c_str(), 65534, 65534), 0);
        const harness::Outcome run = this->run(b, {}, withDebug(options()));
        EXPECT_TRUE(harness::hasDiagnostic(run.result.err, "Startup cache: not used: HOME \"" +
                                                               home() +
                                                               "\" belongs to another user: "
                                                               "nothing is made in it"));
        EXPECT_EQ(::access((home() + "/Library").c_str(), F_OK), -1);
        ASSERT_EQ(::chown(home().c_str(), 0, 0), 0);
    }
    const std::string translocated = tmp / "AppTranslocation/3F2A9B0C-1D2E/d";
    testing_support::makeDirs(translocated);
    ASSERT_EQ(::rename(b.root.c_str(), (translocated + "/Foo.app").c_str()), 0);
    const std::string launcher = translocated + "/Foo.app/Contents/MacOS/Foo";
    const harness::Outcome run = this->runAs(launcher, {launcher}, withDebug(options()));
    EXPECT_EQ(run.result.status, 0);
    EXPECT_TRUE(harness::hasDiagnostic(run.result.err,
                                       "Startup cache: not used: the application runs "
                                       "translocated (the system says so), from \"" +
                                           launcher + "\": its path may change at every start"));
    EXPECT_EQ(::access((home() + "/Library").c_str(), F_OK), -1);
}

// The runtime may enter main again while the JVM runs: that entry starts the same command line,
// and the cache decides nothing a second time.
TEST_F(StartupCacheDecisions, ASecondEntryOfMainDecidesNothingAgain) {
    const Bundle b = fullBundle();
    harness::ProcessOptions o = withDebug(options());
    o.env[ENV_STANDIN_REENTER] = "1";
    const harness::Outcome run = this->run(b, {}, o);
    EXPECT_EQ(run.result.status, 0);
    ASSERT_EQ(run.calls.size(), 2u);
    EXPECT_EQ(run.calls[0].args, run.calls[1].args);
    ASSERT_EQ(run.calls[0].args.size(), 6u) << run.result.err;
    EXPECT_EQ(run.calls[0].args[2].rfind("-XX:DumpLoadedClassList=/dev/fd/", 0), 0u);
    const std::vector<std::string> names = listDir(folder());
    EXPECT_EQ(std::count_if(
                  names.begin(), names.end(),
                  [](const std::string& n) { return n.find(".classlist") != std::string::npos; }),
              1);
}

} // namespace
