// A failed start told where a person can see it: the launcher, run in a bundle, with its standard
// error a pipe or a terminal and its parent the test or a pid 1 (launchd, as when the Finder
// opens an app; here the first process of a new pid namespace). The CoreFoundation and os_log
// stand-ins record what a Mac would have logged and shown; standard error and the status must be
// the same in every case. On a Mac the system's own take the calls, so there the record is not
// read, and the pid 1 rows, which need Linux's user and pid namespaces, are not run.
#include "LauncherHarness.h"
#include "MacNotify.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#if defined(__APPLE__) && __has_include(<util.h>)
#include <util.h>
#elif defined(__APPLE__)
// libSystem's, declared as <util.h> does; the cross build's headers leave that header out.
extern "C" int openpty(int*, int*, char*, struct termios*, struct winsize*);
#else
#include <pty.h>
#include <sched.h>
#endif

extern char** environ;

namespace {

using harness::Bundle;
using harness::Lines;

enum class Stderr { Pipe, Terminal };
enum class Parent { Caller, Launchd };

std::string describe(Stderr s, Parent p) {
    return std::string(s == Stderr::Pipe ? "stderr a pipe" : "stderr a terminal") + ", parent " +
           (p == Parent::Caller ? "the caller" : "pid 1");
}

struct Exit {
    int status = -1;
    std::string out;
    std::string err;
};

#if defined(__linux__)
[[noreturn]] void childFail(const char* what) {
    const ssize_t n = ::write(2, what, std::strlen(what));
    static_cast<void>(n);
    ::_exit(125);
}

// Exits with the child's status, a signal as 128 + its number.
[[noreturn]] void exitLike(pid_t child) {
    int st = 0;
    while (::waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
    ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
}
#endif

// Whether this machine lets an unprivileged process make a user and pid namespace.
bool canBePid1() {
#if !defined(__linux__)
    return false;
#else
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0 ? 0 : 1);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
#endif
}

// Runs file with argv and exactly env; both streams are read to the end.
Exit start(const std::string& file, const Lines& argv, const harness::ProcessOptions& options,
          Stderr where, Parent parent) {
    std::map<std::string, std::string> envMap;
    for (char** e = environ; *e; ++e) {
        if (const char* eq = std::strchr(*e, '=')) {
            envMap[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
        }
    }
    for (const auto& [name, value] : options.env) {
        if (value) {
            envMap[name] = *value;
        } else {
            envMap.erase(name);
        }
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : envMap) {
        envStrings.push_back(name + "=" + value);
    }
    std::vector<char*> cenv, cargv;
    for (const std::string& e : envStrings) {
        cenv.push_back(const_cast<char*>(e.c_str()));
    }
    cenv.push_back(nullptr);
    for (const std::string& a : argv) {
        cargv.push_back(const_cast<char*>(a.c_str()));
    }
    cargv.push_back(nullptr);
    const std::string uidMap = std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1";

    int outPipe[2], errRead = -1, errWrite = -1;
    testing_support::pipeCloseOnExec(outPipe);
    if (where == Stderr::Terminal) {
        struct termios raw;
        ::memset(&raw, 0, sizeof(raw));
        ::cfmakeraw(&raw); // bytes as written: no CR added before a newline
        if (::openpty(&errRead, &errWrite, nullptr, &raw, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return {};
        }
        ::fcntl(errRead, F_SETFD, FD_CLOEXEC);
        ::fcntl(errWrite, F_SETFD, FD_CLOEXEC);
    } else {
        int errPipe[2];
        testing_support::pipeCloseOnExec(errPipe);
        errRead = errPipe[0];
        errWrite = errPipe[1];
    }

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errWrite, 2);
#if defined(__linux__)
        if (parent == Parent::Launchd) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) {
                childFail("unshare failed\n");
            }
            const int map = ::open("/proc/self/uid_map", O_WRONLY);
            if (map < 0 || ::write(map, uidMap.data(), uidMap.size()) < 0) {
                childFail("uid_map failed\n");
            }
            ::close(map);
            // The next child is pid 1 of the new namespace; the launcher is its child.
            const pid_t init = ::fork();
            if (init == 0) {
                const pid_t launcher = ::fork();
                if (launcher == 0) {
                    ::execve(file.c_str(), cargv.data(), cenv.data());
                    ::_exit(127);
                }
                exitLike(launcher);
            }
            exitLike(init);
        }
#else
        static_cast<void>(parent); // never Launchd here: canBePid1() said no
#endif
        ::execve(file.c_str(), cargv.data(), cenv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errWrite);

