// End to end: the start-up cache with a real JVM in hostile states. Each row puts the cache, the
// application or the place it runs from in a state a user's machine can be in, then starts the
// application three times in a row: every start must exit with the program's own status and
// output, whatever the cache does. The program reports the archive its JVM was given and whether
// it shares classes from it, which tells a start that uses the cache from one that does not, on
// either way of starting.
#include "LauncherHarness.h"
#include "RealJvm.h"
#include "Sanitizer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#endif

namespace {

namespace fs = std::filesystem;
using harness::Bundle;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::readFile;
using testing_support::writeFile;

// The program: one line naming the build of each of its three jars (the main jar, the jar its
// manifest's Class-Path names, the jar found through libs/*), on standard output and in the file
// of its second argument; in the third, the archive it was given when its JVM maps it; while it
// runs, what its fourth says, if any: remove=TREE removes a tree, fill=FILE writes FILE until its
// disk is full, worker=AT starts itself again with its JVM's input arguments, its output and
// status in AT.out, its report in AT.report and AT.mapped; it exits with the status of its first.
const char* const probeSource = R"java(
import java.nio.file.*;
import java.util.*;
import java.util.stream.*;
public class Probe {
    public static void main(String[] args) throws Exception {
        long sevens = IntStream.range(0, 100).mapToObj(i -> "w" + i)
                .filter(java.util.regex.Pattern.compile("w[0-9]*7").asPredicate()).count();
        String line = "probe main=one lib=" + Lib.build() + " dir=" + Dir.build() + " " + sevens;
        System.out.println(line);
        Files.writeString(Path.of(args[1]), line + "\n");
        // An archive named on the command line replaces the JDK's own: with it, the JVM shares
        // classes only when it mapped that archive.
        var vm = java.lang.management.ManagementFactory.getPlatformMXBean(
                com.sun.management.HotSpotDiagnosticMXBean.class);
        String archive = "";
        for (String name : new String[] {"SharedArchiveFile", "AOTCache"}) {
            try {
                var option = vm.getVMOption(name);
                if (option.getOrigin() != com.sun.management.VMOption.Origin.DEFAULT) {
                    archive = option.getValue();
                }
            } catch (IllegalArgumentException notInThisJvm) {
                // AOTCache before 24
            }
        }
        boolean sharing = System.getProperty("java.vm.info", "").contains("sharing");
        Files.writeString(Path.of(args[2]), sharing ? archive : "");
        String during = args.length > 3 ? args[3] : "";
        if (during.startsWith("remove=") && Files.exists(Path.of(during.substring(7)))) {
            try (Stream<Path> all = Files.walk(Path.of(during.substring(7)))) {
                for (Path p : all.sorted(Comparator.reverseOrder()).collect(Collectors.toList())) {
                    Files.deleteIfExists(p);
                }
            }
        }
        if (during.startsWith("worker=")) {
            // A worker started as applications start them: this JVM's input arguments.
            List<String> cmd = new ArrayList<>();
            cmd.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
            cmd.addAll(java.lang.management.ManagementFactory.getRuntimeMXBean()
                    .getInputArguments());
            String at = during.substring(7);
            cmd.addAll(List.of("-cp", System.getProperty("java.class.path"), "Probe", "0",
                    at + ".report", at + ".mapped"));
            Process worker = new ProcessBuilder(cmd).redirectErrorStream(true).start();
            String out = new String(worker.getInputStream().readAllBytes());
            Files.writeString(Path.of(at + ".out"), out + "exit " + worker.waitFor() + "\n");
        }
        if (during.startsWith("fill=")) {
            byte[] block = new byte[1 << 20];
            try (java.io.OutputStream out = Files.newOutputStream(Path.of(during.substring(5)))) {
                while (true) {
                    out.write(block);
                }
            } catch (java.io.IOException full) {
                // the disk is full
            }
        }
        System.exit(Integer.parseInt(args[0]));
    }
}
)java";
// The program as a module: the same report, from a named module on the module path.
const char* const moduleInfo = "module probemod { requires jdk.management; }\n";
const char* const modularSource = R"java(
package mod;
import java.nio.file.*;
public class Main {
    public static void main(String[] args) throws Exception {
        // The configuration's main class too, which -m makes the first argument.
        args = java.util.Arrays.copyOfRange(args, 1, args.length);
        String line = "modular " + Main.class.getModule().getName();
        System.out.println(line);
        Files.writeString(Path.of(args[1]), line + "\n");
        var vm = java.lang.management.ManagementFactory.getPlatformMXBean(
                com.sun.management.HotSpotDiagnosticMXBean.class);
        var option = vm.getVMOption("SharedArchiveFile");
        boolean sharing = System.getProperty("java.vm.info", "").contains("sharing");
        Files.writeString(Path.of(args[2]),
                sharing && option.getOrigin() != com.sun.management.VMOption.Origin.DEFAULT
                        ? option.getValue() : "");
        System.exit(Integer.parseInt(args[0]));
    }
}
)java";

// Not constants: a constant would be compiled into Probe itself.
// Public, so that Probe may call them from the boot class path too.
const char* const libSource =
    "public class Lib { public static String build() { return \"@B@\"; } }\n";
const char* const dirSource =
    "public class Dir { public static String build() { return \"@B@\"; } }\n";

