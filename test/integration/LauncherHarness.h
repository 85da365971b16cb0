// What the tests that run the built launcher share: laying out a bundle with tools/make-bundle,
// running the launcher in it with a clean environment, reading what the recording runtime saw,
// and comparing standard error line by line against templates in which the parts that vary from
// build to build (source lines, addresses) are wildcards.
#ifndef TARNWICK_LAUNCHER_HARNESS_H
#define TARNWICK_LAUNCHER_HARNESS_H

#include "Record.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace harness {

using testing_support::ProcessOptions;
using testing_support::ProcessResult;

// Lines of standard error or arguments; a type of our own so that operator+ joins them.
struct Lines : std::vector<std::string> {
    using std::vector<std::string>::vector;
};

// The places of one laid-out bundle, as the launcher must derive them.
struct Bundle {
    std::string root;     // .../NAME.app
    std::string name;     // NAME
    std::string launcher; // root/Contents/MacOS/NAME
    std::string appDir;   // root/Contents/app
    std::string runtime;  // root/Contents/runtime
    std::string cfg;      // appDir/NAME.cfg

    std::string primaryLib() const { return runtime + "/Contents/Home/lib/libvek.dylib"; }
    std::string secondaryLib() const { return runtime + "/Contents/Home/lib/vek/libvek.dylib"; }
};

// Runs tools/make-bundle as a child, replacing a bundle of that name; the test fails when the
// tool does.
inline Bundle makeBundle(const std::string& dest, const std::string& name,
                         const std::vector<std::string>& options) {
    std::vector<std::string> argv = {
        TARNWICK_MAKE_BUNDLE, "--dest",          dest,     "--name", name,
        "--launcher",         TARNWICK_LAUNCHER, "--force"};
    argv.insert(argv.end(), options.begin(), options.end());
    const ProcessResult made = testing_support::runProcess(argv);
    EXPECT_EQ(made.status, 0) << "make-bundle failed: " << made.err;
    Bundle b;
    b.root = made.out.substr(0, made.out.find('\n'));
    b.name = name;
    b.launcher = b.root + "/Contents/MacOS/" + name;
    b.appDir = b.root + "/Contents/app";
    b.runtime = b.root + "/Contents/runtime";
    b.cfg = b.appDir + "/" + name + ".cfg";
    return b;
}

// The environment every run starts from: the caller's, without anything that could steer the
// launcher or the stand-in, with HOME pointing into the test's own directory.
inline ProcessOptions cleanOptions(const std::string& record, const std::string& home) {
    ProcessOptions o;
    o.env["TARNWICK_DEBUG"] = std::nullopt;
    o.env["DYLD_LIBRARY_PATH"] = std::nullopt;
    o.env["STANDIN_STATUS"] = std::nullopt;
    o.env["STANDIN_REENTER"] = std::nullopt;
    o.env["STANDIN_NESTED_STATUS"] = std::nullopt;
    o.env["STANDIN_KEEP_OPEN"] = std::nullopt;
    o.env["STANDIN_JAVA"] = std::nullopt;
    o.env["STANDIN_RECORD"] = record;
    o.env["STANDIN_NOTICE_RECORD"] = std::nullopt;
    o.env["LD_LIBRARY_PATH"] = std::nullopt;
    o.env["STANDIN_ENV"] = "DYLD_LIBRARY_PATH,LD_LIBRARY_PATH";
    o.env["HOME"] = home;
    return o;
}

struct Outcome {
    ProcessResult result;
    std::vector<standin::Call> calls;
};

// One VEK_Launch call as the launcher must make it: the fixed arguments after argv, the JVM
// command line, and what the runtime sees of DYLD_LIBRARY_PATH (nullopt: unset). The launcher
// extends that variable only; the loader's own variable of this platform stays unset.
inline standin::Call launchCall(const Lines& args, const std::optional<std::string>& dyld,
                                int status = 0, int seq = 0) {
    standin::Call c = standin::launcherCall(args, status);
    c.seq = seq;
    c.env["DYLD_LIBRARY_PATH"] = dyld;
    c.env["LD_LIBRARY_PATH"] = std::nullopt;
    return c;
}

// All calls come from one launcher process, which is not the test itself.
inline void expectCalls(const std::vector<standin::Call>& actual,
                        std::vector<standin::Call> expected) {
    if (!actual.empty()) {
        for (const standin::Call& c : actual) {
            EXPECT_EQ(c.pid, actual[0].pid);
        }
        EXPECT_NE(actual[0].pid, static_cast<long>(::getpid()));
        for (standin::Call& c : expected) {
            c.pid = actual[0].pid;
        }
    }
    EXPECT_EQ(actual, expected);
}

