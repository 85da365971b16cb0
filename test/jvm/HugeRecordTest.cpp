// The launcher-data record's bound. Holds about 1 GiB while it runs (the Jvm's strings, the
// handle's copy of them and the record).
#include "ErrorMatch.h"
#include "JvmLauncher.h"
#include "LauncherData.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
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

// A command line whose record is one byte over the bound gets no record, never a short one, and
// the launch fails with a line saying so before the runtime's library is named; one of exactly
// the bound gets its record.
TEST(HugeRecord, TheBoundIsTheLargestRecordMade) {
    TempDir tmp;
    const std::string recordFile = tmp / "record";
    ScopedEnv record("STANDIN_RECORD", recordFile);
    const std::string lib = STANDIN_RECORDING_VEK;
    const size_t bound = Jvm::maxLauncherDataSize;
    // One argument fills the record up to the bound, and over it by one byte.
    const size_t fill = bound - testing_support::launcherDataSize(lib, {""}, {});
    for (const size_t over : {size_t(0), size_t(1)}) {
        SCOPED_TRACE(over ? "one byte over the bound" : "exactly the bound");
        LogCapture log;
        Jvm jvm;
        jvm.setJvmLibPath(lib);
        jvm.addArgument(std::string(fill + over, 'x'));
        const JvmlLauncherApi* api = jvmLauncherGetAPI();
        log.events.clear();
        int size = 0;
        JvmlLauncherData* const data =
            jvmLauncherCreateJvmlLauncherData(api, jvm.exportLauncher(), &size);
        if (!over) {
            ASSERT_NE(nullptr, data);
            EXPECT_EQ(bound, size_t(size));
            EXPECT_EQ(1, data->argc);
            std::free(data);
            continue;
        }
        EXPECT_EQ(nullptr, data);
        ASSERT_EQ(1u, log.events.size());
        expectCaughtReport(log.events[0], "getJvmlLauncherDataSize");

        void* handle = jvm.exportLauncher();
        log.events.clear();
        std::vector<unsigned char> small(64, 0xA5);
        EXPECT_EQ(nullptr, api->initJvmlLauncherData(handle, small.data(), INT_MAX));
        ASSERT_EQ(1u, log.events.size());
        expectCaughtReport(log.events[0], "initJvmlLauncherData");
        EXPECT_EQ(std::vector<unsigned char>(64, 0xA5), small);
        api->closeHandle(handle);

        log.events.clear();
        EXPECT_TRUE(testing_support::throwsTarnwickError(
            [&] { jvm.launch(); },
            {"JvmLauncher.cpp", "launch",
             "The JVM command line and environment need " + std::to_string(bound + 1) +
                 " bytes of launcher data, more than the " + std::to_string(bound) +
                 " bytes the runtime is given"}));
        EXPECT_TRUE(log.events.empty()) << "the library must not even be named";
        EXPECT_NE(0, ::access(recordFile.c_str(), F_OK)) << "the entry was called";
    }
}

} // namespace