using real_jvm::jdk17;
using real_jvm::jdk25;
using real_jvm::Param;
using real_jvm::paramName;
using real_jvm::Way;

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string readFileIfAny(const std::string& path) {
    return exists(path) ? readFile(path) : std::string("<none>");
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        if (end > at) {
            out.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return out;
}

// Every path under dir (dir itself left out), sorted.
std::vector<std::string> treeOf(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(it->path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        out += "\n  " + n;
    }
    return out.empty() ? " (nothing)" : out;
}

// The "Startup cache:" lines of a trace, for a message.
std::string cacheTrace(const std::string& err) {
    std::string out;
    for (const std::string& l : lines(err)) {
        if (l.find("Startup cache:") != std::string::npos) {
            out += l + "\n";
        }
    }
    return out;
}

// Overwrites n bytes at `at` in place: zeros, or each byte inverted.
void damage(const std::string& path, off_t at, size_t n, bool zero) {
    const std::string bytes = readFile(path);
    ASSERT_LE(static_cast<size_t>(at) + n, bytes.size()) << path;
    std::string part = bytes.substr(static_cast<size_t>(at), n);
    for (char& c : part) {
        c = zero ? '\0' : static_cast<char>(~c);
    }
    ::chmod(path.c_str(), 0600);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << "open(" << path << ") failed. Error: " << std::strerror(errno);
    const ssize_t wrote = ::pwrite(fd, part.data(), part.size(), at);
    ::close(fd);
    ASSERT_EQ(wrote, static_cast<ssize_t>(n)) << path;
}

// Copies a tree with its files' modification times, so that a cache restored from it is as it
// was, down to what a most-recently-used order could read.
void copyTree(const std::string& from, const std::string& to) {
    testing_support::makeDirs(to);
    for (const std::string& p : treeOf(from)) {
        const std::string dest = to + p.substr(from.size());
        if (fs::is_directory(p)) {
            testing_support::makeDirs(dest);
        } else if (fs::is_regular_file(p)) {
            writeFile(dest, readFile(p));
            fs::last_write_time(dest, fs::last_write_time(p));
        }
    }
}

#if defined(__linux__)
// A mount namespace of this process's own, so that what a test mounts is seen by its children
// only and vanishes with it: 0, or why not (errno).
int mountsOfOurOwn() {
    static const int isolated = [] {
        if (::unshare(CLONE_NEWNS) != 0) {
            return errno;
        }
        return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : errno;
    }();
    return isolated;
}
#endif

class StartupCacheHostile : public ::testing::TestWithParam<Param> {
protected:
    static void SetUpTestSuite() {
        javaBin = real_jvm::compilerBin();
        if (javaBin.empty()) {
            return;
        }
        build.reset(new testing_support::TempDir());
        const std::string b = build->path();
        // Two builds of each library, "one" and "two": the same size, stored, not compressed.
        for (const char* name : {"one", "two"}) {
            for (const auto& [cls, source] :
                 {std::pair<std::string, std::string>{"Lib", libSource}, {"Dir", dirSource}}) {
                std::string text = source;
                text.replace(text.find("@B@"), 3, name);
                const std::string dir = b + "/" + name + "/" + cls;
                writeFile(dir + "/src/" + cls + ".java", text);
                tool({javaBin + "javac", "--release", "17", "-d", dir + "/classes",
                      dir + "/src/" + cls + ".java"});
                tool({javaBin + "jar", "--create", "--no-compress", "--file", dir + ".jar", "-C",
                      dir + "/classes", "."});
            }
        }
        writeFile(b + "/probe/src/Probe.java", probeSource);
        writeFile(b + "/probe/manifest", "Class-Path: lib.jar\n");
        tool({javaBin + "javac", "--release", "17", "-cp", b + "/one/Lib.jar:" + b + "/one/Dir.jar",
              "-d", b + "/probe/classes", b + "/probe/src/Probe.java"});
        tool({javaBin + "jar", "--create", "--no-compress", "--file", b + "/probe.jar",
              "--manifest", b + "/probe/manifest", "-C", b + "/probe/classes", "."});
        writeFile(b + "/probemod/src/module-info.java", moduleInfo);
        writeFile(b + "/probemod/src/mod/Main.java", modularSource);
        tool({javaBin + "javac", "--release", "17", "-d", b + "/probemod/classes",
              b + "/probemod/src/module-info.java", b + "/probemod/src/mod/Main.java"});
        tool({javaBin + "jar", "--create", "--file", b + "/probemod.jar", "-C",
              b + "/probemod/classes", "."});
    }
    static void TearDownTestSuite() { build.reset(); }

    static void tool(const std::vector<std::string>& argv) { real_jvm::tool(argv); }

    void SetUp() override {
        const std::string jdk = GetParam().jdk.home;
        TARNWICK_REQUIRE_JDK(jdk, GetParam().jdk.name, GetParam().jdk.variable);
        ASSERT_TRUE(build) << "no javac in any JDK: the program was not built";
        runtime = &real_jvm::PrivateRuntime::of(jdk);
        java = runtime->java();
        home = tmp / "home";
        testing_support::makeDirs(home);
        bundle = makeProbe(tmp / "a");
        packageFolder = home + "/Library/Caches/" + package;
        folder = packageFolder + "/startup-cache";
        launcher = bundle.launcher;
        // How the program's own failing status comes out of a start without the cache (the
        // user's configuration turning it off).
        const std::string userCfg = home + "/Library/Application Support/" + package + "/Probe.cfg";
        writeFile(userCfg, cfgText(false));
        exited3 = start("3").result;
        testing_support::removeTree(home + "/Library/Application Support");
        ASSERT_NE(exited3.status, 0) << testing_support::describe(exited3);
        firstRuntime = bundle.root + "/Contents/runtime";
        runtimeBefore = runtimeNow();
        runtimeOutside = real_jvm::runtimeState(*runtime, "");
    }

    // The runtimes' files as they are now: no start, recording or assembly may change them.
    std::string runtimeNow() const { return real_jvm::runtimeState(*runtime, firstRuntime); }

    static std::string cfgText(bool cache) {
        return std::string("[Application]\n"
                           "app.classpath=$APPDIR/probe.jar\n"
                           "app.classpath=$APPDIR/libs/*\n"
                           "app.mainclass=Probe\n") +
               (cache ? "app.startupcache=true\n" : "");
    }

    // The status of the i-th of three starts: the second exits with a status of the program's
    // own, the others with 0, so that a failure the cache caused shows in either.
    static std::string statusOf(int i) { return i == 2 ? "3" : "0"; }

    void TearDown() override {
        // A detached writer of the cache must not outlive the test, nor write into a folder
        // the test is removing.
        waitIdle();
        // A test may lay its bundle out again: the runtimes outside it are checked here, the
        // bundle's in each row.
        if (runtime) {
            EXPECT_EQ(real_jvm::runtimeState(*runtime, ""), runtimeOutside)
                << "a runtime's files changed";
        }
    }

    // A bundle of the program in dest whose runtime is the stand-in that runs this JDK's java.
    Bundle makeProbe(const std::string& dest) {
        const std::string b = build->path();
        std::vector<std::string> options = {"--vek",      STANDIN_JAVA_VEK,
                                            "--package",  package,
                                            "--cfg-text", cfgText(true) + cfgExtra,
                                            "--app-file", b + "/probe.jar",
                                            "--app-file", b + "/one/Lib.jar:lib.jar",
                                            "--app-file", b + "/one/Dir.jar:libs/dir.jar",
                                            "--app-file", b + "/probemod.jar:mods/probemod.jar"};
        const std::vector<std::string> rt = real_jvm::bundleRuntime(*runtime, tmp.path());
        options.insert(options.end(), rt.begin(), rt.end());
        return harness::makeBundle(dest, "Probe", options);
    }

    struct Start {
        ProcessResult result;
        std::string report;
        std::string archive; // the archive the JVM was given and mapped, or ""
    };

    Start start(const std::string& status = "0", const std::string& during = "",
                bool debug = false) {
        ProcessOptions o = real_jvm::startOptions(*runtime, tmp.path(), home);
        for (const auto& e : extraEnv) {
            o.env[e.first] = e.second;
        }
        if (debug) {
            o.env[ENV_TARNWICK_DEBUG] = "true";
        }
        for (const auto& [name, value] : startEnv) {
            o.env[name] = value;
        }
        const std::string report = tmp / "report", mapped = tmp / "mapped";
        ::unlink(report.c_str());
        ::unlink(mapped.c_str());
        std::vector<std::string> argv = {launcher, status, report, mapped};
        if (!during.empty()) {
            argv.push_back(during);
        }
        argv = real_jvm::startedAs(GetParam().way, argv);
        if (sigchldIgnored) {
            // An ignored signal stays ignored across exec (dash's exec does not keep SIGCHLD's).
            argv.insert(argv.begin(),
                        {"/usr/bin/perl", "-e", "$SIG{CHLD} = 'IGNORE'; exec {$ARGV[0]} @ARGV"});
        }
        Start s;
        s.result = testing_support::runProcess(argv, o);
        s.report = readFileIfAny(report);
        s.archive = exists(mapped) ? readFile(mapped) : std::string();
        return s;
    }

    // The start ended as the program does without the cache: the status it chose (0, or 3,
    // which this runtime reports as a failed start), its output and nothing more.
    void expectTheApp(const Start& s, const std::string& line, const std::string& status = "0",
                      bool debug = false) {
        if (status == "0") {
            EXPECT_EQ(s.result.status, 0) << testing_support::describe(s.result);
        } else {
            EXPECT_EQ(s.result.status, exited3.status) << testing_support::describe(s.result);
        }
        EXPECT_EQ(s.result.signal, 0);
        EXPECT_EQ(s.report, line + "\n");
        if (GetParam().way == Way::Terminal) {
            EXPECT_EQ(s.result.out, line + "\n");
            if (!debug) {
                EXPECT_EQ(s.result.err, status == "0" ? std::string() : exited3.err);
            }
        }
        for (const std::string& p : treeOf(tmp.path())) {
            EXPECT_EQ(p.find("hs_err_pid"), std::string::npos) << "the JVM crashed: " << p;
        }
    }

    // Waits, within a bound, until no process of this test (its folder in the command line)
    // runs: a writer the launcher left to finish the cache.
    void waitIdle() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        std::string running;
        do {
            running = ourProcess();
            if (running.empty()) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < until);
        ADD_FAILURE() << "still running after 180 s: " << running;
    }

    std::string ourProcess() const {
        const ProcessResult ps =
            testing_support::runProcess({"/bin/ps", "-axww", "-o", "command="});
        EXPECT_EQ(ps.status, 0) << "ps: " << ps.err;
        for (const std::string& l : lines(ps.out)) {
            if (l.find(tmp.path()) != std::string::npos) {
                return l.substr(0, 300);
            }
        }
        return std::string();
    }

    // The class-data archives in the start-up cache's folder, whatever their names.
    std::vector<std::string> archiveFiles() const {
        std::vector<std::string> out;
        for (const std::string& p : treeOf(folder)) {
            // The JVM's archives begin with 0xf00baba2 (static) or 0xf00baba8, little-endian.
            const std::string head = fs::is_regular_file(p) ? readFile(p).substr(0, 4) : "";
            if (head.size() == 4 && head.substr(1) == "\xab\x0b\xf0") {
                out.push_back(p);
            }
        }
        return out;
    }

    // Starts (each one checked) until one uses the cache, waiting after each for the writer it
    // may have left; whether one did.
    bool makeSteady(const std::string& line, int starts = 8) {
        for (int i = 1; i <= starts; ++i) {
            SCOPED_TRACE("start " + std::to_string(i) + " towards a steady cache");
            const Start s = start();
            expectTheApp(s, line);
            if (!s.archive.empty()) {
                return true;
            }
            waitIdle();
        }
        return false;
    }

    // Three starts, each the app's own and none from a cache, waiting after each for what it left.
    void startThriceWithoutACache() {
        for (int i = 1; i <= 3; ++i) {
            SCOPED_TRACE("start " + std::to_string(i) + " of 3");
            const Start s = start(statusOf(i));
            expectTheApp(s, app, statusOf(i));
            EXPECT_EQ(s.archive, "");
            waitIdle();
        }
    }

    std::string whyNotSteady() {
        const Start s = start("0", "", true);
        return "the cache folder holds:" + joined(treeOf(packageFolder)) + "\ntrace:\n" +
               cacheTrace(s.result.err);
    }

    testing_support::TempDir tmp;
    const real_jvm::PrivateRuntime* runtime = nullptr;
    Bundle bundle;
    std::string java, home, packageFolder, folder, launcher, runtimeBefore;
    std::string firstRuntime;   // the runtime of the bundle made first
    std::string runtimeOutside; // the runtimes' files outside the bundle
    std::map<std::string, std::optional<std::string>> startEnv; // on top of startOptions'
    bool sigchldIgnored = false; // the launcher started with SIGCHLD ignored
    ProcessResult exited3;
    const std::string package = "com.example.hostile";
    const std::string app = "probe main=one lib=one dir=one 19";
    std::string cfgExtra;                                       // appended to the configuration
    std::map<std::string, std::optional<std::string>> extraEnv; // for every start
    static inline std::string javaBin;
    static inline std::unique_ptr<testing_support::TempDir> build;
};