    Exit run;
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errRead, POLLIN, 0}};
    std::string* into[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, 60000) <= 0) {
            ADD_FAILURE() << "no end of output within 60 s";
            ::kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) {
                continue;
            }
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                into[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // A terminal's reading side ends in EIO once the last writer is gone.
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& f : fds) {
        if (f.fd >= 0) {
            ::close(f.fd);
        }
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return run;
}

// ---- the stand-ins' record ----------------------------------------------------------------------

// One call: its name and its fields, a text field holding exactly the recorded bytes.
struct Notice {
    std::string name;
    std::map<std::string, std::string> fields;

    bool operator==(const Notice& o) const { return name == o.name && fields == o.fields; }
};

void PrintTo(const Notice& n, std::ostream* os) {
    *os << n.name;
    for (const auto& [key, value] : n.fields) {
        *os << " " << key << "=" << standin::escape(value);
    }
}

// Records are "NAME key=value ...\n"; a value "LENGTH:BYTES" is taken by its length, so it may
// hold blanks and newlines, and is stored as its bytes.
std::vector<Notice> readNotices(const std::string& path) {
    std::vector<Notice> notices;
    if (::access(path.c_str(), F_OK) != 0) {
        return notices;
    }
    const std::string text = testing_support::readFile(path);
    size_t i = 0;
    const auto fail = [&](const char* why) {
        ADD_FAILURE() << why << " at byte " << i << " of the notice record:\n"
                      << standin::escape(text);
        return std::vector<Notice>();
    };
    while (i < text.size()) {
        Notice n;
        const size_t nameEnd = text.find_first_of(" \n", i);
        if (nameEnd == std::string::npos) {
            return fail("no end of the record");
        }
        n.name = text.substr(i, nameEnd - i);
        i = nameEnd;
        while (i < text.size() && text[i] == ' ') {
            ++i;
            const size_t eq = text.find('=', i);
            if (eq == std::string::npos) {
                return fail("a field without '='");
            }
            const std::string key = text.substr(i, eq - i);
            i = eq + 1;
            size_t digits = i;
            while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
                ++digits;
            }
            if (digits > i && digits < text.size() && text[digits] == ':') {
                const size_t len = std::stoul(text.substr(i, digits - i));
                n.fields[key] = text.substr(digits + 1, len);
                i = digits + 1 + len;
            } else {
                const size_t end = text.find_first_of(" \n", i);
                n.fields[key] = text.substr(i, end - i);
                i = end;
            }
        }
        if (i >= text.size() || text[i] != '\n') {
            return fail("a record that does not end in a newline");
        }
        ++i;
        notices.push_back(std::move(n));
    }
    return notices;
}

Notice systemLog(const std::string& text) {
    return {"_os_log_impl",
            {{"dso", "image"},
             {"log", "default"},
             {"type", "16"}, // OS_LOG_TYPE_ERROR
             {"format", "%{public}s"},
             {"public-string", text}}};
}

Notice newString(const std::string& encoding, bool made = true) {
    return {"CFStringCreateWithBytes", {{"encoding", encoding}, {"result", made ? "string" : "null"}}};
}

Notice release() {
    return {"CFRelease", {}};
}

struct AlertText {
    std::string text;
    std::string encoding = "utf8";
};

Notice alert(const AlertText& header, const AlertText& message) {
    return {"CFUserNotificationDisplayAlert",
            {{"timeout", "120"},
             {"flags", "0"}, // kCFUserNotificationStopAlertLevel
             {"icon", "null"},
             {"sound", "null"},
             {"localization", "null"},
             {"header", header.text},
             {"header-encoding", header.encoding},
             {"message", message.text},
             {"message-encoding", message.encoding},
             {"default", "null"},
             {"alternate", "null"},
             {"other", "null"}}};
}

