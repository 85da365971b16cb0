// End to end: the start-up cache with a real JVM in hostile states. Each row puts the cache, the
// application or the place it runs from in a state a user's machine can be in, then starts the
// application three times in a row: every start must exit with the program's own status and
// output, whatever the cache does. The program reports the archive its JVM was given and whether
// it shares classes from it, which tells a start that uses the cache from one that does not, on
// either way of starting.
#include "LauncherHarness.h"
#include "RealJvm.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

class StartupCacheHostile : public ::testing::TestWithParam<Param> {
protected:
    static void SetUpTestSuite() {
        for (const char* home : {TARNWICK_JDK17, TARNWICK_JDK25}) {
            if (::access((std::string(home) + "/bin/javac").c_str(), X_OK) == 0) {
                javaBin = std::string(home) + "/bin/";
                break;
            }
        }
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

    static void tool(const std::vector<std::string>& argv) {
        const ProcessResult r = testing_support::runProcess(argv);
        ASSERT_EQ(r.status, 0) << argv[0] << ":\n" << r.out << r.err;
    }

    void SetUp() override {
        const std::string jdk = GetParam().jdk.home;
        TARNWICK_REQUIRE_JDK(jdk, GetParam().jdk.name, GetParam().jdk.variable);
        ASSERT_TRUE(build) << "no javac in any JDK: the program was not built";
        java = jdk + "/bin/java";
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
    }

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
    }

    // A bundle of the program in dest whose runtime is the stand-in that runs this JDK's java.
    Bundle makeProbe(const std::string& dest) {
        const std::string b = build->path();
        const std::string jdk = GetParam().jdk.home;
        writeFile(tmp / "empty", "");
        // The assembler's java: this JDK's, which finds its runtime from its own place.
        writeFile(tmp / "java", "#!/bin/sh\nexec '" + java + "' \"$@\"\n");
        EXPECT_EQ(::chmod((tmp / "java").c_str(), 0755), 0);
        return harness::makeBundle(
            dest, "Probe",
            {"--vek",          STANDIN_JAVA_VEK,
             "--package",      package,
             "--cfg-text",     cfgText(true) + cfgExtra,
             "--app-file",     b + "/probe.jar",
             "--app-file",     b + "/one/Lib.jar:lib.jar",
             "--app-file",     b + "/one/Dir.jar:libs/dir.jar",
             "--runtime-file", jdk + "/release:Contents/Home/release",
             "--runtime-file", tmp / "java:Contents/Home/bin/java",
             "--runtime-file", tmp / "empty:Contents/Home/lib/server/classes.jsa",
             "--runtime-file", tmp / "empty:Contents/Home/lib/server/classes_nocoops.jsa",
             "--app-file",     b + "/probemod.jar:mods/probemod.jar"});
    }

    struct Start {
        ProcessResult result;
        std::string report;
        std::string archive; // the archive the JVM was given and mapped, or ""
    };

    Start start(const std::string& status = "0", const std::string& during = "",
                bool debug = false) {
        ProcessOptions o = harness::cleanOptions(tmp / "record", home);
        o.env[ENV_STANDIN_JAVA] = java;
        for (const char* name :
             {"JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS", "CLASSPATH"}) {
            o.env[name] = std::nullopt;
        }
        for (const auto& e : extraEnv) {
            o.env[e.first] = e.second;
        }
        if (debug) {
            o.env[ENV_TARNWICK_DEBUG] = "true";
        }
        o.cwd = tmp.path(); // where a crashing JVM leaves its report
        const std::string report = tmp / "report", mapped = tmp / "mapped";
        ::unlink(report.c_str());
        ::unlink(mapped.c_str());
        std::vector<std::string> argv;
        if (GetParam().way == Way::Finder) {
            argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null 2>/dev/null"};
        }
        argv.insert(argv.end(), {launcher, status, report, mapped});
        if (!during.empty()) {
            argv.push_back(during);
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
    Bundle bundle;
    std::string java, home, packageFolder, folder, launcher;
    ProcessResult exited3;
    const std::string package = "com.example.hostile";
    const std::string app = "probe main=one lib=one dir=one 19";
    std::string cfgExtra;                                          // appended to the configuration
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
        }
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
    // A mount namespace of this process's own, so that the small filesystems are seen by its
    // children only and vanish with it.
    static const int isolated = [] {
        if (::unshare(CLONE_NEWNS) != 0) {
            return errno;
        }
        return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : errno;
    }();
    if (isolated != 0) {
        GTEST_SKIP() << "a small filesystem cannot be mounted here (unshare or mount failed: "
                     << std::strerror(isolated) << "); the test needs root on Linux";
    }
    const std::string caches = home + "/Library/Caches";
    struct Disk {
        const char* name;
        const char* size;
        bool steadyFirst; // the cache made and used before the three starts
        bool fill;        // the program fills the disk while it runs
    };
    // 600 MiB: room enough for the cache to be written, until the program fills it.
    static const Disk disks[] = {
        {"a filesystem of 256 KiB", "256k", false, false},
        {"a filesystem the program fills, no cache before", "600m", false, true},
        {"a filesystem the program fills, its cache made before", "600m", true, true},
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
        EXPECT_EQ(::umount2(caches.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    }
#else
    GTEST_SKIP() << "mounts a small filesystem, which needs Linux";
#endif
}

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
    } rows[] = {
        {"-cp in two lines", "java-options=-cp\njava-options=" + cp + ":$APPDIR/lib.jar\n", {}, true},
        {"--class-path=", "java-options=--class-path=" + cp + ":$APPDIR/lib.jar\n", {}, true},
        // The JVM expands no wildcard in a property.
        {"-Djava.class.path=",
         "java-options=-Djava.class.path=$APPDIR/probe.jar:$APPDIR/libs/dir.jar:$APPDIR/lib.jar\n",
         {}, true},
        {"-Xbootclasspath/a:", "java-options=-Xbootclasspath/a:$APPDIR/lib.jar\n", {}, true},
        {"-Xlog:gc to a file of the program's, filecount=0",
         "java-options=-Xlog:gc*:file=" + gcLog + "::filecount=0\n", {}, false},
        {"JDK_JAVA_OPTIONS=-XX:-UseCompressedOops, which the JVM does not read", "",
         {{"JDK_JAVA_OPTIONS", std::string("-XX:-UseCompressedOops")}}, false},
        {"JAVA_TOOL_OPTIONS=-XX:-UseCompressedOops", "",
         {{"JAVA_TOOL_OPTIONS", std::string("-XX:-UseCompressedOops")}}, false},
#if defined(__linux__)
        // A JVM reading an archive through /dev/fd/N would read its header at the offset left.
        {"opening /dev/fd/N duplicating N, as on macOS", "",
         {{"LD_PRELOAD", std::string(STANDIN_DEVFD_AS_DUP)}}, false},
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
        const std::string err = toolSays ? "Picked up JAVA_TOOL_OPTIONS: " +
                                               *row.env.at("JAVA_TOOL_OPTIONS") + "\n"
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
            EXPECT_NE(logAfterStart.find("Using "), std::string::npos)
                << logAfterStart << "\n" << whyNotSteady();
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
