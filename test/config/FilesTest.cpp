// The file primitives of Files.h on real files: the open of a file that must be the user's own
// (what it refuses, and that it neither blocks nor changes what it refuses), the crc32 of a
// descriptor, file times, and the lock file (held, given up, refused).
#include "Files.h"
#include "Paths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

using FileUtils::Access;
using FileUtils::OwnFile;
using testing_support::readFile;
using testing_support::writeFile;

// Adapts zlib's crc32 to a plain function that crc32OfFile can take as its checksum callback. The
// reference value in the test comes from the same routine, so a mismatch points at how the file
// was read.
unsigned long zlibCrc(unsigned long crc, const unsigned char* buf, unsigned len) {
    return ::crc32(crc, buf, len);
}

// googletest builds a new fixture for each test, so each one gets its own folder and names such as
// "file" and "link" cannot collide between tests.
class Files : public ::testing::Test {
protected:
    // A file of another user's: as root, one made and given away; else one of the system's.
    std::string foreignFile() {
        // /etc/passwd belongs to root, so it is foreign to an ordinary user but would be root's
        // own file.
        if (::geteuid() != 0) {
            return "/etc/passwd";
        }
        const std::string path = tmp / "foreign";
        writeFile(path, "another user's");
        // Giving a file away needs root, which this branch has. The check is an EXPECT because
        // ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0) << std::strerror(errno);
        return path;
    }

    testing_support::TempDir tmp;
};

