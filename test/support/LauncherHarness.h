// The one harness for tests that run the built launcher: a bundle laid out by
// test/support/lay-out-bundle (tools/make-bundle's own code, with the suite's extra options) in
// a temporary directory, the launcher run in it with a clean environment (every switch of
// Switches.h unset, HOME in the test's own directory), what the recording runtime saw read back,
// and standard error compared line by line against templates in which the parts that vary from
// build to build (source lines, addresses) are wildcards.
//
//     class MyTest : public harness::LauncherTest {};
//     TEST_F(MyTest, Starts) {
//         const harness::Bundle b = recordingBundle("[Application]\napp.mainclass=a.B\n");
//         const harness::Outcome run = this->run(b, {"arg"});   // options(): the clean env
//         harness::expectStart(run, harness::commandLine(b, {}, {"a.B", "arg"}), std::nullopt);
//     }
//
// Without the fixture: makeBundle(dir, "Foo", {...}[, launcher]), then
// run(bundle, args, cleanOptions(record, home), record). Change the environment with
// options().env["NAME"] = value (nullopt unsets); withDebug(options()) turns diagnostics on.
#ifndef TARNWICK_LAUNCHER_HARNESS_H
#define TARNWICK_LAUNCHER_HARNESS_H

#include "LauncherData.h"
#include "Loader.h"
#include "Record.h"
#include "Switches.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace harness {

using testing_support::dlopenError;
using testing_support::dlsymError;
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

// Runs test/support/lay-out-bundle as a child with this launcher, replacing a bundle of that
// name; throws when it fails. The options are make-bundle's and the suite's own (--vek FILE,
// --vek-location none, --cfg-text TEXT...; the script's head lists them).
inline Bundle makeBundle(const std::string& dest, const std::string& name,
                         const std::vector<std::string>& options,
                         const std::string& launcher = TARNWICK_LAUNCHER) {
    std::vector<std::string> argv = {
        TARNWICK_LAY_OUT_BUNDLE, "--dest", dest, "--name", name, "--launcher", launcher, "--force"};
    argv.insert(argv.end(), options.begin(), options.end());
    ProcessOptions clean;
    clean.env = testing_support::withoutSwitches();
    const ProcessResult made = testing_support::runProcess(argv, clean);
    if (made.status != 0) {
        throw std::runtime_error("make-bundle failed: " + made.err);
    }
    Bundle b;
    b.root = made.out.substr(0, made.out.find('\n'));
    b.name = name;
    b.launcher = b.root + "/Contents/MacOS/" + name;
    b.appDir = b.root + "/Contents/app";
    b.runtime = b.root + "/Contents/runtime";
    b.cfg = b.appDir + "/" + name + ".cfg";
    return b;
}

// The environment every run starts from: the caller's, without any switch that could steer the
// launcher or a stand-in, with HOME pointing into the test's own directory and the stand-in
// recording into record, with the library path variables.
inline ProcessOptions cleanOptions(const std::string& record, const std::string& home) {
    ProcessOptions o;
    o.env = testing_support::withoutSwitches();
    o.env[ENV_STANDIN_RECORD] = record;
    o.env[ENV_STANDIN_ENV] = ENV_DYLD_LIBRARY_PATH "," ENV_LD_LIBRARY_PATH;
    o.env[ENV_HOME] = home;
    return o;
}

struct Outcome {
    ProcessResult result;
    std::vector<standin::Call> calls;
};

// Starts file with argv (argv[0] included) and collects what the runtime recorded in record,
// which is removed first.
inline Outcome runAs(const std::string& file, const std::vector<std::string>& argv,
                     const ProcessOptions& opts, const std::string& record) {
    ::unlink(record.c_str());
    Outcome run;
    run.result = testing_support::runProcessAs(file, argv, opts);
    run.calls = standin::readRecord(record);
    return run;
}

// Starts the bundle's launcher with args after its own path.
inline Outcome run(const Bundle& b, const std::vector<std::string>& args,
                   const ProcessOptions& opts, const std::string& record) {
    std::vector<std::string> argv = {b.launcher};
    argv.insert(argv.end(), args.begin(), args.end());
    return runAs(b.launcher, argv, opts, record);
}