std::string hint(const std::string& name) {
    return "For details, start Contents/MacOS/" + name + " from Terminal with TARNWICK_DEBUG=true.";
}

// Everything a Mac shows and logs of one failed start with that user's line: the log line, and,
// when the alert is due, its two strings made, shown and released.
std::vector<Notice> noticesOf(const std::string& name, const std::string& line, bool withAlert) {
    std::vector<Notice> n = {systemLog(line)};
    if (withAlert) {
        n.insert(n.end(), {newString("utf8"), newString("utf8"),
                           alert({name}, {line + "\n\n" + hint(name)}), release(), release()});
    }
    return n;
}

// ---- the fixture ------------------------------------------------------------------------------

// The stand-ins' record exists where they take the system's place.
#if defined(__APPLE__)
constexpr bool noticesRecorded = false;
#else
constexpr bool noticesRecorded = true;
#endif

struct Place {
    Stderr where;
    Parent parent;
    bool alert; // a Mac shows the alert
};

const Place places[] = {
    {Stderr::Pipe, Parent::Caller, false},
    {Stderr::Terminal, Parent::Caller, false},
    {Stderr::Pipe, Parent::Launchd, true},
    {Stderr::Terminal, Parent::Launchd, false},
};

class FailureNotice : public harness::LauncherTest {
protected:
    std::string notices() const { return tmp / "notices"; }

    harness::ProcessOptions noticeOptions() const {
        harness::ProcessOptions o = options();
        o.env["STANDIN_NOTICE_RECORD"] = notices();
        return o;
    }

    struct Outcome {
        Exit run;
        std::vector<Notice> notices;

        // What the system was told, where a record of it exists.
        void expectNotices(const std::vector<Notice>& expected) const {
            if (noticesRecorded) {
                EXPECT_EQ(notices, expected);
            }
        }
    };

    // Runs the bundle's launcher in every place. A place that needs pid 1 is left out, with a
    // note, where the machine cannot make the namespace.
    template <class Check>
    void inEveryPlace(const Bundle& b, const harness::ProcessOptions& o, Check check) {
        static const bool pid1 = canBePid1();
        if (!noticesRecorded) {
            std::cout << "[ NOTE     ] the system's log and alert took the calls: only standard "
                         "error and the status are checked\n";
        }
        for (const Place& p : places) {
            SCOPED_TRACE(describe(p.where, p.parent));
            if (p.parent == Parent::Launchd && !pid1) {
                std::cout << "[ NOTE     ] no user and pid namespace here (Linux only): "
                          << describe(p.where, p.parent) << " not run\n";
                continue;
            }
            ::unlink(notices().c_str());
            ::unlink(record().c_str());
            Outcome out;
            out.run = start(b.launcher, {b.launcher}, o, p.where, p.parent);
            out.notices = readNotices(notices());
            check(p, out);
        }
    }
};