// The rows of a table run from the same steady cache, saved once and put back before each row
// that starts from it.
struct Row {
    const char* name;
    bool fromSteady; // the cache made and used before the row, else no cache folder
    std::function<void()> arrange;
    std::string during;          // what the program does while it runs (remove=, fill=)
    const char* line;            // the program's line, if not the usual one
    std::function<void()> check; // last, after the starts and the writer they left
    bool remade;                 // before the check, the cache is made and used again
};

class StartupCacheHostileTable : public StartupCacheHostile {
protected:
    void runRows(const std::vector<Row>& rows) {
        ASSERT_TRUE(makeSteady(app)) << "no start used a cache: " << whyNotSteady();
        waitIdle();
        archives = archiveFiles();
        ASSERT_FALSE(archives.empty()) << "no archive in" << joined(treeOf(folder));
        const std::string saved = tmp / "saved";
        copyTree(packageFolder, saved);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            testing_support::removeTree(packageFolder);
            if (row.fromSteady) {
                copyTree(saved, packageFolder);
            }
            launcher = bundle.launcher;
            startEnv.clear();
            sigchldIgnored = false;
            row.arrange();
            if (HasFatalFailure()) {
                return;
            }
            const std::string line = row.line ? row.line : app;
            for (int i = 1; i <= 3; ++i) {
                SCOPED_TRACE("start " + std::to_string(i) + " of 3");
                expectTheApp(start(statusOf(i), row.during), line, statusOf(i));
            }
            waitIdle();
            if (row.remade) {
                EXPECT_TRUE(makeSteady(line)) << "the cache was not made again: " << whyNotSteady();
                waitIdle();
            }
            if (row.check) {
                row.check();
            }
            EXPECT_EQ(runtimeNow(), runtimeBefore) << "a runtime's files changed";
        }
    }

    // The key of the steady cache, from its archive's name.
    std::string steadyKey() const {
        return fs::path(archives.at(0)).filename().string().substr(0, 16);
    }

    void removeArchives() {
        for (const std::string& a : archiveFiles()) {
            ::unlink(a.c_str());
        }
    }

    // Whether a start would run the assembler now, as its trace says.
    std::string whatAStartDoes() {
        const Start s = start("0", "", true);
        return cacheTrace(s.result.err);
    }

    std::vector<std::string> archives; // in the folder once the cache is used
};

