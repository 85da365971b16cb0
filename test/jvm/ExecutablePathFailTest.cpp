// SysInfo::getProcessModulePath when the system cannot tell the executable's path: the error is
// raised in getProcessModulePath itself. This binary links its own _NSGetExecutablePath
// (ExecutablePathSeam.c) instead of the stand-in.
#include "SysInfo.h"
#include "ErrorMatch.h"

#include <gtest/gtest.h>

extern "C" int tarnwickTestExecutablePathMode;

namespace {

TEST(GetProcessModulePath, FailureOfTheSystemCallIsRaisedInGetProcessModulePath) {
    const struct {
        const char* what;
        int mode;
    } cases[] = {{"a failing answer", 0}, {"a too-small answer asking for no more room", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tarnwickTestExecutablePathMode = c.mode;
        EXPECT_TRUE(testing_support::throwsTarnwickError(
            [] { SysInfo::getProcessModulePath(); },
            {"MacSysInfo.cpp", "getProcessModulePath", "_NSGetExecutablePath() failed"}));
    }
}

} // namespace
