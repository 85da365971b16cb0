// The executable's path, link resolution, the command-line arguments and the environment.
#include "SysInfo.h"

#include "ErrorMatch.h"
#if !defined(__APPLE__)
#include "NSGetExecutablePath.h"
#endif
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testing_support::ErrorParts;
using testing_support::ProcessOptions;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::throwsTarnwickError;

namespace {

// Checks how SysInfo reads links, finds the executable, filters the command line and handles the
// environment. Link tests build small trees in temporary folders and compare the text of the
// answer. The path a process was started through cannot change while it runs, so those tests start
// a copied probe program, or this test binary again, as a child. The command-line tests swap the
// static SysInfo::argc and argv and put them back afterwards, and the environment tests hold their
// variables in ScopedEnv.
std::vector<char> cpath(const std::string& s) {
    std::vector<char> v(s.begin(), s.end());
    // getRealPath takes a buffer that includes the terminating NUL.
    v.push_back('\0');
    return v;
}

std::string realPath(const std::string& path) {
    // With a null second argument realpath allocates the result itself, so it has to be freed
    // after copying. This resolves all links on the way, unlike SysInfo::getRealPath, which
    // follows one.
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) {
        // The marker can equal no absolute path, and it shows in the failure output which path did
        // not resolve.
        return "<unresolved " + path + ">";
    }
    std::string result(r);
    std::free(r);
    return result;
}

// A failed ASSERT leaves only this helper; the calling test goes on and fails at its own checks.
void symlinkOrFail(const std::string& content, const std::string& link) {
    ASSERT_EQ(0, ::symlink(content.c_str(), link.c_str())) << link << " -> " << content;
}

// An absolute link content of exactly n bytes: "/" followed by path components.
std::string longAbsoluteContent(size_t n) {
    std::string s = "/";
    while (s.size() < n) {
        // Puts a slash at index 63, 127 and so on, which keeps each component at 63 characters or
        // fewer, well within the usual limit of 255 for a name.
        s += (s.size() % 64 == 63) ? '/' : 'c';
    }
    // For n = 1024 the last index is 1023, and 1023 % 64 is 63, so the content would end in a
    // slash. The 'z' replaces it and also makes a lost last byte visible.
    s.back() = 'z';
    return s;
}

// --- getRealPath -----------------------------------------------------------------------------

TEST(GetRealPath, PlainEntriesComeBackWithoutTheirNul) {
    TempDir tmp;
    testing_support::writeFile(tmp / "file", "x");
    testing_support::makeDirs(tmp / "dir");
    for (const std::string& p : {tmp / "file", tmp / "dir", tmp.path()}) {
        SCOPED_TRACE(p);
        // A NUL left at the end would make the result one character longer than the path, and the
        // comparison would fail.
        EXPECT_EQ(p, SysInfo::getRealPath(cpath(p)));
    }
}

