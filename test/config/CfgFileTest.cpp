// CfgFile::load: how lines are classified and split, which blocks survive, the three errors, and
// files that no tool would write. Also Id ordering and setPropertyValue.
#include "ConfigTestUtil.h"
#include "ErrorMatch.h"

#include "CfgFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using config_test::dump;
using config_test::Dump;
using testing_support::TempDir;
using testing_support::throwsTarnwickError;
using testing_support::writeFile;

namespace {

// Writes content to a fresh file and parses it.
class CfgLoad : public ::testing::Test {
protected:
    // Every call writes to the same path, so a test that loops over cases relies on writeFile
    // replacing the previous content.
    CfgFile load(const std::string& content) {
        writeFile(path, content);
        return CfgFile::load(path);
    }
    ::testing::AssertionResult loadFails(const std::string& content, const std::string& error) {
        // Returns the AssertionResult instead of asserting here, so the caller's EXPECT_TRUE
        // reports its own line together with the SCOPED_TRACE of the case that failed.
        writeFile(path, content);
        return throwsTarnwickError([&] { CfgFile::load(path); }, error);
    }

    // Must stay declared before path: members are initialised in declaration order, and path is
    // built from dir.
    TempDir dir;
    const std::string path = dir / "Foo.cfg";
};

// Builds the complete message for a header without ']'. The line number is 1-based and is the last
// line a loader has to reach: "[x" alone gives 1, "\n[x" gives 2.
std::string parseError(const std::string& path, long long line) {
    return "Error parsing [" + path + "] file at " + std::to_string(line) +
           ": Missing ']' character";
}

// One file and what must survive parsing it. The expected Dump nests section name, property name
// and the list of values in file order, so {""} means one empty value, which differs from a
// property that is absent.
struct LoadCase {
    const char* name;
    std::string content;
    Dump expected;
};

// An expected {} means that no section was kept at all. A known header is not enough for that: the
// block also needs at least one line with a known property name, which is why
// "[Application]\napp.mainjar =a" gives {} as well.
const LoadCase lineCases[] = {
    {"empty file", "", {}},
    {"only blanks, comments and lines before any header",
     "\n;[Application]\napp.mainjar=a\n\n;x=y\n",
     {}},
    {"header with nothing under it", "[Application]\n", {}},
    {"name without '=' gives one empty value",
     "[Application]\napp.mainjar\n",
     {{"Application", {{"app.mainjar", {""}}}}}},
    {"'=' with nothing after it",
     "[Application]\napp.mainjar=\n",
     {{"Application", {{"app.mainjar", {""}}}}}},
    {"values accumulate in file order",
     "[JavaOptions]\njava-options=-Xmx1g\njava-options=-Da=b\njava-options=\n",
     {{"JavaOptions", {{"java-options", {"-Xmx1g", "-Da=b", ""}}}}}},
    {"value keeps everything after the first '='",
     "[JavaOptions]\njava-options=-Dk=v=w;[x]\n",
     {{"JavaOptions", {{"java-options", {"-Dk=v=w;[x]"}}}}}},
    {"nothing trimmed from the value",
     "[Application]\napp.mainjar= \ta b\t \n",
     {{"Application", {{"app.mainjar", {" \ta b\t "}}}}}},
    {"blank before '=' or before the name drops the line",
     "[Application]\napp.mainjar =a\n app.mainclass=b\n\tapp.splash=c\n",
     {}},
    {"property names match case-sensitively", "[Application]\nApp.mainjar=a\nAPP.MAINJAR=b\n", {}},
    {"unknown property names dropped, known ones kept",
     "[Application]\napp.nope=a\napp.mainjar=b\napp=c\n",
     {{"Application", {{"app.mainjar", {"b"}}}}}},
    {"'=' after a backslash does not split; the backslash stays in the name",
     "[Application]\napp.mainjar\\=x=y\napp.mainclass\\\\=z\n",
     {}},
    {"backslash-'=' inside a value is kept as it is",
     "[JavaOptions]\njava-options=a\\=b\\\n",
     {{"JavaOptions", {{"java-options", {"a\\=b\\"}}}}}},
    {"'=' at the very start gives an empty name", "[Application]\n=app.mainjar\n", {}},
    {"';' or '#' first comments or drops the line",
     "[Application]\n;app.mainjar=a\n#app.mainjar=b\napp.mainclass=c ;not a comment\n",
     {{"Application", {{"app.mainclass", {"c ;not a comment"}}}}}},
    {"text after the closing bracket ignored",
     "[Application] trailing ; text\napp.mainjar=a\n",
     {{"Application", {{"app.mainjar", {"a"}}}}}},
    {"header name runs to the last ']'",
     "[Application]x]\napp.mainjar=a\n[App]lication]\n"
     "app.mainjar=b\n",
     {}},
    {"'[' inside the name", "[[Application]\napp.mainjar=a\n", {}},
    {"blank inside the brackets opens the unknown section",
     "[ Application]\napp.mainjar=a\n[Application ]\napp.mainjar=b\n",
     {}},
    {"section names match case-sensitively", "[application]\napp.mainjar=a\n", {}},
    {"empty header name opens the unknown section", "[]\napp.mainjar=a\n", {}},
    {"CRLF: the CR is part of the line end, so values and bare names end before it",
     "[Application]\r\napp.mainjar=a.jar\r\napp.mainclass\r\n[JavaOptions]\r\n"
     "java-options=-Dx\r\n",
     {{"Application", {{"app.mainjar", {"a.jar"}}, {"app.mainclass", {""}}}},
      {"JavaOptions", {{"java-options", {"-Dx"}}}}}},
    {"last line without a newline",
     "[Application]\napp.mainjar=a",
     {{"Application", {{"app.mainjar", {"a"}}}}}},
    {"any known property under any known section",
     "[ArgOptions]\napp.mainjar=a\n[KorrinJavaOptions]\narguments=b\n"
     "[KorrinGenerateCacheJavaOptions]\njava-options=c\n",
     {{"ArgOptions", {{"app.mainjar", {"a"}}}},
      {"KorrinJavaOptions", {{"arguments", {"b"}}}},
      {"KorrinGenerateCacheJavaOptions", {{"java-options", {"c"}}}}}},
};

TEST_F(CfgLoad, LinesAreClassifiedByFirstByteAndSplitAtFirstUnescapedEquals) {
    // All cases run in one test and use EXPECT, so a failing case doesn't hide the ones after it;
    // the trace says which one failed.
    for (const LoadCase& c : lineCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dump(load(c.content)), c.expected);
    }
}