// A damaged archive: a page of zeros or eight bytes inverted, at places over the whole file (on
// 25 its last part is the archived heap, checked only late in the JVM's start).
TEST_P(StartupCacheHostileTable, ADamagedArchiveNeverFailsAStart) {
    std::vector<Row> rows;
    struct Place {
        const char* name;
        double at; // of the file's size; 1 is its last page
        bool zero;
    };
    static const Place places[] = {
        {"a zeroed page a quarter in", 0.25, true},
        {"a zeroed page half way", 0.5, true},
        {"a zeroed page three quarters in", 0.75, true},
        {"a zeroed page 95% in (25's archived heap)", 0.95, true},
        {"the last page zeroed", 1, true},
        {"8 bytes flipped in the second page", 0.0, false},
        {"8 bytes flipped a third in", 1.0 / 3, false},
        {"8 bytes flipped two thirds in", 2.0 / 3, false},
        {"8 bytes flipped 95% in", 0.95, false},
        {"8 bytes flipped in the last page", 1, false},
    };
    for (const Place& place : places) {
        rows.push_back({place.name, true,
                        [this, place] {
                            for (const std::string& a : archives) {
                                const off_t size = static_cast<off_t>(fs::file_size(a));
                                off_t at = static_cast<off_t>(place.at * size) / 4096 * 4096;
                                if (place.at == 0.0) {
                                    at = 4096 + 100;
                                } else if (place.at == 1) {
                                    at = (size - 1) / 4096 * 4096;
                                }
                                const size_t n = place.zero ? 4096 : 8;
                                at = std::min<off_t>(at, size - static_cast<off_t>(n));
                                damage(a, at, n, place.zero);
                            }
                        },
                        "", nullptr, nullptr, true});
    }
    runRows(rows);
}

