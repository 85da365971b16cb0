// The shared file primitives; see Files.h.
#include "Files.h"

#include "Errors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __APPLE__
#include <sys/mount.h>
#else
#include <sys/statvfs.h>
#endif

namespace FileUtils {

ReadEnd readBounded(int fd, size_t max, std::string& bytes, int delimiter) {
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n == 0) {
            return ReadEnd::End;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ReadEnd::Error;
        }
        const char* const end =
            delimiter < 0 ? nullptr
                          : static_cast<const char*>(std::memchr(chunk, delimiter, size_t(n)));
        const size_t take = end ? size_t(end - chunk) : size_t(n);
        // A file that grows while it is read is held to the same bound.
        if (bytes.size() > max || take > max - bytes.size()) {
            return ReadEnd::TooLarge;
        }
        bytes.append(chunk, take);
        if (end) {
            return ReadEnd::Delimiter;
        }
    }
}

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

bool listFolder(const std::string& path, std::vector<std::string>& names) {
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) {
        return false;
    }
    names.clear();
    errno = 0;
    while (const struct dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    if (errno != 0) {
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

std::string makePrivateFolder(const std::string& path) {
    const auto failed = [&path](const char* call) { return failedCall(call, path); };
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return failed("mkdir");
    }
    // lstat: a link in the folder's place may lead anywhere.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        return failed("lstat");
    }
    if (!S_ISDIR(st.st_mode)) {
        return "\"" + path + "\" is not a directory";
    }
    if (st.st_uid != ::geteuid()) {
        return "\"" + path + "\" belongs to another user";
    }
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
        return failed("chmod");
    }
    return std::string();
}

bool freeBytes(const std::string& path, unsigned long long& bytes) {
#ifdef __APPLE__
    // Darwin's statvfs counts blocks in 32 bits; statfs has them all.
    struct statfs fs;
    if (::statfs(path.c_str(), &fs) != 0) {
        return false;
    }
    bytes =
        static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_bsize);
#else
    struct statvfs fs;
    if (::statvfs(path.c_str(), &fs) != 0) {
        return false;
    }
    bytes =
        static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_frsize);
#endif
    return true;
}

bool syncFile(int fd) {
#ifdef __APPLE__
    if (::fcntl(fd, F_FULLFSYNC) == 0) {
        return true;
    }
#endif
    return ::fsync(fd) == 0;
}

std::unique_ptr<LockFile> LockFile::tryLock(const std::string& path, bool create, Result& result,
                                            std::string& why) {
    const auto failed = [&](const char* call) {
        why = failedCall(call, path);
        result = Result::Failed;
        return nullptr;
    };
    const int fd = ::open(path.c_str(), (create ? O_CREAT : 0) | O_RDWR | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == ENOENT && !create) {
            result = Result::Missing;
            return nullptr;
        }
        return failed("open");
    }
    std::unique_ptr<LockFile> lock(new LockFile(path, fd));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK || errno == EAGAIN) {
            result = Result::Busy;
            return nullptr;
        }
        return failed("flock");
    }
    // The holder before us may have removed the file just before we locked it.
    struct stat held, named;
    if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
        result = Result::Busy;
        return nullptr;
    }
    result = Result::Locked;
    return lock;
}

LockFile::~LockFile() {
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

void LockFile::removeAndRelease() {
    ::unlink(thePath.c_str());
    ::close(descriptor);
    descriptor = -1;
}

} // namespace FileUtils
