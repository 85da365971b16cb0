// The start-up cache's assembler; see StartupCacheAssembler.h.
//
// It is forked twice (the first child only makes the session and goes, so that the application
// has no child to wait for), and its own child execs bin/java. The forked processes never exec
// themselves: they make only system calls and zlib's crc32, on memory prepared before the fork,
// since the parent may have used CoreFoundation, after which nothing else is safe in a child.
#include "StartupCacheAssembler.h"

#include "Errors.h"
#include "Files.h"
#include "StartupCacheFolder.h"
#include "StartupCacheKey.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace startup_cache {

namespace {

// The assembler runs at the lowest priority an ordinary process can set.
const int assemblerNice = 19;

pid_t waitFor(pid_t pid, int& status) {
    pid_t got;
    while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return got;
}

// Everything the assembler needs, made before the fork.
struct Prepared {
    std::vector<char*> argv, check;
    std::string part, folder, failed, cachePrefix;
    std::string cachePath; // room for "<folder>/KEY-CRC32.jsa"
    std::vector<unsigned char> chunk;
    unsigned long (*crc32)(unsigned long, const unsigned char*, unsigned) = nullptr;
};

// In the assembler: the archive on the disk, then the cache under its crc32.
bool promote(Prepared& p) {
    const int fd = ::open(p.part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    bool whole =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && FileUtils::syncFile(fd);
    unsigned long sum = p.crc32(0L, nullptr, 0);
    for (off_t at = 0; whole;) {
        const ssize_t n = ::pread(fd, p.chunk.data(), p.chunk.size(), at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            whole = n == 0;
            break;
        }
        sum = p.crc32(sum, p.chunk.data(), static_cast<unsigned>(n));
        at += n;
    }
    ::close(fd);
    if (!whole) {
        return false;
    }
    static const char digits[] = "0123456789abcdef";
    char* const hex = &p.cachePath[p.cachePrefix.size()];
    uint32_t crc = static_cast<uint32_t>(sum);
    for (int i = 7; i >= 0; --i, crc >>= 4) {
        hex[i] = digits[crc & 15];
    }
    if (::rename(p.part.c_str(), p.cachePath.c_str()) != 0) {
        return false;
    }
    // The new name on the disk too.
    const int dir = ::open(p.folder.c_str(), O_RDONLY | O_CLOEXEC);
    if (dir >= 0) {
        FileUtils::syncFile(dir);
        ::close(dir);
    }
    return true;
}

// bin/java with these arguments, waited for; whether it exited with 0.
bool runJava(std::vector<char*>& argv) {
    const pid_t java = ::fork();
    if (java == 0) {
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    int status = 0;
    return java > 0 && waitFor(java, status) == java && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

[[noreturn]] void runAssembler(Prepared& p) {
    ::setpriority(PRIO_PROCESS, 0, assemblerNice);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) {
        ::_exit(1);
    }
    for (int fd = 0; fd <= 2; ++fd) {
        ::dup2(null, fd);
    }
    if (null > 2) {
        ::close(null);
    }
    const bool ran = runJava(p.argv) && runJava(p.check);
    if (!ran || !promote(p)) {
        ::unlink(p.part.c_str());
        const int mark = ::open(p.failed.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (mark >= 0) {
            ::close(mark);
        }
    }
    ::_exit(0);
}

} // namespace

void startAssembler(const Assembly& assembly) {
    std::vector<std::string> args = assembly.argv, check = assembly.check;
    Prepared p;
    for (std::string& arg : args) {
        p.argv.push_back(&arg[0]);
    }
    p.argv.push_back(nullptr);
    for (std::string& arg : check) {
        p.check.push_back(&arg[0]);
    }
    p.check.push_back(nullptr);
    p.part = assembly.part;
    p.folder = assembly.folder;
    p.failed = assembly.failed;
    p.cachePrefix = assembly.folder + "/" + assembly.key + "-";
    p.cachePath = p.cachePrefix + "00000000.jsa";
    p.chunk.resize(1 << 20);
    p.crc32 = assembly.crc32;

    const pid_t first = ::fork();
    if (first < 0) {
        skip(failedCall("fork", assembly.argv[0]));
    }
    if (first == 0) {
        // A session of its own: no terminal's signals reach it, and the application's end does
        // not end it.
        ::setsid();
        const pid_t assembler = ::fork();
        if (assembler == 0) {
            runAssembler(p);
        }
        ::_exit(assembler > 0 ? 0 : 1);
    }
    int status = 0;
    if (waitFor(first, status) != first || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        skip("the assembler could not be started");
    }
}

} // namespace startup_cache
