// FileUtils::toAbsolutePath when getcwd succeeds but gives an empty string. This binary links its
// own getcwd (EmptyCwdSeam.c), switched on only inside the test.
#include "ErrorMatch.h"

#include "Paths.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

extern "C" int tarnwickTestEmptyCwd;

namespace {

class EmptyCwd {
public:
    EmptyCwd() { tarnwickTestEmptyCwd = 1; }
    ~EmptyCwd() { tarnwickTestEmptyCwd = 0; }
    EmptyCwd(const EmptyCwd&) = delete;
    EmptyCwd& operator=(const EmptyCwd&) = delete;
};

TEST(ToAbsolutePath, SeamForwardsWhenOff) {
    char buf[4096] = {};
    ASSERT_NE(::getcwd(buf, sizeof(buf)), nullptr);
    EXPECT_EQ(FileUtils::toAbsolutePath(""), buf);
}

TEST(ToAbsolutePath, EmptyCurrentDirectoryIsAnError) {
    EmptyCwd empty;
    for (const char* path : {"", "x", "./x"}) {
        SCOPED_TRACE(std::string("path '") + path + "'");
        EXPECT_TRUE(testing_support::throwsTarnwickError(
            [&] { FileUtils::toAbsolutePath(path); },
            {"UnixFileUtils.cpp", "toAbsolutePath", "getcwd() returned empty string"}));
    }
    EXPECT_EQ(FileUtils::toAbsolutePath("/x"), "/x");
    EXPECT_EQ(FileUtils::toAbsolutePath("\\x"), "\\x");
}

} // namespace