// What the system's loader says about a library, which the launcher must quote.
inline std::string dlopenError(const std::string& path) {
    if (void* h = ::dlopen(path.c_str(), RTLD_LAZY)) {
        ::dlclose(h);
        return "<" + path + " loads>";
    }
    return ::dlerror();
}

inline std::string dlsymError(const std::string& path, const std::string& name) {
    void* h = ::dlopen(path.c_str(), RTLD_LAZY);
    if (!h) {
        return "<" + path + " does not load>";
    }
    ::dlerror();
    const std::string error = ::dlsym(h, name.c_str()) ? "<" + name + " found>" : ::dlerror();
    ::dlclose(h);
    return error;
}

// ---- standard error -----------------------------------------------------------------------------
//
// A template is literal text, except that "{n}" stands for a decimal number, "{addr}" for a
// pointer as the standard stream prints it and "{w}" for a function name. Each wildcard takes the
// longest run of its characters; in every template here a character it cannot take follows it.
inline bool matchesTemplate(const std::string& line, const std::string& tmpl) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isHex = [&](char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); };
    const auto isWord = [&](char c) {
        return isDigit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    size_t i = 0;
    const auto takeRun = [&](auto pred) {
        const size_t from = i;
        while (i < line.size() && pred(line[i])) {
            ++i;
        }
        return i > from;
    };
    for (size_t j = 0; j < tmpl.size();) {
        if (tmpl.compare(j, 3, "{n}") == 0) {
            if (!takeRun(isDigit)) {
                return false;
            }
            j += 3;
        } else if (tmpl.compare(j, 6, "{addr}") == 0) {
            if (line.compare(i, 2, "0x") != 0) {
                return false;
            }
            i += 2;
            if (!takeRun(isHex)) {
                return false;
            }
            j += 6;
        } else if (tmpl.compare(j, 3, "{w}") == 0) {
            if (i >= line.size() || isDigit(line[i]) || !takeRun(isWord)) {
                return false;
            }
            j += 3;
        } else {
            if (i >= line.size() || line[i] != tmpl[j]) {
                return false;
            }
            ++i;
            ++j;
        }
    }
    return i == line.size();
}

inline Lines splitLines(const std::string& text) {
    Lines lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start) + "<no newline at end>");
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// Every line of text matches its template, in order, and there are no more lines than templates.
inline ::testing::AssertionResult linesMatch(const std::string& text, const Lines& templates) {
    const Lines lines = splitLines(text);
    size_t bad = 0;
    while (bad < lines.size() && bad < templates.size() &&
           matchesTemplate(lines[bad], templates[bad])) {
        ++bad;
    }
    if (bad == lines.size() && bad == templates.size()) {
        return ::testing::AssertionSuccess();
    }
    std::ostringstream msg;
    msg << "first difference at line " << bad + 1 << "\n--- expected (templates)\n";
    for (size_t i = 0; i < templates.size(); ++i) {
        msg << (i == bad ? ">> " : "   ") << templates[i] << "\n";
    }
    msg << "--- actual\n";
    for (size_t i = 0; i < lines.size(); ++i) {
        msg << (i == bad ? ">> " : "   ") << standin::escape(lines[i]) << "\n";
    }
    return ::testing::AssertionFailure() << msg.str();
}

