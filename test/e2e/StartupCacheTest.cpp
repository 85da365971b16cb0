// End to end: the start-up cache with a real JVM. One bundle per JDK and way of starting (from a
// terminal, whose output is read; as from the Finder, with both streams on /dev/null) makes its
// cache (a start records, the next starts the assembler, which the test waits for), then each row
// of the table puts the cache folder in a hostile state and starts the application twice: once with
// the user's configuration turning the cache off, once with the bundle's turning it on. Both starts
// must end alike: the same status, the same standard output and error, and the same report from the
// program.
#include "LauncherHarness.h"
#include "RealJvm.h"

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using harness::Bundle;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::readFile;
using testing_support::writeFile;

// The program: prints which build it is and its arguments, writes the same to $PROBE_OUT, loads
// a few hundred classes so that its archive holds something, and exits with the status in its
// first argument.
const char* const probeSource = R"(
public class Probe {
    static final String BUILD = "@BUILD@";
    public static void main(String[] args) throws Exception {
        StringBuilder text = new StringBuilder("build=" + BUILD + "\n");
        text.append(java.util.stream.Stream.of(args).map(a -> "arg=" + a)
                .collect(java.util.stream.Collectors.joining("\n", "", "\n")));
        text.append(java.util.regex.Pattern.compile("[a-z]+").matcher("abc1").lookingAt())
                .append('\n');
        System.out.print(text);
        String out = System.getenv("PROBE_OUT");
        if (out != null) {
            java.nio.file.Files.writeString(java.nio.file.Path.of(out), text);
        }
        System.exit(Integer.parseInt(args[0]));
    }
}
)";

using real_jvm::jdk17;
using real_jvm::jdk25;
using real_jvm::Param;
using real_jvm::paramName;
using real_jvm::Way;

// The parts of the table, each a test of its own so that each stays short.
enum class Part { CacheFile, WritersAndFolder, ChangedApplication };

// Names in a folder, "." and ".." left out.
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        out += n + " ";
    }
    return out;
}

class StartupCacheFaults : public ::testing::TestWithParam<Param> {
protected:
    static void SetUpTestSuite() {
        javaBin = real_jvm::compilerBin();
        if (javaBin.empty()) {
            return;
        }
        build.reset(new testing_support::TempDir());
        for (const char* name : {"one", "two"}) {
            const std::string dir = build->path() + "/" + name;
            std::string source = probeSource;
            source.replace(source.find("@BUILD@"), 7, name);
            writeFile(dir + "/src/Probe.java", source);
            tool({javaBin + "javac", "--release", "17", "-d", dir + "/classes",
                  dir + "/src/Probe.java"});
            // Stored, not compressed: the two builds differ in one word of the same length and
            // make jars of the same size.
            tool({javaBin + "jar", "--create", "--no-compress", "--file", dir + "/probe.jar", "-C",
                  dir + "/classes", "."});
        }
    }
    static void TearDownTestSuite() { build.reset(); }

    static void tool(const std::vector<std::string>& argv) { real_jvm::tool(argv); }

    void SetUp() override {
        const std::string home = GetParam().jdk.home;
        TARNWICK_REQUIRE_JDK(home, GetParam().jdk.name, GetParam().jdk.variable);
        ASSERT_TRUE(build) << "no javac in any JDK: the program was not built";
        runtime = &real_jvm::PrivateRuntime::of(home);
        // The runtime in the bundle is the stand-in that runs this JDK's java: it carries what
        // the launcher reads of a runtime, its release file, its java and its base archives.
        std::vector<std::string> options = {
            "--vek",      STANDIN_JAVA_VEK, "--package",  package,
            "--cfg-text", cfg(true),        "--app-file", build->path() + "/one/probe.jar"};
        const std::vector<std::string> rt = real_jvm::bundleRuntime(*runtime, tmp.path());
        options.insert(options.end(), rt.begin(), rt.end());
        bundle = harness::makeBundle(tmp / "a", "Probe", options);
        testing_support::makeDirs(tmp / "home");
        folder = tmp / "home/Library/Caches/" + package + "/startup-cache";
        userCfg = tmp / "home/Library/Application Support/" + package + "/Probe.cfg";
        // The bundle moves in a row: the runtimes outside it are checked.
        runtimeBefore = real_jvm::runtimeState(*runtime, "");
    }

