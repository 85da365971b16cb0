// File primitives that several rooms share: a bounded read, a folder listing, a private folder,
// an exclusive lock file and the free space of a file system. Each reports failure by its result
// (with errno, or a reason in words) and throws nothing, so that every caller keeps its own
// error convention.
#ifndef TARNWICK_FILES_H
#define TARNWICK_FILES_H

#include <memory>
#include <string>
#include <vector>

namespace FileUtils {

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
bool syncFile(int fd);

// An exclusive flock on a file of the caller's own, held while the object lives and by every
// process that inherited its descriptor (which is not close-on-exec, so that a runtime the
// launcher becomes keeps it).
class LockFile {
public:
    enum class Result {
        Locked,  // the lock is this process's
        Busy,    // another process holds it
        Missing, // no such file, and create was false
        Failed,  // the call in why failed
    };

    // Opens path (made 0600 when create) and locks it without waiting. A lock file another
    // process removed between the open and the lock counts as Busy.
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
