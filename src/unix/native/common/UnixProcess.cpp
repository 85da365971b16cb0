// Detached processes and the environment; see Process.h.
//
// The detached process is forked twice (the first child only makes the session and goes, so that
// the caller has no child to wait for), and its own child execs the program. The forked processes
// make only system calls on memory prepared before the fork, since the parent may have used
// CoreFoundation, after which nothing else is safe in a child.
#include "Process.h"

#include "Errors.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

extern char** environ;

namespace Process {

namespace {

// The lowest priority an ordinary process can set.
const int detachedNice = 19;

pid_t waitFor(pid_t pid, int& status) {
    pid_t got;
    while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return got;
}

// Closes every descriptor from `from` up.
void closeFrom(int from) {
#if defined(__linux__) && defined(SYS_close_range)
    if (::syscall(SYS_close_range, static_cast<unsigned>(from), ~0U, 0U) == 0) {
        return;
    }
#endif
    struct rlimit limit = {};
    int last = 65535;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < static_cast<rlim_t>(last)) {
        last = static_cast<int>(limit.rlim_cur) - 1;
    }
    for (int fd = from; fd <= last; ++fd) {
        ::close(fd);
    }
}

// Every disposition the default, nothing blocked: what the application set (SIGCHLD ignored, say,
// which would leave no child to wait for) is not the detached process's.
void resetSignals() {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        ::sigaction(sig, &dfl, nullptr); // fails for SIGKILL and SIGSTOP, which keep theirs
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The standard streams on /dev/null; `keep`, if any, as descriptor 3; every other one closed.
// False when /dev/null cannot be opened.
bool arrangeDescriptors(int keep) {
    const int held = keep >= 0 ? ::fcntl(keep, F_DUPFD, 3) : -1;
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || (keep >= 0 && held < 0)) {
        return false;
    }
    for (int fd = 0; fd <= 2; ++fd) {
        if (fd != null) {
            ::dup2(null, fd);
        }
    }
    int first = 3;
    if (held >= 0) {
        if (held != 3) {
            ::dup2(held, 3);
        }
        first = 4;
    }
    closeFrom(first);
    return true;
}

// Runs the program in a child of its own and waits for it.
Exit runProgram(char* const* argv, char* const* env) {
    Exit exit;
    const pid_t program = ::fork();
    if (program == 0) {
        closeFrom(3);
        ::execve(argv[0], argv, env);
        ::_exit(127);
    }
    int status = 0;
    if (program > 0 && waitFor(program, status) == program) {
        if (WIFSIGNALED(status)) {
            exit.how = Exit::How::Signalled;
            exit.code = WTERMSIG(status);
        } else {
            exit.how = Exit::How::Exited;
            exit.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        }
    }
    return exit;
}

[[noreturn]] void runDetached(const Detached& d, char* const* argv, char* const* then,
                              char* const* env) {
    resetSignals();
    ::setpriority(PRIO_PROCESS, 0, detachedNice);
    if (!arrangeDescriptors(d.keep) || ::chdir(d.folder.c_str()) != 0) {
        ::_exit(1);
    }
    Exit exit = runProgram(argv, env);
    if (then[0] && exit.how == Exit::How::Exited && exit.code == 0) {
        exit = runProgram(then, env);
    }
    if (d.after) {
        d.after(exit, d.context);
    }
    ::_exit(0);
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(&s[0]);
    }
    out.push_back(nullptr);
    return out;
}

struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() {
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    void close(int end) {
        ::close(fds[end]);
        fds[end] = -1;
    }
};

} // namespace

std::string startDetached(const Detached& d) {
    std::vector<std::string> args = d.argv, thenArgs = d.then, env = d.environment;
    const std::vector<char*> argv = pointers(args);
    const std::vector<char*> then = pointers(thenArgs);
    const std::vector<char*> envp = pointers(env);
    // The first child says through it whether the detached process was forked: with SIGCHLD
    // ignored, its exit status is lost.
    Pipe started;
    if (::pipe(started.fds) != 0 || ::fcntl(started.fds[0], F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(started.fds[1], F_SETFD, FD_CLOEXEC) != 0) {
        return failedCall("pipe", "");
    }
    const pid_t first = ::fork();
    if (first < 0) {
        return failedCall("fork", d.argv.empty() ? std::string() : d.argv[0]);
    }
    if (first == 0) {
        ::setsid();
        const pid_t detached = ::fork();
        if (detached == 0) {
            runDetached(d, argv.data(), then.data(), envp.data());
        }
        const char said = detached > 0 ? 'y' : 'n';
        while (::write(started.fds[1], &said, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    started.close(1);
    char said = 'n';
    ssize_t n;
    while ((n = ::read(started.fds[0], &said, 1)) < 0 && errno == EINTR) {
    }
    int status = 0;
    waitFor(first, status); // ECHILD with SIGCHLD ignored: the system reaped it
    return n == 1 && said == 'y' ? std::string() : "the detached process could not be forked";
}

void openClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

std::vector<std::string> environment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        out.push_back(*e);
    }
    return out;
}

} // namespace Process
