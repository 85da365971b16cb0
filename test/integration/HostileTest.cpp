// The built launcher in hostile places: reached through odd spellings and chains of links, copied
// into shallow folders, in folders whose names hold backslashes, line breaks or terminal
// controls, with relative settings, with its standard descriptors closed or its standard error on
// a pipe nobody reads, with two threads of the runtime entering main at once, and with macro
// tables that are huge but real. Each start either launches the bundle it belongs to, with the
// exact command line, or fails with its one line; nothing is taken from the current directory.
#include "LauncherHarness.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using harness::Bundle;
using harness::LauncherTest;
using harness::Lines;
using harness::Outcome;
namespace diag = harness::diag;

using harness::placesArgs;
using harness::placesCfg;

// A configuration that would show if it were read: a start that takes it fails the case.
const std::string decoyCfg = "[Application]\napp.mainclass=planted.Main\n";

// A Contents folder planted where the user works: the configuration and the runtime library a
// start relative to the current directory would pick up.
void plantContents(const std::string& dir, const std::string& name = "Foo") {
    testing_support::writeFile(dir + "/Contents/app/" + name + ".cfg", decoyCfg);
    testing_support::writeFile(dir + "/Contents/runtime/Contents/Home/lib/libvek.dylib",
                               testing_support::readFile(STANDIN_NOENTRY_VEK));
}

void symlinkOrThrow(const std::string& content, const std::string& link) {
    std::filesystem::create_symlink(content, link);
}

