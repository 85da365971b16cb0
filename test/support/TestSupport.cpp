// Test helpers; see TestSupport.h.
#include "TestSupport.h"

#include "Record.h"
#include "Switches.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <fstream>
#include <ftw.h>
#include <limits.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#else
#include "NSGetExecutablePath.h"
#endif

// Supplies the fixtures and the process runner that tests build on: scoped temporary directories
// and environment variables, whole-file reads and writes, and a child process run to its end with
// its output collected. The path through it centres on runProcessAs, which builds argument and
// environment arrays, forks, and then feeds and drains three pipes from one poll loop before
// reaping the child. The runAsOrdinaryUser helper combines the rest, copying the test binary into
// a TempDir and running it again under another user id. System call failures that go through fail
// become exceptions carrying the errno text, while a child's own failure comes back as data in
// ProcessResult.
extern char** environ;

namespace testing_support {

namespace {

// Reads errno, so it has to be called before another library call can overwrite the value left by
// the one that failed.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    // Directories we made unreadable for a test must still go.
    ::chmod(path, 0700);
    // A nonzero result here stops the nftw walk that called it.
    return ::remove(path);
}

} // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tarnwick-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and templ holds the real name only afterwards.
    if (!::mkdtemp(&templ[0])) {
        fail("mkdtemp");
    }
    dir = templ;
}

TempDir::~TempDir() { removeTree(dir); }

void removeTree(const std::string& path) {
    // Make everything searchable first so nftw can walk into directories a test locked.
    ::nftw(path.c_str(), [](const char* p, const struct stat* st, int type, struct FTW*) {
        if (type == FTW_D || type == FTW_DNR) {
            ::chmod(p, 0700);
        }
        (void)st;
        return 0;
    }, 16, FTW_PHYS);
    ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value)
    : name(name) {
    // The old value is copied before the change below, because setenv may invalidate the pointer
    // getenv returned. A variable set to an empty string is saved as an empty string, distinct
    // from an unset one, and so is restored as set.
    if (const char* old = std::getenv(name.c_str())) {
        saved = old;
    }
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (saved) {
        ::setenv(name.c_str(), saved->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

void makeDirs(const std::string& path) {
    // Creates each prefix in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 keeps a leading
    // slash from producing an empty name, and an empty path creates nothing.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            const std::string part = path.substr(0, pos);
            // EEXIST is accepted so that parents already present, or a repeated call, do no harm.
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                fail("mkdir " + part);
            }
        }
    }
}

void writeFile(const std::string& path, const std::string& content) {
    const size_t slash = path.rfind('/');
    // A slash at position 0 means the file sits directly in the root, which needs no creating.
    if (slash != std::string::npos && slash > 0) {
        makeDirs(path.substr(0, slash));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        fail("write " + path);
    }
}

std::string withCrlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        // A newline that already follows a carriage return gets another one: "a\r\n" becomes
        // "a\r\r\n".
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("open " + path);
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string testBinary() {
    // The loader's answer: the real one on a Mac, the launcher's stand-in elsewhere.
    char buf[PATH_MAX];
    uint32_t size = sizeof(buf);
    char resolved[PATH_MAX];
    if (::_NSGetExecutablePath(buf, &size) != 0 || !::realpath(buf, resolved)) {
        fail("the test executable's path");
    }
    return resolved;
}

std::string testBinaryDir() {
    const std::string self = testBinary();
    return self.substr(0, self.rfind('/'));
}

void pipeCloseOnExec(int fds[2]) {
    if (::pipe(fds) != 0) {
        fail("pipe");
    }
    // Without the flag the child would keep its own copy of the write end of its standard input
    // after exec and never see end of file. The copies dup2 makes on 0, 1 and 2 don't inherit the
    // flag, so those stay open.
    for (int i = 0; i < 2; ++i) {
        if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
            fail("fcntl F_SETFD");
        }
    }
}

std::map<std::string, std::optional<std::string>> withoutSwitches() {
    static const char* const names[] = {TARNWICK_TEST_SWITCHES};
    std::map<std::string, std::optional<std::string>> env;
    for (const char* name : names) {
        env[name] = std::nullopt;
    }
    return env;
}

std::optional<unsigned> unprivilegedUser() {
    if (::geteuid() == 0) {
        return 65534u;
    }
    return std::nullopt;
}

void openUp(const std::string& dir) {
    if (::chmod(dir.c_str(), 0755) != 0) {
        fail("chmod " + dir);
    }
}

std::string describe(const ProcessResult& result) {
    // Escaping comes before the cut, so the 2000 limit counts escaped characters, not raw bytes.
    std::string err = standin::escape(result.err);
    if (err.size() > 2000) {
        err = err.substr(0, 2000) + "...";
    }
    return "status " + std::to_string(result.status) + ", signal " + std::to_string(result.signal) +
           ", stderr \"" + err + "\"";
}

std::string missingJdk(const std::string& home, const std::string& what,
                       const std::string& variable) {
    const std::string java = home + "/bin/java";
    // The empty check matters because an empty home would otherwise test "/bin/java".
    if (!home.empty() && ::access(java.c_str(), X_OK) == 0) {
        return std::string();
    }
    return "no " + what + " at \"" + home + "\": install one and point " + variable +
           " at its home (cmake -D" + variable + "=DIR)";
}

