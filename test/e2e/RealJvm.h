// The real JDKs the start-up cache tests run on, a runtime of the test's own made of each, what
// a bundle carries of it, and the two ways of starting an application: from a terminal, or as
// from the Finder (standard output and error /dev/null).
#ifndef TARNWICK_TEST_REALJVM_H
#define TARNWICK_TEST_REALJVM_H

#include "LauncherHarness.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace real_jvm {

struct Jdk {
    const char* label;
    const char* home;
    const char* name;     // what to install
    const char* variable; // the build variable that points at it
};

inline const Jdk jdk17 = {"Jdk17", TARNWICK_JDK17, "JDK 17", "TARNWICK_JDK17"};
inline const Jdk jdk25 = {"Jdk25", TARNWICK_JDK25, "JDK 25", "TARNWICK_JDK25"};

inline void PrintTo(const Jdk& jdk, std::ostream* os) {
    *os << jdk.name;
}

inline std::string jdkName(const ::testing::TestParamInfo<Jdk>& info) {
    return info.param.label;
}

enum class Way { Terminal, Finder };

struct Param {
    Jdk jdk;
    Way way;
};

inline void PrintTo(const Param& p, std::ostream* os) {
    *os << p.jdk.label << (p.way == Way::Terminal ? " from a terminal" : " as from the Finder");
}

inline std::string paramName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(info.param.jdk.label) +
           (info.param.way == Way::Terminal ? "FromATerminal" : "AsFromTheFinder");
}

// A runtime of this test process's own, made of a JDK's home the first time it is asked for:
// bin/java and the runtime's shared libraries linked hard (or copied), the base archives copied,
// everything else a symbolic link. The JVM takes its home from where its library lies, so
// whatever a start or a dump writes into its home (lib/server/*.jsa, where a dump whose output
// option is lost writes) lands here, never in the installed JDK.
class PrivateRuntime {
public:
    static const PrivateRuntime& of(const std::string& jdkHome) {
        static std::map<std::string, std::unique_ptr<PrivateRuntime>> made;
        std::unique_ptr<PrivateRuntime>& r = made[jdkHome];
        if (!r) {
            r.reset(new PrivateRuntime(jdkHome));
        }
        return *r;
    }

    const std::string& home() const { return homePath; }
    std::string java() const { return homePath + "/bin/java"; }
    const std::string& installed() const { return installedHome; }

private:
    explicit PrivateRuntime(const std::string& jdkHome)
        : installedHome(jdkHome), homePath(dir.path() + "/jdk") {
        namespace fs = std::filesystem;
        const auto own = [](const std::string& name) {
            const std::string ext = fs::path(name).extension().string();
            return name == "java" || ext == ".so" || ext == ".dylib";
        };
        const auto link = [](const fs::path& from, const fs::path& to) {
            std::error_code ec;
            fs::create_hard_link(from, to, ec);
            if (ec) {
                fs::copy_file(from, to);
            }
        };
        const std::function<void(const fs::path&, const fs::path&, int)> mirror =
            [&](const fs::path& from, const fs::path& to, int depth) {
                fs::create_directories(to);
                for (const fs::directory_entry& e : fs::directory_iterator(from)) {
                    const std::string name = e.path().filename().string();
                    const fs::path dest = to / name;
                    const bool dir = e.is_directory() && !e.is_symlink();
                    if (dir && depth < 2 && (name == "bin" || name == "lib" || name == "server")) {
                        mirror(e.path(), dest, depth + 1);
                    } else if (!dir && own(name)) {
                        link(fs::canonical(e.path()), dest);
                    } else if (!dir && e.path().extension() == ".jsa") {
                        fs::copy_file(e.path(), dest);
                    } else {
                        fs::create_symlink(e.path(), dest);
                    }
                }
            };
        mirror(jdkHome, homePath, 0);
    }

    testing_support::TempDir dir;
    std::string installedHome, homePath;
};

