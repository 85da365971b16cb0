// File primitives that several rooms share: what a file is (kind, owner, size, times), a bounded
// read, a folder listing, a private folder, the open of a file that must be the user's own, the
// crc32 of a descriptor, an exclusive lock file and the free space of a file system. Each reports
// failure by its result (with errno, or a reason in words) and throws nothing, so that every
// caller keeps its own error convention. They are the only file calls of src/share; those marked
// "allocates nothing" may be called in a forked child.
#ifndef TARNWICK_FILES_H
#define TARNWICK_FILES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace FileUtils {

// What the launcher asks of a file.
struct FileInfo {
    enum class Kind { Regular, Directory, Link, Other };
    Kind kind = Kind::Other;
    bool own = false;             // it belongs to the user this process runs as
    unsigned long long size = 0;  // in bytes (what a sparse file says, not what it takes)
    long long mtime = 0;          // modified, in nanoseconds since the epoch
    long long ctime = 0;          // its status changed (a new inode, a rename, a chmod)
    unsigned long long inode = 0; // with device, which file it is
    unsigned long long device = 0;
};

// Describes path, following links when followLinks (a link is then never the answer), else the
// link itself; false (errno set) when it cannot be asked. Allocates nothing.
bool fileInfo(const std::string& path, FileInfo& info, bool followLinks = true);
// Describes an open descriptor's file. Allocates nothing.
bool fileInfo(int fd, FileInfo& info);

// Why a file of this kind is no regular file: "Is a directory" or "Not a regular file".
std::string notRegularReason(const FileInfo& info);

// The time now, in nanoseconds since the epoch.
long long nanosecondsNow();

// Sets a file's times to now, through its descriptor or its path (a link itself is not
// followed); false (errno set) when it cannot.
bool touch(int fd);
bool touch(const std::string& path);

// Makes path a folder (0700 before the umask); true when made or already there (of any kind:
// the caller looks at what it is), false with errno.
bool makeFolder(const std::string& path);
// unlink and rename; false with errno. Allocate nothing.
bool removeFile(const std::string& path);
bool renameFile(const std::string& from, const std::string& to);
// A regular file (links followed) that this user may run.
bool isExecutableFile(const std::string& path);
// path with every link followed and "." and ".." folded, or "" (errno set).
std::string realPath(const std::string& path);

// How openOwnFile ended.
enum class OwnFile {
    Opened,
    Missing,  // no such file (and it was not to be made)
    NotOwn,   // a link, a FIFO, a device, a folder, or another user's file: not opened or closed
    TooLarge, // more than maxBytes: closed before a byte was read
    Failed,   // the open or fstat failed (errno says why)
};

enum class Access {
    Read,
    ReadCreate, // made 0600 when missing: enough for a lock, also on a read-only file system
    ReadWrite,  // made 0600 when missing
    WriteAnew,  // made 0600 when missing, emptied once it is known to be the user's own
};

// Opens a file that must be a regular one of this user's own: never through a link, never
// waiting (for a FIFO's other end or a device), then fstat: anything else is closed unread, as
// is one of more than maxBytes. inherited: not close-on-exec, for a runtime that opens it again as
// /dev/fd/N. The descriptor (the caller closes it), or -1 with end saying why. Allocates nothing.
int openOwnFile(const std::string& path, Access access, bool inherited, unsigned long long maxBytes,
                OwnFile& end);
// Why openOwnFile did not open path, in words: "... is not a regular file of this user's own",
// "... is larger than N bytes", or the failed call.
std::string ownFileProblem(const std::string& path, OwnFile end, unsigned long long maxBytes);

// zlib's crc32, looked up before it is needed.
typedef unsigned long (*Crc32Function)(unsigned long crc, const unsigned char* buf, unsigned len);

// The crc32 of what fd holds from offset 0, read through buffer; false (errno set) when a read
// fails. Allocates nothing.
bool crc32OfFile(int fd, Crc32Function crc32, unsigned char* buffer, size_t size, uint32_t& crc);

// How a bounded read ended.
enum class ReadEnd {
    End,       // the end of the file
    Delimiter, // the delimiter was read; it and the rest of its chunk are not kept
    TooLarge,  // the next chunk would have passed the bound; it is not kept
    Error,     // a read failed (errno says why); what came before is kept
};

// Appends what fd holds from its offset to bytes, in chunks, retrying a read a signal interrupted,
// up to the end, or through the first delimiter byte when delimiter is not negative, never
// letting bytes pass max in all.
ReadEnd readBounded(int fd, size_t max, std::string& bytes, int delimiter = -1);

// pread, retried when a signal interrupted it: the bytes read (0 at the end), or -1 (errno set).
long long readAt(int fd, void* buffer, size_t size, unsigned long long offset);

// The names in a folder, "." and ".." left out, sorted; false (errno set) when it cannot be
// listed.
bool listFolder(const std::string& path, std::vector<std::string>& names);

// Makes path a folder of this user's own that only it can enter: made 0700 when missing (not its
// parents), an existing one of this user's own made 0700. "" when it is so, else why not:
// "... is not a directory" (a link is not one), "... belongs to another user", or the failed call.
std::string makePrivateFolder(const std::string& path);

// The bytes an unprivileged user may still write on the file system holding path; false
// (errno set) when it cannot be asked.
bool freeBytes(const std::string& path, unsigned long long& bytes);

// Flushes a file's data to the disk itself (on macOS fsync leaves it in the drive's cache).
// Allocates nothing.
bool syncFile(int fd);
// The same for a folder's entries, so that a new name survives a power cut. Allocates nothing.
bool syncFolder(const std::string& path);

// An exclusive flock on a regular file of the caller's own, held while the object lives and by
// every process that inherited its descriptor (which is not close-on-exec, so that a runtime the
// launcher becomes keeps it); its destructor closes the descriptor, which gives the lock up.
class LockFile {
public:
    enum class Result {
        Locked,  // the lock is this process's
        Busy,    // another process holds it
        Missing, // no such file, and create was false
        Failed,  // the call in why failed
    };

    // Opens path (made 0600 when create; as openOwnFile, never through a link or waiting, and
    // only a regular file of the user's own) and locks it without waiting. A lock file another
    // process removed or replaced between the open and the lock counts as Busy.
    static std::unique_ptr<LockFile> tryLock(const std::string& path, bool create, Result& result,
                                             std::string& why);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    int fd() const { return descriptor; }
    const std::string& path() const { return thePath; }

    // Removes the file while the lock is held, then releases it.
    void removeAndRelease();

private:
    LockFile(const std::string& path, int fd) : thePath(path), descriptor(fd) {}

    std::string thePath;
    int descriptor;
};

} // namespace FileUtils

#endif // TARNWICK_FILES_H
