// Jvm::launch against the stand-in runtime libraries: the recording one, one without the launch
// entry, and none at all.
#include "ErrorMatch.h"
#include "JvmLauncher.h"
#include "LauncherData.h"
#include "Loader.h"
#include "LogCapture.h"
#include "Record.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using testing_support::ErrorParts;
using testing_support::isResident;
using testing_support::LogCapture;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::throwsTarnwickError;

namespace {

// Runs Jvm::launch in the test process and checks what reached the library's entry. prepare()
// gives a Jvm its library path, arguments and variables; the recording library is told through the
// environment where to write, and calls() reads that file back. The failure tests check the error
// text and that nothing was recorded. Around each test the fixture checks that neither library is
// resident, so a launch has to unload what it loaded, also when it throws.
typedef std::vector<std::string> Strings;

const std::string recordingVek = STANDIN_RECORDING_VEK;
const std::string noEntryVek = STANDIN_NOENTRY_VEK;

class Launch : public ::testing::Test {
protected:
    // A library that was resident beforehand would make the check in TearDown say nothing about
    // the launch.
    void SetUp() override {
        ASSERT_FALSE(isResident(recordingVek));
        ASSERT_FALSE(isResident(noEntryVek));
    }
    void TearDown() override {
        EXPECT_FALSE(isResident(recordingVek)) << "the launch left the library loaded";
        EXPECT_FALSE(isResident(noEntryVek)) << "the launch left the library loaded";
    }

    // The blank in "-Dtitle=a b" and the empty argument must arrive unchanged. recordSize()
    // repeats these arguments and variables, so both have to be changed together.
    void prepare(Jvm& jvm, const std::string& lib) {
        jvm.setJvmLibPath(lib);
        jvm.addArgument("/Foo.app/Contents/MacOS/Foo")
            .addArgument("-Dtitle=a b")
            .addArgument("")
            .addArgument("-jar")
            .addArgument("x.jar");
        jvm.addEnvVariable("TARNWICK_JVMTEST_LIBPATH", "/Foo.app/Contents/app")
            .addEnvVariable("TARNWICK_JVMTEST_EMPTY", "");
    }

    std::vector<standin::Call> calls() const { return standin::readRecord(recordFile); }

    // Bytes of the record for prepare()'s Jvm with library path lib.
    static size_t recordSize(const std::string& lib) {
        // The library path is counted too, so the size differs from one path to another.
        return testing_support::launcherDataSize(
            lib, {"/Foo.app/Contents/MacOS/Foo", "-Dtitle=a b", "", "-jar", "x.jar"},
            {{"TARNWICK_JVMTEST_LIBPATH", "/Foo.app/Contents/app"},
             {"TARNWICK_JVMTEST_EMPTY", ""}});
    }