// The JVM command line a start of this bundle must produce: the launcher's path, the options,
// the app-path property, then the tail (main class or module, arguments).
inline Lines commandLine(const Bundle& b, const std::vector<std::string>& options,
                         const std::vector<std::string>& tail) {
    Lines args = {b.launcher};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("-Dtarnwick.app-path=" + b.launcher);
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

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

// The start-up cache's key in a start's trace ("Startup cache: key KEY in ..."), or "".
inline std::string cacheKeyOf(const std::string& err) {
    const std::string mark = "Startup cache: key ";
    const size_t at = err.find(mark);
    if (at == std::string::npos || err.size() < at + mark.size() + 16) {
        return std::string();
    }
    const std::string key = err.substr(at + mark.size(), 16);
    return key.find_first_not_of("0123456789abcdef") == std::string::npos ? key : std::string();
}

// ---- standard error -----------------------------------------------------------------------------
//
// A template is literal text, except that "{n}" stands for a decimal number, "{addr}" for a
// pointer as the standard stream prints it, "{w}" for a function name and "{f}" for a source
// file's base name. Each wildcard takes the longest run of its characters; in every template here
// a character it cannot take follows it.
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
        } else if (tmpl.compare(j, 3, "{f}") == 0) {
            if (!takeRun([&](char c) { return isWord(c) || c == '.' || c == '-'; })) {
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

// Somewhere in text the templates match consecutive lines, in order.
inline ::testing::AssertionResult containsLines(const std::string& text, const Lines& templates) {
    const Lines lines = splitLines(text);
    for (size_t start = 0; start + templates.size() <= lines.size(); ++start) {
        size_t k = 0;
        while (k < templates.size() && matchesTemplate(lines[start + k], templates[k])) {
            ++k;
        }
        if (k == templates.size()) {
            return ::testing::AssertionSuccess();
        }
    }
    std::ostringstream msg;
    msg << "no run of lines matches\n--- expected (templates)\n";
    for (const std::string& t : templates) {
        msg << "   " << t << "\n";
    }
    msg << "--- actual\n";
    for (const std::string& l : lines) {
        msg << "   " << standin::escape(l) << "\n";
    }
    return ::testing::AssertionFailure() << msg.str();
}

// Some line of text is a diagnostic with this message (a template), at whatever level, file and
// line it was written: a test states the fact it is about, not where the launcher keeps it.
inline ::testing::AssertionResult hasDiagnostic(const std::string& text,
                                                const std::string& message) {
    return containsLines(text, {"[{w}] {f}:{n}: " + message});
}

inline Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A configuration whose command line shows every place the launcher derived, and the command
// line it gives for a bundle at root whose launcher is in bin.
inline const std::string placesCfg = "[Application]\n"
                                     "app.mainclass=x.Main\n"
                                     "[JavaOptions]\n"
                                     "java-options=-Dapp=$APPDIR\n"
                                     "java-options=-Droot=$ROOTDIR\n"
                                     "java-options=-Dbin=$BINDIR\n";

inline Lines placesArgs(const std::string& launcher, const std::string& root,
                        const std::string& bin) {
    return {launcher,       "-Dapp=" + root + "/Contents/app", "-Droot=" + root,
            "-Dbin=" + bin, "-Dtarnwick.app-path=" + launcher, "x.Main"};
}

inline Lines placesArgs(const Bundle& b) {
    return placesArgs(b.launcher, b.root, b.root + "/Contents/MacOS");
}

// The diagnostics of one start, piece by piece, in the order in which they appear. They name
// files and functions, as the format does: the golden traces put them together whole, and other
// tests take single messages from them or state their own with hasDiagnostic.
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

inline Lines check(const std::string& candidate) {
    return {"[TRACE] AppLauncher.cpp:{n}: Check [" + candidate + "] file exit"};
}

inline Lines cfgPath(const std::string& path) {
    return {"[TRACE] AppLauncher.cpp:{n}: Launcher config file path: \"" + path + "\""};
}

inline Lines jvmCreated() {
    return {"[TRACE] JvmLauncher.cpp:{n}: Jvm({addr})::Jvm()"};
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

inline size_t recordSize(const std::string& lib, const Lines& args, const Env& env) {
    return testing_support::launcherDataSize(lib, args, env);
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

// A failure that leaves the frame, wherever it was raised: the report, then the user's line.
inline Lines failure(const std::string& message) {
    return {"[ERROR] {f}:{n}: Exception with message '{f}({n}) at {w}(): " + message + "' caught",
            message};
}

// The same, raised in this file and function.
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
        return harness::runAs(file, argv, opts, record());
    }

    Outcome run(const Bundle& b, const Lines& args, const ProcessOptions& opts) {
        return harness::run(b, args, opts, record());
    }

    Outcome run(const Bundle& b, const Lines& args = {}) { return run(b, args, options()); }

    static ProcessOptions withDebug(ProcessOptions o) {
        o.env[ENV_TARNWICK_DEBUG] = "true";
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