// A block runs from its header to the next header, known or not, or to the end of the file. It
// replaces an earlier block of the same section only if it holds a known property. In the first
// case the second [Application] has app.mainclass, so app.mainjar and app.splash from the first
// are gone; in the second case it has only "unknown" and a name with a trailing blank, so
// app.mainjar=a.jar stays.
const LoadCase blockCases[] = {
    {"a later block with a known property replaces the earlier one whole",
     "[Application]\napp.mainjar=a.jar\napp.splash=s\n[JavaOptions]\njava-options=-Dx\n"
     "[Application]\napp.mainclass=Main\n",
     {{"Application", {{"app.mainclass", {"Main"}}}},
      {"JavaOptions", {{"java-options", {"-Dx"}}}}}},
    {"a later block with nothing known leaves the earlier one",
     "[Application]\napp.mainjar=a.jar\n[JavaOptions]\njava-options=-Dx\n"
     "[Application]\nunknown=1\napp.mainjar \n",
     {{"Application", {{"app.mainjar", {"a.jar"}}}}, {"JavaOptions", {{"java-options", {"-Dx"}}}}}},
    {"repeated header directly after: the second block wins",
     "[JavaOptions]\njava-options=1\n[JavaOptions]\njava-options=2\n",
     {{"JavaOptions", {{"java-options", {"2"}}}}}},
    {"blocks never merge, even for the same property",
     "[JavaOptions]\njava-options=1\njava-options=2\n[JavaOptions]\njava-options=3\n",
     {{"JavaOptions", {{"java-options", {"3"}}}}}},
    // A replaced block must be gone for good, not handed on to the next block read.
    {"a third block of a section holds only its own properties",
     "[Application]\napp.mainjar=a.jar\n[Application]\napp.mainclass=B\n"
     "[Application]\napp.runtime=r\n",
     {{"Application", {{"app.runtime", {"r"}}}}}},
    {"a section given twice passes nothing on to the next section",
     "[JavaOptions]\njava-options=1\n[JavaOptions]\njava-options=2\n[ArgOptions]\narguments=x\n",
     {{"JavaOptions", {{"java-options", {"2"}}}}, {"ArgOptions", {{"arguments", {"x"}}}}}},
    {"an unknown header ends the block before it",
     "[Application]\napp.mainjar=a\n[Other]\napp.mainclass=b\n",
     {{"Application", {{"app.mainjar", {"a"}}}}}},
    {"an empty header ends the block before it",
     "[Application]\napp.mainjar=a\n[]\napp.mainclass=b\n",
     {{"Application", {{"app.mainjar", {"a"}}}}}},
    {"the block at the end of the file is kept",
     "[JavaOptions]\njava-options=1\n[Application]\napp.mainjar=a",
     {{"JavaOptions", {{"java-options", {"1"}}}}, {"Application", {{"app.mainjar", {"a"}}}}}},
};