TEST(GetRealPath, FollowsExactlyOneLevelAndAnchorsRelativeContentAtTheLink) {
    TempDir tmp;
    const std::string d = tmp.path();
    testing_support::writeFile(tmp / "target", "x");
    testing_support::makeDirs(tmp / "sub");
    symlinkOrFail(d + "/target", d + "/abs");
    symlinkOrFail(d + "/abs", d + "/absToLink");
    // The target does not exist, and need not: the content is read from the link without looking
    // at what it points to.
    symlinkOrFail(d + "/nowhere/at/all", d + "/dangling");
    symlinkOrFail("target", d + "/sub/sibling");
    symlinkOrFail("../target", d + "/sub/up");
    symlinkOrFail("deeper/x/../y", d + "/sub/down");

    struct Case {
        const char* link;
        // Relative content is appended to the link's folder as text, with no cleaning up:
        // "../target" in sub gives "sub/../target". Absolute content is returned as it stands.
        std::string expected;
    } cases[] = {
        {"abs", d + "/target"},
        {"absToLink", d + "/abs"}, // itself a link, not read further
        {"dangling", d + "/nowhere/at/all"},
        {"sub/sibling", d + "/sub/target"},
        {"sub/up", d + "/sub/../target"},
        {"sub/down", d + "/sub/deeper/x/../y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(c.expected, SysInfo::getRealPath(cpath(tmp / c.link)));
    }
}

TEST(GetRealPath, LinkContentOfAnyLengthComesBackWhole) {
    TempDir tmp;
    // A buffer of 1024 or 2048 bytes that did not grow would cut the content at one of these
    // lengths. 4000 still fits within the 4096 bytes that Linux allows for a path.
    for (size_t n : {1023u, 1024u, 1025u, 2047u, 2048u, 4000u}) {
        SCOPED_TRACE(n);
        const std::string content = longAbsoluteContent(n);
        ASSERT_EQ(n, content.size());
        const std::string link = tmp / ("long" + std::to_string(n));
        symlinkOrFail(content, link);
        EXPECT_EQ(content, SysInfo::getRealPath(cpath(link)));
    }
    // A long relative content is anchored whole, too.
    std::string rel;
    // Adds 750 times "./", so with "target" the content has 1506 characters and still names an
    // entry in the link's folder.
    while (rel.size() < 1500) {
        rel += "./";
    }
    rel += "target";
    symlinkOrFail(rel, tmp / "longRel");
    EXPECT_EQ(tmp.path() + "/" + rel, SysInfo::getRealPath(cpath(tmp / "longRel")));
}

TEST(GetRealPath, RelativeLinkPathWithoutDirectoryKeepsItsContent) {
    TempDir tmp;
    symlinkOrFail("sub/target", tmp / "rel");
    char old[PATH_MAX];
    ASSERT_NE(nullptr, ::getcwd(old, sizeof(old)));
    // The current directory belongs to the whole process, so nothing may leave the test between
    // here and the change back.
    ASSERT_EQ(0, ::chdir(tmp.path().c_str()));
    std::string result;
    // An exception is swallowed so that the directory is restored in any case. The result then
    // stays empty, and the comparison at the end reports the failure.
    try {
        result = SysInfo::getRealPath(cpath("rel"));
    } catch (...) {
    }
    ASSERT_EQ(0, ::chdir(old));
    // The link's directory is the current one, so the content is already right as it is.
    EXPECT_EQ("sub/target", result);
}

TEST(GetRealPath, FailingLstatNamesThePathAndTheSystemText) {
    TempDir tmp;
    testing_support::writeFile(tmp / "file", "x");
    struct Case {
        std::string path;
        // "file/below" treats a regular file as a folder, which gives a different system error
        // from a missing entry. The empty path has to appear in the message as "lstat()".
        const char* error;
    } cases[] = {
        {tmp / "missing", "No such file or directory"},
        {tmp / "file/below", "Not a directory"},
        {"", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(throwsTarnwickError(
            [&] { SysInfo::getRealPath(cpath(c.path)); },
            {"MacSysInfo.cpp", "getRealPath", "lstat(" + c.path + ") failed. Error: " + c.error}));
    }
}

// --- getProcessModulePath --------------------------------------------------------------------

TEST(GetProcessModulePath, InThisProcessNamesTheTestExecutable) {
    const std::string path = SysInfo::getProcessModulePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ('/', path[0]);
    // Both sides are resolved, since the path set by the build may itself lead through a link.
    EXPECT_EQ(realPath(TARNWICK_TEST_BINARY), realPath(path));
}

// The probe is copied into a tree of its own and started through every kind of path: the answer
// is always the one canonical path.
TEST(GetProcessModulePath, CanonicalWhateverPathTheProcessWasStartedThrough) {
    TempDir tmp;
    // The temporary folder may itself lie behind a link, as /tmp does on macOS. The expected paths
    // are canonical only if they start from the resolved folder.
    const std::string t = realPath(tmp.path());
    const std::string probe = t + "/app/bin/probe";
    testing_support::writeFile(probe, testing_support::readFile(MODULE_PATH_PROBE));
    // Only the bytes were copied, so the copy needs its execute permission set before it can be
    // started.
    ASSERT_EQ(0, ::chmod(probe.c_str(), 0755));
    testing_support::makeDirs(t + "/links");
    symlinkOrFail("../app/bin/probe", t + "/links/rel");
    symlinkOrFail(probe, t + "/links/abs");
    symlinkOrFail(t + "/links/rel", t + "/links/chain");
    symlinkOrFail("chain", t + "/links/chain2");
    // A link beside the probe under another name: the answer must end in "probe", not in "same".
    symlinkOrFail("probe", t + "/app/bin/same");
    symlinkOrFail("../app", t + "/links/appdir"); // a link among the folders on the way
    std::string longContent = t + "/app/bin";
    // Each "/." lengthens the content by two characters without changing where it leads.
    while (longContent.size() < 1500) {
        longContent += "/.";
    }
    longContent += "/probe";
    symlinkOrFail(longContent, t + "/links/long");
    // A folder whose name ends in '\', beside the folder of the same name without it: a join
    // that took the '\' for a separator would find the decoy.
    const std::string slashed = t + "/w/dir\\";
    testing_support::writeFile(slashed + "/probe", testing_support::readFile(MODULE_PATH_PROBE));
    testing_support::writeFile(t + "/w/dir/probe", testing_support::readFile(MODULE_PATH_PROBE));
    ASSERT_EQ(0, ::chmod((slashed + "/probe").c_str(), 0755));
    // The decoy is a working program as well, so a wrong join would yield a plausible path instead
    // of an error, and only the comparison of the text reveals it.
    ASSERT_EQ(0, ::chmod((t + "/w/dir/probe").c_str(), 0755));

    struct Case {
        std::string file;
        // Relative names are looked up from this folder. "chain2" from links, for instance, leads
        // over chain and rel to ../app/bin/probe, and the answer is the probe's own path.
        std::string cwd;
        std::string expected = ""; // empty: the probe in app/bin
    } cases[] = {
        {probe, "/"},
        {"./probe", t + "/app/bin"},
        {"././probe", t + "/app/bin"},
        {"../bin/probe", t + "/app/bin"},
        {"bin/../bin/./probe", t + "/app"},
        {"../app/bin/probe", t + "/links"},
        {t + "/links/rel", "/"},
        {"links/rel", t},
        {"rel", t + "/links"},
        {t + "/app/bin/same", t + "/links"},
        {t + "/links/abs", "/"},
        {t + "/links/chain", "/"},
        {"chain2", t + "/links"},
        {t + "/links/appdir/bin/probe", "/"},
        {"appdir/bin/../bin/same", t + "/links"},
        {t + "/links/long", "/"},
        {"./probe", slashed, slashed + "/probe"},
        {"../dir\\/probe", slashed, slashed + "/probe"},
        {"dir\\/probe", t + "/w", slashed + "/probe"},
        {"./dir/probe", t + "/w", t + "/w/dir/probe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " from " + c.cwd);
        ProcessOptions options;
        options.cwd = c.cwd;
        // The child's argv[0] is plain "probe" in all rows, so it gives no hint of the path the
        // child was started through.
        const auto r = testing_support::runProcessAs(c.file, {"probe"}, options);
        ASSERT_EQ(0, r.status) << r.err;
        // The probe ends its output with a newline.
        EXPECT_EQ((c.expected.empty() ? probe : c.expected) + "\n", r.out);
        EXPECT_EQ("", r.err);
    }
}

// --- the executable-path stand-in ---------------------------------------------------------------

#if defined(__APPLE__)
TEST(ExecutablePathStandIn, AnswersTheExecutedNameAndCountsItsNul) {
    GTEST_SKIP() << "Linux only: it tests the stand-in for the loader's query, which a Mac answers "
                    "itself";
}
#else
// Set in the child that ExecutablePathStandIn starts: the name it was executed through.
const char* const execNameVariable = "TARNWICK_TEST_EXEC_NAME";

// Like the macOS query it stands in for: the name the process was executed through, as given,
// and a size that counts the terminating NUL.
TEST(ExecutablePathStandIn, AnswersTheExecutedNameAndCountsItsNul) {
    // The test runs twice. Without the variable it is the parent, which starts this binary again
    // with the variable set; the child then skips this block and does the actual checks.
    const char* const name = std::getenv(execNameVariable);
    if (!name) {
        TempDir t;
        ASSERT_EQ(0, ::symlink(testing_support::testBinaryDir().c_str(), (t / "bin").c_str()));
        const std::string self = testing_support::testBinary();
        const std::string base = self.substr(self.rfind('/') + 1);
        ProcessOptions options;
        options.cwd = t.path();
        const std::string relative = "./bin/" + base; // relative, and through a link
        options.env[execNameVariable] = relative;
        const auto r = testing_support::runProcessAs(
            relative, {relative, "--gtest_filter=ExecutablePathStandIn.*"}, options);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        // A filter that matched no test could also end with status 0, so the parent looks for the
        // one passed test as well.
        EXPECT_NE(std::string::npos, r.out.find("[  PASSED  ] 1 test")) << r.out;
        return;
    }
    const uint32_t needed = static_cast<uint32_t>(std::strlen(name) + 1);

    uint32_t size = 0;
    // A size of 0 is too small for any name. The call fails but reports the size needed, which is
    // how a caller learns how much to allocate.
    EXPECT_EQ(-1, _NSGetExecutablePath(nullptr, &size));
    EXPECT_EQ(needed, size);

    // Four spare bytes behind the needed ones, all filled with 'x', make any write where none
    // belongs visible.
    std::vector<char> buf(needed + 4, 'x');
    size = needed - 1; // one short: no room for the NUL
    EXPECT_EQ(-1, _NSGetExecutablePath(buf.data(), &size));
    EXPECT_EQ(needed, size);
    // A buffer that is one byte short must be left untouched, not filled with a cut-off name.
    EXPECT_EQ(std::string(buf.size(), 'x'), std::string(buf.begin(), buf.end())) << "written to";

    size = needed;
    ASSERT_EQ(0, _NSGetExecutablePath(buf.data(), &size));
    EXPECT_EQ(std::string(name), std::string(buf.data()));
    // The NUL is at index needed - 1, so this is the first byte that must keep its filling.
    EXPECT_EQ('x', buf[needed]) << "written past the NUL";

    // A missing size pointer gives 1, unlike the -1 for a buffer that is too small.
    EXPECT_EQ(1, _NSGetExecutablePath(buf.data(), nullptr));
}
#endif

// --- getCommandArgs --------------------------------------------------------------------------

class CommandArgs : public ::testing::Test {
protected:
    // argc and argv are static, so the pointers into this fixture would dangle for later tests if
    // they stayed.
    void TearDown() override {
        SysInfo::argc = savedArgc;
        SysInfo::argv = savedArgv;
    }

    void setArgs(const std::vector<std::string>& args) {
        // The strings are copied before their addresses are taken. Changing storage afterwards
        // could move them and leave argv pointing at freed memory.
        storage = args;
        pointers.clear();
        for (std::string& s : storage) {
            // For an empty string this is the address of its terminating NUL, so an empty argument
            // is passed as a valid pointer.
            pointers.push_back(&s[0]);
        }
        // argv ends with a null pointer, as in main(), which argc does not count.
        pointers.push_back(nullptr);
        SysInfo::argc = static_cast<int>(storage.size());
        SysInfo::argv = pointers.data();
    }

private:
    // Initialized when the fixture is constructed, before a test can call setArgs().
    int savedArgc = SysInfo::argc;
    char** savedArgv = SysInfo::argv;
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

TEST_F(CommandArgs, LeavesOutProcessSerialNumbersWherever) {
    typedef std::vector<std::string> Args;
    struct Case {
        const char* name;
        Args argv;
        SysInfo::CommandArgProgramNameMode mode;
        // Each argument that starts with exactly "-psn_" is dropped, wherever it stands: app, x,
        // -psn_0_12345, y gives x, y without the name. The mode decides only about argv[0], but
        // the prefix test applies to that too, so "-psn_1", "a" gives just "a" even when the name
        // is wanted.
        Args expected;
    } cases[] = {
        {"without name",
         {"app", "x", "-psn_0_12345", "y"},
         SysInfo::WithoutProgramName,
         {"x", "y"}},
        {"with name",
         {"app", "x", "-psn_0_12345", "y"},
         SysInfo::WithProgramName,
         {"app", "x", "y"}},
        {"prefix is case-sensitive",
         {"app", "-PSN_1", "-Psn_2"},
         SysInfo::WithoutProgramName,
         {"-PSN_1", "-Psn_2"}},
        {"bare prefix and every one of several",
         {"app", "-psn_", "a", "-psn_9", "-psn_x"},
         SysInfo::WithoutProgramName,
         {"a"}},
        {"needs the underscore, at the start",
         {"app", "-psn", "x-psn_1", " -psn_1"},
         SysInfo::WithoutProgramName,
         {"-psn", "x-psn_1", " -psn_1"}},
        {"program name is tested too", {"-psn_1", "a"}, SysInfo::WithProgramName, {"a"}},
        {"empty and blank arguments stay",
         {"app", "", "a b"},
         SysInfo::WithoutProgramName,
         {"", "a b"}},
        {"only the program name", {"app"}, SysInfo::WithoutProgramName, {}},
        {"only the program name, kept", {"app"}, SysInfo::WithProgramName, {"app"}},
        {"no arguments at all", {}, SysInfo::WithoutProgramName, {}},
        {"no arguments at all, with name", {}, SysInfo::WithProgramName, {}},
        // Only WithoutProgramName leaves argv[0] out; any other value keeps it.
        {"another mode value keeps the name",
         {"app", "x"},
         static_cast<SysInfo::CommandArgProgramNameMode>(2),
         {"app", "x"}},
        {"a negative mode value keeps the name",
         {"app", "x"},
         static_cast<SysInfo::CommandArgProgramNameMode>(-1),
         {"app", "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty row sets argc to 0 and leaves argv with only the null pointer, so leaving out
        // the name must not assume that there is one.
        setArgs(c.argv);
        EXPECT_EQ(c.expected, SysInfo::getCommandArgs(c.mode));
    }
}

TEST_F(CommandArgs, ProgramNameIsLeftOutByDefault) {
    setArgs({"app", "a", "-psn_1", "b"});
    // Calling without a mode has to act like WithoutProgramName, and the filter applies here too.
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), SysInfo::getCommandArgs());
}

// --- environment -----------------------------------------------------------------------------

const char* const var = "TARNWICK_JVMTEST_VAR";

TEST(Environment, ReadingSetEmptyAndUnsetVariables) {
    struct Case {
        // No value means unset, which the tests below keep apart from an empty string.
        std::optional<std::string> value;
    } cases[] = {{std::nullopt}, {std::string()}, {std::string("v=w x")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : "unset");
        ScopedEnv env(var, c.value);
        // A variable set to an empty string counts as set.
        EXPECT_EQ(c.value.has_value(), SysInfo::isEnvVariableSet(var));
        // The fallback is used only when the variable is unset; an empty value comes back as
        // empty.
        EXPECT_EQ(c.value.value_or("fallback"),
                  SysInfo::getEnvVariable(std::nothrow, var, "fallback"));
        if (c.value) {
            EXPECT_EQ(*c.value, SysInfo::getEnvVariable(var));
        } else {
            // Without std::nothrow there is no fallback, and an unset variable is an error that
            // names it.
            EXPECT_TRUE(
                throwsTarnwickError([] { SysInfo::getEnvVariable(var); },
                                    {"UnixSysInfo.cpp", "getEnvVariable",
                                     std::string("getenv(") + var + ") failed. Variable not set"}));
        }
    }
}

TEST(Environment, SetReplacesAndIsSeenByGetenv) {
    ScopedEnv env(var, std::nullopt);
    SysInfo::setEnvVariable(var, "first");
    EXPECT_STREQ("first", std::getenv(var));
    // A '=' and blanks are ordinary characters in a value, and the new value replaces the first
    // one.
    SysInfo::setEnvVariable(var, "second = with blanks");
    EXPECT_STREQ("second = with blanks", std::getenv(var));
    // An empty value sets the variable to an empty string and does not remove it: getenv would
    // return null for a removed one.
    SysInfo::setEnvVariable(var, "");
    EXPECT_STREQ("", std::getenv(var));
}

TEST(Environment, SetFailureNamesTheCallAndChangesNothing) {
    ScopedEnv a("TARNWICK_JVMTEST_A", std::nullopt);
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {{"", "v"}, {"TARNWICK_JVMTEST_A=B", "v"}, {"=", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(throwsTarnwickError([&] { SysInfo::setEnvVariable(c.name, c.value); },
                                        {"UnixSysInfo.cpp", "setEnvVariable",
                                         std::string("setenv(") + c.name + ", " + c.value +
                                             ") failed. Error: Invalid argument"}));
    }
    // "TARNWICK_JVMTEST_A=B" must not have been split at the '=' into a name and a value. The
    // variable was unset at the start, so finding it now could only come from the calls above.
    EXPECT_FALSE(SysInfo::isEnvVariableSet("TARNWICK_JVMTEST_A"));
}

} // namespace
