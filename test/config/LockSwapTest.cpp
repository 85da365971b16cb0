// A lock file removed and made anew between the open and the flock: the lock taken is on a file
// no other start can see, so it counts as held by another (this binary brings its own flock,
// which does the swapping).
#include "Files.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

extern "C" const char* tarnwickTestLockSwapPath;

namespace {

TEST(LockFileSwap, ALockFileReplacedBeforeItsLockCountsAsBusy) {
    testing_support::TempDir tmp;
    const std::string path = tmp / "key.lock";
    testing_support::writeFile(path, "");
    using Result = FileUtils::LockFile::Result;
    Result result = Result::Failed;
    std::string why;
    tarnwickTestLockSwapPath = path.c_str();
    EXPECT_FALSE(FileUtils::LockFile::tryLock(path, true, result, why));
    EXPECT_EQ(result, Result::Busy);
    EXPECT_EQ(tarnwickTestLockSwapPath, nullptr) << "the seam was not reached";
    // Unswapped, the same file locks.
    EXPECT_TRUE(FileUtils::LockFile::tryLock(path, true, result, why)) << why;
    EXPECT_EQ(result, Result::Locked);
}

} // namespace