TEST_F(CfgLoad, BlocksAreCommittedWhole) {
    for (const LoadCase& c : blockCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dump(load(c.content)), c.expected);
    }
}

// Generates a file with each of the five sections holding each of the twelve properties, then
// reads it back through getProperties. A new section or property name has to be added to these
// arrays, and a property also to the sorted list below.
TEST_F(CfgLoad, EverySectionAndPropertyNameIsRecognisedAndKeptInNameOrder) {
    const char* const sectionNames[] = {"Application", "JavaOptions", "KorrinJavaOptions",
                                        "KorrinGenerateCacheJavaOptions", "ArgOptions"};
    const char* const propertyNames[] = {"app.version",   "app.mainjar",   "app.mainmodule",
                                         "app.mainclass", "app.classpath", "app.modulepath",
                                         "app.runtime",   "app.splash",    "app.memory",
                                         "arguments",     "java-options",  "win.norestart"};
    std::string content;
    for (const char* s : sectionNames) {
        content += std::string("[") + s + "]\n";
        for (const char* p : propertyNames) {
            // The value spells out its own place, such as "JavaOptions/app.splash", so a value
            // filed under the wrong section or property shows up in the comparison below.
            content += std::string(p) + "=" + s + "/" + p + "\n";
        }
    }
    const CfgFile cfg = load(content);

    for (const CfgFile::SectionId& s : config_test::allSections()) {
        SCOPED_TRACE(s.name());
        const CfgFile::Properties& props = cfg.getProperties(s);
        // The id without name text matches no header written above, so it must hold nothing. It
        // skips the name check, which expects all twelve properties.
        if (s.name().empty()) {
            EXPECT_TRUE(props.empty());
            continue;
        }
        std::vector<std::string> names;
        for (const auto& p : props) {
            names.push_back(p.first.name());
            // Exactly one value is expected: each property occurs once per section, and nothing
            // may carry over from the same property in the section before.
            EXPECT_EQ(p.second, std::vector<std::string>{s.name() + "/" + p.first.name()});
        }
        // The map is ordered by the name text, whatever order the file had.
        EXPECT_EQ(names, (std::vector<std::string>{"app.classpath", "app.mainclass", "app.mainjar",
                                                   "app.mainmodule", "app.memory", "app.modulepath",
                                                   "app.runtime", "app.splash", "app.version",
                                                   "arguments", "java-options", "win.norestart"}));
    }
}

