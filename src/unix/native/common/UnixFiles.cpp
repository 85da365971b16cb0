// The shared file primitives; see Files.h.
#include "Files.h"

#include "Errors.h"
#include "Paths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

namespace {

// Folds both fields into one count, so 2 s and 5 ns give 2000000005. The cast comes before the
// multiplication so that the product is formed in 64 bits whatever the width of time_t.
long long nanoseconds(const struct timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void describe(const struct stat& st, FileInfo& info) {
    info.kind = S_ISREG(st.st_mode)   ? FileInfo::Kind::Regular
                : S_ISDIR(st.st_mode) ? FileInfo::Kind::Directory
                : S_ISLNK(st.st_mode) ? FileInfo::Kind::Link
                                      : FileInfo::Kind::Other;
    info.own = st.st_uid == ::geteuid();
    // A negative size becomes 0; cast directly it would turn into a huge unsigned number.
    info.size = st.st_size > 0 ? static_cast<unsigned long long>(st.st_size) : 0;
#ifdef __APPLE__
    info.mtime = nanoseconds(st.st_mtimespec);
    info.ctime = nanoseconds(st.st_ctimespec);
#else
    info.mtime = nanoseconds(st.st_mtim);
    info.ctime = nanoseconds(st.st_ctim);
#endif
    info.inode = static_cast<unsigned long long>(st.st_ino);
    info.device = static_cast<unsigned long long>(st.st_dev);
}

} // namespace

// With followLinks a dangling link fails; without it the link itself is described, the only way
// this overload yields Kind::Link. On failure info is left as it was.
bool fileInfo(const std::string& path, FileInfo& info, bool followLinks) {
    struct stat st;
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        return false;
    }
    describe(st, info);
    return true;
}

bool fileInfo(int fd, FileInfo& info) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    describe(st, info);
    return true;
}

// Turns the kind back into mode bits for the other overload, which tells only directories apart.
// S_IFIFO therefore stands for every other kind, links included.
std::string notRegularReason(const FileInfo& info) {
    return notRegularReason(info.kind == FileInfo::Kind::Directory ? unsigned(S_IFDIR)
                                                                   : unsigned(S_IFIFO));
}

// Uses the wall clock, the time base of file timestamps, so the result can be compared with
// FileInfo's mtime. It can jump when the clock is set.
long long nanosecondsNow() {
    struct timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

bool touch(int fd) {
    return ::futimens(fd, nullptr) == 0;
}

// A null time pointer stamps access and modification time with the present. If path is a link, the
// link is stamped and not its target.
bool touch(const std::string& path) {
    return ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0;
}

// An existing entry counts as success whatever its type, owner or mode; makePrivateFolder is the
// one that checks these.
bool makeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool removeFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool renameFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// The type test is needed because a searchable directory also passes X_OK.
bool isExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Returns a descriptor only with end set to Opened; every other outcome returns -1 with nothing
// left open. For Failed, errno is still that of the failing call, as close could otherwise
// overwrite it before the caller reports it.
int openOwnFile(const std::string& path, Access access, bool inherited, unsigned long long maxBytes,
                OwnFile& end) {
    // O_NONBLOCK keeps the open from waiting on a FIFO before its type can be checked. O_NOFOLLOW
    // refuses a link only as the last path component. An inherited descriptor lacks O_CLOEXEC and
    // so stays open across exec.
    int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | (inherited ? 0 : O_CLOEXEC);
    flags |= access == Access::Read || access == Access::ReadCreate ? O_RDONLY
             : access == Access::ReadWrite                          ? O_RDWR
                                                                    : O_WRONLY;
    if (access != Access::Read) {
        flags |= O_CREAT;
    }
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) {
        // A link: ELOOP (EMLINK on FreeBSD); a FIFO opened for writing with no reader: ENXIO.
        end = errno == ENOENT                                       ? OwnFile::Missing
              : errno == ELOOP || errno == EMLINK || errno == ENXIO ? OwnFile::NotOwn
                                                                    : OwnFile::Failed;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        end = OwnFile::Failed;
        return -1;
    }
    // Checked on the descriptor and not on the path, so that what is judged is what was opened,
    // even if the name is replaced meanwhile.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        end = OwnFile::NotOwn;
        return -1;
    }
    // The bound is inclusive: with maxBytes 100, a file of 100 bytes opens and one of 101 is
    // TooLarge. ULLONG_MAX in effect switches the bound off.
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes) {
        ::close(fd);
        end = OwnFile::TooLarge;
        return -1;
    }
    // Truncated here and not by O_TRUNC in the open, which would empty the file before its type,
    // owner and size had been checked.
    if (access == Access::WriteAnew && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        end = OwnFile::Failed;
        return -1;
    }
    end = OwnFile::Opened;
    return fd;
}

