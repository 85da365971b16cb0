// Helpers shared by the tests: a temporary directory that removes itself, a scoped environment
// variable, file helpers, and running a child process with its output captured byte for byte.
#ifndef TARNWICK_TEST_SUPPORT_H
#define TARNWICK_TEST_SUPPORT_H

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
void makeDirs(const std::string& path);
void removeTree(const std::string& path);

struct ProcessResult {
    int status = -1;      // exit status, or -1 when the child did not exit normally
    int signal = 0;       // the terminating signal, if any
    std::string out;      // standard output, exact bytes
    std::string err;      // standard error, exact bytes
};

struct ProcessOptions {
    // Environment changes on top of the parent's: a value sets, nullopt unsets.
    std::map<std::string, std::optional<std::string>> env;
    bool clearEnv = false; // start from an empty environment instead of the parent's
    std::string cwd;       // empty: the parent's
    std::string stdinData; // written to the child's standard input
    std::optional<unsigned> uid; // run as this user (and its group) when set; needs root
    unsigned timeoutSeconds = 120; // the child is killed after this long (status -1)
};

// Runs argv[0] (a path, not searched on PATH) with argv; argv[0] is passed as given.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const ProcessOptions& options = ProcessOptions());

// Like runProcess, but executes `file` while the child's argv[0] is argv[0].
ProcessResult runProcessAs(const std::string& file, const std::vector<std::string>& argv,
                           const ProcessOptions& options = ProcessOptions());

// The directory that holds the running test binary.
std::string testBinaryDir();

} // namespace testing_support

#endif