TEST_F(CfgLoad, HeaderWithoutClosingBracketFailsNamingItsLine) {
    struct {
        const char* name;
        std::string content;
        long long line;
    } const cases[] = {
        {"lone '['", "[", 1},
        {"blank and comment lines count", "\n;c\n\n[Application\n", 4},
        {"property lines count, known or not", "[Application]\napp.mainjar=a\nfoo\n[x\n", 4},
        {"CRLF line without ']'", "[Application]\r\n[JavaOptions\r\n", 2},
        {"no final newline", "a=b\n[ok]\n[bad", 3},
        {"']' only in an earlier line", "[a]\n[b", 2},
        {"first bad header is the one reported", "\n[a\n[b\n", 2},
        {"']' before the '[' line does not help", "]\n[x\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(loadFails(c.content, parseError(path, c.line)));
    }
}

TEST_F(CfgLoad, ErrorsCarryTheirSourcePosition) {
    // The expected value here also includes the source file name CfgFile.cpp, while the other
    // tests in this file compare against the message alone.
    writeFile(path, "[x");
    EXPECT_TRUE(throwsTarnwickError([&] { CfgFile::load(path); },
                                    {"CfgFile.cpp", "", parseError(path, 1)}));
}

TEST(CfgLoadErrors, OpenErrorCarriesTheSystemText) {
    TempDir dir;
    // Copied into strings at once, because strerror may reuse its buffer on the next call and the
    // first pointer could then show the second text.
    const std::string enoent = std::strerror(ENOENT);
    const std::string enotdir = std::strerror(ENOTDIR);
    // A regular file used as a directory: looking up "file/Foo.cfg" then fails with ENOTDIR and
    // not ENOENT.
    writeFile(dir / "file", "x");
    // The empty path is a case of its own: POSIX reports ENOENT for it, and the message then has
    // nothing between the quotes.
    const struct {
        std::string path;
        std::string text;
    } cases[] = {
        {dir / "missing.cfg", enoent},
        {dir / "no/such/dir/Foo.cfg", enoent},
        {"", enoent},
        {dir / "file/Foo.cfg", enotdir},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(throwsTarnwickError([&] { CfgFile::load(c.path); },
                                        "Error opening \"" + c.path + "\" file: " + c.text));
    }
}

// On Linux a directory can be opened read-only and EISDIR comes only from reading it. The test
// requires that load still reports this as an open error, and doesn't return an empty
// configuration.
TEST(CfgLoadErrors, DirectoryIsNotOpened) {
    TempDir dir;
    testing_support::makeDirs(dir / "Foo.cfg");
    EXPECT_TRUE(throwsTarnwickError([&] { CfgFile::load(dir / "Foo.cfg"); },
                                    "Error opening \"" + (dir / "Foo.cfg") +
                                        "\" file: " + std::strerror(EISDIR)));
}

TEST(CfgLoadPermission, UnreadableFileGivesOpenError) {
    // Checks the effective user, since that is the one file permissions are tested against. As
    // root the file would load and the expected error would never come.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads files regardless of permissions";
    }
    TempDir dir;
    writeFile(dir / "Foo.cfg", "[Application]\napp.mainjar=a\n");
    // ASSERT, because if chmod failed the file would stay readable and the check below would fail
    // for a misleading reason.
    ASSERT_EQ(::chmod((dir / "Foo.cfg").c_str(), 0), 0);
    EXPECT_TRUE(throwsTarnwickError([&] { CfgFile::load(dir / "Foo.cfg"); },
                                    "Error opening \"" + (dir / "Foo.cfg") +
                                        "\" file: " + std::strerror(EACCES)));
}

TEST(CfgLoadPermission, RunsAsOrdinaryUserWhenRoot) {
    // The string names the test above as suite and test, so renaming that test means changing it
    // here too.
    testing_support::runAsOrdinaryUser("CfgLoadPermission.UnreadableFileGivesOpenError", 1);
}

// Files no tool writes: whatever the bytes, load returns or throws one of its own errors.
TEST_F(CfgLoad, NulBytesAndInvalidUtf8PassThroughAsBytes) {
    using namespace std::string_literals;
    // The s suffix keeps the full length; a plain literal would end at its first NUL. Only
    // app.mainjar survives: a NUL inside or before a name makes it unknown, as do the NUL and the
    // 0xff byte in the two later headers. The NULs in "a\0b" and "z\0" raise no error because
    // those lines are dropped anyway.
    const CfgFile cfg = load("[Application]\napp.mainjar=a\xff\xfe\xc0\x80\n"
                             "app.main\0class=x\n"
                             "\0app.splash=y\n"
                             "unknown=a\0b\n"
                             "[JavaOptions\0]\njava-options=z\0\n"
                             "[ArgOptions\xff]\narguments=w\n"s);
    EXPECT_EQ(dump(cfg), (Dump{{"Application", {{"app.mainjar", {"a\xff\xfe\xc0\x80"s}}}}}));
}

// Every reader would take such a value only up to the NUL: "M\0X" would start "M".
TEST_F(CfgLoad, NulByteInAKeptValueFailsNamingItsLine) {
    using namespace std::string_literals;
    const struct {
        const char* what;
        std::string content;
        long long line;
        const char* property;
    } cases[] = {
        {"inside the value", "[Application]\napp.mainclass=M\0X\n"s, 2, "app.mainclass"},
        {"the whole value", "[JavaOptions]\n\njava-options=\0\n"s, 3, "java-options"},
        {"at the end, before CRLF", "[ArgOptions]\r\narguments=a\0\r\n"s, 2, "arguments"},
        {"after a value that is kept", "[Application]\napp.mainjar=a\napp.splash=\0s\n"s, 3,
         "app.splash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(loadFails(c.content, "Error parsing [" + path + "] file at " +
                                             std::to_string(c.line) +
                                             ": NUL byte in the value of \"" + c.property + "\""));
    }
}