std::string ownFileProblem(const std::string& path, OwnFile end, unsigned long long maxBytes) {
    const std::string name = "\"" + tstrings::escapeControlChars(path) + "\"";
    switch (end) {
    case OwnFile::NotOwn:
        return name + " is not a regular file of this user's own";
    case OwnFile::TooLarge:
        return name + " is larger than " + std::to_string(maxBytes) + " bytes";
    case OwnFile::Missing:
    case OwnFile::Failed:
    case OwnFile::Opened:
        break;
    }
    return failedCall("open", path);
}

// Sums the file from offset 0 without moving the descriptor's position. With a 4-byte buffer, a
// 10-byte file is typically read at 0, 4 and 8, and the empty read at 10 ends it. size must not be
// 0, as an empty read means end of file. crc is written only on success.
bool crc32OfFile(int fd, Crc32Function crc32, unsigned char* buffer, size_t size, uint32_t& crc) {
    unsigned long sum = crc32(0UL, nullptr, 0);
    for (unsigned long long at = 0;;) {
        const long long n = readAt(fd, buffer, size, at);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            crc = static_cast<uint32_t>(sum);
            return true;
        }
        sum = crc32(sum, buffer, static_cast<unsigned>(n));
        at += static_cast<unsigned long long>(n);
    }
}

// May return fewer bytes than asked for; 0 means end of file and a negative value an error, with
// errno set.
long long readAt(int fd, void* buffer, size_t size, unsigned long long offset) {
    ssize_t n;
    while ((n = ::pread(fd, buffer, size, static_cast<off_t>(offset))) < 0 && errno == EINTR) {
    }
    return n;
}

// Appends to bytes, and what is already there counts towards max: with max 5 and 2 bytes present,
// a chunk of 4 gives TooLarge and is not appended. The delimiter is not stored, and whatever was
// read after it is lost to later reads of fd.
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
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // has to be cleared first.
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

// Returns an empty string on success, else the reason. A folder that already exists is accepted
// only after the type and owner checks, and its mode is then tightened.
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
    // The mask includes the setuid, setgid and sticky bits, so 02700, as inherited from a setgid
    // parent, is reset just like 0755.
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
    // f_bavail leaves out blocks reserved for the superuser, and f_frsize is the unit it is
    // counted in: 1000 blocks of 4096 give 4096000 bytes.
    bytes =
        static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_frsize);
#endif
    return true;
}

bool syncFile(int fd) {
#ifdef __APPLE__
    // On macOS fsync may leave data in the drive's own cache; F_FULLFSYNC asks the drive to flush
    // it too. File systems that do not support it fall through to fsync.
    if (::fcntl(fd, F_FULLFSYNC) == 0) {
        return true;
    }
#endif
    return ::fsync(fd) == 0;
}

// A new or renamed entry is stored in its folder, so syncing the file alone need not make its name
// survive a crash.
bool syncFolder(const std::string& path) {
    const int dir = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (dir < 0) {
        return false;
    }
    const bool synced = syncFile(dir);
    ::close(dir);
    return synced;
}

// Never waits. A lock is returned only with Locked, and why is set only with Failed.
std::unique_ptr<LockFile> LockFile::tryLock(const std::string& path, bool create, Result& result,
                                            std::string& why) {
    const auto failed = [&](const char* call) {
        why = failedCall(call, path);
        result = Result::Failed;
        return nullptr;
    };
    OwnFile end;
    // Opened as inherited: an flock belongs to the open file description, so a child process that
    // keeps the descriptor keeps the lock too.
    const int fd = create ? openOwnFile(path, Access::ReadCreate, true, ULLONG_MAX, end)
                          : openOwnFile(path, Access::Read, true, ULLONG_MAX, end);
    if (fd < 0) {
        if (end == OwnFile::Missing && !create) {
            result = Result::Missing;
            return nullptr;
        }
        why = ownFileProblem(path, end, ULLONG_MAX);
        result = Result::Failed;
        return nullptr;
    }
    // Takes ownership before flock, so that each early return below closes the descriptor.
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
    // Say we opened inode 7, its holder unlinked it, and another process created inode 8 under the
    // same name. Our lock on 7 would exclude nobody, so a mismatch or a vanished name is reported
    // as Busy.
    if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
        result = Result::Busy;
        return nullptr;
    }
    result = Result::Locked;
    return lock;
}

// Leaves the file in place. After removeAndRelease the descriptor is -1, which prevents a second
// close of a number that may since have been reused.
LockFile::~LockFile() {
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

// Unlinks while the lock is still held. Closing first would let another process lock the file and
// then lose it to this unlink.
void LockFile::removeAndRelease() {
    ::unlink(thePath.c_str());
    ::close(descriptor);
    descriptor = -1;
}

} // namespace FileUtils