bool isOneLine(const std::string& text) {
    // "a\n" passes; "\n" fails on size, and "a\nb\n" fails because its first newline is not the
    // last character.
    return text.size() > 1 && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

void runAsOrdinaryUser(const std::string& filter, int expectedTests) {
    const std::optional<unsigned> uid = unprivilegedUser();
    if (!uid) {
        GTEST_SKIP() << "not root: the permission tests ran directly";
    }
    // The build may sit below a folder only root may enter: the user runs a copy from a place it
    // can reach, and makes its own temporary directories in a folder of its own there.
    TempDir dir;
    openUp(dir.path());
    const std::string copy = dir / "test-binary";
    writeFile(copy, readFile(testBinary()));
    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    makeDirs(dir / "tmp");
    ASSERT_EQ(::chown((dir / "tmp").c_str(), *uid, *uid), 0);

    ProcessOptions options;
    options.env = withoutSwitches();
    options.env["TMPDIR"] = dir / "tmp";
    options.uid = uid;
    options.cwd = "/";
    const ProcessResult r = runProcess({copy, "--gtest_filter=" + filter}, options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // A filter that matches nothing still exits with 0, so the count is checked too. The text
    // stops at "test" to match both "1 test" and "3 tests".
    EXPECT_NE(r.out.find("[  PASSED  ] " + std::to_string(expectedTests) + " test"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    // at(0) throws std::out_of_range for an empty argv, before anything is forked.
    return runProcessAs(argv.at(0), argv, options);
}

ProcessResult runProcessAs(const std::string& file, const std::vector<std::string>& argv,
                           const ProcessOptions& options) {
    int outPipe[2], errPipe[2], inPipe[2];
    pipeCloseOnExec(outPipe);
    pipeCloseOnExec(errPipe);
    pipeCloseOnExec(inPipe);

    // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
    std::vector<char*> cargv;
    for (const std::string& a : argv) {
        cargv.push_back(const_cast<char*>(a.c_str()));
    }
    cargv.push_back(nullptr);

    std::map<std::string, std::string> envMap;
    if (!options.clearEnv) {
        for (char** e = environ; *e; ++e) {
            // Splits at the first equals sign, so "A=b=c" gives the name A and the value "b=c".
            const char* eq = std::strchr(*e, '=');
            if (eq) {
                envMap[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
            }
        }
    }
    // Applied after the parent's variables, so these changes win; with clearEnv they are the whole
    // environment.
    for (const auto& kv : options.env) {
        if (kv.second) {
            envMap[kv.first] = *kv.second;
        } else {
            envMap.erase(kv.first);
        }
    }
    std::vector<std::string> envStrings;
    for (const auto& kv : envMap) {
        envStrings.push_back(kv.first + "=" + kv.second);
    }
    // Pointers are taken only once envStrings is complete, since its growth could move the strings
    // they point into.
    std::vector<char*> cenv;
    for (const std::string& e : envStrings) {
        cenv.push_back(const_cast<char*>(e.c_str()));
    }
    cenv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
            ::_exit(126);
        }
        // Groups and group id go first, because after setuid the process no longer has the
        // privilege to change them.
        if (options.uid) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(*options.uid) != 0 ||
                ::setuid(*options.uid) != 0) {
                ::_exit(125);
            }
        }
        ::execve(file.c_str(), cargv.data(), cenv.data());
        ::_exit(127);
    }

    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    ProcessResult result;
    size_t inOff = 0;
    int inFd = inPipe[1];
    // With nothing to send, closing at once gives the child an immediate end of file. Otherwise
    // the pipe is non-blocking, so that a child that is slow to read can't stall the loop while
    // its own output pipes fill up.
    if (options.stdinData.empty()) {
        ::close(inFd);
        inFd = -1;
    } else {
        ::fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    bool outOpen = true, errOpen = true, killed = false;
    char buf[65536];
    // Runs until both output pipes reach end of file, not until the child exits, so output still
    // buffered in a pipe is collected.
    while (outOpen || errOpen) {
        struct pollfd fds[3];
        nfds_t n = 0;
        if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
        if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        // The 200 millisecond limit wakes the loop even when the child is silent, so the deadline
        // below is still checked.
        const int rc = ::poll(fds, n, 200);
        if (rc < 0 && errno != EINTR) {
            fail("poll");
        }
        if (!killed && std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        for (nfds_t i = 0; i < n && rc > 0; ++i) {
            if (!fds[i].revents) {
                continue;
            }
            if (fds[i].fd == inFd) {
                const ssize_t w = ::write(inFd, options.stdinData.data() + inOff,
                                          options.stdinData.size() - inOff);
                // A write may take only part of the data; inOff remembers where the next one
                // resumes.
                if (w > 0) {
                    inOff += static_cast<size_t>(w);
                }
                // A failed write ends the feeding but not the run: the outputs are still drained
                // and the status collected.
                if (w < 0 || inOff == options.stdinData.size()) {
                    ::close(inFd);
                    inFd = -1;
                }
                continue;
            }
            const ssize_t r = ::read(fds[i].fd, buf, sizeof(buf));
            if (r > 0) {
                (fds[i].fd == outPipe[0] ? result.out : result.err).append(buf, size_t(r));
            } else if (r == 0 || errno != EINTR) {
                if (fds[i].fd == outPipe[0]) outOpen = false;
                else errOpen = false;
            }
        }
    }
    if (inFd >= 0) {
        ::close(inFd);
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);

    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A child that timed out keeps status -1 even if it managed to exit normally just before the
    // kill arrived.
    if (WIFEXITED(wstatus) && !killed) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
    }
    return result;
}

} // namespace testing_support
