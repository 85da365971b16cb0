// The recording stand-in and its reader are the oracle of the launcher's
// integration tests, so they are checked here against each other by calling
// VEK_Launch directly with hard inputs.
#include "Record.h"
#include "Switches.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using standin::Call;
using LaunchFn = int (*)(int, char**, int, const char**, int, const char**, const char*,
                         const char*, const char*, const char*, int, int, int, int);

// Calls the loaded library in this process and compares the file it writes with a Call built by
// hand. A test launches first and builds its expectation afterwards, because the expected sequence
// number comes from the count of calls made so far.
class RecordingVek : public ::testing::Test {
protected:
    // Loaded once and kept: the library numbers its calls per process.
    static void SetUpTestSuite() {
        // RTLD_NOW makes an unresolved symbol fail here, with a message from dlerror, and not in
        // the middle of a test.
        void* lib = dlopen(STANDIN_RECORDING_VEK, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        void* sym = dlsym(lib, "VEK_Launch");
        ASSERT_NE(sym, nullptr) << dlerror();
        // Copied as bytes because dlsym returns an object pointer, which not every compiler
        // converts to a function pointer.
        std::memcpy(&entry, &sym, sizeof entry);
    }

    void SetUp() override {
        // A failed ASSERT in SetUpTestSuite only leaves that function, so each test checks again
        // before it calls through the pointer.
        ASSERT_NE(entry, nullptr);
        static int counter = 0;
        // The process id keeps parallel runs apart and the counter keeps the tests of one run
        // apart.
        record = std::filesystem::temp_directory_path() /
                 ("standin-selftest-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove(record);
        // Nothing the caller exported may steer the stand-in under test.
        for (const char* name : {TARNWICK_TEST_SWITCHES}) {
            unsetenv(name);
        }
        // Set after the loop, so that clearing the switches cannot take it away again.
        setenv(ENV_STANDIN_RECORD, record.c_str(), 1);
    }
    void TearDown() override {
        std::filesystem::remove(record);
        unsetenv(ENV_STANDIN_RECORD);
    }

    // Every call goes through here so the expected sequence number is known.
    template <class... A>
    int launch(A... a) {
        // Kept in step with the library's own counter, which also starts at 0 and grows by one per
        // call. A direct call through entry would shift every later expected number.
        ++callsMade;
        return entry(a...);
    }

    // Calls VEK_Launch the way the launcher does.
    int launchLikeLauncher(std::vector<std::string> args) {
        // The pointers lead into args, which is this function's own copy and outlives the call.
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        // The terminator is not counted in argc, which is taken from args; the record then says
        // argv_terminated=yes.
        argv.push_back(nullptr);
        // Named arrays, each passed twice, give the equal pointers that a7_is_a8 and a9_is_a10
        // report. Whether two equal literals share an address is up to the compiler.
        static const char empty[] = "";
        static const char java[] = "java";
        return launch(static_cast<int>(args.size()), argv.data(), 0, nullptr, 0, nullptr, empty,
                      empty, java, java, 0, 0, 0, 0);
    }

    // What the record of the call just made must hold.
    Call expectedCall(const std::vector<std::string>& args, int status = 0) const {
        Call c = standin::launcherCall(args, status);
        c.pid = getpid();
        // The latest call has number callsMade - 1: after the first launch callsMade is 1 and the
        // record holds seq=0. Call this after the launch it describes and before the next one.
        c.seq = callsMade - 1;
        return c;
    }

    static inline LaunchFn entry = nullptr;
    static inline int callsMade = 0;
    std::filesystem::path record;
};

std::string allBytesButNul() {
    std::string s;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop. NUL is left out since it would end a C string argument.
    for (int c = 1; c < 256; ++c) {
        s += static_cast<char>(c);
    }
    return s;
}

TEST_F(RecordingVek, RecordsEveryArgumentByteForByte) {
    const std::vector<std::vector<std::string>> cases = {
        {"/app/Foo"},
        {"/app/Foo", "", "", "x"},
        {"/app/Foo", "two words", "line\nbreak", "cr\rtab\t", "back\\slash", "\\x41", "a=b"},
        {"/app/Foo", allBytesButNul(), "\xff\xfe invalid \xc3"},
        {"/app/Foo", std::string(3 << 20, 'm')},
    };
    for (const auto& args : cases) {
        // Leaves one record per case in the file, while the sequence number keeps growing across
        // the cases.
        std::filesystem::remove(record);
        EXPECT_EQ(launchLikeLauncher(args), 0);
        EXPECT_EQ(standin::readRecord(record), std::vector<Call>{expectedCall(args)});
    }
}

TEST_F(RecordingVek, RecordsTensOfThousandsOfArguments) {
    std::vector<std::string> args;
    for (int i = 0; i < 20000; ++i) {
        args.push_back("arg" + std::to_string(i));
    }
    EXPECT_EQ(launchLikeLauncher(args), 0);
    const auto calls = standin::readRecord(record);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, args);
    EXPECT_EQ(standin::fixedArgumentsMismatch(calls[0]), "");
}

TEST_F(RecordingVek, AppendsOneRecordPerCallAndReturnsTheChosenStatus) {
    setenv("STANDIN_STATUS", "7", 1);
    EXPECT_EQ(launchLikeLauncher({"a"}), 7);
    // Built before the second launch, which would move the sequence number on.
    const Call first = expectedCall({"a"}, 7);
    setenv("STANDIN_STATUS", "-3", 1);
    // A negative status survives because this is a plain function call; a process exit status
    // would keep only its low 8 bits.
    EXPECT_EQ(launchLikeLauncher({"b"}), -3);
    EXPECT_EQ(standin::readRecord(record), (std::vector<Call>{first, expectedCall({"b"}, -3)}));
}

TEST_F(RecordingVek, RecordsSetEmptyAndUnsetVariables) {
    setenv("STANDIN_ENV", "SELFTEST_SET,SELFTEST_EMPTY,,SELFTEST_UNSET", 1);
    setenv("SELFTEST_SET", "v\n1", 1);
    setenv("SELFTEST_EMPTY", "", 1);
    unsetenv("SELFTEST_UNSET");
    EXPECT_EQ(launchLikeLauncher({"a"}), 0);
    Call want = expectedCall({"a"});
    // An empty value and an unset variable must stay distinct: the first is recorded as env=, the
    // second as unset= and read as nullopt.
    want.env = {{"SELFTEST_SET", "v\n1"}, {"SELFTEST_EMPTY", ""}, {"SELFTEST_UNSET", std::nullopt}};
    EXPECT_EQ(standin::readRecord(record), std::vector<Call>{want});
    unsetenv("SELFTEST_SET");
    unsetenv("SELFTEST_EMPTY");
}

TEST_F(RecordingVek, RecordsDeviatingFixedArguments) {
    char a0[] = "x";
    char* argv[] = {a0, a0}; // argv[argc] is not NULL
    const char* items4[] = {"i1", "i\t2"};
    const char* items6[] = {nullptr};
    // Separate string objects have equal contents at different addresses, so both identity lines
    // must say no.
    std::string e1, e2, j1 = "java", j2 = "java";
    EXPECT_EQ(launch(1, argv, 2, items4, 1, items6, e1.c_str(), e2.c_str(), j1.c_str(), j2.c_str(),
                     1, 2, 3, 4),
              0);
    Call want = expectedCall({"x"});
    want.argvTerminated = false;
    want.a3 = 2;
    want.a4 = std::vector<std::optional<std::string>>{"i1", "i\t2"};
    want.a5 = 1;
    want.a6 = std::vector<std::optional<std::string>>{std::nullopt};
    want.a7IsA8 = want.a9IsA10 = false;
    want.a11 = 1, want.a12 = 2, want.a13 = 3, want.a14 = 4;
    const auto calls = standin::readRecord(record);
    EXPECT_EQ(calls, std::vector<Call>{want});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(standin::fixedArgumentsMismatch(calls[0]), "");

    std::filesystem::remove(record);
    // Null pointers sit beside real strings here, so a null a7 must be told apart from the empty
    // a8.
    EXPECT_EQ(launch(0, nullptr, 0, nullptr, 0, nullptr, nullptr, "", nullptr, "java", 0, 0, 0, 0),
              0);
    Call nulls;
    nulls.pid = getpid();
    nulls.seq = callsMade - 1;
    nulls.argvNull = true;
    nulls.a8 = "";
    nulls.a10 = "java";
    EXPECT_EQ(standin::readRecord(record), std::vector<Call>{nulls});
}

// A runtime's own log, kept open after the call: the launcher's descriptors are tested with it.
TEST_F(RecordingVek, KeepsTheChosenFileOpenAfterTheCall) {
    const std::filesystem::path log = record.string() + ".log";
    std::filesystem::remove(log);
    setenv("STANDIN_KEEP_OPEN", log.c_str(), 1);
    EXPECT_EQ(launchLikeLauncher({"/app/Foo"}), 0);
    unsetenv("STANDIN_KEEP_OPEN");
    EXPECT_TRUE(std::filesystem::exists(log));
    // Every descriptor of this process that is the log file, known by its device and inode.
    struct stat want {};
    ASSERT_EQ(::stat(log.c_str(), &want), 0);
    int open = 0;
    // sysconf returns -1 when there is no fixed limit; the loop then stops at 1024.
    const long maxFd = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 0; fd < (maxFd > 0 ? maxFd : 1024); ++fd) {
        struct stat st {};
        // fstat fails for a number that is not open, and && then keeps the unfilled st from being
        // read.
        open += ::fstat(fd, &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino;
    }
    EXPECT_EQ(open, 1);
    EXPECT_EQ(standin::readRecord(record), std::vector<Call>{expectedCall({"/app/Foo"})});
    std::filesystem::remove(log);
}

TEST_F(RecordingVek, WritesNothingWithoutARecordFile) {
    unsetenv("STANDIN_RECORD");
    EXPECT_EQ(launchLikeLauncher({"a"}), 0);
    EXPECT_FALSE(std::filesystem::exists(record));
    // The reader gives an empty list for a file that does not exist, so a test can ask for records
    // without checking first.
    EXPECT_TRUE(standin::readRecord(record).empty());
}

TEST(RecordReader, EscapeRoundTripsEveryByte) {
    std::string all = allBytesButNul();
    // NUL can be added here because escape and unescape are given a std::string, which carries its
    // length.
    all += '\0';
    EXPECT_EQ(standin::unescape(standin::escape(all)), all);
    // 0x7f lies just past the printable range 0x20..0x7e, so it is written in hex like 0x80.
    EXPECT_EQ(standin::escape("a\\b\n\x7f\x80"), "a\\\\b\\n\\x7f\\x80");
}

TEST(RecordReader, RejectsMalformedRecords) {
    // Shows that a short record without most fields is accepted, so the bad texts are not refused
    // merely for being incomplete.
    const std::string ok = "call\nargc=1\narg=x\nstatus=0\nend\n";
    ASSERT_EQ(standin::parseRecord(ok).size(), 1u);
    const std::vector<std::string> bad = {
        "call\nargc=1\n",              // cut short
        "call\nend",                   // no final newline
        "argc=1\n",                    // no "call"
        "call\nbogus=1\nend\n",        // unknown key
        "call\narg=\\q\nend\n",        // unknown escape
        "call\narg=\\x4\nend\n",       // short hex escape
        "call\narg=\\xzz\nend\n",      // bad hex digits
        "call\nargc=one\nend\n",       // not a number
        "call\na7_is_a8=maybe\nend\n", // not yes/no
        "call\na4.item=x\nend\n",      // item without array
        "call\nnull=a99\nend\n",       // unknown pointer field
        "call\nnoequals\nend\n",       // not key=value
    };
    for (const std::string& text : bad) {
        // The text is escaped in the failure message so that its line breaks show on one line.
        EXPECT_THROW(standin::parseRecord(text), std::runtime_error) << standin::escape(text);
    }
}

} // namespace