TEST_F(CfgLoad, LineOfSeveralMegabytes) {
    // 8 << 20 is 8388608 bytes. The text is used as a value, which must come back whole, then as a
    // bare unknown name, which is dropped, and last as a header that never closes.
    const std::string big(8 << 20, 'x');
    const CfgFile cfg = load("[JavaOptions]\njava-options=" + big + "\n" + big + "\n");
    EXPECT_EQ(dump(cfg), (Dump{{"JavaOptions", {{"java-options", {big}}}}}));

    EXPECT_TRUE(loadFails("\n[" + big, parseError(path, 2)));
}

TEST_F(CfgLoad, MillionLines) {
    std::string content = "[JavaOptions]\n";
    for (int i = 0; i < 1000000; ++i) {
        content += "java-options=v\n";
    }
    const CfgFile cfg = load(content);
    const CfgFile::Properties& props = cfg.getProperties(SectionName::JavaOptions);
    // ASSERT, because begin() on an empty map must not be dereferenced in the next check.
    ASSERT_EQ(props.size(), 1u);
    EXPECT_EQ(props.begin()->second.size(), 1000000u);

    EXPECT_TRUE(loadFails(content + "[", parseError(path, 1000002)));

    EXPECT_EQ(dump(load(std::string(1000000, '\n'))), Dump{});
}

// Random files over the bytes that matter to the parser. The only error such a file can give is
// the parse error, at the first line that starts with '[' and has no ']'.
TEST_F(CfgLoad, RandomFilesLoadOrFailAtTheFirstUnclosedHeader) {
    using namespace std::string_literals;
    // Single bytes are mixed with whole names, as random bytes alone would hardly ever form a
    // known header or property. The s suffix matters for "\0"s, which would otherwise be an empty
    // string.
    const std::vector<std::string> pieces = {
        "["s,           "]"s,           "="s,          "\\"s,          ";"s,
        "\n"s,          "\r"s,          "\0"s,         "\xff"s,        " "s,
        "Application"s, "JavaOptions"s, "ArgOptions"s, "app.mainjar"s, "java-options"s,
        "arguments"s,   "$APPDIR"s};
    // With a fixed seed, and % in place of a library distribution, every run produces the same
    // files, so a failing round can be repeated.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 2000; ++round) {
        std::string content;
        // Between 0 and 59 pieces, so the empty file occurs too.
        const int n = static_cast<int>(rng() % 60);
        for (int i = 0; i < n; ++i) {
            content += pieces[rng() % pieces.size()];
        }
        // Zero stands for "no unclosed header", which works because real line numbers start at 1.
        long long badLine = 0;
        long long lineNo = 0;
        for (size_t start = 0; start < content.size() && badLine == 0;) {
            size_t end = content.find('\n', start);
            if (end == std::string::npos) {
                end = content.size();
            }
            ++lineNo;
            const std::string line = content.substr(start, end - start);
            // A '\r' at the end of the line stays in it here, which doesn't matter: only the first
            // byte and the presence of ']' decide.
            if (!line.empty() && line[0] == '[' && line.find(']') == std::string::npos) {
                badLine = lineNo;
            }
            // Without a final newline end equals size(), so start moves past it and the loop ends.
            start = end + 1;
        }
        // PrintToString escapes NUL and other unprintable bytes, so the failing content can be
        // read from the test output.
        SCOPED_TRACE(::testing::PrintToString(content));
        writeFile(path, content);
        if (badLine == 0) {
            // The block is a macro argument, so a comma outside parentheses in it would break the
            // build. Lines under unknown headers must not be collected under the id without a name
            // either.
            EXPECT_NO_THROW({
                const CfgFile cfg = CfgFile::load(path);
                EXPECT_TRUE(cfg.getProperties(CfgFile::SectionId("")).empty());
            });
        } else {
            EXPECT_TRUE(
                throwsTarnwickError([&] { CfgFile::load(path); }, parseError(path, badLine)));
        }
        // HasFailure stays true once set, so stopping here keeps the output to the first file that
        // fails.
        if (HasFailure()) {
            break;
        }
    }
}