// The --runtime-file options that give a test bundle what the launcher reads of a runtime: the
// JDK's release file, a bin/java that runs the private runtime's (the assembler runs it; with
// STANDIN_KILL_DUMP set, a signal ends it when it dumps) and empty base archives. Its files are
// made in dir.
inline std::vector<std::string> bundleRuntime(const PrivateRuntime& runtime,
                                              const std::string& dir) {
    testing_support::writeFile(dir + "/empty", "");
    testing_support::writeFile(dir + "/java", "#!/bin/sh\n"
                                              "case \"$" ENV_STANDIN_KILL_DUMP
                                              " $*\" in 1*-Xshare:dump*) kill -KILL $$ ;; esac\n"
                                              "exec '" +
                                                  runtime.java() + "' \"$@\"\n");
    ::chmod((dir + "/java").c_str(), 0755);
    return {"--runtime-file", runtime.installed() + "/release:Contents/Home/release",
            "--runtime-file", dir + "/java:Contents/Home/bin/java",
            "--runtime-file", dir + "/empty:Contents/Home/lib/server/classes.jsa",
            "--runtime-file", dir + "/empty:Contents/Home/lib/server/classes_nocoops.jsa"};
}

// What a start could change of the runtimes: every file (not a link) under the private one's home
// and the bundle's (when named), and the installed JDK's lib/server, each with its size and
// modification time.
inline std::string runtimeState(const PrivateRuntime& runtime, const std::string& bundleRuntime) {
    namespace fs = std::filesystem;
    std::string out;
    for (const std::string& root :
         {runtime.home(), bundleRuntime, runtime.installed() + "/lib/server"}) {
        if (root.empty()) {
            continue;
        }
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end;
             it.increment(ec)) {
            struct stat st;
            if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                out += it->path().string() + " " + std::to_string(st.st_size) + " " +
                       std::to_string(static_cast<long long>(st.st_mtime)) + "\n";
            }
        }
    }
    return out;
}

// The options of a start with a real JVM: the harness's clean environment, no variable through
// which the JVM or java takes options, the JVM the stand-in runs, and the test's folder the
// current one (where a crashing JVM leaves its report).
inline testing_support::ProcessOptions
startOptions(const PrivateRuntime& runtime, const std::string& tmp, const std::string& home) {
    testing_support::ProcessOptions o = harness::cleanOptions(tmp + "/record", home);
    o.env[ENV_STANDIN_JAVA] = runtime.java();
    for (const char* name :
         {"JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS", "CLASSPATH"}) {
        o.env[name] = std::nullopt;
    }
    o.cwd = tmp;
    return o;
}

// argv started the given way: as from the Finder, both standard streams /dev/null.
inline std::vector<std::string> startedAs(Way way, const std::vector<std::string>& argv) {
    std::vector<std::string> out;
    if (way == Way::Finder) {
        out = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null 2>/dev/null"};
    }
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

// Waits, within a bound, until no process holds a lock of the cache folder's: the assembler a
// start left has ended. False when one still runs after three minutes.
inline bool waitForAssembler(const std::string& folder) {
    for (int i = 0; i < 1800; ++i) {
        bool busy = false;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (it->path().extension() != ".lock") {
                continue;
            }
            const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
            busy = busy || (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0);
            if (fd >= 0) {
                ::close(fd);
            }
        }
        if (!busy) {
            return true;
        }
        ::usleep(100000);
    }
    return false;
}

// Runs a JDK tool (javac, jar) of the build, failing the test with its output.
inline void tool(const std::vector<std::string>& argv) {
    const testing_support::ProcessResult r = testing_support::runProcess(argv);
    ASSERT_EQ(r.status, 0) << argv[0] << ":\n" << r.out << r.err;
}

// The bin/ of the first of the JDKs with javac, which compiles the programs for the oldest;
// "" when none has it.
inline std::string compilerBin() {
    for (const char* home : {TARNWICK_JDK17, TARNWICK_JDK25}) {
        if (::access((std::string(home) + "/bin/javac").c_str(), X_OK) == 0) {
            return std::string(home) + "/bin/";
        }
    }
    return std::string();
}

} // namespace real_jvm

#endif // TARNWICK_TEST_REALJVM_H