    void TearDown() override {
        if (runtime) {
            waitForAssembler();
            EXPECT_EQ(real_jvm::runtimeState(*runtime, ""), runtimeBefore)
                << "a runtime's files changed";
        }
    }

    static std::string cfg(bool cache) {
        return std::string("[Application]\n"
                           "app.classpath=$APPDIR/probe.jar\n"
                           "app.mainclass=Probe\n") +
               (cache ? "app.startupcache=true\n" : "") +
               "[JavaOptions]\n"
               "java-options=-Xss2m\n";
    }

    struct Start {
        ProcessResult result;
        std::string report;
    };

    Start start(const std::string& launcher, const std::string& status, bool debug = false) {
        ProcessOptions o = real_jvm::startOptions(*runtime, tmp.path(), tmp / "home");
        const std::string report = tmp / "report";
        o.env["PROBE_OUT"] = report;
        if (debug) {
            o.env[ENV_TARNWICK_DEBUG] = "true";
        }
        ::unlink(report.c_str());
        Start s;
        s.result = testing_support::runProcess(
            real_jvm::startedAs(GetParam().way, {launcher, status, "second arg"}), o);
        s.report = readFileIfAny(report);
        return s;
    }

    static std::string readFileIfAny(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? readFile(path) : std::string("<no report>");
    }

    // A start without the cache (the user's configuration turns it off), then one with it:
    // they must end alike. Returns the start with the cache.
    Start startBoth(const std::string& launcher, const std::string& status) {
        writeFile(userCfg, cfg(false));
        const Start plain = start(launcher, status);
        ::unlink(userCfg.c_str());
        const Start cached = start(launcher, status);
        EXPECT_EQ(cached.result.status, plain.result.status)
            << testing_support::describe(cached.result);
        EXPECT_EQ(cached.result.signal, 0);
        EXPECT_EQ(cached.result.out, plain.result.out);
        EXPECT_EQ(cached.result.err, plain.result.err);
        EXPECT_EQ(cached.report, plain.report);
        EXPECT_NE(plain.report, "<no report>");
        return cached;
    }

    void waitForAssembler() const {
        EXPECT_TRUE(real_jvm::waitForAssembler(folder)) << "an assembler still runs";
    }

    // The cache's file name, "KEY-CRC32.jsa", or "".
    std::string cacheName() const {
        for (const std::string& n : listDir(folder)) {
            if (n.size() == 29 && n[16] == '-') {
                return n;
            }
        }
        return std::string();
    }

    // The folder holds just the cache and the class list made by the first starts.
    void restore() {
        waitForAssembler();
        testing_support::removeTree(folder);
        testing_support::makeDirs(folder);
        ::chmod(folder.c_str(), 0700);
        writeFile(folder + "/" + goodName, goodBytes);
        writeFile(folder + "/" + key() + ".classlist", goodList);
    }

    void runTable(Part part);

    std::string key() const { return goodName.substr(0, 16); }
    std::string suffix() const { return goodName.substr(goodName.rfind('.')); }

    testing_support::TempDir tmp;
    const real_jvm::PrivateRuntime* runtime = nullptr;
    Bundle bundle;
    std::string folder, userCfg, goodName, goodBytes, goodList, runtimeBefore;
    const std::string package = "com.example.probe";
    static inline std::string javaBin;
    static inline std::unique_ptr<testing_support::TempDir> build;
};

// Holds a writer's lock as a start that is still writing would.
class HeldLock {
public:
    explicit HeldLock(const std::string& path)
        : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_GE(fd, 0) << path;
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << path;
    }
    ~HeldLock() { ::close(fd); }

private:
    int fd;
};

