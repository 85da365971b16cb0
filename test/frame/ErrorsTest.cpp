// The error type, its messages, the error reports and the message joiner.
#include "Errors.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

TEST(MakeMessage, JoinsBaseNameLineFunctionAndMessage) {
    struct Case {
        const char* file;
        const char* function;
        int line;
        std::string message;
        std::string expected;
    };
    const Case cases[] = {
        {"src/share/native/common/app.cpp", "launch", 12, "Failed to launch JVM",
         "app.cpp(12) at launch(): Failed to launch JVM"},
        {"C:\\src\\unit.cpp", "fn", 3, "m", "unit.cpp(3) at fn(): m"},
        {"a\\b/unit.cpp", "fn", 3, "m", "unit.cpp(3) at fn(): m"},
        {"a/b\\unit.cpp", "fn", 3, "m", "unit.cpp(3) at fn(): m"},
        {"unit.cpp", "fn", 3, "m", "unit.cpp(3) at fn(): m"},
        {"dir/", "fn", 3, "m", "(3) at fn(): m"},
        {"dir\\", "fn", 3, "m", "(3) at fn(): m"},
        {"unit.cpp", "~Holder", 0, "m", "unit.cpp(0) at ~Holder(): m"},
        {"unit.cpp", "fn", -7, "m", "unit.cpp(-7) at fn(): m"},
        {"unit.cpp", "fn", 3, "", "unit.cpp(3) at fn(): "},
        {"unit.cpp", "fn", 3, "it's: (x) at y(): z", "unit.cpp(3) at fn(): it's: (x) at y(): z"},
    };
    for (const Case& c : cases) {
        // Several rows share a file or a message, so a failure is labelled with both.
        SCOPED_TRACE(std::string(c.file) + " / '" + c.message + "'");
        EXPECT_EQ(
            makeMessage(std::runtime_error(c.message), SourceCodePos(c.file, c.function, c.line)),
            c.expected);
    }
}

TEST(TarnwickError, KeepsPlainAndFullMessage) {
    const SourceCodePos pos("x/y/raise.cpp", "fn", 3);
    const TarnwickError<std::runtime_error> fromText = makeException("plain", pos);
    // A message can be given as text or as a string builder; both forms must yield the same
    // exception type and the same two texts.
    const TarnwickError<std::runtime_error> fromBuilder = makeException(tstrings::any() << "pl"
                                                                                        << "ain",
                                                                        pos);
    for (const TarnwickError<std::runtime_error>* e : {&fromText, &fromBuilder}) {
        EXPECT_STREQ(e->rawMessage(), "plain");
        EXPECT_STREQ(e->what(), "raise.cpp(3) at fn(): plain");
        // The qualified call skips the override and reads the text held by the standard base,
        // which must be the plain message, without the position.
        EXPECT_STREQ(e->std::runtime_error::what(), "plain");
    }
}

// One thrown type has two bases, and a handler for either must catch it. Through
// std::runtime_error the virtual what() still gives the full text; through TarnwickErrorBase the
// plain one is reachable without naming the template argument.
TEST(TarnwickError, CaughtAsEitherBase) {
    const SourceCodePos pos("raise.cpp", "fn", 9);
    try {
        throw makeException("boom", pos);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "raise.cpp(9) at fn(): boom");
    }
    try {
        throw makeException("boom", pos);
    } catch (const TarnwickErrorBase& e) {
        EXPECT_STREQ(e.rawMessage(), "boom");
    }
    try {
        // With an empty message the plain text is empty, but what() still carries the position.
        throw makeException("", pos);
    } catch (const TarnwickError<std::runtime_error>& e) {
        EXPECT_STREQ(e.rawMessage(), "");
        EXPECT_STREQ(e.what(), "raise.cpp(9) at fn(): ");
    }
}

TEST(TarnwickError, ThrowMacroTakesTheRaiseSite) {
    int line = 0;
    try {
        // Keep this on one line: __LINE__ must be the line on which the macro stands. The comma
        // operator finishes the assignment before its right side throws, so the handler sees the
        // line already set.
        line = __LINE__, TARNWICK_THROW(tstrings::any() << "n=" << 5);
    } catch (const std::runtime_error& e) {
        // TestBody is the method in which GoogleTest places the body of a test. The expected text
        // also holds this source file's name, so renaming the file means changing it here.
        EXPECT_EQ(std::string(e.what()),
                  "ErrorsTest.cpp(" + std::to_string(line) + ") at TestBody(): n=5");
    }
}

class ErrorReport : public ::testing::Test {
protected:
    // Checks that exactly one event has arrived, then empties the sink so that one test can check
    // several reports in turn. The count is asserted first because events[0] must not be read from
    // an empty list.
    void expectOneEvent(const std::string& file, int line, const std::string& function,
                        const std::string& message) {
        ASSERT_EQ(sink.events.size(), 1u);
        const LogEvent& e = sink.events[0];
        EXPECT_EQ(e.levelName, "ERROR");
        EXPECT_EQ(e.sourceFile, file);
        EXPECT_EQ(e.sourceLine, line);
        EXPECT_EQ(e.function, function);
        EXPECT_EQ(e.message, message);
        sink.events.clear();
    }

    testing_support::LogCapture sink;
};

