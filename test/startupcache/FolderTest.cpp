// The start-up cache's folder on its own: what the sweep keeps (its own names only, the most
// recently used keys within the count and the byte budget summed over them, every key another
// process holds), the second archive of a key, a failed mark's retry, and the archive a start
// opens: verified, a regular file of the user's own within the budget, dated when used, and a
// preview that answers as the start would while it changes nothing.
#include "Paths.h"
#include "StartupCacheFolder.h"
#include "StartupCacheKey.h"
#include "Strings.h"
#include "SystemZlib.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

using startup_cache::Folder;
using testing_support::readFile;
using testing_support::writeFile;

const std::string key = "00000000000000aa";

std::string other(int i) {
    return "10000000000000" + tstrings::toHex(static_cast<unsigned>(i), 2);
}

uint32_t crcOf(const std::string& bytes) {
    return static_cast<uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The modification time a number of seconds from now (negative: ago).
void dateIn(const std::string& path, long long seconds) {
    const struct timespec t = {static_cast<time_t>(::time(nullptr) + seconds), 0};
    const struct timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

long long secondsAgo(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return static_cast<long long>(::time(nullptr)) - st.st_mtime;
}

class StartupCacheFolder : public ::testing::Test {
protected:
    std::string dir() const { return tmp / "cache"; }
    std::string at(const std::string& name) const { return dir() + "/" + name; }
    bool exists(const std::string& name) const {
        struct stat st;
        return ::lstat(at(name).c_str(), &st) == 0;
    }

    // An archive of a key, whose name carries the crc32 of its bytes, used secondsAgo ago.
    std::string archive(const std::string& k, const std::string& bytes, long long ago) {
        const std::string name = Folder::archive(k, crcOf(bytes));
        writeFile(at(name), bytes);
        dateIn(at(name), -ago);
        return name;
    }

    // A sparse file of this many bytes, as a key's file.
    void sparse(const std::string& name, unsigned long long bytes, long long ago) {
        const int fd = ::open(at(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0) << std::strerror(errno);
        ::close(fd);
        dateIn(at(name), -ago);
    }

    void sweep(bool preview = false) {
        Folder folder(dir(), key, preview, zlib);
        folder.sweep();
    }

    void SetUp() override { testing_support::makeDirs(dir()); }

    testing_support::TempDir tmp;
    SystemZlib zlib;
};

TEST_F(StartupCacheFolder, TheSweepRemovesOnlyItsOwnNames) {
    // Each of these is the launcher's by its name: a key beyond the four kept.
    const std::vector<std::string> own = {Folder::lock(other(1)), Folder::classList(other(1)),
                                          Folder::part(other(1)), Folder::failed(other(1)),
                                          Folder::archive(other(1), 0x1234abcd)};
    const std::vector<std::string> foreign = {other(1) + ".lock.old",
                                              other(1) + ".classlist~",
                                              Folder::archive(other(1), 0) + ".bak",
                                              other(1) + "-1234ABCD.jsa",
                                              other(1) + ".jsa",
                                              "x" + Folder::lock(other(1)),
                                              other(1).substr(1) + ".lock",
                                              "notes.txt"};
    for (const std::string& name : own) {
        writeFile(at(name), "");
        dateIn(at(name), -1000);
    }
    for (const std::string& name : foreign) {
        writeFile(at(name), "the user's");
        dateIn(at(name), -1000);
    }
    for (int i = 2; i <= 4; ++i) {
        archive(other(i), "newer", 10);
    }
    sweep();
    for (const std::string& name : own) {
        EXPECT_FALSE(exists(name)) << name << " kept beyond the budget";
    }
    for (const std::string& name : foreign) {
        EXPECT_EQ(readFile(at(name)), "the user's") << name;
    }
}

TEST_F(StartupCacheFolder, TheSweepKeepsTheRecentKeysWithinTheBytesSummedOverThem) {
    const struct {
        const char* name;
        std::vector<unsigned long long> mib; // each other key's, the most recently used first
        size_t kept;                         // of them, from the first
    } cases[] = {
        {"five small keys: three besides the current one", {1, 1, 1, 1, 1}, 3},
        {"three of 400 MiB: two fit in 1 GiB", {400, 400, 400}, 2},
        {"one of 1 GiB and a byte: none", {1025}, 0},
        // The current key's files count too: 17 bytes here.
        {"one of 1 GiB less 1 MiB: kept, the next one not", {1023, 2}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::removeTree(dir());
        testing_support::makeDirs(dir());
        writeFile(at(Folder::classList(key)), "the current key's");
        for (size_t i = 0; i < c.mib.size(); ++i) {
            sparse(Folder::archive(other(int(i)), 0), c.mib[i] << 20, 10 + long(i));
        }
        sweep();
        for (size_t i = 0; i < c.mib.size(); ++i) {
            EXPECT_EQ(exists(Folder::archive(other(int(i)), 0)), i < c.kept) << "key " << i;
        }
        EXPECT_TRUE(exists(Folder::classList(key)));
    }
}

TEST_F(StartupCacheFolder, TheSweepKeepsAKeyAnotherProcessHolds) {
    for (int i = 1; i <= 5; ++i) {
        archive(other(i), "bytes", 100 - i);
    }
    // The oldest, which would go first, is held: as a start recording it, or its assembler.
    writeFile(at(Folder::lock(other(1))), "");
    dateIn(at(Folder::lock(other(1))), -99);
    const int fd = ::open(at(Folder::lock(other(1))).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    sweep();
    ::close(fd);
    EXPECT_TRUE(exists(Folder::archive(other(1), crcOf("bytes"))));
    EXPECT_TRUE(exists(Folder::lock(other(1))));
    EXPECT_FALSE(exists(Folder::archive(other(2), crcOf("bytes"))));
    sweep();
    EXPECT_FALSE(exists(Folder::archive(other(1), crcOf("bytes")))) << "kept once let go";
    EXPECT_FALSE(exists(Folder::lock(other(1))));
}

TEST_F(StartupCacheFolder, OfTwoArchivesOfTheKeyTheNewerStays) {
    // Either may come first in the listing.
    for (const bool oneOlder : {true, false}) {
        SCOPED_TRACE(oneOlder ? "the first named older" : "the first named newer");
        testing_support::removeTree(dir());
        testing_support::makeDirs(dir());
        const std::string one = archive(key, "one", oneOlder ? 100 : 10);
        const std::string two = archive(key, "two", oneOlder ? 10 : 100);
        const std::string older = oneOlder ? one : two, newer = oneOlder ? two : one;
        sweep(true);
        EXPECT_TRUE(exists(older)) << "a preview removed it";
        sweep();
        EXPECT_FALSE(exists(older));
        EXPECT_TRUE(exists(newer));
    }
}

TEST_F(StartupCacheFolder, AFailedKeyIsTriedAgainADayLaterAndAMarkFromTheFutureCountsFromNow) {
    const struct {
        const char* name;
        long long failedAgo; // seconds; negative: in the future
        bool tried;          // the mark and the class list are gone
    } cases[] = {
        {"failed an hour ago", 3600, false},
        {"failed a day and a minute ago", 86400 + 60, true},
        {"failed a year ahead", -365LL * 86400, false},
    };
    for (const auto& c : cases) {
        for (const bool preview : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (preview ? ", a preview" : ", a start"));
            writeFile(at(Folder::failed(key)), "");
            writeFile(at(Folder::classList(key)), "x/Main\n");
            dateIn(at(Folder::failed(key)), -c.failedAgo);
            Folder folder(dir(), key, preview, zlib);
            folder.sweep();
            // The preview answers as the start does, and leaves both files as they are.
            EXPECT_EQ(folder.has(Folder::failed(key)), !c.tried);
            EXPECT_EQ(folder.has(Folder::classList(key)), !c.tried);
            EXPECT_EQ(exists(Folder::failed(key)), preview || !c.tried);
            EXPECT_EQ(exists(Folder::classList(key)), preview || !c.tried);
            if (exists(Folder::failed(key)) && c.failedAgo < 0) {
                if (preview) {
                    EXPECT_LT(secondsAgo(at(Folder::failed(key))), -86400) << "a preview dated it";
                } else {
                    EXPECT_LE(std::abs(secondsAgo(at(Folder::failed(key)))), 5)
                        << "the mark from the future is not dated now";
                }
            }
        }
    }
}

TEST_F(StartupCacheFolder, TheArchiveOpenedIsVerifiedAndDatedWhenAStartUsesIt) {
    const std::string name = archive(key, "the archive", 3600);
    {
        Folder folder(dir(), key, true, zlib);
        folder.sweep();
        std::string path;
        const FileUtils::FileDescriptor fd(folder.openCache(path));
        EXPECT_GE(fd.get(), 0);
        EXPECT_GE(secondsAgo(at(name)), 3500) << "a preview marked it used";
    }
    Folder folder(dir(), key, false, zlib);
    folder.sweep();
    std::string path;
    const FileUtils::FileDescriptor fd(folder.openCache(path));
    ASSERT_GE(fd.get(), 0);
    EXPECT_EQ(path, at(name));
    EXPECT_LE(secondsAgo(at(name)), 5) << "a used archive is not marked used";
    EXPECT_EQ(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0) << "the JVM cannot open it again";
    char head[3] = {};
    ASSERT_EQ(::pread(fd.get(), head, 3, 0), 3);
    EXPECT_EQ(std::string(head, 3), "the");
}

TEST_F(StartupCacheFolder, AnArchiveThatIsNotWhatWasWrittenIsRemovedUnused) {
    const std::string name = Folder::archive(key, crcOf("the archive"));
    const struct {
        const char* name;
        std::function<void()> arrange;
        bool asRoot = false;
    } cases[] = {
        {"damaged", [&] { writeFile(at(name), "the archivE"); }},
        {"a FIFO, which no read may wait for",
         [&] { ASSERT_EQ(::mkfifo(at(name).c_str(), 0600), 0); }},
        {"a link to the right bytes",
         [&] {
             writeFile(tmp / "elsewhere", "the archive");
             ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), at(name).c_str()), 0);
         }},
        // As root only, which can give a file away.
        {"another user's",
         [&] {
             writeFile(at(name), "the archive");
             ASSERT_EQ(::chown(at(name).c_str(), 65534, 65534), 0);
         },
         true},
        // Not read: its crc32 would take a minute over 16 GiB.
        {"16 GiB, sparse", [&] { sparse(name, 16ull << 30, 0); }},
    };
    for (const auto& c : cases) {
        if (c.asRoot && ::geteuid() != 0) {
            continue;
        }
        SCOPED_TRACE(c.name);
        testing_support::removeTree(dir());
        testing_support::makeDirs(dir());
        c.arrange();
        if (HasFatalFailure()) {
            return;
        }
        Folder folder(dir(), key, false, zlib);
        folder.sweep();
        std::string path;
        const FileUtils::FileDescriptor fd(folder.openCache(path));
        EXPECT_EQ(fd.get(), -1);
        EXPECT_FALSE(exists(name)) << "left in place";
    }
    EXPECT_EQ(readFile(tmp / "elsewhere"), "the archive") << "a link's target was touched";
}

} // namespace
