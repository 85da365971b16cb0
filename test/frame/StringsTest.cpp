// The string utilities and the message builder.
#include "Strings.h"

#include "Errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tstrings::CompareType;

// Runs the tstrings functions over tables of inputs and compares each result exactly, with most
// rows chosen for empty, overlapping, overlong or non-ASCII text. Enum parameters are also given
// values outside their named constants, which fixes how such values are treated. The unsafe_format
// tests go through text lengths around the buffer's growth steps and then through two failures
// that must end in exceptions of different types. The last test covers the builder that collects
// inserted values into one string.
TEST(Strings, EqualsStartsWithEndsWith) {
    struct Case {
        // The first string is the text under test and the second is the whole, prefix or suffix
        // looked for in it; swapping them changes the result, as "abc" with "ab" and "ab" with
        // "abc" show.
        std::string s;
        std::string other;
        bool equalsMatch, equalsFold;
        bool startsMatch, startsFold;
        bool endsMatch, endsFold;
    };
    // An empty second string is a prefix and suffix of any text but equals only the empty one. A
    // second string longer than the text, as in "." with "/.", must give false instead of
    // comparing from before the text's start.
    const Case cases[] = {
        {"TRUE", "true", false, true, false, true, false, true},
        {"true", "true", true, true, true, true, true, true},
        {"True", "truE", false, true, false, true, false, true},
        {"true", "true ", false, false, false, false, false, false},
        {"ab", "abc", false, false, false, false, false, false},
        {"abc", "ab", false, false, true, true, false, false},
        {"abc", "BC", false, false, false, false, false, true},
        {"abc", "", false, false, true, true, true, true},
        {"", "", true, true, true, true, true, true},
        {"a/.", "/.", false, false, false, false, true, true},
        {".", "/.", false, false, false, false, false, false},
        {"-psn_0_1", "-psn_", false, false, true, true, false, false},
        {"-PSN_0_1", "-psn_", false, false, false, true, false, false},
        // Only ASCII letters fold: bytes of 128 and above must match as they are.
        {"\xc3\x89", "\xc3\xa9", false, false, false, false, false, false},
        {"a\xc9", "A\xc9", false, true, false, true, false, true},
        {std::string("a\0b", 3), std::string("a\0B", 3), false, true, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.s + "' vs '" + c.other + "'");
        EXPECT_EQ(tstrings::equals(c.s, c.other, tstrings::MatchCase), c.equalsMatch);
        EXPECT_EQ(tstrings::equals(c.s, c.other, tstrings::FoldCase), c.equalsFold);
        EXPECT_EQ(tstrings::startsWith(c.s, c.other, tstrings::MatchCase), c.startsMatch);
        EXPECT_EQ(tstrings::startsWith(c.s, c.other, tstrings::FoldCase), c.startsFold);
        EXPECT_EQ(tstrings::endsWith(c.s, c.other, tstrings::MatchCase), c.endsMatch);
        EXPECT_EQ(tstrings::endsWith(c.s, c.other, tstrings::FoldCase), c.endsFold);
        // Only the value 1 folds case; every other value matches it.
        for (int type : {0, 2, -1}) {
            const auto other = static_cast<CompareType>(type);
            EXPECT_EQ(tstrings::equals(c.s, c.other, other), c.equalsMatch)
                << "compare type " << type;
            EXPECT_EQ(tstrings::startsWith(c.s, c.other, other), c.startsMatch)
                << "compare type " << type;
            EXPECT_EQ(tstrings::endsWith(c.s, c.other, other), c.endsMatch)
                << "compare type " << type;
        }
    }
}

TEST(Strings, ToLowerChangesOnlyAsciiCapitals) {
    // Holds each byte value once, including NUL, so toLower has to work by size and cannot stop at
    // a terminator.
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    const std::string lowered = tstrings::toLower(all);
    ASSERT_EQ(lowered.size(), 256u);
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        // For example 'M' is 77, and 77 - 65 + 97 gives 109, which is 'm'; the neighbours '@' (64)
        // and '[' (91) stay as they are.
        const int expected = (b >= 'A' && b <= 'Z') ? b - 'A' + 'a' : b;
        // Without the cast to unsigned char, a byte such as 200 would read as -56 where char is
        // signed and never equal the expected value.
        EXPECT_EQ(static_cast<unsigned char>(lowered[static_cast<size_t>(b)]), expected);
    }
    EXPECT_EQ(tstrings::toLower("MiXeD 123 ÄÖÜ"), "mixed 123 ÄÖÜ");
    EXPECT_EQ(tstrings::toLower(""), "");
}