// Jars rebuilt with their old size and time: the new classes run at the next start.
TEST_P(StartupCacheHostileTable, ARebuiltJarRunsItsNewClasses) {
    const auto rebuilt = [this](const std::string& jar, const std::string& with) {
        return [this, jar, with] {
            const std::string path = bundle.appDir + "/" + jar;
            const auto time = fs::last_write_time(path);
            const std::string two = readFile(build->path() + "/two/" + with);
            ASSERT_EQ(two.size(), fs::file_size(path));
            writeFile(path, two);
            fs::last_write_time(path, time);
        };
    };
    const auto putBack = [this](const std::string& jar, const std::string& with) {
        return [this, jar, with] {
            const std::string path = bundle.appDir + "/" + jar;
            const auto time = fs::last_write_time(path);
            writeFile(path, readFile(build->path() + "/one/" + with));
            fs::last_write_time(path, time);
        };
    };
    runRows({
        {"the manifest's Class-Path jar rebuilt", true, rebuilt("lib.jar", "Lib.jar"), "",
         "probe main=one lib=two dir=one 19", putBack("lib.jar", "Lib.jar"), true},
        {"a jar of libs/* rebuilt", true, rebuilt("libs/dir.jar", "Dir.jar"), "",
         "probe main=one lib=one dir=two 19", putBack("libs/dir.jar", "Dir.jar"), true},
    });
}

// The application's own files in its cache folder, and a file in the start-up cache's that is
// not one of its own, outlive the cache's making, using and tidying.
TEST_P(StartupCacheHostileTable, TheAppsOwnFilesInItsCacheFolderSurvive) {
    const std::string thumb = packageFolder + "/3f2a9b0c1d2e4f56.thumb.png";
    const std::string note = folder + "/notes.txt";
    const auto place = [=] {
        writeFile(thumb, "\x89PNG the app's own");
        writeFile(note, "the app's own");
    };
    const auto survived = [=] {
        EXPECT_EQ(readFileIfAny(thumb), "\x89PNG the app's own");
        EXPECT_EQ(readFileIfAny(note), "the app's own");
    };
    runRows({
        {"before the cache is made", false, place, "", nullptr, survived, true},
        {"beside a cache in use", true, place, "", nullptr, survived, false},
        {"beside a damaged cache", true,
         [=] {
             place();
             for (const std::string& a : archives) {
                 damage(a, static_cast<off_t>(fs::file_size(a) / 2 / 4096 * 4096), 4096, true);
             }
         },
         "", nullptr, survived, true},
    });
}

// The folder removed while the program runs, in every start: before any cache and while one is
// mapped.
TEST_P(StartupCacheHostileTable, TheFolderRemovedDuringAStart) {
    runRows({
        {"the start-up cache's folder, no cache before", false, [] {}, "remove=" + folder, nullptr,
         nullptr, true},
        {"the start-up cache's folder, its cache in use", true, [] {}, "remove=" + folder, nullptr,
         nullptr, true},
        {"the application's whole cache folder", true, [] {}, "remove=" + packageFolder, nullptr,
         nullptr, true},
    });
}

// Files in the folder that are not what the cache wrote, a folder it cannot write in, and a
// launcher started as no terminal starts it: the start is the program's own, nothing of it is
// used or kept, and the cache is made again once it can be.
TEST_P(StartupCacheHostileTable, OddFolderStatesAreNotUsedAndTheCacheComesBack) {
    const bool root = ::geteuid() == 0;
    const auto nothingFailed = [this] {
        for (const std::string& p : treeOf(folder)) {
            EXPECT_EQ(p.find(".failed"), std::string::npos) << "the key is marked failed: " << p;
        }
    };
    runRows({
        {"an archive of another user's (the folder had been open to all)", true,
         [this, root] {
             for (const std::string& a : archives) {
                 ASSERT_EQ(root ? ::chown(a.c_str(), 65534, 65534) : 0, 0);
             }
         },
         "", nullptr,
         [this] {
             for (const std::string& a : archiveFiles()) {
                 struct stat st;
                 ASSERT_EQ(::stat(a.c_str(), &st), 0);
                 EXPECT_EQ(st.st_uid, ::geteuid()) << a;
             }
         },
         true},
        {"a FIFO in the class list's place", true,
         [this] {
             removeArchives();
             const std::string list = folder + "/" + steadyKey() + ".classlist";
             ::unlink(list.c_str());
             ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
         },
         "", nullptr, nullptr, true},
        {"a sparse file of 16 GiB in the archive's place", true,
         [this] {
             for (const std::string& a : archives) {
                 ASSERT_EQ(::truncate(a.c_str(), off_t(16) << 30), 0) << std::strerror(errno);
             }
         },
         "", nullptr,
         [this] {
             for (const std::string& a : archiveFiles()) {
                 EXPECT_LT(fs::file_size(a), 1ull << 30) << a;
             }
         },
         true},
        {"a failed mark dated a year ahead", true,
         [this] {
             removeArchives();
             const std::string mark = folder + "/" + steadyKey() + ".failed";
             writeFile(mark, "");
             const struct timespec ahead = {::time(nullptr) + 365 * 86400, 0};
             const struct timespec times[2] = {ahead, ahead};
             ASSERT_EQ(::utimensat(AT_FDCWD, mark.c_str(), times, 0), 0);
         },
         "", nullptr,
         [this] {
             struct stat st;
             ASSERT_EQ(::stat((folder + "/" + steadyKey() + ".failed").c_str(), &st), 0);
             EXPECT_LE(st.st_mtime, ::time(nullptr)) << "the mark still lies in the future";
         },
         false},
        {"every assembly killed by a signal, then one that may finish", true,
         [this] {
             removeArchives();
             startEnv[ENV_STANDIN_KILL_DUMP] = "1";
         },
         "", nullptr,
         [this, nothingFailed] {
             nothingFailed();
             startEnv.clear();
             EXPECT_TRUE(makeSteady(app)) << "not tried again: " << whyNotSteady();
         },
         false},
        {"the launcher started with SIGCHLD ignored", false, [this] { sigchldIgnored = true; }, "",
         nullptr,
         [this, nothingFailed] {
             nothingFailed();
             EXPECT_TRUE(makeSteady(app)) << "no cache with SIGCHLD ignored: " << whyNotSteady();
         },
         false},
    });
}