// The lines that start with prefix, in order.
Lines linesStartingWith(const std::string& text, const std::string& prefix) {
    Lines found;
    for (const std::string& line : harness::splitLines(text)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

// What escapeControlChars makes of a text, spelled out independently.
std::string escaped(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

class HostileTest : public LauncherTest {
protected:
    // make-bundle prints the bundle's path on one line, which a name with a line break splits:
    // the places are derived here from the destination instead.
    Bundle bundleIn(const std::string& dest, std::vector<std::string> options,
                    const std::string& name = "Foo") {
        options.insert(options.end(), {"--vek", STANDIN_RECORDING_VEK});
        harness::makeBundle(dest, name, options);
        Bundle b;
        b.name = name;
        b.root = dest + "/" + name + ".app";
        b.launcher = b.root + "/Contents/MacOS/" + name;
        b.appDir = b.root + "/Contents/app";
        b.runtime = b.root + "/Contents/runtime";
        b.cfg = b.appDir + "/" + name + ".cfg";
        return b;
    }
};

// ---- the launcher's own path --------------------------------------------------------------------

TEST_F(HostileTest, EverySpellingAndChainOfLinksStartsTheBundleItReaches) {
    const Bundle b = recordingBundle(placesCfg);
    const std::string bin = tmp / "bin";
    const std::string work = tmp / "work";
    testing_support::makeDirs(bin);
    testing_support::makeDirs(work);
    plantContents(work);
    plantContents(tmp / "bin/..");
    // As alternatives-style setups make them: a link to a link to the launcher.
    symlinkOrThrow(b.launcher, tmp / "alternative");
    symlinkOrThrow("../alternative", bin + "/Foo");
    symlinkOrThrow("Foo", bin + "/Foo2");
    // A link among the folders on the way.
    symlinkOrThrow(b.root + "/Contents", tmp / "contents-link");
    const std::string macos = b.root + "/Contents/MacOS";

    const struct {
        const char* what;
        std::string cwd;
        std::string file;
    } cases[] = {
        {"dots from its own directory", macos, "././Foo"},
        {"up and down again from its own directory", macos, "../MacOS/Foo"},
        {"up and down again inside the bundle", tmp.path(), "Foo.app/Contents/MacOS/../MacOS/Foo"},
        {"a doubled slash", tmp.path(), "Foo.app/Contents//MacOS/Foo"},
        {"a chain of two links in a shallow folder", work, bin + "/Foo"},
        {"a chain of three links, relative", work, "../bin/Foo2"},
        {"a chain started from the links' own folder", bin, "./Foo2"},
        {"a linked folder on the way", work, tmp / "contents-link/MacOS/Foo"},
        {"a linked folder then dot-dot", work, tmp / "contents-link/MacOS/../MacOS/./Foo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness::ProcessOptions o = options();
        o.cwd = c.cwd;
        const Outcome r = runAs(c.file, {c.file}, o);
        harness::expectStart(r, placesArgs(b), b.appDir);
    }
}

// A copy or hard link outside any bundle derives absolute places from where it lies, never the
// folder the user works in.
TEST_F(HostileTest, ACopyOutsideABundleReadsNothingFromTheCurrentDirectory) {
    const Bundle b = recordingBundle(placesCfg);
    const std::string work = tmp / "work";
    plantContents(work);
    const struct {
        const char* what;
        std::string exe;
    } cases[] = {
        {"copy", tmp / "a/b/Foo"},
        {"hard link", tmp / "c/d/Foo"},
    };
    testing_support::makeDirs(tmp / "a/b");
    std::filesystem::copy_file(b.launcher, tmp / "a/b/Foo");
    ASSERT_EQ(::chmod((tmp / "a/b/Foo").c_str(), 0755), 0);
    testing_support::makeDirs(tmp / "c/d");
    ASSERT_EQ(::link(b.launcher.c_str(), (tmp / "c/d/Foo").c_str()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness::ProcessOptions o = options();
        o.cwd = work;
        const Outcome r = runAs("../" + c.exe.substr(tmp.path().size() + 1), {"Foo"}, o);
        EXPECT_EQ(r.result.status, 1);
        EXPECT_EQ(r.result.err, "Error opening \"" + tmp.path() +
                                    "/Contents/app/Foo.cfg\" file: No such file or directory\n");
        EXPECT_TRUE(r.calls.empty());
    }
}

// On macOS '\' is an ordinary character of a name: a bundle folder "App\" is not its sibling
// "App", and a package "Pkg\" is not "Pkg".
TEST_F(HostileTest, BackslashesBelongToTheNames) {
    const std::string src = tmp / "src";
    const Bundle made = bundleIn(src, {"--cfg-text", placesCfg, "--package", "Pkg\\"});
    const std::string root = tmp / "App\\";
    std::filesystem::rename(made.root, root);
    plantContents(tmp / "App");
    testing_support::writeFile(tmp / "App/Contents/app/.package", "Pkg\n");
    testing_support::writeFile(home() + "/Library/Application Support/Pkg/Foo.cfg", decoyCfg);

    Bundle b = made;
    b.root = root;
    b.launcher = root + "/Contents/MacOS/Foo";
    b.appDir = root + "/Contents/app";
    const Outcome r = runAs(b.launcher, {b.launcher}, options());
    harness::expectStart(r, placesArgs(b), b.appDir);

    // The package "Pkg\" has its own folder, which is read when it holds the file.
    testing_support::writeFile(home() + "/Library/Application Support/Pkg\\/Foo.cfg",
                               "[Application]\napp.mainclass=users.Main\n");
    const Outcome users = runAs(b.launcher, {b.launcher}, options());
    harness::expectStart(users, {b.launcher, "-Dtarnwick.app-path=" + b.launcher, "users.Main"},
                         b.appDir);
}

// ---- settings that would be taken against the current directory -------------------------------

TEST_F(HostileTest, RelativeSettingsNeverReachTheCurrentDirectory) {
    const std::string work = tmp / "work";
    testing_support::makeDirs(work);
    const std::string nul("Pk\0g\n", 5);
    testing_support::writeFile(tmp / "nul-package", nul);

    struct Case {
        const char* what;
        std::string cfg;
        std::vector<std::string> layout;
        std::map<std::string, std::optional<std::string>> env;
        std::function<void(const Bundle&)> plant; // what a relative lookup would find
        std::function<Lines(const Bundle&)> args;
        std::string trace; // a TRACE line the start must write with diagnostics on
    };
    const std::string mainOnly = "[Application]\napp.mainclass=x.Main\n";
    const auto plain = [](const Bundle& b) {
        return Lines{b.launcher, "-Dtarnwick.app-path=" + b.launcher, "x.Main"};
    };
    const auto withClassPath = [](const std::string& cp) {
        return [cp](const Bundle& b) {
            return Lines{b.launcher, "-classpath", cp, "-Dtarnwick.app-path=" + b.launcher,
                         "x.Main"};
        };
    };
    const std::vector<Case> cases = {
        {"relative app.runtime is taken in the bundle",
         mainOnly + "app.runtime=rt\n",
         {"--runtime-dir", "rt"},
         {},
         [&](const Bundle&) {
             testing_support::writeFile(work + "/rt/Contents/Home/lib/libvek.dylib",
                                        testing_support::readFile(STANDIN_NOENTRY_VEK));
         },
         plain,
         ""},
        {"app.runtime with dots is taken in the bundle",
         mainOnly + "app.runtime=./rt/../rt\n",
         {"--runtime-dir", "rt"},
         {},
         [&](const Bundle&) {
             testing_support::writeFile(work + "/rt/Contents/Home/lib/libvek.dylib",
                                        testing_support::readFile(STANDIN_NOENTRY_VEK));
         },
         plain,
         ""},
        {"relative HOME gives no per-user lookup",
         mainOnly,
         {"--package", "Pkg"},
         {{"HOME", std::string("home")}},
         [&](const Bundle&) {
             testing_support::writeFile(work + "/home/Library/Application Support/Pkg/Foo.cfg",
                                        decoyCfg);
         },
         plain,
         "[TRACE] BundleStart.cpp:{n}: HOME [home] is not absolute: no per-user configuration"},
        {"a package name with a NUL gives no per-user lookup",
         mainOnly,
         {"--app-file", tmp / "nul-package" + ":.package"},
         {},
         [&](const Bundle&) {
             testing_support::writeFile(home() + "/Library/Application Support/Pk/Foo.cfg",
                                        decoyCfg);
         },
         plain,
         "[TRACE] BundleStart.cpp:{n}: package name [Pk\\x00g] is no usable folder name: no "
         "per-user configuration"},
        {"empty class-path values are dropped",
         mainOnly + "app.classpath=$APPDIR/a.jar\napp.classpath=\napp.classpath=$APPDIR/b.jar\n",
         {},
         {},
         [](const Bundle&) {},
         [&](const Bundle& b) {
             return withClassPath(b.appDir + "/a.jar:" + b.appDir + "/b.jar")(b);
         },
         ""},
        {"empty entries inside a class-path value are dropped",
         mainOnly + "app.classpath=:$APPDIR/a.jar::\n",
         {},
         {},
         [](const Bundle&) {},
         [&](const Bundle& b) { return withClassPath(b.appDir + "/a.jar")(b); },
         ""},
        {"a class path of nothing but empty entries passes no -classpath",
         mainOnly + "app.classpath=\napp.classpath=::\n",
         {},
         {},
         [](const Bundle&) {},
         plain,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> layout = c.layout;
        layout.insert(layout.end(), {"--cfg-text", c.cfg});
        const Bundle b = bundleIn(tmp.path(), layout);
        testing_support::removeTree(work);
        testing_support::makeDirs(work);
        c.plant(b);
        harness::ProcessOptions o = options();
        o.cwd = work;
        for (const auto& [name, value] : c.env) {
            o.env[name] = value;
        }
        harness::expectStart(run(b, {}, o), c.args(b), b.appDir);
        if (!c.trace.empty()) {
            const Outcome traced = run(b, {}, withDebug(o));
            EXPECT_EQ(traced.result.status, 0);
            bool found = false;
            for (const std::string& line : harness::splitLines(traced.result.err)) {
                found = found || harness::matchesTemplate(line, c.trace);
            }
            EXPECT_TRUE(found) << c.trace << "\nin\n" << traced.result.err;
        }
    }
}

// ---- the user's line ----------------------------------------------------------------------------

TEST_F(HostileTest, ControlCharactersInAPathStayInsideTheOneLine) {
    const struct {
        const char* what;
        std::string folder;
    } cases[] = {
        {"line break", "odd\nline"},
        {"a forged second message", "x\nFailed to launch JVM\nx"},
        {"carriage return and tab", "a\rb\tc"},
        {"terminal controls", "x\x1b[2J\x1b]0;title\x07\x7f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(escaped(c.folder));
        const Bundle b = bundleIn(tmp / c.folder, {});
        const Outcome r = runAs(b.launcher, {b.launcher}, options());
        EXPECT_EQ(r.result.status, 1);
        EXPECT_EQ(r.result.err,
                  "Error opening \"" + escaped(b.cfg) + "\" file: No such file or directory\n");
        EXPECT_TRUE(r.calls.empty());

        // The diagnostics of a start from there are escaped the same way, the launcher's lines
        // and the hand-off's listing of the record alike: no line is forged or driven.
        testing_support::writeFile(b.cfg, placesCfg);
        const Outcome traced = runAs(b.launcher, {b.launcher}, withDebug(options()));
        EXPECT_EQ(traced.result.status, 0);
        for (const std::string& line : harness::splitLines(traced.result.err)) {
            EXPECT_EQ(line, escaped(line));
            EXPECT_TRUE(line.rfind("[", 0) == 0 || line.rfind("vek ", 0) == 0 ||
                        line.rfind("env var[", 0) == 0)
                << line;
        }
        EXPECT_TRUE(harness::containsLines(traced.result.err,
                                           {"vek arg[1]: [-Dapp=" + escaped(b.appDir) + "]",
                                            "vek arg[2]: [-Droot=" + escaped(b.root) + "]"}));
        EXPECT_TRUE(harness::hasDiagnostic(traced.result.err, "Launcher config file path: \"" +
                                                                  escaped(b.cfg) + "\""));
    }
}

// ---- standard descriptors -----------------------------------------------------------------------

// A runtime that opens its own log where the launcher's standard error should be must not get
// the user's line in it.
TEST_F(HostileTest, ClosedStandardDescriptorsAreNeverTakenForOthers) {
    const Bundle b = recordingBundle("[Application]\napp.mainclass=x.Main\n");
    const std::string log = tmp / "runtime.log";
    const struct {
        const char* closes;
    } cases[] = {{"0<&-"}, {"1>&-"}, {"2>&-"}, {"0<&- 1>&- 2>&-"}, {"1>&- 2>&-"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.closes);
        ::unlink(log.c_str());
        harness::ProcessOptions o = options();
        o.env["STANDIN_KEEP_OPEN"] = log;
        o.env["STANDIN_STATUS"] = std::string("1");
        const std::string script = std::string("exec ") + c.closes + " \"$0\"";
        const Outcome r = runAs("/bin/sh", {"sh", "-c", script, b.launcher}, o);
        EXPECT_EQ(r.result.status, 1);
        ASSERT_EQ(r.calls.size(), 1u);
        EXPECT_EQ(testing_support::readFile(log), "");
        if (std::string(c.closes).find("2>&-") == std::string::npos) {
            EXPECT_EQ(r.result.err, "Failed to launch JVM\n");
        }
    }
}

// The launcher started with its standard error on a pipe whose reader is gone: the wait status.
int runWithBrokenStderr(const std::string& launcher, const harness::ProcessOptions& o) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    ::close(fds[0]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [name, value] : o.env) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(fds[1], 2);
        ::close(fds[1]);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::execl(launcher.c_str(), launcher.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return status;
}

TEST_F(HostileTest, AClosedPipeOnStandardErrorEndsWithStatusOneNotASignal) {
    const Bundle good = recordingBundle("[Application]\napp.mainclass=x.Main\n");
    const Bundle missing = bundleIn(tmp / "other", {});
    const struct {
        const char* what;
        const Bundle* bundle;
        bool debug;
        int status;
    } cases[] = {
        {"failing start", &missing, false, 1},
        {"failing start with diagnostics", &missing, true, 1},
        {"failing launch entry", &good, false, 1},
        {"successful start with diagnostics", &good, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness::ProcessOptions o = c.debug ? withDebug(options()) : options();
        if (c.bundle == &good && c.status == 1) {
            o.env["STANDIN_STATUS"] = std::string("1");
        }
        const int status = runWithBrokenStderr(c.bundle->launcher, o);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), c.status);
    }
}

// ---- entries of main on two threads at once -----------------------------------------------------

// Run many times, under the sanitizers too, since a race shows only now and then.
TEST_F(HostileTest, TwoThreadsEnteringMainAtOnceTakeTurns) {
    const Bundle b = recordingBundle("[Application]\napp.mainclass=x.Main\n");
    const Lines args = {b.launcher, "-Dtarnwick.app-path=" + b.launcher, "x.Main"};
    const diag::Env env = {{"DYLD_LIBRARY_PATH", b.appDir}};
    // Every line a traced start may write, each whole.
    const Lines traceLines = diag::enter() + diag::exit() + diag::cfgPath(b.cfg) +
                             diag::jvmCreated() + diag::defaultRuntime(b.runtime) +
                             diag::libraryLookup(b.runtime, 0) +
                             diag::handOff(b.primaryLib(), args, env) +
                             diag::vek(b.primaryLib(), args, env);
    for (int i = 0; i < 200; ++i) {
        const int variant = i % 3;
        SCOPED_TRACE("run " + std::to_string(i));
        harness::ProcessOptions o = options();
        o.env["STANDIN_REENTER"] = std::string("2");
        if (variant == 1) {
            o.env["STANDIN_NESTED_STATUS"] = std::string("1");
        }
        if (variant == 2) {
            o = withDebug(o);
        }
        const Outcome r = run(b, {}, o);
        ASSERT_EQ(r.result.status, 0) << "signal " << r.result.signal << "\n" << r.result.err;
        ASSERT_EQ(r.calls.size(), 3u);
        std::vector<int> seqs;
        for (const standin::Call& call : r.calls) {
            seqs.push_back(call.seq);
            EXPECT_EQ(call.args, std::vector<std::string>(args.begin(), args.end()));
        }
        EXPECT_EQ(seqs.back(), 0); // the first entry returns last
        // Both nested entries came back with the status of their own launch.
        const std::string status = variant == 1 ? "reenter.status=1\n" : "reenter.status=0\n";
        const std::string raw = testing_support::readFile(record());
        size_t statuses = 0;
        for (size_t at = raw.find(status); at != std::string::npos; at = raw.find(status, at + 1)) {
            ++statuses;
        }
        EXPECT_EQ(statuses, 2u);
        if (variant == 0) {
            EXPECT_EQ(r.result.err, "");
        } else if (variant == 1) {
            EXPECT_EQ(r.result.err, "Failed to launch JVM\nFailed to launch JVM\n");
        } else {
            const Lines lines = harness::splitLines(r.result.err);
            EXPECT_EQ(linesStartingWith(r.result.err, "[TRACE] app.cpp:0: Exiting").size(), 3u);
            for (const std::string& line : lines) {
                bool known = false;
                for (const std::string& t : traceLines) {
                    known = known || harness::matchesTemplate(line, t);
                }
                EXPECT_TRUE(known) << standin::escape(line);
            }
        }
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
}

// ---- macro expansion ----------------------------------------------------------------------------

TEST_F(HostileTest, AHugeRealTableExpandsFullyUnderTheLongestBundlePath) {
    // A bundle path of 999 bytes, as macOS allows.
    std::string dest = tmp.path();
    while (dest.size() + 1 + 200 + std::string("/Foo.app").size() < 999) {
        dest += "/" + std::string(200, 'd');
    }
    dest += "/" + std::string(999 - std::string("/Foo.app").size() - dest.size() - 1, 'e');
    ASSERT_EQ((dest + "/Foo.app").size(), 999u);

    std::string classPath;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        classPath += (i ? ":" : "") + std::string("$APPDIR/a.jar");
    }
    testing_support::writeFile(tmp / "input.cfg", "[Application]\napp.classpath=" + classPath +
                                                      "\napp.mainclass=x.Main\n");
    const Bundle b = bundleIn(dest, {"--cfg", tmp / "input.cfg"});
    for (int i = 0; i < 5000; ++i) {
        expected += (i ? ":" : "") + b.appDir + "/a.jar";
    }
    harness::expectStart(run(b),
                         {b.launcher, "-classpath", expected, "-Dtarnwick.app-path=" + b.launcher,
                          "x.Main"},
                         b.appDir);
}

TEST_F(HostileTest, AValueThatCannotBeExpandedFailsTheStartNamingTheProperty) {
    std::string dest = tmp.path();
    while (dest.size() < 900) {
        dest += "/" + std::string(200, 'd');
    }
    std::string option = "-Dx=";
    while (option.size() < (4u << 20)) {
        option += "$APPDIR";
    }
    testing_support::writeFile(tmp / "input.cfg", "[JavaOptions]\njava-options=" + option +
                                                      "\n[Application]\napp.mainclass=x.Main\n");
    const Bundle b = bundleIn(dest, {"--cfg", tmp / "input.cfg"});
    const Outcome r = run(b);
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(r.result.err, "Failed to expand macros in \"java-options\" property of "
                            "\"JavaOptions\" section: the expanded configuration would be larger "
                            "than 134217728 bytes\n");
    EXPECT_TRUE(r.calls.empty());
}

// Before the package file or any configuration is read: with diagnostics, the report and the
// line are all there is between entering and leaving the frame.
TEST_F(HostileTest, AColonInTheBundlesFolderFailsBeforeAnythingIsRead) {
    const Bundle b = bundleIn(tmp / "Apps:Tools", {"--cfg-text", placesCfg, "--package", "Pkg"});
    const std::string line = "The application's folder \"" + b.root +
                             "\" holds ':', which Java reads as a path separator: move the "
                             "application to a folder whose name has none";
    const Outcome r = run(b, {}, withDebug(options()));
    EXPECT_EQ(r.result.status, 1);
    EXPECT_TRUE(harness::linesMatch(
        r.result.err,
        diag::enter() + diag::failed("BundleStart.cpp", "prepareJvm", line) + diag::exit()));
    EXPECT_TRUE(r.calls.empty());
}

// What an attacker tried: a bundle in a folder whose name holds ':', package names that climb out
// of the per-user folder, a configuration that expands to gigabytes, relative and empty settings,
// a NUL in a value. A planted jar, configuration or runtime never runs: each row gives its one
// line, or a normal start of the bundle's own configuration.
TEST_F(HostileTest, TheAttackersTriesEachGiveTheirLineOrTheBundlesOwnStart) {
    const std::string work = tmp / "dl";
    struct Case {
        const char* what;
        std::string dest; // the folder the bundle is made in
        std::string cfg;
        std::vector<std::string> layout;
        std::function<void(const Bundle&)> plant;
        std::function<Lines(const Bundle&)> args;       // a normal start with this command line, or
        std::function<std::string(const Bundle&)> line; // this line and status 1
        std::string trace = ""; // a line the start must write with diagnostics on
    };
    const auto noUserLookup = [](const std::string& package) {
        return "[TRACE] BundleStart.cpp:{n}: package name [" + package +
               "] is no usable folder name: no per-user configuration";
    };
    const std::string mainOnly = "[Application]\napp.mainclass=x.Main\n";
    const auto plain = [](const Bundle& b) {
        return Lines{b.launcher, "-Dtarnwick.app-path=" + b.launcher, "x.Main"};
    };
    const auto colonLine = [](const Bundle& b) {
        return "The application's folder \"" + b.root +
               "\" holds ':', which Java reads as a path separator: move the application to a "
               "folder whose name has none";
    };
    // What the split at ':' would have found: "Tools/Foo.app/..." under the current folder.
    const auto plantSplit = [&](const Bundle&) {
        plantContents(work + "/Tools/Foo.app");
        testing_support::writeFile(work + "/Tools/Foo.app/Contents/app/a.jar", "planted");
        plantContents(work);
    };
    const auto plantClimb = [&](const std::string& cfgDir) {
        return [&, cfgDir](const Bundle&) {
            testing_support::writeFile(cfgDir + "/Foo.cfg", decoyCfg);
        };
    };
    const std::string support = home() + "/Library/Application Support";
    std::string huge = "[Application]\napp.mainclass=x.Main\n[JavaOptions]\njava-options=-Dx=";
    while (huge.size() + 8 <= (size_t(64) << 20)) {
        huge += "$APPDIR";
    }
    huge += "\n";
    testing_support::writeFile(tmp / "huge.cfg", huge);
    testing_support::writeFile(tmp / "splash.png", "png");
    using namespace std::string_literals;
    const std::vector<Case> cases = {
        {"class path under a folder with ':'",
         tmp / "Apps:Tools",
         mainOnly + "app.classpath=$APPDIR/a.jar\n",
         {},
         plantSplit,
         nullptr,
         colonLine},
        {"module path under a folder with ':'",
         tmp / "Apps:Tools",
         "[Application]\napp.mainmodule=m/x.Main\napp.modulepath=$APPDIR\n",
         {},
         plantSplit,
         nullptr,
         colonLine},
        {"main jar under a folder with ':'",
         tmp / "Apps:Tools",
         "[Application]\napp.mainjar=$APPDIR/a.jar\n",
         {},
         plantSplit,
         nullptr,
         colonLine},
        {"':' further up", tmp / "x:y/z", mainOnly, {}, plantSplit, nullptr, colonLine},
        {"package \"..\"",
         tmp.path(),
         mainOnly,
         {"--package", ".."},
         plantClimb(home() + "/Library"),
         plain,
         nullptr,
         noUserLookup("..")},
        {"package \".\"",
         tmp.path(),
         mainOnly,
         {"--package", "."},
         plantClimb(support),
         plain,
         nullptr,
         noUserLookup(".")},
        {"package \"../../..\"",
         tmp.path(),
         mainOnly,
         {"--package", "../../.."},
         plantClimb(tmp.path()),
         plain,
         nullptr,
         noUserLookup("../../..")},
        {"package with '/'",
         tmp.path(),
         mainOnly,
         {"--package", "a/b"},
         plantClimb(support + "/a/b"),
         plain,
         nullptr,
         noUserLookup("a/b")},
        {"64 MiB of $APPDIR",
         tmp.path(),
         "",
         {"--cfg", tmp / "huge.cfg"},
         [](const Bundle&) {},
         nullptr,
         [](const Bundle&) {
             return "Failed to expand macros in \"java-options\" property of \"JavaOptions\" "
                    "section: the expanded configuration would be larger than 134217728 bytes"s;
         }},
        {"relative app.splash in the bundle",
         tmp.path(),
         mainOnly + "app.splash=Contents/app/splash.png\n",
         {"--app-file", tmp / "splash.png"},
         [&](const Bundle&) { testing_support::writeFile(work + "/splash.png", "planted"); },
         [](const Bundle& b) {
             return Lines{b.launcher, "-splash:" + b.appDir + "/splash.png",
                          "-Dtarnwick.app-path=" + b.launcher, "x.Main"};
         },
         nullptr},
        {"relative app.splash only in the current folder",
         tmp.path(),
         mainOnly + "app.splash=splash.png\n",
         {},
         [&](const Bundle&) {
             testing_support::writeFile(work + "/splash.png", "planted");
             testing_support::writeFile(work + "/Contents/app/splash.png", "planted");
         },
         plain,
         nullptr},
        {"NUL in the main class",
         tmp.path(),
         "[Application]\napp.mainclass=M\0X\n"s,
         {},
         [](const Bundle&) {},
         nullptr,
         [](const Bundle& b) {
             return "Error parsing [" + b.cfg +
                    "] file at 2: NUL byte in the value of \"app.mainclass\"";
         }},
        {"empty module path",
         tmp.path(),
         mainOnly + "app.modulepath=\napp.modulepath=::\n",
         {},
         [](const Bundle&) {},
         plain,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> layout = c.layout;
        if (!c.cfg.empty()) {
            // From a file: a NUL byte cannot be passed as an argument.
            testing_support::writeFile(tmp / "row.cfg", c.cfg);
            layout.insert(layout.end(), {"--cfg", tmp / "row.cfg"});
        }
        testing_support::removeTree(home());
        testing_support::makeDirs(home());
        const Bundle b = bundleIn(c.dest, layout);
        testing_support::removeTree(work);
        testing_support::makeDirs(work);
        c.plant(b);
        harness::ProcessOptions o = options();
        o.cwd = work;
        const Outcome r = run(b, {}, o);
        if (c.args) {
            harness::expectStart(r, c.args(b), b.appDir);
        } else {
            EXPECT_EQ(r.result.status, 1);
            EXPECT_EQ(r.result.err, c.line(b) + "\n");
            EXPECT_TRUE(r.calls.empty());
        }
        if (!c.trace.empty()) {
            const Outcome traced = run(b, {}, withDebug(o));
            EXPECT_EQ(traced.result.status, 0);
            EXPECT_TRUE(harness::containsLines(traced.result.err, {c.trace}));
        }
        testing_support::removeTree(b.root);
    }
}

} // namespace