TEST(Strings, Split) {
    struct Case {
        std::string s;
        std::string delimiter;
        std::vector<std::string> keepEmpty;
        std::vector<std::string> dropEmpty;
    };
    // Delimiters are matched from the left without overlap, so "a:::b" at "::" gives "a" and ":b".
    // Two delimiters in a row, as in "::::", make three empty parts when these are kept. An empty
    // text or an empty delimiter adds nothing at all, even with KeepEmpty.
    const Case cases[] = {
        {"a:b", ":", {"a", "b"}, {"a", "b"}},
        {"a::b", ":", {"a", "", "b"}, {"a", "b"}},
        {":a:", ":", {"", "a", ""}, {"a"}},
        {":", ":", {"", ""}, {}},
        {"abc", ":", {"abc"}, {"abc"}},
        {"a::b", "::", {"a", "b"}, {"a", "b"}},
        {"a:::b", "::", {"a", ":b"}, {"a", ":b"}},
        {"::::", "::", {"", "", ""}, {}},
        {"", ":", {}, {}},
        {"abc", "", {}, {}},
        {":", "::", {":"}, {":"}},
        {"aXbxc", "x", {"aXb", "c"}, {"aXb", "c"}},
        {"/usr/lib:/opt/app:", ":", {"/usr/lib", "/opt/app", ""}, {"/usr/lib", "/opt/app"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.s + "' at '" + c.delimiter + "'");
        // The vector starts with an entry to show that split appends to what the caller already
        // has and does not clear it.
        const std::vector<std::string> front{"kept"};
        std::vector<std::string> keep = front;
        tstrings::split(keep, c.s, c.delimiter, tstrings::KeepEmpty);
        std::vector<std::string> expectedKeep = front;
        expectedKeep.insert(expectedKeep.end(), c.keepEmpty.begin(), c.keepEmpty.end());
        EXPECT_EQ(keep, expectedKeep);

        // All three values must drop empty parts, including 2 and -1.
        for (int dropType : {1, 2, -1}) {
            std::vector<std::string> drop = front;
            tstrings::split(drop, c.s, c.delimiter, static_cast<tstrings::SplitType>(dropType));
            std::vector<std::string> expectedDrop = front;
            expectedDrop.insert(expectedDrop.end(), c.dropEmpty.begin(), c.dropEmpty.end());
            EXPECT_EQ(drop, expectedDrop) << "split type " << dropType;
        }
    }
}

TEST(Strings, Replace) {
    struct Case {
        std::string s, search, replacement, expected;
    };
    // The search goes from left to right and continues behind each match, so "aaa" with "aa"
    // replaced by "b" gives "ba". Inserted text is not searched again, otherwise replacing "a" by
    // "aa" would never end. An empty search string leaves the text unchanged.
    const Case cases[] = {
        {"aaa", "aa", "b", "ba"},
        {"abc", "", "x", "abc"},
        {"xax", "a", "", "xx"},
        {"a", "a", "aa", "aa"},
        {"$APPDIR/lib:$APPDIR", "$APPDIR", "/opt/app", "/opt/app/lib:/opt/app"},
        {"$APPDIR", "$APPDIR", "$APPDIR$APPDIR", "$APPDIR$APPDIR"},
        {"abc", "abcd", "x", "abc"},
        {"", "a", "b", ""},
        {"aAa", "a", "b", "bAb"},
        {"abab", "ab", "ba", "baba"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.search + "' in '" + c.s + "'");
        EXPECT_EQ(tstrings::replace(c.s, c.search, c.replacement), c.expected);
    }
}

TEST(Strings, Trim) {
    struct Case {
        std::string s, chars, expected;
    };
    // The second string is a set of characters and not a sequence: "yx" and "yxx" both strip
    // "xyaxyx" down to "a". Only the two ends are trimmed, so the blanks inside "a  b" remain, and
    // an empty set removes nothing.
    const Case cases[] = {
        {"  a b  ", " ", "a b"}, {"xxx", "x", ""},       {"abc", "", "abc"},
        {"", " ", ""},           {"", "", ""},           {"\t\n a \n\t", " \t\n", "a"},
        {"xyaxyx", "yx", "a"},   {"xyaxyx", "yxx", "a"}, {"a  b", " ", "a  b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.s + "' without '" + c.chars + "'");
        EXPECT_EQ(tstrings::trim(c.s, c.chars), c.expected);
    }
}

TEST(Strings, Join) {
    struct Case {
        std::vector<std::string> items;
        std::string delimiter, expected;
    };
    // The delimiter goes between neighbours even when they are empty, so two empty items give ":"
    // while no items give an empty string.
    const Case cases[] = {
        {{}, ":", ""},
        {{"a"}, ":", "a"},
        {{"a", "", "b"}, ":", "a::b"},
        {{"", ""}, ":", ":"},
        {{"a", "b", "c"}, ", ", "a, b, c"},
        {{"a", "b"}, "", "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(tstrings::join(c.items.begin(), c.items.end(), c.delimiter), c.expected);
    }
}

// Format strings that the compiler would check are hidden behind a variable on purpose here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

TEST(Strings, EscapeControlCharsKeepsTextOnOneLine) {
    // Newline, carriage return and tab get their letter escapes, and the other control bytes, 0x7f
    // included, get two lowercase hex digits. Bytes from 0x80 up pass through, which keeps UTF-8
    // text intact. A backslash is not doubled, so a real newline and a typed backslash with n look
    // the same afterwards. The row with NUL gives its length explicitly because the literal would
    // otherwise end there.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain /a b/c\\d \xc3\xa9", "plain /a b/c\\d \xc3\xa9"},
        {"a\nb", "a\\nb"},
        {"\r\t", "\\r\\t"},
        {std::string("x\0y", 3), "x\\x00y"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"\x7f\x1f\x20", "\\x7f\\x1f "},
        {"\x80\xff", "\x80\xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(tstrings::escapeControlChars(c.in), c.out);
    }
}

TEST(UnsafeFormat, FormatsWholeTextAtEveryLength) {
    EXPECT_EQ(tstrings::unsafe_format("%d-%s", 7, "x"), "7-x");
    EXPECT_EQ(tstrings::unsafe_format(""), "");
    EXPECT_EQ(tstrings::unsafe_format("100%%"), "100%");

    // Around each step of the growing buffer, the text and its NUL must fit or grow once more.
    const size_t lengths[] = {0, 1, 254, 255, 256, 257, 511, 512, 513, 1000, 5000};
    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        const std::string text(length, 'x');
        const std::string formatted = tstrings::unsafe_format("%s", text.c_str());
        EXPECT_EQ(formatted.size(), length);
        // Catches a terminator that is taken over into the text, which a printed string would not
        // show.
        EXPECT_EQ(formatted.find('\0'), std::string::npos);
        EXPECT_EQ(formatted, text);
    }

    // Every attempt formats from the first argument again.
    const std::string left(600, 'l');
    const std::string right(400, 'r');
    // The result has 600 + 1 + 3 + 1 + 400 = 1005 characters. A va_list may not be read again
    // after vsnprintf has used it, so an implementation that retries with a larger buffer needs a
    // fresh one for each attempt, or the later arguments would come out wrong.
    EXPECT_EQ(tstrings::unsafe_format("%s|%d|%s", left.c_str(), -42, right.c_str()),
              left + "|-42|" + right);
}

TEST(UnsafeFormat, NullFormatIsRefused) {
    // The pointer itself is volatile, so the compiler cannot assume that it is null and warn about
    // the call or optimise on that basis.
    const char* volatile format = nullptr;
    try {
        tstrings::unsafe_format(format);
        // Reached only when nothing was thrown; an exception of another type passes the handler
        // and is reported by the test framework.
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Destination buffer can't be NULL");
    }
}

// A wide character that the C locale cannot convert makes vsnprintf fail; growing the buffer
// cannot cure that, so the call must end with an error instead of looping.
TEST(UnsafeFormat, FormatterErrorEndsWithAnException) {
    const wchar_t unconvertible[] = {0x20AC, 0};
    try {
        tstrings::unsafe_format("%ls", unconvertible);
        FAIL() << "no exception";
    } catch (const TarnwickErrorBase& e) {
        // The message must quote the format string and carry the text of EILSEQ, so errno has to
        // be read before another call can change it.
        EXPECT_EQ(std::string(e.rawMessage()),
                  std::string("vsnprintf(%ls) failed. Error: ") + std::strerror(EILSEQ));
    }
}

#pragma GCC diagnostic pop

TEST(Any, BuildsTextByInsertion) {
    EXPECT_EQ(tstrings::any().str(), "");
    EXPECT_EQ(tstrings::any("text").str(), "text");
    // The embedded NUL must survive, so the builder has to take the string by its size.
    EXPECT_EQ(tstrings::any(std::string("a\0b", 3)).str(), std::string("a\0b", 3));
    // The outer parentheses make str() apply to the whole chain; without them it would bind to the
    // last std::string alone.
    EXPECT_EQ((tstrings::any() << "n=" << 42 << ' ' << -1 << " " << std::string("s")).str(),
              "n=42 -1 s");
    // Insertion must continue after the initial text. A plain std::ostringstream constructed with
    // "a" would write from the start and turn it into "b".
    tstrings::any builder("a");
    builder << "b";
    // Reading the text neither empties nor closes the builder, so the next insertion extends it to
    // "abc".
    EXPECT_EQ(builder.str(), "ab");
    builder << "c";
    EXPECT_EQ(builder.str(), "abc");
    // No str() is called here, so the result of an insertion must convert to std::string
    // implicitly.
    const std::string asString = tstrings::any() << "x" << 1;
    EXPECT_EQ(asString, "x1");
}

} // namespace