// A folder the cache cannot write in, its class list recorded before: no start runs an assembler
// that could neither write its archive nor mark its failure.
TEST_P(StartupCacheHostileTable, AReadOnlyFolderRunsNoAssembler) {
    const bool root = ::geteuid() == 0;
#if defined(__linux__)
    if (root && mountsOfOurOwn() != 0) {
        GTEST_SKIP() << "a folder cannot be mounted read-only for root here (unshare or mount "
                        "failed: "
                     << std::strerror(mountsOfOurOwn()) << ")";
    }
#else
    if (root) {
        GTEST_SKIP()
            << "nothing is read-only for root without a read-only mount, which needs Linux";
    }
#endif
    [[maybe_unused]] bool mounted = false; // only Linux mounts
    runRows({
        {"the folder read-only, its archive gone", true,
         [&] {
             removeArchives();
#if defined(__linux__)
             if (root) {
                 // Private already: nothing for the launcher to change but files.
                 ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
                 ASSERT_EQ(::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0)
                     << std::strerror(errno);
                 mounted = true;
                 ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr,
                                   MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
                           0)
                     << std::strerror(errno);
                 return;
             }
#endif
             ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
         },
         "", nullptr,
         [&] {
             const std::string trace = whatAStartDoes();
             if (GetParam().way == Way::Terminal) {
                 EXPECT_EQ(trace.find("assembling"), std::string::npos) << trace;
                 EXPECT_NE(trace.find("Startup cache: not used: nothing written: "),
                           std::string::npos)
                     << trace;
             }
#if defined(__linux__)
             if (mounted) {
                 EXPECT_EQ(::umount2(folder.c_str(), MNT_DETACH), 0) << std::strerror(errno);
             }
#endif
             ::chmod(folder.c_str(), 0700);
         },
         false},
    });
}

// A lock or a pipe the launcher's caller holds and hands down is not held by the cache: once the
// application has ended, the caller's lock is free, while the assembler still works.
TEST_P(StartupCacheHostile, AnInheritedLockIsNotHeldOnceTheApplicationEnded) {
    const std::string lockPath = tmp / "caller.lock";
    writeFile(lockPath, "");
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("start " + std::to_string(i) + " of 3");
        // Not close-on-exec: the launcher inherits it, as from a caller's flock(1).
        const int held = ::open(lockPath.c_str(), O_RDWR);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        const Start s = start(statusOf(i));
        ::close(held);
        const int again = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(again, 0);
        EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0)
            << "the caller's lock is still held after the application ended: " << ourProcess();
        ::close(again);
        expectTheApp(s, app, statusOf(i));
        waitIdle();
    }
    EXPECT_FALSE(archiveFiles().empty()) << "no cache was made:" << joined(treeOf(folder));
}

// Two copies of the bundle (two folders, one package name) started in turn both start from
// caches of their own, and keep them.
TEST_P(StartupCacheHostile, TwoCopiesStartedInTurnBothUseTheirCaches) {
    const Bundle other = makeProbe(tmp / "b");
    const bool debug = GetParam().way == Way::Terminal;
    std::string trace;
    int roundsBothUsed = 0;
    for (int round = 1; round <= 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int used = 0;
        for (const Bundle* b : {static_cast<const Bundle*>(&bundle), &other}) {
            launcher = b->launcher;
            const Start s = start("0", "", debug);
            expectTheApp(s, app, "0", debug);
            used += !s.archive.empty();
            trace +=
                "round " + std::to_string(round) + " " + b->root + ":\n" + cacheTrace(s.result.err);
            waitIdle();
        }
        EXPECT_TRUE(used == 2 || roundsBothUsed == 0) << "a copy lost its cache:\n" << trace;
        if (used == 2 && ++roundsBothUsed == 2) {
            EXPECT_GE(archiveFiles().size(), 2u) << joined(treeOf(folder));
            return;
        }
    }
    ADD_FAILURE() << "the two copies never both used a cache in one round:"
                  << joined(treeOf(packageFolder)) << "\n"
                  << trace;
}

// A start from a translocated bundle writes nothing.
TEST_P(StartupCacheHostile, ATranslocatedBundleWritesNothing) {
    bundle = makeProbe(tmp / "private/var/folders/xy/T/AppTranslocation/"
                             "5F0C2A1E-7B3D-4E8A-9C6F-1D2E3F4A5B6C/d");
    launcher = bundle.launcher;
    startThriceWithoutACache();
    EXPECT_FALSE(exists(packageFolder)) << "written:" << joined(treeOf(packageFolder));
}

// Root, with HOME another user's folder (sudo without -H): nothing is made in it.
TEST_P(StartupCacheHostile, RootWithAnotherUsersHomeWritesNothingThere) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "runs as root only (it starts the launcher as root with another user's "
                        "HOME)";
    }
    home = tmp / "nobody";
    testing_support::makeDirs(home);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    startThriceWithoutACache();
    EXPECT_TRUE(treeOf(home).empty()) << "made in the other user's HOME:" << joined(treeOf(home));
}

