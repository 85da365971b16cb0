// CfgFile::load as editors save files: Windows line ends and a byte-order mark parse as the plain
// text does, and every line the parser drops is named, with its file and line, at TRACE.
#include "ConfigTestUtil.h"
#include "ErrorMatch.h"
#include "LogCapture.h"

#include "CfgFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing_support::LogCapture;
using config_test::dump;
using config_test::Dump;
using testing_support::TempDir;
using testing_support::withCrlf;
using testing_support::writeFile;

namespace {

// The tests load many contents in turn through one path, so they rely on writeFile replacing what
// the file held before.
class CfgLineEnds : public ::testing::Test {
protected:
    CfgFile load(const std::string& content) {
        writeFile(path, content);
        return CfgFile::load(path);
    }

    // Declared before path because members are initialised in declaration order and path is built
    // from dir.
    TempDir dir;
    const std::string path = dir / "Foo.cfg";
};

// The UTF-8 form of U+FEFF. It is a std::string so that a literal can be joined to it with +.
const std::string bom = "\xEF\xBB\xBF";

TEST_F(CfgLineEnds, CrlfAndAByteOrderMarkParseAsThePlainText) {
    // Holds the forms a line end could disturb: a comment, a blank line, a name without '=', an
    // empty value, a repeated name, and a last line with no newline after it.
    const std::string plain = "; a comment\n"
                              "[Application]\n"
                              "app.mainjar=$APPDIR/app.jar\n"
                              "app.classpath\n"
                              "\n"
                              "[JavaOptions]\n"
                              "java-options=-Xmx256m\n"
                              "java-options=-Dempty=\n"
                              "[ArgOptions]\n"
                              "arguments=last";
    // The expected dump comes from the loader itself, so the comparisons below only show that the
    // variants agree with the plain text. The assertion that follows pins two values literally, in
    // file order and with the empty one kept.
    const Dump expected = dump(load(plain));
    ASSERT_EQ(expected.at("JavaOptions").at("java-options"),
              (std::vector<std::string>{"-Xmx256m", "-Dempty="}));
    // The last row mixes both line ends, so the choice has to be made for each line and not once
    // for the file.
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"CRLF", withCrlf(plain)},
        {"byte-order mark", bom + plain},
        {"byte-order mark and CRLF", bom + withCrlf(plain)},
        {"CRLF on some lines only", "; a comment\r\n[Application]\napp.mainjar=$APPDIR/app.jar\r\n"
                                    "app.classpath\n\r\n[JavaOptions]\r\njava-options=-Xmx256m\n"
                                    "java-options=-Dempty=\r\n[ArgOptions]\r\narguments=last"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dump(load(c.content)), expected);
    }
}

// What goes is one CR directly before a newline and one mark at the very start. So "a\r\r\n" gives
// "a\r", and a final "a\r" with no newline keeps its CR.
TEST_F(CfgLineEnds, OnlyTheLineEndAndALeadingMarkGo) {
    const struct {
        const char* name;
        std::string content;
        // An empty Dump means that the load succeeds but keeps nothing. Where the header itself is
        // spoilt, app.mainjar stands outside any section and is dropped with it. Where only the
        // name is spoilt, the header is good, yet a section without a kept property does not show
        // in the dump.
        Dump expected;
    } cases[] = {
        {"a CR inside a value stays", "[Application]\r\napp.mainjar=a\rb.jar\r\n",
         {{"Application", {{"app.mainjar", {"a\rb.jar"}}}}}},
        {"of two CRs before the newline one stays", "[Application]\napp.mainjar=a\r\r\n",
         {{"Application", {{"app.mainjar", {"a\r"}}}}}},
        {"a CR at the end of the file is no line end", "[Application]\napp.mainjar=a\r",
         {{"Application", {{"app.mainjar", {"a\r"}}}}}},
        {"blanks stay", "[Application]\r\napp.mainjar= a \t\r\n",
         {{"Application", {{"app.mainjar", {" a \t"}}}}}},
        {"a second mark is text, so the header is a property line",
         bom + bom + "[Application]\napp.mainjar=a\n", {}},
        {"a mark on a later line is part of the name", "[Application]\n" + bom + "app.mainjar=a\n",
         {}},
        {"half a mark is text", "\xEF\xBB[Application]\napp.mainjar=a\n", {}},
        {"a file that is only a mark", bom, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dump(load(c.content)), c.expected);
    }
}

TEST_F(CfgLineEnds, LineNumbersCountCrlfLinesOnce) {
    writeFile(path, bom + "[Application]\r\n\r\n;c\r\n[JavaOptions\r\n");
    // A header without its ']' fails the whole load, unlike an unknown header, which is dropped
    // with a trace.
    EXPECT_TRUE(testing_support::throwsTarnwickError(
        [&] { CfgFile::load(path); }, "Error parsing [" + path + "] file at 4: Missing ']' character"));
}

TEST_F(CfgLineEnds, EveryDroppedHeaderAndPropertyIsTracedWithItsLine) {
    const std::string content = "app.mainclass=early\n"         // 1: before any header
                                "[Aplication]\n"                // 2
                                "app.mainclass=a.Main\n"        // 3: its header said it
                                "[Application]\r\n"             // 4
                                "app.mainclas=b.Main\r\n"       // 5
                                "app.mainclass =c.Main\n"       // 6
                                ";app.nothing=x\n"              // 7: a comment
                                "\n"                            // 8
                                "app.mainclass=d.Main\n"        // 9: kept
                                "[ JavaOptions ]\n"             // 10
                                "java-options=-Dx\n"            // 11
                                "[Java\tOptions\x1b]\n"         // 12
                                "[JavaOptions]\n"               // 13
                                "java\toptions=-Dy\n"           // 14
                                "java-options\n";               // 15: kept
    // Created before the load, so that it is there when the parser logs.
    LogCapture log;
    EXPECT_EQ(dump(load(content)), (Dump{{"Application", {{"app.mainclass", {"d.Main"}}}},
                                         {"JavaOptions", {{"java-options", {""}}}}}));
    const std::string at = "\"" + path + "\":";
    // The whole list is compared in order, so an extra message fails as a missing one does.
    // Control characters in names are logged as escapes: a tab arrives as a backslash and a 't',
    // hence the doubled backslashes here.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  at + "1: property \"app.mainclass\" outside any section ignored",
                  at + "2: unknown section [Aplication] ignored, with the lines under it",
                  at + "5: unknown property \"app.mainclas\" in [Application] ignored",
                  at + "6: unknown property \"app.mainclass \" in [Application] ignored",
                  at + "10: unknown section [ JavaOptions ] ignored, with the lines under it",
                  at + "12: unknown section [Java\\tOptions\\x1b] ignored, with the lines under it",
                  at + "14: unknown property \"java\\toptions\" in [JavaOptions] ignored",
              }));
    for (const LogEvent& e : log.events) {
        EXPECT_EQ(e.levelName, "TRACE");
        EXPECT_EQ(e.sourceFile, "CfgFile.cpp");
    }
}

TEST_F(CfgLineEnds, AFileWithNothingDroppedTracesNothing) {
    // The mark, the comment, the blank line and a known name without a value are all accepted
    // input, so none of them may leave a message.
    LogCapture log;
    load(bom + "; c\r\n[Application]\r\napp.mainjar=a\r\n\r\n[ArgOptions]\r\narguments\r\n");
    EXPECT_EQ(log.messages(), std::vector<std::string>());
}

} // namespace
