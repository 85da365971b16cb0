// The tests' support layer. This header: a temporary directory that removes itself, a scoped
// environment variable, file helpers, running a child process with its output captured byte for
// byte, and running as an ordinary user. Beside it:
//   LauncherHarness.h  a bundle laid out by lay-out-bundle, run in a clean environment, the
//                      runtime's record read back, standard error matched line by line
//   Record.h           the recording stand-in's record; src/standin/Switches.h  every variable
//                      that steers a run (the clean environment unsets them all)
//   LogCapture.h  log events;  ErrorMatch.h  the launcher's errors;  Loader.h  what the
//   system's loader says;  Sanitizer.h  whether this is the sanitizer build
#ifndef TARNWICK_TEST_SUPPORT_H
#define TARNWICK_TEST_SUPPORT_H

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory under TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    // path() + "/" + rel
    std::string operator/(const std::string& rel) const { return dir + "/" + rel; }

private:
    std::string dir;
};

// Sets (or, with nullopt, unsets) a variable and restores the old state on destruction.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name;
    std::optional<std::string> saved;
};

// Creates parent directories as needed.
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
// text as an editor on Windows saves it: every "\n" becomes "\r\n".
std::string withCrlf(const std::string& text);
void makeDirs(const std::string& path);
void removeTree(const std::string& path);

struct ProcessResult {
    int status = -1; // exit status, or -1 when the child did not exit normally
    int signal = 0;  // the terminating signal, if any
    std::string out; // standard output, exact bytes
    std::string err; // standard error, exact bytes
};

struct ProcessOptions {
    // Environment changes on top of the parent's: a value sets, nullopt unsets.
    std::map<std::string, std::optional<std::string>> env;
    bool clearEnv = false;         // start from an empty environment instead of the parent's
    std::string cwd;               // empty: the parent's
    std::string stdinData;         // written to the child's standard input
    std::optional<unsigned> uid;   // run as this user (and its group) when set; needs root
    unsigned timeoutSeconds = 120; // the child is killed after this long (status -1)
};

// Runs argv[0] (a path, not searched on PATH) with argv; argv[0] is passed as given.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const ProcessOptions& options = ProcessOptions());

// Like runProcess, but executes `file` while the child's argv[0] is argv[0].
ProcessResult runProcessAs(const std::string& file, const std::vector<std::string>& argv,
                           const ProcessOptions& options = ProcessOptions());

// The running test executable, as a canonical path, and its directory.
std::string testBinary();
std::string testBinaryDir();

// pipe(2) with both ends closed on exec; throws if either call fails. The one-call form with
// O_CLOEXEC is Linux's.
void pipeCloseOnExec(int fds[2]);

// The switches of Switches.h, each unset: the base of every clean environment.
std::map<std::string, std::optional<std::string>> withoutSwitches();

// 65534 ('nobody') when the tests run as root, where permissions stop no read; else nothing.
std::optional<unsigned> unprivilegedUser();

// Makes a directory traversable by every user (mkdtemp makes 0700).
void openUp(const std::string& dir);

// Status, signal and the first bytes of stderr, escaped, for failure messages.
std::string describe(const ProcessResult& result);

// True when text is exactly one non-empty line ending in a newline.
bool isOneLine(const std::string& text);

// As root, permissions do not stop a read, so tests that depend on them skip; this runs the
// tests of this binary that match filter as 'nobody' and expects expectedTests to pass there.
// The binary runs from a copy in a temporary directory that user can reach, wherever the build is.
void runAsOrdinaryUser(const std::string& filter, int expectedTests);

// Empty when `home` holds a JDK whose bin/java runs, else what to install or set (naming `what`,
// say "JDK 25", and the build variable that points at it).
std::string missingJdk(const std::string& home, const std::string& what,
                       const std::string& variable);

} // namespace testing_support

// A test that needs a real JVM: without it, the test fails when CI is set (so that a CI run
// cannot pass without the JVM), and skips elsewhere with a line naming what to install.
#define TARNWICK_REQUIRE_JDK(home, what, variable)                                                 \
    do {                                                                                           \
        const std::string tarnwickMissing = testing_support::missingJdk(home, what, variable);     \
        if (!tarnwickMissing.empty()) {                                                            \
            if (std::getenv("CI") && *std::getenv("CI")) {                                         \
                FAIL() << tarnwickMissing << " (CI is set: a missing JVM fails the test)";         \
            }                                                                                      \
            GTEST_SKIP() << tarnwickMissing;                                                       \
        }                                                                                          \
    } while (false)

#endif