TEST_F(FailureNotice, TheLineIsLoggedAlwaysAndShownOnlyWhenNobodySeesStandardError) {
    struct Case {
        const char* name;
        std::string cfgText; // nothing: no configuration file
        std::vector<std::pair<std::string, std::string>> env;
        Lines lines; // the users's lines, in order
    };
    const Bundle b = bundle({"--vek", STANDIN_RECORDING_VEK});
    const std::string missing =
        "Error opening \"" + b.cfg + "\" file: No such file or directory";
    const Case cases[] = {
        {"no configuration", "", {}, {missing}},
        {"the runtime reports a failure", "[Application]\napp.mainclass=x.Main\n",
         {{"STANDIN_STATUS", "3"}}, {"Failed to launch JVM"}},
        // The runtime's nested entry fails too: two lines, two log lines, one alert.
        {"a failed re-entry, then a failed launch", "[Application]\napp.mainclass=x.Main\n",
         {{"STANDIN_STATUS", "3"}, {"STANDIN_REENTER", "1"}},
         {"Failed to launch JVM", "Failed to launch JVM"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(b.cfg.c_str());
        if (!c.cfgText.empty()) {
            testing_support::writeFile(b.cfg, c.cfgText);
        }
        harness::ProcessOptions o = noticeOptions();
        for (const auto& [name, value] : c.env) {
            o.env[name] = value;
        }
        std::string err;
        for (const std::string& line : c.lines) {
            err += line + "\n";
        }
        inEveryPlace(b, o, [&](const Place& p, const Outcome& out) {
            EXPECT_EQ(out.run.status, 1);
            EXPECT_EQ(out.run.out, "");
            EXPECT_EQ(out.run.err, err);
            std::vector<Notice> expected;
            bool alertDue = p.alert;
            for (const std::string& line : c.lines) {
                const std::vector<Notice> n = noticesOf("Foo", line, alertDue);
                expected.insert(expected.end(), n.begin(), n.end());
                alertDue = false; // once per process
            }
            out.expectNotices(expected);
        });
    }
}

TEST_F(FailureNotice, WithDiagnosticsTheLogAndTheAlertStillHoldTheLineOnly) {
    const Bundle b = bundle({"--vek", STANDIN_RECORDING_VEK});
    const std::string line = "Error opening \"" + b.cfg + "\" file: No such file or directory";
    inEveryPlace(b, withDebug(noticeOptions()), [&](const Place& p, const Outcome& out) {
        EXPECT_EQ(out.run.status, 1);
        EXPECT_TRUE(harness::linesMatch(
            out.run.err, harness::diag::enter() + harness::diag::cfgPath(b.cfg) +
                             harness::diag::failed("CfgFile.cpp", "{w}", line) +
                             harness::diag::exit()));
        out.expectNotices(noticesOf("Foo", line, p.alert));
    });
}

TEST_F(FailureNotice, AStartThatSucceedsTellsTheSystemNothing) {
    const Bundle b = recordingBundle("[Application]\napp.mainclass=x.Main\n");
    inEveryPlace(b, noticeOptions(), [&](const Place&, const Outcome& out) {
        EXPECT_EQ(out.run.status, 0);
        EXPECT_EQ(out.run.out, "");
        EXPECT_EQ(out.run.err, "");
        EXPECT_EQ(standin::readRecord(record()).size(), 1u);
        out.expectNotices(std::vector<Notice>());
    });
}

// A line of megabytes would make a log record and an alert as large: both carry the first 4 KiB,
// cut where a character begins, and an ellipsis; standard error keeps the whole line.
TEST_F(FailureNotice, ALongLineIsCutForTheLogAndTheAlertOnly) {
    const std::string head = "Failed to find JVM in \"/";
    const std::string tail = "\" directory.";
    const std::string e = "\xc3\xa9"; // é: two bytes
    std::string twoByte = "a";          // so that byte 4096 falls inside a character
    while (twoByte.size() < 6000) {
        twoByte += e;
    }
    // A character of the line starting at byte `at`, the cut inside it.
    const auto straddling = [&](size_t at, const std::string& character) {
        return std::string(at - head.size(), 'r') + character + std::string(2000, 'r');
    };
    const std::string euro = "\xe2\x82\xac";     // €: three bytes
    const std::string clef = "\xf0\x9d\x84\x9e"; // 𝄞: four bytes
    const struct {
        const char* what;
        std::string runtime;
        size_t kept; // bytes of the line before the ellipsis; 0: the whole line
    } cases[] = {
        {"exactly the limit stays whole", std::string(4096 - head.size() - tail.size(), 'r'), 0},
        {"one byte over is cut", std::string(4097 - head.size() - tail.size(), 'r'), 4096},
        {"cut between two characters", std::string(9000, 'r'), 4096},
        {"cut before a character it would split", twoByte, 4095},
        {"cut two bytes into a three-byte character", straddling(4094, euro), 4094},
        {"cut three bytes into a four-byte character", straddling(4093, clef), 4093},
        {"cut two bytes into a four-byte character", straddling(4094, clef), 4094},
    };
    const Bundle b = bundle({"--vek", STANDIN_RECORDING_VEK});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::writeFile(b.cfg,
                                   "[Application]\napp.mainclass=x.Main\napp.runtime=/" + c.runtime +
                                       "\n");
        const std::string line = head + c.runtime + tail;
        const std::string shown = c.kept ? line.substr(0, c.kept) + "\xe2\x80\xa6" : line;
        inEveryPlace(b, noticeOptions(), [&](const Place& p, const Outcome& out) {
            EXPECT_EQ(out.run.status, 1);
            EXPECT_EQ(out.run.err, line + "\n");
            EXPECT_EQ(out.notices, noticesOf("Foo", shown, p.alert));
        });
    }
}

// A folder name may hold any byte: the log and the alert show control characters escaped, and
// bytes that are not UTF-8 still reach the alert, as Latin-1.
TEST_F(FailureNotice, ControlCharactersAreEscapedAndAnyByteIsShown) {
    struct Case {
        const char* name;
        std::string folder;
        std::string appName;
        std::string escapedFolder;
        std::string escapedAppName;
        bool utf8;
    };
    const Case cases[] = {
        {"newline and tab", "line\none\tcol", "Tab\tApp", "line\\none\\tcol", "Tab\\tApp", true},
        {"escape and delete", "a\x1b[31m\x7f", "Foo", "a\\x1b[31m\\x7f", "Foo", true},
        {"not UTF-8", "caf\xe9", "Foo", "caf\xe9", "Foo", false},
        {"UTF-8", "caf\xc3\xa9", "Foo", "caf\xc3\xa9", "Foo", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dest = tmp / c.folder;
        testing_support::makeDirs(dest);
        Bundle b = harness::makeBundle(
            dest, "App", {"--vek", STANDIN_RECORDING_VEK, "--cfg-text", "[Application\n"});
        // The tool's answer is a line, which a folder with a newline would cut short; and the
        // tool names no bundle with a control character, so the launcher and its file are
        // renamed afterwards.
        b.root = dest + "/App.app";
        b.launcher = b.root + "/Contents/MacOS/" + c.appName;
        b.cfg = b.root + "/Contents/app/" + c.appName + ".cfg";
        ASSERT_EQ(0, std::rename((b.root + "/Contents/MacOS/App").c_str(), b.launcher.c_str()));
        ASSERT_EQ(0, std::rename((b.root + "/Contents/app/App.cfg").c_str(), b.cfg.c_str()));
        const std::string escapedCfg = tmp.path() + "/" + c.escapedFolder +
                                       "/App.app/Contents/app/" + c.escapedAppName + ".cfg";
        const std::string escaped =
            "Error parsing [" + escapedCfg + "] file at 1: Missing ']' character";
        inEveryPlace(b, noticeOptions(), [&](const Place& p, const Outcome& out) {
            EXPECT_EQ(out.run.status, 1);
            // Standard error carries the frame's own line, escaped the same way.
            EXPECT_EQ(out.run.err, escaped + "\n");
            std::vector<Notice> expected = {systemLog(escaped)};
            if (p.alert) {
                const std::string message = escaped + "\n\n" + hint(c.escapedAppName);
                expected.push_back(newString("utf8"));
                if (c.utf8) {
                    expected.push_back(newString("utf8"));
                } else {
                    expected.insert(expected.end(), {newString("utf8", false), newString("latin1")});
                }
                expected.push_back(
                    alert({c.escapedAppName}, {message, c.utf8 ? "utf8" : "latin1"}));
                expected.insert(expected.end(), {release(), release()});
            }
            out.expectNotices(expected);
        });
    }
}

#if defined(__has_builtin)
#if __has_builtin(__builtin_os_log_format)
#define TARNWICK_HAVE_OS_LOG_BUILTIN 1
#endif
#endif

// The launcher packs the log's argument by hand, as no compiler but clang can; clang's own
// packing is the reference.
TEST(SystemLogArguments, PackedAsClangPacksThem) {
#ifdef TARNWICK_HAVE_OS_LOG_BUILTIN
    for (const char* text : {"", "Failed to launch JVM", "a\\nb"}) {
        SCOPED_TRACE(text);
        uint8_t ours[MacNotify::logArgumentsSize];
        MacNotify::packLogArguments(text, ours);
        uint8_t clangs[__builtin_os_log_format_buffer_size("%{public}s", text)];
        __builtin_os_log_format(clangs, "%{public}s", text);
        ASSERT_EQ(sizeof(clangs), sizeof(ours));
        EXPECT_EQ(0, std::memcmp(ours, clangs, sizeof(ours)));
    }
#else
    GTEST_SKIP() << "this compiler has no __builtin_os_log_format to compare with";
#endif
}

} // namespace