// The first start writes the cache and exits with the program's status; the second makes it
// the cache and uses it. Then each row of the part.
void StartupCacheFaults::runTable(Part part) {
    {
        SCOPED_TRACE("first start, exiting with 3");
        startBoth(bundle.launcher, "3");
    }
    {
        SCOPED_TRACE("second start, which starts the assembler");
        startBoth(bundle.launcher, "0");
    }
    waitForAssembler();
    goodName = cacheName();
    ASSERT_FALSE(goodName.empty()) << "no cache was made: " << joined(listDir(folder));
    goodBytes = readFile(folder + "/" + goodName);
    goodList = readFile(folder + "/" + key() + ".classlist");
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string half = goodBytes.substr(0, goodBytes.size() / 2);
    const std::string unfinished = std::string(4096, '\0') + goodBytes.substr(4096);
    // What a power cut leaves of a page, and a flipped byte inside the mapped regions.
    std::string zeroedPage = goodBytes;
    std::fill(zeroedPage.begin() + 65536, zeroedPage.begin() + 65536 + 4096, '\0');
    std::string flipped = goodBytes;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
    const std::string partFile = folder + "/" + key() + ".jsa.part";
    const std::string lock = folder + "/" + key() + ".lock";
    const std::string cache = folder + "/" + goodName;
    std::unique_ptr<HeldLock> held;
    std::string launcher = bundle.launcher;
    struct Row {
        Part part;
        const char* name;
        std::function<void()> arrange;
        const char* status;
        std::function<void(const Start&)> check;
    };
    const auto nothing = [](const Start&) {};
    // The damaged archive is gone (the JVM would have ignored it silently, or crashed), and a new
    // one is made.
    const auto replaced = [&](const std::string& damaged) {
        return [&, damaged](const Start&) {
            waitForAssembler();
            EXPECT_NE(readFileIfAny(cache), damaged) << "a damaged archive is kept";
            EXPECT_FALSE(cacheName().empty()) << joined(listDir(folder));
        };
    };
    const Row rows[] = {
        {Part::CacheFile, "the cache in place", [] {}, "0", nothing},
        {Part::CacheFile, "the cache missing", [&] { ::unlink(cache.c_str()); }, "0", nothing},
        // 17 would crash mapping it.
        {Part::CacheFile, "the cache truncated to half its size", [&] { writeFile(cache, half); },
         "3", replaced(half)},
        {Part::CacheFile, "bytes of another kind under the cache's name",
         [&] { writeFile(cache, std::string(goodBytes.size(), 'x')); }, "0",
         replaced(std::string(goodBytes.size(), 'x'))},
        {Part::CacheFile, "one byte flipped in a region", [&] { writeFile(cache, flipped); }, "0",
         replaced(flipped)},
        {Part::CacheFile, "a page zeroed, as a power cut leaves it",
         [&] { writeFile(cache, zeroedPage); }, "3", replaced(zeroedPage)},
        {Part::CacheFile, "a folder in the cache's place",
         [&] {
             ::unlink(cache.c_str());
             testing_support::makeDirs(cache);
         },
         "0", nothing},
        {Part::CacheFile, "a FIFO in the cache's place",
         [&] {
             ::unlink(cache.c_str());
             ASSERT_EQ(::mkfifo(cache.c_str(), 0600), 0);
         },
         "0", nothing},
        {Part::WritersAndFolder, "another start still recording",
         [&] {
             ::unlink(cache.c_str());
             held.reset(new HeldLock(lock));
         },
         "0",
         [&](const Start&) {
             EXPECT_EQ(readFile(folder + "/" + key() + ".classlist"), goodList)
                 << "a running recorder's file";
             EXPECT_EQ(cacheName(), "");
             held.reset();
         }},
        {Part::WritersAndFolder, "an assembler that died, its archive unfinished",
         [&] {
             ::unlink(cache.c_str());
             writeFile(partFile, unfinished);
             writeFile(lock, "");
         },
         "3",
         [&](const Start&) {
             waitForAssembler();
             EXPECT_EQ(::access(partFile.c_str(), F_OK), -1) << "left behind";
             EXPECT_EQ(readFileIfAny(folder + "/" + cacheName()).size(), goodBytes.size());
         }},
        {Part::WritersAndFolder, "the application's own files beside the launcher's",
         [&] {
             writeFile(folder + "/../3f2a9b0c1d2e4f56.thumb.png", "the application's");
             writeFile(folder + "/" + key() + ".notes", "the user's");
         },
         "0",
         [&](const Start&) {
             EXPECT_EQ(readFile(folder + "/../3f2a9b0c1d2e4f56.thumb.png"), "the application's");
             EXPECT_EQ(readFile(folder + "/" + key() + ".notes"), "the user's");
         }},
        {Part::WritersAndFolder, "the cache folder cannot be made",
         [&] {
             testing_support::removeTree(tmp / "home/Library/Caches");
             writeFile(tmp / "home/Library/Caches", "");
         },
         "0", [&](const Start&) { ::unlink((tmp / "home/Library/Caches").c_str()); }},
        {Part::WritersAndFolder, "the cache folder is not writable",
         [&] {
             // Its owner could make it writable again: the folder is another user's or, for
             // an ordinary user, lies in one it cannot write to.
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
             } else {
                 testing_support::removeTree(folder);
                 ASSERT_EQ(::chmod((folder + "/..").c_str(), 0500), 0);
             }
         },
         "0", [&](const Start&) { ::chmod((folder + "/..").c_str(), 0700); }},
        {Part::ChangedApplication, "the jar rebuilt with its old size and modification time",
         [&] {
             const std::string jar = bundle.appDir + "/probe.jar";
             const auto time = std::filesystem::last_write_time(jar);
             const std::string two = readFile(build->path() + "/two/probe.jar");
             ASSERT_EQ(two.size(), readFile(jar).size());
             writeFile(jar, two);
             std::filesystem::last_write_time(jar, time);
         },
         "0", [](const Start& s) { EXPECT_EQ(s.report.substr(0, 10), "build=two\n"); }},
        {Part::ChangedApplication, "the bundle moved",
         [&] {
             ASSERT_EQ(::rename((tmp / "a").c_str(), (tmp / "b").c_str()), 0);
             launcher = tmp / "b" + bundle.launcher.substr((tmp / "a").size());
         },
         "0",
         [&](const Start&) {
             // Kept for a copy still in the old place: the moved one makes its own.
             EXPECT_EQ(readFile(cache), goodBytes);
         }},
    };
    for (const Row& row : rows) {
        if (row.part != part) {
            continue;
        }
        SCOPED_TRACE(row.name);
        restore();
        row.arrange();
        row.check(startBoth(launcher, row.status));
    }
}