    // Members are initialized in the order of declaration: the folder first, then the file name in
    // it, then the variable that passes the name on.
    TempDir tmp;
    const std::string recordFile = tmp / "record";
    ScopedEnv record{"STANDIN_RECORD", recordFile};
    ScopedEnv watch{"STANDIN_ENV", std::string("TARNWICK_JVMTEST_LIBPATH,TARNWICK_JVMTEST_EMPTY,"
                                               "TARNWICK_JVMTEST_UNSET")};
    // No value means the variable starts out unset, so a setting from the shell that runs the
    // tests cannot change the outcome.
    ScopedEnv status{"STANDIN_STATUS", std::nullopt};
    ScopedEnv reenter{"STANDIN_REENTER", std::nullopt};
    ScopedEnv debug{"TARNWICK_DEBUG", std::nullopt};
    ScopedEnv libPath{"TARNWICK_JVMTEST_LIBPATH", std::nullopt};
    ScopedEnv empty{"TARNWICK_JVMTEST_EMPTY", std::nullopt};
    ScopedEnv unset{"TARNWICK_JVMTEST_UNSET", std::nullopt};
};

TEST_F(Launch, CallsTheEntryWithTheCommandLineAndEnvironment) {
    LogCapture log;
    Jvm jvm;
    prepare(jvm, recordingVek);
    // Drops what construction logged, so that the messages below are counted from the launch.
    log.events.clear();
    jvm.launch();

    const std::vector<standin::Call> got = calls();
    ASSERT_EQ(1u, got.size());
    const standin::Call& call = got[0];
    // The same process id shows that the entry ran in this process and not in a child.
    EXPECT_EQ(static_cast<long>(::getpid()), call.pid);
    EXPECT_EQ(jvm.getArgs(), call.args);
    EXPECT_EQ("", standin::fixedArgumentsMismatch(call)) << call;
    // An empty variable and an unset one must stay distinct: the empty one is recorded as an empty
    // string, the unset one as no value.
    const std::map<std::string, std::optional<std::string>> env = {
        {"TARNWICK_JVMTEST_LIBPATH", std::string("/Foo.app/Contents/app")},
        {"TARNWICK_JVMTEST_EMPTY", std::string()},
        {"TARNWICK_JVMTEST_UNSET", std::nullopt},
    };
    EXPECT_EQ(env, call.env);
    EXPECT_EQ(0, call.status);

    // Two size reports (query and fill), one fill, then the library.
    const std::string n = std::to_string(recordSize(recordingVek));
    const Strings messages = log.lines();
    ASSERT_EQ(4u, messages.size()) << ::testing::PrintToString(messages);
    const std::string need =
        "TRACE initJvmlLauncherData: Need " + n + " bytes for JvmlLauncherData buffer";
    EXPECT_EQ(need, messages[0]);
    EXPECT_EQ(need, messages[1]);
    const std::string init = "TRACE initJvmlLauncherData: Initialized " + n + " bytes at 0x";
    // The address changes from run to run, so only the text before it and the closing word are
    // compared.
    EXPECT_EQ(init, messages[2].substr(0, init.size()));
    EXPECT_EQ(" address", messages[2].substr(messages[2].size() - 8));
    EXPECT_EQ("TRACE launch: JVM library: \"" + recordingVek + "\"", messages[3]);
}

TEST_F(Launch, EveryCallBuildsItsOwnLaunch) {
    LogCapture log;
    Jvm jvm;
    prepare(jvm, recordingVek);
    jvm.launch();
    ::unsetenv("TARNWICK_JVMTEST_LIBPATH"); // set again by the second launch
    // The variable removed above has to be back in the second record, so launch() must set the
    // environment on each call and not just once.
    jvm.launch();
    const std::vector<standin::Call> got = calls();
    // The second call adds to the record file and does not replace the first.
    ASSERT_EQ(2u, got.size());
    for (const standin::Call& call : got) {
        EXPECT_EQ(jvm.getArgs(), call.args);
        EXPECT_EQ(std::optional<std::string>("/Foo.app/Contents/app"),
                  call.env.at("TARNWICK_JVMTEST_LIBPATH"));
    }
}

TEST_F(Launch, NonZeroStatusFails) {
    LogCapture log;
    // Any status but 0 is a failure, negative ones included. The record is deleted for each
    // status, as the calls would otherwise add up and the count of one would fail from the second
    // round on.
    for (const char* s : {"1", "3", "-1"}) {
        SCOPED_TRACE(s);
        ::unlink(recordFile.c_str());
        ::setenv("STANDIN_STATUS", s, 1);
        Jvm jvm;
        prepare(jvm, recordingVek);
        EXPECT_TRUE(throwsTarnwickError([&] { jvm.launch(); },
                                        {"JvmLauncher.cpp", "launch", "Failed to launch JVM"}));
        // The error comes only after the entry has returned, so the call is recorded with all its
        // arguments.
        const std::vector<standin::Call> got = calls();
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(std::stoi(s), got[0].status);
        EXPECT_EQ(jvm.getArgs(), got[0].args);
    }
}

TEST_F(Launch, LibraryWithoutTheEntry) {
    LogCapture log;
    Jvm jvm;
    prepare(jvm, noEntryVek);
    // The library loads but lacks the symbol. The end of the message is the loader's own wording,
    // which differs between systems, so it is asked for here and not spelled out.
    EXPECT_TRUE(throwsTarnwickError([&] { jvm.launch(); },
                                    {"UnixDll.cpp", "getFunction",
                                     "dlsym(" + noEntryVek + ", VEK_Launch) failed. Error: " +
                                         testing_support::dlsymError(noEntryVek, "VEK_Launch")}));
    EXPECT_TRUE(calls().empty());
}

TEST_F(Launch, MissingLibrary) {
    LogCapture log;
    const std::string missing = tmp / "runtime/lib/libvek.dylib";
    Jvm jvm;
    prepare(jvm, missing);
    log.events.clear();
    EXPECT_TRUE(throwsTarnwickError(
        [&] { jvm.launch(); },
        {"UnixDll.cpp", "loadLibrary",
         "dlopen(" + missing + ") failed. Error: " + testing_support::dlopenError(missing)}));
    EXPECT_TRUE(calls().empty());
    const Strings messages = log.lines();
    ASSERT_FALSE(messages.empty());
    // The path is traced before loading is tried, so the log names the library even when it cannot
    // be opened.
    EXPECT_EQ("TRACE launch: JVM library: \"" + missing + "\"", messages.back());
}

} // namespace