// The caches' filesystem full: one too small for anything, and one the program fills while it
// runs, after the launcher found room, before and after a cache was made.
TEST_P(StartupCacheHostile, AFullDiskNeverFailsAStart) {
#if defined(__linux__)
    const int isolated = mountsOfOurOwn();
    if (isolated != 0) {
        GTEST_SKIP() << "a small filesystem cannot be mounted here (unshare or mount failed: "
                     << std::strerror(isolated) << "); the test needs root on Linux";
    }
    const std::string caches = home + "/Library/Caches";
    struct Disk {
        const char* name;
        const char* size;
        bool steadyFirst;     // the cache made and used before the three starts
        bool fill;            // the program fills the disk while it runs
        bool nothingRecorded; // too little room to begin with: no class list, no archive
    };
    // 600 MiB: room enough for the cache to be written, until the program fills it; 64 MiB,
    // room for a class list and an archive, but not for what else the disk must still take.
    static const Disk disks[] = {
        {"a filesystem of 256 KiB", "256k", false, false, true},
        {"a filesystem of 64 MiB", "64m", false, false, true},
        {"a filesystem the program fills, no cache before", "600m", false, true, false},
        {"a filesystem the program fills, its cache made before", "600m", true, true, false},
    };
    for (const Disk& d : disks) {
        SCOPED_TRACE(d.name);
        testing_support::makeDirs(caches);
        const std::string options = std::string("size=") + d.size + ",mode=0700";
        ASSERT_EQ(::mount("tarnwick-test", caches.c_str(), "tmpfs", 0, options.c_str()), 0)
            << "mount(" << caches << ") failed. Error: " << std::strerror(errno);
        if (d.steadyFirst) {
            EXPECT_TRUE(makeSteady(app)) << "no start used a cache: " << whyNotSteady();
            waitIdle();
        }
        for (int i = 1; i <= 3; ++i) {
            SCOPED_TRACE("start " + std::to_string(i) + " of 3");
            expectTheApp(start(statusOf(i), d.fill ? "fill=" + caches + "/filler" : ""), app,
                         statusOf(i));
            waitIdle();
        }
        if (d.nothingRecorded) {
            for (const std::string& p : treeOf(folder)) {
                EXPECT_TRUE(p.size() > 5 && p.compare(p.size() - 5, 5, ".lock") == 0)
                    << "written with too little room: " << p;
            }
        }
        EXPECT_EQ(::umount2(caches.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    }
#else
    GTEST_SKIP() << "mounts a small filesystem, which needs Linux";
#endif
}

#if defined(__linux__)
// The stand-in for macOS's /dev/fd, preloaded. A sanitized launcher's runtime would refuse to come
// after it in the library list; for this library, which allocates nothing, that is harmless.
std::map<std::string, std::optional<std::string>> devFdAsDup() {
    std::map<std::string, std::optional<std::string>> env{
        {"LD_PRELOAD", std::string(STANDIN_DEVFD_AS_DUP)}};
    if (testing_support::underAddressSanitizer) {
        const char* given = std::getenv("ASAN_OPTIONS");
        const std::string options = given ? given : "";
        env["ASAN_OPTIONS"] = options + (options.empty() ? "" : ":") + "verify_asan_link_order=0";
    }
    return env;
}
#endif

// Class sources in the java options and options in the variables the JVM reads: three starts of
// the program's own, a jar rebuilt with its old size and time runs its new classes, the start
// after maps an archive again; what no dump may write stays the program's.
TEST_P(StartupCacheHostile, TheStartsOwnClassSourcesAndOptions) {
    const std::string cp = "$APPDIR/probe.jar:$APPDIR/libs/*";
    const std::string gcLog = tmp / "gc.log";
    const struct {
        const char* name;
        std::string javaOptions; // java-options lines
        std::map<std::string, std::optional<std::string>> env;
        bool rebuild; // lib.jar rebuilt with its old size and time, then put back
    } rows[] =
    { {"-cp in two lines", "java-options=-cp\njava-options=" + cp + ":$APPDIR/lib.jar\n", {}, true},
      {"--class-path=", "java-options=--class-path=" + cp + ":$APPDIR/lib.jar\n", {}, true},
      // The JVM expands no wildcard in a property.
      {"-Djava.class.path=",
       "java-options=-Djava.class.path=$APPDIR/probe.jar:$APPDIR/libs/dir.jar:$APPDIR/lib.jar\n",
       {},
       true},
      {"-Xbootclasspath/a:", "java-options=-Xbootclasspath/a:$APPDIR/lib.jar\n", {}, true},
      {"-Xlog:gc to a file of the program's, filecount=0",
       "java-options=-Xlog:gc*:file=" + gcLog + "::filecount=0\n",
       {},
       false},
      {"JDK_JAVA_OPTIONS=-XX:-UseCompressedOops, which the JVM does not read",
       "",
       {{"JDK_JAVA_OPTIONS", std::string("-XX:-UseCompressedOops")}},
       false},
      {"JAVA_TOOL_OPTIONS=-XX:-UseCompressedOops",
       "",
       {{"JAVA_TOOL_OPTIONS", std::string("-XX:-UseCompressedOops")}},
       false},
#if defined(__linux__)
      // A JVM reading an archive through /dev/fd/N would read its header at the offset left.
      {"opening /dev/fd/N duplicating N, as on macOS", "", devFdAsDup(), false},
#endif
    };
    const std::string lib = bundle.appDir + "/lib.jar";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::removeTree(home + "/Library");
        ::unlink(gcLog.c_str());
        cfgExtra = row.javaOptions.empty() ? "" : "[JavaOptions]\n" + row.javaOptions;
        extraEnv = row.env;
        testing_support::removeTree(tmp / "a");
        bundle = makeProbe(tmp / "a");
        launcher = bundle.launcher;
        // What JAVA_TOOL_OPTIONS makes the JVM say on its standard error.
        const bool toolSays = row.env.count("JAVA_TOOL_OPTIONS") != 0;
        const std::string err =
            toolSays ? "Picked up JAVA_TOOL_OPTIONS: " + *row.env.at("JAVA_TOOL_OPTIONS") + "\n"
                     : "";
        std::string logAfterStart;
        bool used = false;
        for (int i = 1; i <= 6 && !used; ++i) {
            SCOPED_TRACE("start " + std::to_string(i));
            const Start s = start();
            EXPECT_EQ(s.result.status, 0) << testing_support::describe(s.result);
            EXPECT_EQ(s.report, app + "\n");
            if (GetParam().way == Way::Terminal) {
                EXPECT_EQ(s.result.out, app + "\n");
                EXPECT_EQ(s.result.err, err);
            }
            used = !s.archive.empty();
            logAfterStart = readFileIfAny(gcLog);
            waitIdle();
            // The dump wrote nothing into the program's log: it is the start's.
            EXPECT_EQ(readFileIfAny(gcLog), logAfterStart);
        }
        EXPECT_TRUE(used) << "no start used a cache: " << whyNotSteady();
        if (!row.javaOptions.empty() && row.javaOptions.find("gc") != std::string::npos) {
            EXPECT_NE(logAfterStart.find("Using "), std::string::npos) << logAfterStart << "\n"
                                                                       << whyNotSteady();
        }
        if (!row.rebuild) {
            continue;
        }
        const auto time = fs::last_write_time(lib);
        writeFile(lib, readFile(build->path() + "/two/Lib.jar"));
        fs::last_write_time(lib, time);
        const Start rebuilt = start();
        EXPECT_EQ(rebuilt.report, "probe main=one lib=two dir=one 19\n");
        waitIdle();
        bool again = false;
        for (int i = 1; i <= 6 && !again; ++i) {
            const Start s = start();
            EXPECT_EQ(s.report, "probe main=one lib=two dir=one 19\n");
            again = !s.archive.empty();
            waitIdle();
        }
        EXPECT_TRUE(again) << "no archive after the rebuild: " << whyNotSteady();
        writeFile(lib, readFile(build->path() + "/one/Lib.jar"));
    }
}

// A worker the program starts with its JVM's input arguments starts as without the cache: no
// warning, its output its own, and it maps the same archive.
TEST_P(StartupCacheHostile, AWorkerStartedWithTheInputArgumentsStartsAsWithoutTheCache) {
    ASSERT_TRUE(makeSteady(app)) << "no start used a cache: " << whyNotSteady();
    waitIdle();
    const std::vector<std::string> before = archiveFiles();
    const std::string at = tmp / "worker";
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("start " + std::to_string(i));
        const Start s = start(statusOf(i), "worker=" + at);
        expectTheApp(s, app, statusOf(i));
        EXPECT_NE(s.archive, "");
        EXPECT_EQ(readFileIfAny(at + ".out"), app + "\nexit 0\n");
        EXPECT_EQ(readFileIfAny(at + ".report"), app + "\n");
        EXPECT_EQ(readFileIfAny(at + ".mapped"), s.archive) << "the worker's sharing";
        waitIdle();
    }
    EXPECT_EQ(archiveFiles(), before) << "the cache's files are as they were";
}