TEST_P(StartupCacheFaults, TheCacheInAnyStateStartsAsWithoutIt) {
    runTable(Part::CacheFile);
}

TEST_P(StartupCacheFaults, WritersAndTheFolderInAnyStateStartAsWithoutTheCache) {
    runTable(Part::WritersAndFolder);
}

TEST_P(StartupCacheFaults, AChangedApplicationRunsAsWithoutTheCache) {
    runTable(Part::ChangedApplication);
}

// The diagnostics name what the cache does; a start with them on uses the cache.
class StartupCacheTrace : public StartupCacheFaults {};

TEST_P(StartupCacheTrace, NamesTheArchiveItMakesAndUses) {
    start(bundle.launcher, "0");
    const Start s = start(bundle.launcher, "0", true);
    EXPECT_EQ(s.result.status, 0);
    EXPECT_TRUE(harness::hasDiagnostic(s.result.err, "Startup cache: key {f} in \"" + folder +
                                                         "\", over {n} parts:"));
    const size_t at = s.result.err.find("Startup cache: key ");
    ASSERT_NE(at, std::string::npos);
    goodName = s.result.err.substr(at + 19, 16);
    EXPECT_TRUE(harness::hasDiagnostic(s.result.err, "Startup cache: assembling \"" + folder + "/" +
                                                         key() + ".jsa.part\" from \"" + folder +
                                                         "/" + key() +
                                                         ".classlist\" in a process of its own"));
    waitForAssembler();
    const Start used = start(bundle.launcher, "0", true);
    goodName = cacheName();
    EXPECT_TRUE(harness::hasDiagnostic(used.result.err, "Startup cache: using the archive \"" +
                                                            folder + "/" + goodName + "\""));
}

INSTANTIATE_TEST_SUITE_P(Jdks, StartupCacheFaults,
                         ::testing::Values(Param{jdk17, Way::Terminal}, Param{jdk25, Way::Terminal},
                                           Param{jdk25, Way::Finder}),
                         paramName);
// Standard error is read from a terminal only.
INSTANTIATE_TEST_SUITE_P(Jdks, StartupCacheTrace,
                         ::testing::Values(Param{jdk17, Way::Terminal},
                                           Param{jdk25, Way::Terminal}),
                         paramName);

} // namespace
