// A command line whose record would not fit in an int: no record, never a short one. Needs about
// 4 GiB (the Jvm's strings and the handle's copy of them).
#include "ErrorMatch.h"
#include "JvmLauncher.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>
#include <vector>

using testing_support::LogCapture;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

// The report of an exception caught at the plain-function layer.
void expectCaughtReport(const LogEvent& e, const char* function) {
    EXPECT_EQ("ERROR", e.levelName);
    EXPECT_EQ(function, e.function);
    EXPECT_EQ("JvmLauncher.cpp", e.sourceFile);
    const std::string head = "Exception with message '";
    const std::string tail = "' caught";
    ASSERT_GT(e.message.size(), head.size() + tail.size()) << e.message;
    EXPECT_EQ(head, e.message.substr(0, head.size()));
    EXPECT_EQ(tail, e.message.substr(e.message.size() - tail.size()));
}

TEST(HugeRecord, GetsNoRecordAndTheLaunchFails) {
    TempDir tmp;
    const std::string recordFile = tmp / "record";
    ScopedEnv record("STANDIN_RECORD", recordFile);
    LogCapture log;

    Jvm jvm;
    jvm.setJvmLibPath(STANDIN_RECORDING_VEK);
    {
        const std::string big(size_t(1) << 30, 'x');
        jvm.addArgument(big).addArgument(big); // 2^31 bytes of strings alone
    }
    const JvmlLauncherApi* api = jvmLauncherGetAPI();

    void* handle = jvm.exportLauncher();
    log.events.clear();
    EXPECT_EQ(-1, api->getJvmlLauncherDataSize(handle));
    ASSERT_EQ(1u, log.events.size());
    expectCaughtReport(log.events[0], "getJvmlLauncherDataSize");

    log.events.clear();
    std::vector<unsigned char> small(64, 0xA5);
    EXPECT_EQ(nullptr, api->initJvmlLauncherData(handle, small.data(), INT_MAX));
    ASSERT_EQ(1u, log.events.size());
    expectCaughtReport(log.events[0], "initJvmlLauncherData");
    EXPECT_EQ(std::vector<unsigned char>(64, 0xA5), small);
    api->closeHandle(handle);

    log.events.clear();
    EXPECT_EQ(nullptr, jvmLauncherCreateJvmlLauncherData(api, jvm.exportLauncher(), nullptr));
    ASSERT_EQ(1u, log.events.size());
    expectCaughtReport(log.events[0], "getJvmlLauncherDataSize");

    log.events.clear();
    EXPECT_TRUE(testing_support::throwsTarnwickError(
        [&] { jvm.launch(); }, {"JvmLauncher.cpp", "launch", "Failed to launch JVM"}));
    ASSERT_EQ(1u, log.events.size()) << "the library must not even be named";
    expectCaughtReport(log.events[0], "getJvmlLauncherDataSize");
    EXPECT_NE(0, ::access(recordFile.c_str(), F_OK)) << "the entry was called";
}

} // namespace
