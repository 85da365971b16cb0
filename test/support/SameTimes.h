// A file rewritten with other bytes of its size, its access and modification times put back:
// what a check of size and modification time cannot tell from the old file (its change time
// and, for a new file, its inode still tell).
#ifndef TARNWICK_TEST_SAME_TIMES_H
#define TARNWICK_TEST_SAME_TIMES_H

#include "TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace testing_support {

inline void rewriteKeepingTimes(const std::string& path, const std::string& bytes) {
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0) << path;
    ASSERT_EQ(static_cast<size_t>(before.st_size), bytes.size()) << path;
#ifdef __APPLE__
    const struct timespec times[2] = {before.st_atimespec, before.st_mtimespec};
#else
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
#endif
    writeFile(path, bytes);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0) << path;
    ASSERT_EQ(after.st_size, before.st_size) << path;
#ifdef __APPLE__
    const struct timespec mtime = after.st_mtimespec;
#else
    const struct timespec mtime = after.st_mtim;
#endif
    ASSERT_EQ(mtime.tv_sec, times[1].tv_sec) << path;
    ASSERT_EQ(mtime.tv_nsec, times[1].tv_nsec) << path;
}

} // namespace testing_support

#endif // TARNWICK_TEST_SAME_TIMES_H