TEST_F(ErrorReport, NamesRaiseSiteInQuotesAndCatchSiteInTheEvent) {
    const SourceCodePos catchSite("C:\\src\\catch.cpp", "handler", 88);
    reportError(catchSite, makeException("plain", SourceCodePos("x/raise.cpp", "fn", 3)));
    expectOneEvent("catch.cpp", 88, "handler",
                   "Exception with message 'raise.cpp(3) at fn(): plain' caught");

    // An exception without a position is quoted just as its what() gives it.
    reportError(catchSite, std::runtime_error("not ours"));
    expectOneEvent("catch.cpp", 88, "handler", "Exception with message 'not ours' caught");

    // A catch site whose path ends in a separator still produces an event, with an empty file
    // name.
    reportError(SourceCodePos("a/b/", "~Holder", 1), std::runtime_error(""));
    expectOneEvent("", 1, "~Holder", "Exception with message '' caught");

    reportUnknownError(SourceCodePos("src/catch.cpp", "launch", 5));
    expectOneEvent("catch.cpp", 5, "launch", "Unknown exception caught");
}

// Reports bypass the level test: only the installed sink decides.
TEST_F(ErrorReport, IsNotFilteredByLevel) {
    Logger::defaultLogger().setLogLevel(static_cast<Logger::LogLevel>(4));
    // Makes sure the level set above really shuts ERROR out; otherwise the reports below would
    // prove nothing.
    ASSERT_FALSE(Logger::defaultLogger().isLoggable(Logger::ERROR));
    reportError(SourceCodePos("catch.cpp", "fn", 2), std::runtime_error("m"));
    expectOneEvent("catch.cpp", 2, "fn", "Exception with message 'm' caught");
    reportUnknownError(SourceCodePos("catch.cpp", "fn", 2));
    expectOneEvent("catch.cpp", 2, "fn", "Unknown exception caught");
}

// White space is cut from the end of the first text and from both ends of the second; the first
// keeps its leading blanks. After one of . , ; : ! ? a single space joins them, otherwise ". "
// does: "abc.\n" is cut to "abc." and gives "abc. def", while "abc  " gains the full stop. If
// either text is empty after the cut, the other stands alone without a separator.
TEST(JoinErrorMessages, JoinsIntoOneSentence) {
    struct Case {
        // Strings rather than char pointers, since the row with a NUL byte needs an explicit
        // length.
        std::string first;
        std::string second;
        std::string expected;
    };
    const Case cases[] = {
        {"abc", "def", "abc. def"},
        {"abc1", "def", "abc1. def"},
        {"call()", "def", "call(). def"},
        {"abc;", "def", "abc; def"},
        {"abc.", "def", "abc. def"},
        {"abc,", "def", "abc, def"},
        {"abc:", "def", "abc: def"},
        {"abc!", "def", "abc! def"},
        {"abc?", "def", "abc? def"},
        {"abc  ", "def", "abc. def"},
        {"abc.\n", "def", "abc. def"},
        {"abc:\t \r\n\v\f", "def", "abc: def"},
        {"abc", " \t def \n", "abc. def"},
        {"  abc", "def", "  abc. def"},
        {"a  b", "c  d", "a  b. c  d"},
        {"abc", "", "abc"},
        {"abc.  ", " \t\n", "abc."},
        {"", "  def \n", "def"},
        {" \t\n", "def", "def"},
        {"", "", ""},
        {" ", "\n", ""},
        // Bytes of 128 and above are neither white space nor sentence marks.
        {"caf\xc3\xa9", "\xa0x\xa0", "caf\xc3\xa9. \xa0x\xa0"},
        // A NUL byte is an ordinary last character, not one of the marks.
        {std::string("ab\0", 3), "c", std::string("ab\0. c", 6)},
    };
    for (const Case& c : cases) {
        // The quotes make blanks at either end visible in a failure.
        SCOPED_TRACE("'" + c.first + "' + '" + c.second + "'");
        EXPECT_EQ(joinErrorMessages(c.first, c.second), c.expected);
    }
}

TEST(LastCRTError, GivesStrerrorOfErrnoAndKeepsIt) {
    const int values[] = {0, ENOENT, EACCES, EILSEQ, 12345};
    for (int value : values) {
        SCOPED_TRACE(value);
        // Taken before errno is set, so that nothing runs between setting errno and the call under
        // test.
        const std::string expected = std::strerror(value);
        errno = value;
        EXPECT_EQ(lastCRTError(), expected);
        EXPECT_EQ(errno, value);
    }
    errno = ENOENT;
    // Spelled out, so that one case does not depend on comparing strerror with itself.
    EXPECT_EQ(lastCRTError(), "No such file or directory");
}

// Every failed call's message has this one form, and a hostile argument cannot break its line
// (a log line, the user's line) or pass for a second one; the system's text is its own.
TEST(FailedCall, NamesTheCallItsEscapedArgumentsAndTheError) {
    const struct {
        // The arguments come as one ready-made string, so an empty first argument shows as ", v".
        // In the last row the newline becomes a backslash and an n, and the escape byte the four
        // characters \x1b.
        std::string call;
        std::string args;
        std::string error;
        std::string expected;
    } cases[] = {
        {"open", "/tmp/a", "No such file or directory",
         "open(/tmp/a) failed. Error: No such file or directory"},
        {"getcwd", "", "Numerical result out of range",
         "getcwd() failed. Error: Numerical result out of range"},
        {"setenv", ", v", "Invalid argument", "setenv(, v) failed. Error: Invalid argument"},
        {"open", "/tmp/a\nb\n\x1b[2J", "e", "open(/tmp/a\\nb\\n\\x1b[2J) failed. Error: e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(failedCall(c.call, c.args, c.error), c.expected);
    }
    // Without an error text the function takes it from errno, which must still hold the same value
    // afterwards.
    errno = EACCES;
    EXPECT_EQ(failedCall("mkdir", "/a\tb"),
              "mkdir(/a\\tb) failed. Error: " + std::string(std::strerror(EACCES)));
    EXPECT_EQ(errno, EACCES);
}

} // namespace
