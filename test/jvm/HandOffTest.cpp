// The plain-function layer: the api table, the launcher-data record byte for byte, building it
// from a handle, the debug output and the call of the launch entry.
#include "ErrorMatch.h"
#include "JvmLauncher.h"
#include "LauncherData.h"
#include "LogCapture.h"
#include "Sanitizer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using testing_support::LogCapture;
using testing_support::ScopedEnv;
using testing_support::StderrCapture;

namespace {

typedef std::vector<std::string> Strings;
// A list of pairs rather than a map, so that order and repeated names survive: the second row of
// recordCases() names DYLD_LIBRARY_PATH twice and both entries must reach the record.
typedef std::vector<std::pair<std::string, std::string>> EnvVars;

// What goes into a Jvm and what must come back out: fill() loads it into the launcher, while
// expectedSize() and checkRecord() work out from the same values what the record has to look like.
struct Contents {
    std::string libPath;
    Strings args;
    EnvVars env;
};

// Adds in list order, which checkRecord() and the StartJvm tests rely on when they compare by
// index.
void fill(Jvm& jvm, const Contents& c) {
    jvm.setJvmLibPath(c.libPath);
    for (const std::string& a : c.args) {
        jvm.addArgument(a);
    }
    for (const auto& v : c.env) {
        jvm.addEnvVariable(v.first, v.second);
    }
}

// The sum as the shared helper makes it. checkRecord() gets to the same figure separately, by
// walking the pieces, so a mistake in one of the two shows up as a mismatch.
size_t expectedSize(const Contents& c) {
    return testing_support::launcherDataSize(c.libPath, c.args, c.env);
}

// Copies the pointer out bytewise because the arrays in the record follow strings without padding
// and may sit at any address; dereferencing a misaligned pointer directly would be undefined
// behaviour.
const unsigned char* readAddress(const unsigned char* at) {
    const unsigned char* p;
    std::memcpy(&p, at, sizeof(p));
    return p;
}

int32_t readInt(const unsigned char* at) {
    int32_t v;
    std::memcpy(&v, at, sizeof(v));
    return v;
}

// Walks the record as raw bytes: header, then every body piece right after the previous one.
void checkRecord(const unsigned char* base, size_t size, const Contents& c) {
    // Checks one string with its NUL at pos and moves pos past both. A failed ASSERT_LE leaves
    // just this lambda, with pos unmoved, so the checks after it in the walk then report
    // mismatches too.
    const auto str = [&](size_t& pos, const std::string& s, const char* what) {
        ASSERT_LE(pos + s.size() + 1, size) << what;
        EXPECT_EQ(s, std::string(reinterpret_cast<const char*>(base + pos), s.size())) << what;
        EXPECT_EQ(0, base[pos + s.size()]) << what << " has no NUL";
        pos += s.size() + 1;
    };
    // One pointer array with its strings; the array is where the header field says.
    const auto list = [&](size_t& pos, size_t headerField, const Strings& items, bool terminated,
                          const char* what) {
        SCOPED_TRACE(what);
        // Holds for an empty list as well: the field is not null but points to where the array
        // would begin. With an empty path, no arguments and no variables, argv takes bytes 41 to
        // 48, and the names and values fields both point to base + 49, the end of the record.
        EXPECT_EQ(base + pos, readAddress(base + headerField));
        const size_t array = pos;
        // Steps over the whole array first, because the strings lie behind the complete array and
        // not between its entries. The argv array has one more slot than it has items, for its
        // null ending.
        pos += 8 * (items.size() + (terminated ? 1 : 0));
        if (terminated) {
            EXPECT_EQ(nullptr, readAddress(base + array + 8 * items.size())) << "no null ending";
        }
        for (size_t i = 0; i != items.size(); ++i) {
            EXPECT_EQ(base + pos, readAddress(base + array + 8 * i)) << "item " << i;
            str(pos, items[i], what);
        }
    };

    // Must come first and must stop the function: the array reads in list() have no bounds check
    // of their own and depend on the block being as long as the contents call for.
    ASSERT_EQ(expectedSize(c), size);
    EXPECT_EQ(static_cast<int32_t>(c.args.size()), readInt(base + 8));
    EXPECT_EQ(static_cast<int32_t>(c.env.size()), readInt(base + 12));
    // The header takes 40 bytes: library path address at 0, argument count at 8, variable count at
    // 12, then the addresses of argv at 16, names at 24 and values at 32. The body starts right
    // behind it.
    size_t pos = 40;
    EXPECT_EQ(base + pos, readAddress(base + 0));
    str(pos, c.libPath, "library path");
    list(pos, 16, c.args, true, "argv");
    // The record keeps names and values in two parallel arrays, so the pairs are split here; entry
    // i of one belongs to entry i of the other.
    Strings names, values;
    for (const auto& v : c.env) {
        names.push_back(v.first);
        values.push_back(v.second);
    }
    list(pos, 24, names, false, "envVarNames");
    list(pos, 32, values, false, "envVarValues");
    // The walk must end exactly at the record's end, with no spare bytes. For the second row of
    // recordCases() it runs 40, 61 after the path, 171 after argv and its strings, 237 after the
    // names and 271 after the values.
    EXPECT_EQ(size, pos);
}

// A heap block (aligned for the header) with guard bytes behind the record.
struct Block {
    explicit Block(size_t n) : bytes(n + guard, pattern) {}
    unsigned char* data() { return bytes.data(); }
    // From 0 it shows that nothing was written at all; from the record's size it shows that the
    // writing stopped at the record's end.
    bool untouchedFrom(size_t from) const {
        for (size_t i = from; i < bytes.size(); ++i) {
            if (bytes[i] != pattern) {
                return false;
            }
        }
        return true;
    }
    static constexpr size_t guard = 32;
    static constexpr unsigned char pattern = 0xA5;
    std::vector<unsigned char> bytes;
};

// Other tests pick the second row by its index as their rich example, so new rows belong behind
// it. That row has an argument with a space, an empty argument, an empty value and a repeated
// name; the last two fixed rows hold the emptiest contents.
std::vector<Contents> recordCases() {
    std::vector<Contents> cases = {
        {"/rt/lib/libvek.dylib", {"/Foo.app/Contents/MacOS/Foo"}, {}},
        {"/rt/lib/libvek.dylib",
         {"prog", "--module-path", "/m", "-Dtitle=a b", "", "-jar", "x.jar"},
         {{"DYLD_LIBRARY_PATH", "/a:/b"}, {"EMPTY", ""}, {"DYLD_LIBRARY_PATH", "/c"}}},
        {"", {}, {}},
        {"", {""}, {{"", ""}}},
    };
    // Path lengths that put the pointer arrays at every alignment.
    for (size_t n = 1; n <= 8; ++n) {
        // The argv array starts at 40 + n + 1, so n from 1 to 8 gives offsets 42 to 49, which
        // leave the remainders 2, 3, 4, 5, 6, 7, 0 and 1 when divided by 8.
        cases.push_back({std::string(n, 'p'), {"a", std::string(n, 'b')}, {{"N", "v"}}});
    }
    return cases;
}

// --- the table and the record ----------------------------------------------------------------

TEST(JvmlLauncherApi, TableIsOneFixedInstance) {
    JvmlLauncherApi* api = jvmLauncherGetAPI();
    ASSERT_NE(nullptr, api);
    // The same address on a second call: callers may fetch the table anew each time, as the tests
    // below do, and do not have to free it.
    EXPECT_EQ(api, jvmLauncherGetAPI());
    EXPECT_NE(nullptr, api->closeHandle);
    EXPECT_NE(nullptr, api->getJvmlLauncherDataSize);
    EXPECT_NE(nullptr, api->initJvmlLauncherData);
}

TEST(JvmlLauncherData, RecordIsByteExact) {
    LogCapture log;
    const JvmlLauncherApi* api = jvmLauncherGetAPI();
    const std::vector<Contents> cases = recordCases();
    for (size_t k = 0; k != cases.size(); ++k) {
        const Contents& c = cases[k];
        SCOPED_TRACE("case " + std::to_string(k) + ", library \"" + c.libPath + "\"");
        Jvm jvm;
        fill(jvm, c);
        void* handle = jvm.exportLauncher();
        const int n = api->getJvmlLauncherDataSize(handle);
        ASSERT_EQ(static_cast<int>(expectedSize(c)), n);

        Block block(static_cast<size_t>(n));
        JvmlLauncherData* record = api->initJvmlLauncherData(handle, block.data(), n);
        // Closed before the record is read, because the record has to stand on its own once the
        // handle is gone.
        api->closeHandle(handle);
        ASSERT_EQ(static_cast<void*>(block.data()), static_cast<void*>(record));
        checkRecord(block.data(), static_cast<size_t>(n), c);
        EXPECT_TRUE(block.untouchedFrom(static_cast<size_t>(n))) << "wrote past the record";
    }
}

TEST(JvmlLauncherData, MinimalRecordSize) {
    LogCapture log;
    Jvm jvm;
    fill(jvm, {"/lib/libvek.dylib", {"Foo"}, {}});
    void* handle = jvm.exportLauncher();
    // Header 40, the 17 characters of the path with their NUL 18, argv with one entry and its null
    // ending 16, "Foo" with its NUL 4: 78 bytes. Without variables the names and values arrays add
    // nothing.
    EXPECT_EQ(40 + 18 + 16 + 4, jvmLauncherGetAPI()->getJvmlLauncherDataSize(handle));
    jvmLauncherGetAPI()->closeHandle(handle);
}

TEST(JvmlLauncherData, BufferMustHoldTheWholeRecord) {
    LogCapture log;
    const JvmlLauncherApi* api = jvmLauncherGetAPI();
    Jvm jvm;
    fill(jvm, recordCases()[1]);
    void* handle = jvm.exportLauncher();
    const int n = api->getJvmlLauncherDataSize(handle);
    ASSERT_GT(n, 40);
    // The block really has room for the record, so the refusal has to come from the size passed
    // in. 40 would hold just the header, and the negative sizes would look huge if they were
    // compared as unsigned numbers.
    for (int bufferSize : {n - 1, 40, 1, 0, -1, INT_MIN}) {
        SCOPED_TRACE(bufferSize);
        Block block(static_cast<size_t>(n));
        EXPECT_EQ(nullptr, api->initJvmlLauncherData(handle, block.data(), bufferSize));
        EXPECT_TRUE(block.untouchedFrom(0));
    }
    // A larger buffer is fine; only the record's bytes are written.
    Block block(static_cast<size_t>(n) + 8);
    EXPECT_EQ(static_cast<void*>(block.data()),
              static_cast<void*>(api->initJvmlLauncherData(handle, block.data(), n + 8)));
    EXPECT_TRUE(block.untouchedFrom(static_cast<size_t>(n)));
    // One handle serves the size query, the refused fills and the successful one; a refused fill
    // does not use it up, and releasing it stays the caller's job.
    api->closeHandle(handle);
}

TEST(JvmlLauncherData, TraceLines) {
    const JvmlLauncherApi* api = jvmLauncherGetAPI();
    Jvm jvm;
    const Contents c = recordCases()[1];
    fill(jvm, c);
    const std::string n = std::to_string(expectedSize(c));
    const std::string need =
        "TRACE initJvmlLauncherData: Need " + n + " bytes for JvmlLauncherData buffer";
    // The address goes through a stream as a const void*, so that its text has the same form as in
    // the traced line.
    const auto initialized = [&](const void* at) {
        std::ostringstream s;
        s << "TRACE initJvmlLauncherData: Initialized " << n << " bytes at " << at << " address";
        return s.str();
    };

    void* handle = jvm.exportLauncher();
    Block block(expectedSize(c));
    {
        LogCapture log;
        api->getJvmlLauncherDataSize(handle);
        EXPECT_EQ(Strings{need}, log.lines());
    }
    {
        LogCapture log;
        api->initJvmlLauncherData(handle, block.data(), std::stoi(n) - 1);
        // A fill works out the size again and traces it before it looks at the buffer, so a
        // refused fill leaves the "Need" line without the "Initialized" one.
        EXPECT_EQ(Strings{need}, log.lines());
    }
    {
        LogCapture log;
        api->initJvmlLauncherData(handle, block.data(), std::stoi(n));
        EXPECT_EQ((Strings{need, initialized(block.data())}), log.lines());
        for (const LogEvent& e : log.events) {
            EXPECT_EQ("JvmLauncher.cpp", e.sourceFile);
        }
    }
    {
        LogCapture log(Logger::INFO);
        api->getJvmlLauncherDataSize(handle);
        api->initJvmlLauncherData(handle, block.data(), std::stoi(n));
        EXPECT_TRUE(log.events.empty());
    }
    api->closeHandle(handle);

    LogCapture log;
    int size = 0;
    JvmlLauncherData* record = jvmLauncherCreateJvmlLauncherData(api, jvm.exportLauncher(), &size);
    ASSERT_NE(nullptr, record);
    // Building a record asks for the size twice, once to allocate and once more inside the fill,
    // hence two "Need" lines before the "Initialized" one.
    EXPECT_EQ((Strings{need, need, initialized(record)}), log.lines());
    std::free(record);
}

// --- building the record from a handle -------------------------------------------------------

TEST(CreateJvmlLauncherData, WithTheRealTable) {
    LogCapture log;
    const Contents c = recordCases()[1];
    Jvm jvm;
    fill(jvm, c);
    int size = -7;
    // The handle goes straight into the call and is not closed here: the function releases it, on
    // success and on failure. The record is malloc'ed and belongs to the caller.
    JvmlLauncherData* record =
        jvmLauncherCreateJvmlLauncherData(jvmLauncherGetAPI(), jvm.exportLauncher(), &size);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(static_cast<int>(expectedSize(c)), size);
    checkRecord(reinterpret_cast<const unsigned char*>(record), expectedSize(c), c);
    std::free(record);

    // The size pointer is optional; null must give the same record.
    record = jvmLauncherCreateJvmlLauncherData(jvmLauncherGetAPI(), jvm.exportLauncher(), nullptr);
    ASSERT_NE(nullptr, record);
    checkRecord(reinterpret_cast<const unsigned char*>(record), expectedSize(c), c);
    std::free(record);
}

// A table whose functions count their calls and do what the row asks.
struct FakeApi {
    // The state is static because the table holds plain function pointers, which have no object to
    // carry it.
    static std::vector<std::string> calls;
    static void* handle;
    static int sizeResult;
    static bool initSucceeds;
    static void* initBuffer;
    static int initBufferSize;

