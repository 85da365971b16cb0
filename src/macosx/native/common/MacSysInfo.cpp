// The executable's own path and the command-line arguments.
#include "SysInfo.h"

#include "Errors.h"
#include "Paths.h"
#include "Strings.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#else
#include "NSGetExecutablePath.h"
#endif

namespace SysInfo {

int argc = 0;
char** argv = nullptr;

std::string getRealPath(const std::vector<char>& path) {
    const char* cpath = path.empty() ? "" : path.data();
    const std::string pathStr(cpath, path.empty() ? 0 : path.size() - 1);

    struct stat st;
    if (::lstat(cpath, &st) != 0) {
        const std::string error = lastCRTError();
        TARNWICK_THROW(failedCall("lstat", pathStr, error));
    }
    if (!S_ISLNK(st.st_mode)) {
        return pathStr;
    }

    // Link contents may be longer than any fixed buffer: grow until readlink leaves room.
    std::vector<char> buffer(1024);
    ssize_t n;
    for (;;) {
        n = ::readlink(cpath, buffer.data(), buffer.size());
        if (n < 0) {
            const std::string error = lastCRTError();
            TARNWICK_THROW(failedCall("readlink", pathStr, error));
        }
        if (static_cast<size_t>(n) < buffer.size()) {
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    const std::string target(buffer.data(), static_cast<size_t>(n));

    // A relative content names a place next to the link, not in the current directory.
    const size_t sep = pathStr.find_last_of('/');
    if (target.empty() || target[0] == '/' || sep == std::string::npos) {
        return target;
    }
    return pathStr.substr(0, sep + 1) + target;
}

namespace {

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// Asked by the start, and again by a failure notice; the answer cannot change while the process
// runs. Kept for the life of the process, never destroyed.
std::atomic<const std::string*> known{nullptr};

} // namespace

// realpath, which stops at the system's own limit on link loops.
std::string canonicalPath(const std::string& path) {
    const std::string absolute = FileUtils::toAbsolutePath(path);
    const std::unique_ptr<char, FreeDeleter> resolved(::realpath(absolute.c_str(), nullptr));
    if (!resolved) {
        const std::string error = lastCRTError();
        TARNWICK_THROW(failedCall("realpath", absolute, error));
    }
    return resolved.get();
}

std::string getProcessModulePath() {
    if (const std::string* path = known.load(std::memory_order_acquire)) {
        return *path;
    }

    std::vector<char> buffer;
    uint32_t size = 0;
    for (;;) {
        const int rc = ::_NSGetExecutablePath(buffer.empty() ? nullptr : buffer.data(), &size);
        if (rc == 0) {
            break;
        }
        // A "too small" answer that asks for no more room would loop for ever.
        if (rc > 0 || size <= buffer.size()) {
            TARNWICK_THROW("_NSGetExecutablePath() failed");
        }
        buffer.resize(size);
    }
    // The buffer may be larger than the path; keep exactly the bytes up to the first NUL.
    std::vector<char> raw(buffer.begin(), std::find(buffer.begin(), buffer.end(), '\0'));
    raw.push_back('\0');

    // The first link is read here so that a missing executable reports the lstat failure; the
    // rest of the chain, and the folders on the way, are resolved with it.
    std::unique_ptr<const std::string> path(new std::string(canonicalPath(getRealPath(raw))));
    const std::string* expected = nullptr;
    if (known.compare_exchange_strong(expected, path.get(), std::memory_order_acq_rel)) {
        return *path.release();
    }
    return *expected; // another thread was first; both found the same
}

std::vector<std::string> getCommandArgs(CommandArgProgramNameMode mode) {
    std::vector<std::string> result;
    for (int i = (mode == WithoutProgramName) ? 1 : 0; i < argc; ++i) {
        std::string arg(argv[i]);
        if (!tstrings::startsWith(arg, "-psn_", tstrings::MatchCase)) {
            result.push_back(std::move(arg));
        }
    }
    return result;
}

} // namespace SysInfo