// A modular application: its own classes come from the archive, and on 25 the JVM keeps its whole
// module graph; what the program logs to its files is its own.
TEST_P(StartupCacheHostile, AModularApplicationIsArchived) {
    const std::string classLog = tmp / "class.log", cdsLog = tmp / "cds.log";
    cfgExtra = "app.modulepath=$APPDIR/mods\napp.mainmodule=probemod/mod.Main\n"
               "[JavaOptions]\njava-options=-Xlog:class+load:file=" +
               classLog + "\njava-options=-Xlog:cds=info:file=" + cdsLog + "\n";
    testing_support::removeTree(tmp / "a");
    bundle = makeProbe(tmp / "a");
    launcher = bundle.launcher;
    const std::string line = "modular probemod";
    bool used = false;
    for (int i = 1; i <= 6 && !used; ++i) {
        SCOPED_TRACE("start " + std::to_string(i));
        const Start s = start(statusOf(i), "");
        expectTheApp(s, line, statusOf(i));
        used = !s.archive.empty();
        waitIdle();
    }
    ASSERT_TRUE(used) << "no start used a cache: " << whyNotSteady();
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("steady start " + std::to_string(i));
        const Start s = start(statusOf(i), "");
        expectTheApp(s, line, statusOf(i));
        EXPECT_NE(s.archive, "");
        waitIdle();
        const std::string classes = readFileIfAny(classLog);
        EXPECT_NE(classes.find("mod.Main source: shared objects file"), std::string::npos)
            << classes.substr(0, 2000);
        if (std::string(GetParam().jdk.label) == "Jdk25") {
            EXPECT_NE(readFileIfAny(cdsLog).find("full module graph: enabled"), std::string::npos)
                << readFileIfAny(cdsLog);
        }
    }
}

const auto everyWay = ::testing::Values(Param{jdk17, Way::Terminal}, Param{jdk17, Way::Finder},
                                        Param{jdk25, Way::Terminal}, Param{jdk25, Way::Finder});

INSTANTIATE_TEST_SUITE_P(Jdks, StartupCacheHostileTable, everyWay, paramName);
INSTANTIATE_TEST_SUITE_P(Jdks, StartupCacheHostile, everyWay, paramName);

} // namespace