TEST(CfgNames, IdsCompareByTextAsUnsignedBytes) {
    // Distinct arrays, so equal texts sit at different addresses.
    static const char app1[] = "Application";
    static const char app2[] = "Application";
    static const char prefix[] = "App";
    static const char lower[] = "application";
    static const char high[] = "\xc3\xa9";
    static const char empty[] = "";
    typedef CfgFile::SectionId Id;
    // Equality and ordering must agree: equal texts compare equal and neither is less. Comparing
    // addresses would make these two ids different keys, and a lookup with one would miss an entry
    // stored under the other.
    EXPECT_TRUE(Id(app1) == Id(app2));
    EXPECT_FALSE(Id(app1) < Id(app2));
    EXPECT_TRUE(Id(app1) == SectionName::Application);
    EXPECT_FALSE(Id(app1) == Id(lower));
    // A text sorts after its own prefix, and the reverse check makes sure that the order holds in
    // one direction only.
    EXPECT_TRUE(Id(prefix) < Id(app1));
    EXPECT_FALSE(Id(app1) < Id(prefix));
    EXPECT_TRUE(Id(app1) < Id(lower));
    // With a signed char 0xc3 would be -61 and sort before 'a' (97); as an unsigned byte it is 195
    // and sorts after it.
    EXPECT_TRUE(Id(lower) < Id(high)); // 0xc3 sorts after ASCII
    EXPECT_TRUE(Id(empty) < Id(prefix));
}

TEST(CfgModel, GetPropertiesOfAnAbsentSectionIsEmpty) {
    CfgFile cfg;
    // Asks an object that has never been given a value, so no section exists and each lookup has
    // to cope with that.
    for (const CfgFile::SectionId& s : config_test::allSections()) {
        EXPECT_TRUE(cfg.getProperties(s).empty());
    }
    cfg.setPropertyValue(SectionName::Application, PropertyName::mainjar, {"a"});
    // Now another section does exist, and its values must not show up under the absent one. The
    // dump after it checks that the lookup left the content unchanged.
    EXPECT_TRUE(cfg.getProperties(SectionName::JavaOptions).empty());
    EXPECT_EQ(dump(cfg), (Dump{{"Application", {{"app.mainjar", {"a"}}}}}));
}

TEST(CfgModel, SetPropertyValueCreatesOrReplacesTheWholeList) {
    TempDir dir;
    writeFile(dir / "Foo.cfg", "[Application]\napp.mainjar=a.jar\n[ArgOptions]\narguments=x\n"
                               "arguments=y\n");
    CfgFile cfg = CfgFile::load(dir / "Foo.cfg");

    // Covers three cases in one chain: arguments goes from x, y to just z, JavaOptions is created
    // along with its property, and mainclass is added beside the existing mainjar. Its empty list
    // stays as a property with no values, unlike a line "app.mainclass=", which gives one empty
    // value.
    CfgFile& same =
        cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, {"z"})
            .setPropertyValue(SectionName::JavaOptions, PropertyName::javaOptions, {"-Da", "-Db"})
            .setPropertyValue(SectionName::Application, PropertyName::mainclass, {});
    // Each call must return the object itself, or the later calls of the chain would change
    // something other than cfg.
    EXPECT_EQ(&same, &cfg);
    EXPECT_EQ(dump(cfg), (Dump{{"Application", {{"app.mainjar", {"a.jar"}}, {"app.mainclass", {}}}},
                               {"ArgOptions", {{"arguments", {"z"}}}},
                               {"JavaOptions", {{"java-options", {"-Da", "-Db"}}}}}));
}

TEST(CfgModel, CopiesAreDeepAndSwapExchanges) {
    CfgFile a;
    a.setPropertyValue(SectionName::Application, PropertyName::mainjar, {"a"});
    // b starts with the content of a. Changing it afterwards must leave a at "a", which would fail
    // if the two shared their storage.
    CfgFile b(a);
    b.setPropertyValue(SectionName::Application, PropertyName::mainjar, {"b"});
    EXPECT_EQ(dump(a), (Dump{{"Application", {{"app.mainjar", {"a"}}}}}));

    CfgFile c;
    // c is empty before the swap, so both directions can be seen: b ends up empty and c holds the
    // value "b".
    c.swap(b);
    EXPECT_EQ(dump(b), Dump{});
    EXPECT_EQ(dump(c), (Dump{{"Application", {{"app.mainjar", {"b"}}}}}));
}

} // namespace