TEST_F(Files, OpenOwnFileTakesOnlyARegularFileOfTheUsersOwnWithinItsBound) {
    writeFile(tmp / "file", "0123456789");
    ASSERT_EQ(::symlink((tmp / "file").c_str(), (tmp / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    testing_support::makeDirs(tmp / "dir");
    const std::string foreign = foreignFile();
    // Read before the loop, so that a refused WriteAnew that still truncated the file shows up in
    // the comparison afterwards.
    const std::string foreignBytes = readFile(foreign);
    // The file holds 10 bytes, so a bound of 10 opens it and a bound of 9 is TooLarge. The foreign
    // file gets a bound of 1 MiB, so that its owner and not its size is the reason for the
    // refusal.
    const struct {
        const char* name;
        std::string path;
        Access access;
        unsigned long long max;
        OwnFile end;
    } cases[] = {
        {"a regular file", tmp / "file", Access::Read, 10, OwnFile::Opened},
        {"one byte beyond the bound", tmp / "file", Access::Read, 9, OwnFile::TooLarge},
        {"missing", tmp / "none", Access::Read, 10, OwnFile::Missing},
        {"a link to a regular file", tmp / "link", Access::Read, 10, OwnFile::NotOwn},
        {"a link, to be written", tmp / "link", Access::WriteAnew, 10, OwnFile::NotOwn},
        // Neither waits for the FIFO's other end.
        {"a FIFO, read", tmp / "fifo", Access::Read, 10, OwnFile::NotOwn},
        {"a FIFO, written", tmp / "fifo", Access::WriteAnew, 10, OwnFile::NotOwn},
        {"a FIFO, read and written", tmp / "fifo", Access::ReadWrite, 10, OwnFile::NotOwn},
        {"a folder", tmp / "dir", Access::Read, 10, OwnFile::NotOwn},
        {"another user's file", foreign, Access::Read, 1 << 20, OwnFile::NotOwn},
        {"another user's file, to be written anew", foreign, Access::WriteAnew, 1 << 20,
         OwnFile::NotOwn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects Failed, so a call that returns without setting the result fails the
        // comparison.
        OwnFile end = OwnFile::Failed;
        const FileUtils::FileDescriptor fd(
            FileUtils::openOwnFile(c.path, c.access, false, c.max, end));
        EXPECT_EQ(end, c.end);
        // The descriptor must agree with the result: valid for Opened, negative for each refusal.
        EXPECT_EQ(fd.get() >= 0, c.end == OwnFile::Opened);
    }
    // The WriteAnew case went through "link", which points here. Had the link been followed, this
    // file would now be empty.
    EXPECT_EQ(readFile(tmp / "file"), "0123456789");
    EXPECT_EQ(readFile(foreign), foreignBytes) << "a refused file was changed";
    EXPECT_EQ(FileUtils::ownFileProblem(tmp / "fifo", OwnFile::NotOwn, 10),
              "\"" + tmp / "fifo" + "\" is not a regular file of this user's own");
    EXPECT_EQ(FileUtils::ownFileProblem(tmp / "file", OwnFile::TooLarge, 9),
              "\"" + tmp / "file" + "\" is larger than 9 bytes");
}

TEST_F(Files, OpenOwnFileWritesAnewMakesPrivateFilesAndInheritsOnlyWhenAsked) {
    writeFile(tmp / "old", "old content");
    OwnFile end;
    // The true asks for a descriptor that child programs inherit, and ~0ull is the largest bound
    // there is, so size cannot cause a refusal.
    const FileUtils::FileDescriptor anew(
        FileUtils::openOwnFile(tmp / "old", Access::WriteAnew, true, ~0ull, end));
    ASSERT_GE(anew.get(), 0);
    // Nothing has been written yet, so the old content must have gone at the open itself.
    EXPECT_EQ(readFile(tmp / "old"), "") << "not emptied";
    EXPECT_EQ(::fcntl(anew.get(), F_GETFD) & FD_CLOEXEC, 0) << "an inherited one is close-on-exec";

    // "made" does not exist yet: ReadWrite creates it, whereas Read on a missing file gives
    // Missing in the test above.
    const FileUtils::FileDescriptor made(
        FileUtils::openOwnFile(tmp / "made", Access::ReadWrite, false, ~0ull, end));
    ASSERT_GE(made.get(), 0);
    EXPECT_NE(::fcntl(made.get(), F_GETFD) & FD_CLOEXEC, 0);
    struct stat st;
    ASSERT_EQ(::stat((tmp / "made").c_str(), &st), 0);
    // 0077 selects the permission bits of group and others: 0600 leaves 0, while 0644 would leave
    // 044.
    EXPECT_EQ(st.st_mode & 0077, 0u) << "others may read it";
}

TEST_F(Files, Crc32OfFileIsZlibsOverTheWholeFileWhateverTheOffset) {
    std::string bytes;
    // 70000 bytes against a 4096-byte buffer take at least 18 reads, the last one short: 17 full
    // buffers cover 69632 bytes and leave 368.
    for (int i = 0; i < 70000; ++i) {
        bytes += static_cast<char>(i * 7);
    }
    writeFile(tmp / "file", bytes);
    const int fd = ::open((tmp / "file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const FileUtils::FileDescriptor owner(fd);
    // A reader that started at the current offset would miss the first 1000 bytes and get another
    // checksum. One that rewound the descriptor would fail the offset check at the end.
    ASSERT_EQ(::lseek(fd, 1000, SEEK_SET), 1000);
    unsigned char buffer[4096]; // smaller than the file: it takes several reads
    uint32_t crc = 0;
    ASSERT_TRUE(FileUtils::crc32OfFile(fd, zlibCrc, buffer, sizeof(buffer), crc));
    EXPECT_EQ(crc, ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                           static_cast<uInt>(bytes.size())));
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 1000) << "the offset moved";
}

TEST_F(Files, TouchDatesAFileNowAndFileInfoTellsItsKindAndOwner) {
    writeFile(tmp / "file", "x");
    // Dated back a year so that touch has a visible change to make; a file just written would look
    // current without it.
    const struct timespec yearAgo[2] = {{::time(nullptr) - 365 * 86400, 0},
                                        {::time(nullptr) - 365 * 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "file").c_str(), yearAgo, 0), 0);
    FileUtils::FileInfo info;
    ASSERT_TRUE(FileUtils::fileInfo(tmp / "file", info));
    EXPECT_EQ(info.kind, FileUtils::FileInfo::Kind::Regular);
    EXPECT_TRUE(info.own);
    EXPECT_EQ(info.size, 1u);
    // The bound is 364 days against a file dated 365 days back, which leaves a day of slack. The
    // LL suffixes matter: the product in nanoseconds does not fit in 32 bits.
    EXPECT_LT(info.mtime, FileUtils::nanosecondsNow() - 364LL * 86400 * 1000000000LL);
    // Taken before the touch, so the new time may fall behind it by no more than the 20 ms allowed
    // below.
    const long long before = FileUtils::nanosecondsNow();
    ASSERT_TRUE(FileUtils::touch(tmp / "file"));
    ASSERT_TRUE(FileUtils::fileInfo(tmp / "file", info));
    // The file system's clock may round down to its tick.
    EXPECT_GE(info.mtime, before - 20000000LL);

    ASSERT_EQ(::symlink((tmp / "file").c_str(), (tmp / "link").c_str()), 0);
    // With false the link itself is described; the default, used next, follows it to the regular
    // file.
    ASSERT_TRUE(FileUtils::fileInfo(tmp / "link", info, false));
    EXPECT_EQ(info.kind, FileUtils::FileInfo::Kind::Link);
    ASSERT_TRUE(FileUtils::fileInfo(tmp / "link", info));
    EXPECT_EQ(info.kind, FileUtils::FileInfo::Kind::Regular);
}

// Whether another open file (as another process would hold it) can take the lock now.
bool lockable(const std::string& path) {
    // flock belongs to the open file and not to the process, so a separate open competes with a
    // lock held in this same process.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A file that cannot be opened here counts as lockable, so callers should pass a path that
        // exists.
        return true;
    }
    // LOCK_NB makes a held lock an immediate failure instead of a wait. A lock won here goes with
    // the close below, so the probe leaves nothing held.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

TEST_F(Files, ALockFileIsHeldWhileItLivesAndGivenUpWithIt) {
    using Result = FileUtils::LockFile::Result;
    const std::string path = tmp / "key.lock";
    Result result;
    std::string why;
    EXPECT_FALSE(FileUtils::LockFile::tryLock(path, false, result, why));
    EXPECT_EQ(result, Result::Missing);
    {
        // The true allows the file to be created, which the first call was denied. The lock is
        // kept until the end of this block.
        const auto lock = FileUtils::LockFile::tryLock(path, true, result, why);
        ASSERT_TRUE(lock) << why;
        EXPECT_EQ(result, Result::Locked);
        EXPECT_FALSE(lockable(path));
        EXPECT_FALSE(FileUtils::LockFile::tryLock(path, false, result, why));
        EXPECT_EQ(result, Result::Busy);
    }
    // Its descriptor closed, the lock is free: no holder is left for the application's life.
    EXPECT_TRUE(lockable(path));
    // Creation is not allowed here, so success also shows that the earlier holder left the file in
    // place when it gave up the lock.
    const auto again = FileUtils::LockFile::tryLock(path, false, result, why);
    ASSERT_TRUE(again) << why;
    again->removeAndRelease();
    EXPECT_EQ(::access(path.c_str(), F_OK), -1);

    // The name is free again only because removeAndRelease deleted the file; otherwise mkfifo
    // would fail with EEXIST. A FIFO must then end as Failed with a reason, not as Busy.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(FileUtils::LockFile::tryLock(path, true, result, why));
    EXPECT_EQ(result, Result::Failed);
    EXPECT_EQ(why, "\"" + path + "\" is not a regular file of this user's own");
}

} // namespace