inline Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The diagnostics of one start, piece by piece, in the order in which they appear.
namespace diag {

inline Lines enter() {
    return {"[TRACE] app.cpp:{n}: Entering launch"};
}
inline Lines exit() {
    return {"[TRACE] app.cpp:0: Exiting launch (entered at app.cpp:{n})"};
}

inline Lines package(const std::string& appDir, const std::string& name) {
    return {"[TRACE] PackageFile.cpp:{n}: Read \"" + appDir + "/.package\" package file",
            "[TRACE] PackageFile.cpp:{n}: Package name is [" + name + "]"};
}

inline Lines homeUnset() {
    return {"[ERROR] MacLauncher.cpp:{n}: Exception with message 'UnixSysInfo.cpp({n}) at "
            "getEnvVariable(): getenv(HOME) failed. Variable not set' caught"};
}

inline Lines check(const std::string& candidate) {
    return {"[TRACE] AppLauncher.cpp:{n}: Check [" + candidate + "] file exit"};
}

inline Lines cfgPath(const std::string& path) {
    return {"[TRACE] AppLauncher.cpp:{n}: Launcher config file path: \"" + path + "\""};
}

inline Lines jvmCreated() {
    return {"[TRACE] JvmLauncher.cpp:{n}: Jvm({addr})::Jvm()"};
}
// Only a start that fails before the launch deletes its Jvm.
inline Lines jvmDeleted() {
    return {"[TRACE] JvmLauncher.cpp:{n}: Jvm({addr})::~Jvm()"};
}

inline Lines defaultRuntime(const std::string& dir) {
    return {"[TRACE] AppLauncher.cpp:{n}: Property \"app.runtime\" not found in \"Application\" "
            "section of launcher config file. Using Java runtime from \"" +
            dir + "\" directory"};
}

// The runtime's two library names checked in order up to the one that is there (found: 0 or 1),
// or both when neither is (found: -1).
inline Lines libraryLookup(const std::string& runtime, int found) {
    const std::string names[] = {"/Contents/Home/lib/libvek.dylib",
                                 "/Contents/Home/lib/vek/libvek.dylib"};
    Lines lines;
    for (int i = 0; i < 2 && (found < 0 || i <= found); ++i) {
        lines.push_back("[TRACE] AppLauncher.cpp:{n}: JVM library [" + runtime + names[i] + "] " +
                        (i == found ? "found" : "not found"));
    }
    return lines;
}

using Env = std::vector<std::pair<std::string, std::string>>;

// The size of the launcher-data record: a 40-byte header, the library path, argv with its
// terminating null, then the names and the values, each array followed by its strings.
inline size_t recordSize(const std::string& lib, const Lines& args, const Env& env) {
    size_t size = 40 + lib.size() + 1 + 8 * (args.size() + 1);
    for (const std::string& a : args) {
        size += a.size() + 1;
    }
    for (const auto& [name, value] : env) {
        size += 8 + name.size() + 1 + 8 + value.size() + 1;
    }
    return size;
}

// From the size query to the lookup of the library.
inline Lines handOff(const std::string& lib, const Lines& args, const Env& env) {
    const std::string size = std::to_string(recordSize(lib, args, env));
    return {"[TRACE] JvmLauncher.cpp:{n}: Need " + size + " bytes for JvmlLauncherData buffer",
            "[TRACE] JvmLauncher.cpp:{n}: Need " + size + " bytes for JvmlLauncherData buffer",
            "[TRACE] JvmLauncher.cpp:{n}: Initialized " + size + " bytes at {addr} address",
            "[TRACE] JvmLauncher.cpp:{n}: JVM library: \"" + lib + "\""};
}

// What the hand-off prints of the record just before it calls the entry.
inline Lines vek(const std::string& lib, const Lines& args, const Env& env) {
    Lines lines = {"vek lib: [" + lib + "]"};
    for (size_t i = 0; i < args.size(); ++i) {
        lines.push_back("vek arg[" + std::to_string(i) + "]: [" + args[i] + "]");
    }
    for (size_t i = 0; i < env.size(); ++i) {
        lines.push_back("env var[" + std::to_string(i) + "]: " + env[i].first + "=[" +
                        env[i].second + "]");
    }
    return lines;
}

// A failure that leaves the frame: the report, then the user's line.
inline Lines failed(const std::string& file, const std::string& function,
                    const std::string& message) {
    return {"[ERROR] app.cpp:{n}: Exception with message '" + file + "({n}) at " + function +
                "(): " + message + "' caught",
            message};
}

} // namespace diag

// ---- the fixture ------------------------------------------------------------------------------

class LauncherTest : public ::testing::Test {
protected:
    testing_support::TempDir tmp;

    std::string record() const { return tmp / "record"; }
    std::string home() const { return tmp / "home"; }

    Bundle bundle(const std::vector<std::string>& options, const std::string& name = "Foo") {
        return makeBundle(tmp.path(), name, options);
    }

    // A bundle with the recording runtime in its default place and the given configuration.
    Bundle recordingBundle(const std::string& cfgText, std::vector<std::string> options = {},
                           const std::string& name = "Foo") {
        options.insert(options.end(), {"--vek", STANDIN_RECORDING_VEK, "--cfg-text", cfgText});
        return bundle(options, name);
    }

    ProcessOptions options() const { return cleanOptions(record(), home()); }

    // Starts `file` with argv (argv[0] included) and collects what the runtime recorded.
    Outcome runAs(const std::string& file, const Lines& argv, const ProcessOptions& opts) {
        ::unlink(record().c_str());
        Outcome run;
        run.result = testing_support::runProcessAs(file, argv, opts);
        run.calls = standin::readRecord(record());
        return run;
    }

    Outcome run(const Bundle& b, const Lines& args, const ProcessOptions& opts) {
        Lines argv = {b.launcher};
        argv.insert(argv.end(), args.begin(), args.end());
        return runAs(b.launcher, argv, opts);
    }

    Outcome run(const Bundle& b, const Lines& args = {}) { return run(b, args, options()); }

    static ProcessOptions withDebug(ProcessOptions o) {
        o.env["TARNWICK_DEBUG"] = "true";
        return o;
    }
};

// A normal start: status 0, nothing on either stream, and the runtime called once with args.
inline void expectStart(const Outcome& run, const Lines& args,
                        const std::optional<std::string>& dyld) {
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.err, "");
    expectCalls(run.calls, {launchCall(args, dyld)});
}

} // namespace harness

#endif