    // Clears what the calls recorded but keeps handle, sizeResult and initSucceeds, so a row's
    // settings last through both of its runs.
    static void reset() {
        calls.clear();
        initBuffer = nullptr;
        initBufferSize = 0;
    }
    static void closeHandle(void* h) { calls.push_back(h == handle ? "close" : "close(other)"); }
    static int size(void* h) {
        calls.push_back(h == handle ? "size" : "size(other)");
        return sizeResult;
    }
    static JvmlLauncherData* init(void* h, void* buffer, int bufferSize) {
        calls.push_back(h == handle ? "init" : "init(other)");
        initBuffer = buffer;
        initBufferSize = bufferSize;
        // Hands back the buffer without writing to it, so the test can tell that the record
        // returned is the very block that was allocated.
        return initSucceeds ? static_cast<JvmlLauncherData*>(buffer) : nullptr;
    }
    static const JvmlLauncherApi table;
};
std::vector<std::string> FakeApi::calls;
void* FakeApi::handle = nullptr;
int FakeApi::sizeResult = 0;
bool FakeApi::initSucceeds = false;
void* FakeApi::initBuffer = nullptr;
int FakeApi::initBufferSize = 0;
// The entries are positional and must follow the order of the fields in JvmlLauncherApi.
const JvmlLauncherApi FakeApi::table = {FakeApi::closeHandle, FakeApi::size, FakeApi::init};

TEST(CreateJvmlLauncherData, ReleasesTheHandleExactlyOnceWhateverHappens) {
    int dummy = 0;
    struct Case {
        const char* name;
        void* handle;
        int size;
        bool initSucceeds;
        Strings calls;
        // Expected calls in order. A null handle leads to no call at all, not even a close; a size
        // of zero counts as a failure like -1; a failed fill still ends with the close.
        bool record;
    } cases[] = {
        {"null handle", nullptr, 64, true, {}, false},
        {"size fails", &dummy, -1, true, {"size", "close"}, false},
        {"size zero", &dummy, 0, true, {"size", "close"}, false},
        {"fill fails", &dummy, 64, false, {"size", "init", "close"}, false},
        {"success", &dummy, 64, true, {"size", "init", "close"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApi::handle = c.handle;
        FakeApi::sizeResult = c.size;
        FakeApi::initSucceeds = c.initSucceeds;
        for (bool withSize : {true, false}) {
            SCOPED_TRACE(withSize ? "with size" : "without size");
            FakeApi::reset();
            // A marker no row uses as its size: if it is still there afterwards, the function did
            // not write to size.
            int size = -7;
            JvmlLauncherData* record = jvmLauncherCreateJvmlLauncherData(
                &FakeApi::table, c.handle, withSize ? &size : nullptr);
            EXPECT_EQ(c.calls, FakeApi::calls);
            // Three calls mean that the fill was reached, so a block must have been allocated and
            // its length passed on unchanged.
            if (c.calls.size() == 3) {
                EXPECT_NE(nullptr, FakeApi::initBuffer);
                EXPECT_EQ(c.size, FakeApi::initBufferSize);
            }
            if (c.record) {
                EXPECT_EQ(FakeApi::initBuffer, static_cast<void*>(record));
                EXPECT_EQ(withSize ? c.size : -7, size);
            } else {
                EXPECT_EQ(nullptr, record);
                EXPECT_EQ(-7, size);
            }
            std::free(record); // a failed fill's block is the function's to free (LSan watches)
        }
    }
}

// The allocation is made to fail by an address-space limit in a child process.
TEST(CreateJvmlLauncherData, AllocationFailureIsLoggedAndGivesNoRecord) {
    if (testing_support::underAddressSanitizer) {
        GTEST_SKIP()
            << "an address-space limit does not combine with the sanitizer's shadow memory";
    }
#if !defined(__linux__)
    GTEST_SKIP() << "Linux only: the allocation is made to fail by an address-space limit, which "
                    "macOS does not enforce";
#else
    testing_support::TempDir tmp;
    const std::string errFile = tmp / "stderr";
    // Output still buffered at the fork would be copied into the child and could then be written
    // twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // A gtest failure recorded in the child would never reach the parent, so the child reports by
    // exit code: 10 when the limit could not be set up, 11 when the outcome is wrong, 0 when it is
    // right.
    if (pid == 0) {
        std::freopen(errFile.c_str(), "w", stderr);
        ::setenv("TARNWICK_DEBUG", "true", 1);
        // Room for what is mapped now and a little more, but not for INT_MAX bytes.
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) {
                pages = 0;
            }
            std::fclose(f);
        }
        // The first number in statm is the mapped size in pages. With 5000 pages of 4096 bytes the
        // limit is 20480000 + 268435456 = 288915456 bytes, far below the 2147483647 asked for,
        // while small allocations still succeed.
        const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (256u << 20);
        const struct rlimit rl = {limit, limit};
        if (pages == 0 || ::setrlimit(RLIMIT_AS, &rl) != 0) {
            ::_exit(10);
        }
        int dummy = 0;
        FakeApi::reset();
        FakeApi::handle = &dummy;
        FakeApi::sizeResult = INT_MAX;
        FakeApi::initSucceeds = true;
        int size = -7;
        JvmlLauncherData* record =
            jvmLauncherCreateJvmlLauncherData(&FakeApi::table, &dummy, &size);
        std::fflush(stderr);
        // No "init" among the calls: without a block there is nothing to fill, yet the handle is
        // still closed and size stays as it was.
        const bool ok = !record && size == -7 && FakeApi::calls == Strings{"size", "close"};
        ::_exit(ok ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    // The child switched TARNWICK_DEBUG on, so the reason appears on stderr; the file must hold
    // that one line and nothing more.
    EXPECT_EQ(std::string(std::strerror(ENOMEM)) + "\n", testing_support::readFile(errFile));
#endif
}

// --- debug output ----------------------------------------------------------------------------

// Which values of TARNWICK_DEBUG switch it on is Failures.OnlyExactlyTrueSwitchesDiagnosticsOn's to
// say, for the launcher and the hand-off together.
TEST(JvmLauncherLog, PrintsEachLineOnlyWithDebug) {
    struct Case {
        std::optional<std::string> debug;
        bool prints;
    } cases[] = {
        {std::nullopt, false},
        {std::string("true"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debug ? "\"" + *c.debug + "\"" : "unset");
        ScopedEnv env("TARNWICK_DEBUG", c.debug);
        LogCapture log;
        StderrCapture err;
        jvmLauncherLog("n=%d s=[%s] %%", 5, "a b");
        jvmLauncherLog("plain");
        jvmLauncherLog("%s", "");
        // The function adds the newline itself, so an empty text gives a blank line, and %% comes
        // out as a single percent sign.
        EXPECT_EQ(c.prints ? "n=5 s=[a b] %\nplain\n\n" : "", err.text());
        EXPECT_TRUE(log.events.empty()) << "went through the Logger";
    }
}

TEST(JvmLauncherLog, ReadsTheSwitchOnEveryCall) {
    ScopedEnv env("TARNWICK_DEBUG", std::string("true"));
    StderrCapture err;
    jvmLauncherLog("one");
    ::unsetenv("TARNWICK_DEBUG");
    jvmLauncherLog("two");
    ::setenv("TARNWICK_DEBUG", "true", 1);
    jvmLauncherLog("three");
    // "two" is missing because the variable was unset for that call; a value remembered from the
    // first call would have let it through.
    EXPECT_EQ("one\nthree\n", err.text());
}

// --- calling the launch entry ----------------------------------------------------------------

struct EntryCall {
    int argc = -1;
    char** argv = nullptr;
    // Text and addresses are copied during the call, as the argv array need not live on after it.
    // The text shows what was passed, the addresses show that the strings were not duplicated on
    // the way.
    Strings args;
    std::vector<const void*> argPointers;
    bool argvTerminated = false;
    int a3 = -1, a5 = -1, a11 = -1, a12 = -1, a13 = -1, a14 = -1;
    const char** a4 = nullptr;
    const char** a6 = nullptr;
    const char *a7 = nullptr, *a8 = nullptr, *a9 = nullptr, *a10 = nullptr;
    // An unset variable is nullopt and one set to nothing is an empty string, so the two can be
    // told apart.
    std::vector<std::optional<std::string>> env; // the watched variables at call time
};

struct FakeEntry {
    static std::vector<EntryCall> calls;
    static Strings watched;
    static int result;

    // Stands in for the runtime's launch entry and must keep its exact parameter list, because it
    // is called through an untyped address and the compiler cannot catch a difference.
    static int entry(int argc, char** argv, int a3, const char** a4, int a5, const char** a6,
                     const char* a7, const char* a8, const char* a9, const char* a10, int a11,
                     int a12, int a13, int a14) {
        EntryCall c;
        c.argc = argc;
        c.argv = argv;
        for (int i = 0; argv && i < argc; ++i) {
            char* s;
            // Reads by memcpy so that a misaligned argv ends as a failed alignment check in the
            // test and not as undefined behaviour here.
            std::memcpy(&s, reinterpret_cast<const char*>(argv) + 8 * i, sizeof(s));
            c.args.push_back(s);
            c.argPointers.push_back(s);
        }
        // Looks at the slot behind the last argument, which has to exist and be null even when
        // argc is 0.
        if (argv && argc >= 0) {
            char* last;
            std::memcpy(&last, reinterpret_cast<const char*>(argv) + 8 * argc, sizeof(last));
            c.argvTerminated = last == nullptr;
        }
        c.a3 = a3, c.a4 = a4, c.a5 = a5, c.a6 = a6, c.a7 = a7, c.a8 = a8, c.a9 = a9, c.a10 = a10;
        c.a11 = a11, c.a12 = a12, c.a13 = a13, c.a14 = a14;
        for (const std::string& name : watched) {
            const char* v = std::getenv(name.c_str());
            c.env.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
        calls.push_back(c);
        return result;
    }
};
std::vector<EntryCall> FakeEntry::calls;
Strings FakeEntry::watched;
int FakeEntry::result = 0;

// As an untyped pointer, the form in which jvmLauncherStartJvm takes the entry.
void* entryAddress() {
    return reinterpret_cast<void*>(&FakeEntry::entry);
}

// A record in malloc'ed memory, freed on scope exit.
struct Record {
    // The Jvm is gone when the constructor ends, so the tests run on the record alone. data stays
    // null if building failed, which is why they check it before use.
    explicit Record(const Contents& c) {
        LogCapture log;
        Jvm jvm;
        fill(jvm, c);
        data =
            jvmLauncherCreateJvmlLauncherData(jvmLauncherGetAPI(), jvm.exportLauncher(), nullptr);
    }
    ~Record() { std::free(data); }
    // A copy would free the same block a second time.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    JvmlLauncherData* data;
};

class StartJvm : public ::testing::Test {
protected:
    // The fake's state is static and outlives a test, so it is reset before each one.
    void SetUp() override {
        FakeEntry::calls.clear();
        FakeEntry::watched.clear();
        FakeEntry::result = 0;
    }
    // Built before SetUp() runs, so each test of this fixture begins with debug output off; the
    // debug test switches it on itself.
    ScopedEnv debug{"TARNWICK_DEBUG", std::nullopt};
};

TEST_F(StartJvm, PassesTheCommandLineAndTheFixedArguments) {
    const Contents c = {"/rt/lib/libvek.dylib", {"prog", "-Dk=a b", "", "-jar", "x.jar"}, {}};
    for (int result : {0, 3, -1, 255}) {
        SCOPED_TRACE(result);
        // SetUp() runs once per test and not once per round, so the calls are cleared here for the
        // count of one below.
        FakeEntry::calls.clear();
        FakeEntry::result = result;
        const Record record(c);
        ASSERT_NE(nullptr, record.data);
        StderrCapture err;
        EXPECT_EQ(result, jvmLauncherStartJvm(record.data, entryAddress()));
        EXPECT_EQ("", err.text()) << "debug output without TARNWICK_DEBUG";

        ASSERT_EQ(1u, FakeEntry::calls.size());
        const EntryCall& call = FakeEntry::calls[0];
        EXPECT_EQ(5, call.argc);
        // The entry indexes argv as a plain array: it gets an aligned one holding the record's
        // string addresses.
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(call.argv) % alignof(char*));
        const unsigned char* base = reinterpret_cast<const unsigned char*>(record.data);
        const unsigned char* recordArgv = readAddress(base + 16);
        for (size_t i = 0; i != call.argPointers.size(); ++i) {
            EXPECT_EQ(static_cast<const void*>(readAddress(recordArgv + 8 * i)),
                      call.argPointers[i])
                << "argument " << i;
        }
        EXPECT_EQ(c.args, call.args);
        EXPECT_TRUE(call.argvTerminated);
        EXPECT_EQ(0, call.a3);
        EXPECT_EQ(nullptr, call.a4);
        EXPECT_EQ(0, call.a5);
        EXPECT_EQ(nullptr, call.a6);
        ASSERT_NE(nullptr, call.a7);
        EXPECT_STREQ("", call.a7);
        // Compares addresses, not text: both parameters get the same string, and so do a9 and a10.
        EXPECT_EQ(call.a7, call.a8);
        ASSERT_NE(nullptr, call.a9);
        EXPECT_STREQ("java", call.a9);
        EXPECT_EQ(call.a9, call.a10);
        EXPECT_EQ(0, call.a11);
        EXPECT_EQ(0, call.a12);
        EXPECT_EQ(0, call.a13);
        EXPECT_EQ(0, call.a14);
    }
}

TEST_F(StartJvm, SetsTheVariablesInOrderBeforeTheCall) {
    ScopedEnv a("TARNWICK_JVMTEST_A", std::string("old"));
    ScopedEnv b("TARNWICK_JVMTEST_B", std::nullopt);
    ScopedEnv u("TARNWICK_JVMTEST_UNTOUCHED", std::nullopt);
    FakeEntry::watched = {"TARNWICK_JVMTEST_A", "TARNWICK_JVMTEST_B", "TARNWICK_JVMTEST_UNTOUCHED"};
    const Record record({"/rt/libvek.dylib",
                         {"prog"},
                         {{"TARNWICK_JVMTEST_A", "first"},
                          {"TARNWICK_JVMTEST_B", ""},
                          {"TARNWICK_JVMTEST_A", "last = wins"}}});
    ASSERT_NE(nullptr, record.data);
    EXPECT_EQ(0, jvmLauncherStartJvm(record.data, entryAddress()));
    ASSERT_EQ(1u, FakeEntry::calls.size());
    // The repeated name ends with its later value, where everything after the first "=" of the
    // text is kept; the empty value sets the variable instead of removing it; the unlisted one
    // stays unset.
    EXPECT_EQ((std::vector<std::optional<std::string>>{std::string("last = wins"), std::string(),
                                                       std::nullopt}),
              FakeEntry::calls[0].env);
}

TEST_F(StartJvm, DebugLinesAndAFailingSetenvThatStopsNothing) {
    ScopedEnv ok("TARNWICK_JVMTEST_OK", std::nullopt);
    ScopedEnv last("TARNWICK_JVMTEST_LAST", std::nullopt);
    ::setenv("TARNWICK_DEBUG", "true", 1);
    FakeEntry::watched = {"TARNWICK_JVMTEST_OK", "TARNWICK_JVMTEST_LAST"};
    FakeEntry::result = 7;
    const Record record({"/rt/lib/libvek.dylib",
                         {"prog", "-Dk=a b"},
                         {{"", "x"},
                          {"TARNWICK_JVMTEST_OK", "1"},
                          {"TARNWICK_JVMTEST=BAD", "y"},
                          {"TARNWICK_JVMTEST_LAST", ""}}});
    ASSERT_NE(nullptr, record.data);
    StderrCapture err;
    EXPECT_EQ(7, jvmLauncherStartJvm(record.data, entryAddress()));
    // The whole listing comes before the first setenv. setenv refuses an empty name and a name
    // containing "=", which are entries 0 and 2; the entries after them are still set and the
    // entry is still called.
    EXPECT_EQ("vek lib: [/rt/lib/libvek.dylib]\n"
              "vek arg[0]: [prog]\n"
              "vek arg[1]: [-Dk=a b]\n"
              "env var[0]: =[x]\n"
              "env var[1]: TARNWICK_JVMTEST_OK=[1]\n"
              "env var[2]: TARNWICK_JVMTEST=BAD=[y]\n"
              "env var[3]: TARNWICK_JVMTEST_LAST=[]\n"
              "setenv(0) failed\n"
              "setenv(2) failed\n",
              err.text());
    ASSERT_EQ(1u, FakeEntry::calls.size());
    EXPECT_EQ((std::vector<std::optional<std::string>>{std::string("1"), std::string()}),
              FakeEntry::calls[0].env);
}

// --- Jvm::setEnvVariables --------------------------------------------------------------------

TEST(SetEnvVariables, SetsInOrderAndStopsAtTheFirstFailure) {
    ScopedEnv a("TARNWICK_JVMTEST_A", std::string("old"));
    ScopedEnv b("TARNWICK_JVMTEST_B", std::nullopt);
    ScopedEnv c("TARNWICK_JVMTEST_C", std::nullopt);
    LogCapture log;
    {
        Jvm jvm;
        jvm.addEnvVariable("TARNWICK_JVMTEST_A", "1")
            .addEnvVariable("TARNWICK_JVMTEST_B", "")
            .addEnvVariable("TARNWICK_JVMTEST_A", "2");
        jvm.setEnvVariables();
        EXPECT_STREQ("2", std::getenv("TARNWICK_JVMTEST_A"));
        EXPECT_STREQ("", std::getenv("TARNWICK_JVMTEST_B"));
    }
    Jvm jvm;
    jvm.addEnvVariable("TARNWICK_JVMTEST_C", "c")
        .addEnvVariable("", "v")
        .addEnvVariable("TARNWICK_JVMTEST_A", "after");
    EXPECT_TRUE(testing_support::throwsTarnwickError(
        [&] { jvm.setEnvVariables(); },
        {"UnixSysInfo.cpp", "setEnvVariable", "setenv(, v) failed. Error: Invalid argument"}));
    // There is no rollback: C, set before the failure, keeps its value, while A, listed after it,
    // still has the "2" from the first Jvm.
    EXPECT_STREQ("c", std::getenv("TARNWICK_JVMTEST_C"));
    EXPECT_STREQ("2", std::getenv("TARNWICK_JVMTEST_A"));
}

} // namespace
