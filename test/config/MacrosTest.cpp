// CfgFile::expandMacros (settled values, tables that lead back to themselves, the copy's shape)
// and the value readers asString, asBoolean, asPathList and join.
#include "ConfigTestUtil.h"
#include "ErrorMatch.h"

#include "CfgFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using config_test::dump;
using config_test::Dump;

namespace {

// Runs a single value through the public route: set it as a property, expand a copy, read it back.
// The property chosen does not matter to the expansion; it is just a place to hold the value.
std::string expandOne(const CfgFile::Macros& macros, const std::string& value) {
    CfgFile cfg;
    cfg.setPropertyValue(SectionName::Application, PropertyName::mainjar, {value});
    const CfgFile out = cfg.expandMacros(macros);
    const CfgFile::Properties& props = out.getProperties(SectionName::Application);
    const auto it = props.find(PropertyName::mainjar);
    // Expansion must keep one value as one value. ADD_FAILURE with a return is used because ASSERT
    // cannot be used in a function that returns a string; the caller's comparison then normally
    // fails as well.
    if (it == props.end() || it->second.size() != 1) {
        ADD_FAILURE() << "expansion lost the value";
        return std::string();
    }
    return it->second[0];
}

// Builds long runs of macro names and of their expansions; n of 0 or less gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) {
        r += s;
    }
    return r;
}

// None of these values names a macro, so one pass settles a text. The table must stay above
// settledCases, which copies it during static initialisation: within a file, objects are
// initialised in the order they are defined.
const CfgFile::Macros launcherTable = {
    {"$APPDIR", "/Apps/Foo.app/Contents/app"},
    {"$BINDIR", "/Apps/Foo.app/Contents/MacOS"},
    {"$ROOTDIR", "/Apps/Foo.app"},
};

// One row of the tables below: the macros to apply, the text they are applied to and the text that
// must come out. The name is shown when a row fails.
struct ExpandCase {
    const char* name;
    CfgFile::Macros macros;
    std::string value;
    std::string expected;
};

// Expansion runs in passes, each trying the macros in table order, until nothing changes. In the
// chain case "$ROOTDIR/x" becomes "$BINDIR/r/x", then "$APPDIR/b/r/x", then "/a/b/r/x", because
// each inserted name comes earlier in the table than the one it replaced. Table order also decides
// between overlapping names: "$A" is replaced before "$AB" is tried, so "$AB" ends as "1B".
const ExpandCase settledCases[] = {
    {"no macro in the value", launcherTable, "lib/app.jar", "lib/app.jar"},
    {"empty table", {}, "$APPDIR/app.jar", "$APPDIR/app.jar"},
    {"macro then file name", launcherTable, "$APPDIR/app.jar",
     "/Apps/Foo.app/Contents/app/app.jar"},
    {"every occurrence, several macros", launcherTable, "$BINDIR:$ROOTDIR/x:$BINDIR/y:$ROOTDIR",
     "/Apps/Foo.app/Contents/MacOS:/Apps/Foo.app/x:/Apps/Foo.app/Contents/MacOS/y:/Apps/Foo.app"},
    {"glued to the text around it", launcherTable, "-Dp=$APPDIRx$APPDIR$APPDIR",
     "-Dp=/Apps/Foo.app/Contents/appx/Apps/Foo.app/Contents/app/Apps/Foo.app/Contents/app"},
    {"other letter case stays", launcherTable, "$appdir/$AppDir/$APPdir",
     "$appdir/$AppDir/$APPdir"},
    {"empty macro value", {{"$APPDIR", ""}}, "$APPDIR/app.jar", "/app.jar"},
    {"macro value naming a later macro: second pass",
     {{"$APPDIR", "/a"}, {"$BINDIR", "$APPDIR/bin"}},
     "$BINDIR/x",
     "/a/bin/x"},
    {"chain against the table order needs one pass per link",
     {{"$APPDIR", "/a"}, {"$BINDIR", "$APPDIR/b"}, {"$ROOTDIR", "$BINDIR/r"}},
     "$ROOTDIR/x",
     "/a/b/r/x"},
    {"occurrences do not overlap", {{"aa", "b"}}, "aaa", "ba"},
    {"table order: the shorter name goes first", {{"$A", "1"}, {"$AB", "2"}}, "$AB", "1B"},
    {"a name formed by an insertion and its neighbours is expanded next pass",
     {{"$APPDIR", "/a"}, {"$BINDIR", "PDIR"}},
     "$AP$BINDIR/x",
     "/a/x"},
    // Each pass rebuilds the name from the inserted "$" and the next X, so the value shrinks by
    // one X per pass; the passes do settle, at "$".
    {"a name rebuilt across the insertion settles after many passes",
     {{"$X", "$"}},
     "$" + std::string(200, 'X'),
     "$"},
};

TEST(ExpandMacros, ValuesReachTheirSettledForm) {
    for (const ExpandCase& c : settledCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expandOne(c.macros, c.value), c.expected);
    }
}

// Tables whose values lead back to themselves: the text such a macro inserts is final.
const std::string rootInName = "/Users/me/$ROOTDIR/Foo.app";
// Like rootInName, it has to be defined before cyclicCases, whose initialisers build their paths
// from it.
const std::string appInName = "/Users/me/$APPDIR/Foo.app";

// Had inserted text been scanned again, "$A" with {"$A": "x$B", "$B": "y$A"} would go on to "xy$A"
// and never end; instead it stops at "x$B". The rule reaches macros that merely lead into a cycle:
// "$BINDIR" does not name itself, but its value names the self-naming "$APPDIR", so "$BINDIR/x"
// stops at "$APPDIR/bin/x". Macros apart from the cycle still expand fully, as "$ROOTDIR" does to
// "/b/r" in the same table.
const ExpandCase cyclicCases[] = {
    {"application folder whose name holds $ROOTDIR",
     {{"$APPDIR", rootInName + "/Contents/app"},
      {"$BINDIR", rootInName + "/Contents/MacOS"},
      {"$ROOTDIR", rootInName}},
     "$APPDIR/app.jar:$BINDIR:$ROOTDIR",
     rootInName + "/Contents/app/app.jar:" + rootInName + "/Contents/MacOS:" + rootInName},
    {"application folder whose name holds $APPDIR",
     {{"$APPDIR", appInName + "/Contents/app"},
      {"$BINDIR", appInName + "/Contents/MacOS"},
      {"$ROOTDIR", appInName}},
     "$APPDIR/app.jar;$ROOTDIR/x",
     appInName + "/Contents/app/app.jar;" + appInName + "/x"},
    {"macro naming itself",
     {{"$APPDIR", "/x/$APPDIR/app"}},
     "$APPDIR/a.jar",
     "/x/$APPDIR/app/a.jar"},
    {"macro naming a macro that names itself",
     {{"$APPDIR", "/p/$APPDIR"}, {"$BINDIR", "$APPDIR/bin"}},
     "$BINDIR/x",
     "$APPDIR/bin/x"},
    {"mutual cycle, first name", {{"$A", "x$B"}, {"$B", "y$A"}}, "$A", "x$B"},
    {"mutual cycle, second name", {{"$A", "x$B"}, {"$B", "y$A"}}, "$B", "y$A"},
    {"mutual cycle, both", {{"$A", "x$B"}, {"$B", "y$A"}}, "[$A|$B]", "[x$B|y$A]"},
    {"three-way cycle", {{"$A", "$B"}, {"$B", "$C"}, {"$C", "$A."}}, "$C", "$A."},
    {"a cyclic table leaves unrelated acyclic macros working",
     {{"$APPDIR", "/x/$APPDIR"}, {"$BINDIR", "/b"}, {"$ROOTDIR", "$BINDIR/r"}},
     "$ROOTDIR:$APPDIR",
     "/b/r:/x/$APPDIR"},
    {"doubling macro", {{"$A", "$A$A"}}, repeat("$A", 1000), repeat("$A", 2000)},
};

TEST(ExpandMacros, SelfReferringValuesAreInsertedOnce) {
    for (const ExpandCase& c : cyclicCases) {
        SCOPED_TRACE(c.name);
        // A comparison with the exact text catches both errors: a macro left alone and a macro
        // inserted more than once.
        EXPECT_EQ(expandOne(c.macros, c.value), c.expected);
    }
}

TEST(ExpandMacros, LargeCyclicTableEndsQuickly) {
    // 200 macros in one ring, each value naming the next one twice.
    CfgFile::Macros ring;
    // Macro <0> has the value "<1><1>", and <199> leads back to "<0><0>" through the modulo.
    // Followed round the ring, the text would double at each step, up to 2 to the power 200 names.
    // The closing ">" keeps "<1>" from matching inside "<10>".
    for (int i = 0; i < 200; ++i) {
        ring["<" + std::to_string(i) + ">"] = repeat("<" + std::to_string((i + 1) % 200) + ">", 2);
    }
    std::string value;
    for (int i = 0; i < 200; ++i) {
        value += "<" + std::to_string(i) + ">";
    }
    std::string expected;
    // Each name in the value is replaced once by its table value and then left, so the result is
    // the 200 table values in a row, beginning "<1><1><2><2>".
    for (int i = 0; i < 200; ++i) {
        expected += ring["<" + std::to_string(i) + ">"];
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(expandOne(ring, value), expected);
    // A generous limit, meant to tell bounded work from exponential work and not to measure speed.
    // The steady clock is not moved by changes to the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// However long the bundle path and the values, a real table (whose values name no macro) is
// expanded to the end.
TEST(ExpandMacros, RealTablesExpandFullyWhateverTheirSize) {
    // 999 characters: the slash, 990 letters and the 8 of "/Foo.app". Each short name thus grows
    // to about a thousand characters.
    const std::string root = "/" + std::string(990, 'r') + "/Foo.app";
    const CfgFile::Macros table = {
        {"$APPDIR", root + "/Contents/app"},
        {"$BINDIR", root + "/Contents/MacOS"},
        {"$ROOTDIR", root},
    };
    // The largest case is 20,000 times "$BINDIR": 1014 characters each, over 20 MB in all. It must
    // still expand in full, so the limits on growth have to leave room for it.
    const struct {
        const char* what;
        std::string unit;     // repeated, ':' between
        std::string expanded; // what each repetition becomes
        int count;
    } cases[] = {
        {"a class path of 5,000 jars", "$APPDIR/a.jar", root + "/Contents/app/a.jar", 5000},
        {"nothing but names", "$BINDIR", root + "/Contents/MacOS", 20000},
        {"three macros glued", "$ROOTDIR$APPDIR$BINDIR",
         root + root + "/Contents/app" + root + "/Contents/MacOS", 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string value;
        std::string expected;
        for (int i = 0; i < c.count; ++i) {
            // The separator goes before each unit but the first, in the value and the expectation
            // alike, so the two stay aligned.
            value += (i ? ":" : "") + c.unit;
            expected += (i ? ":" : "") + c.expanded;
        }
        EXPECT_EQ(expandOne(table, value), expected);
    }
}

// A value that cannot settle within the limits stops the expansion with an error naming where it
// stands, instead of handing on a value that still names macros.
TEST(ExpandMacros, ValuesThatCannotSettleFailNamingTheirProperty) {
    // Neither macro leads back to itself through the table, so the insert-once rule for cycles
    // does not end this. The names arise across the edges of insertions: "/x$" becomes "/$$$$$"
    // once "x" is replaced, its first two characters now spell "/$", and the value of "/$" brings
    // in another "x" beside a slash. The text grows with each pass, and a limit has to stop it.
    const struct {
        const char* what;
        CfgFile::Macros macros;
        std::string value;
    } cases[] = {
        {"names doubling across the insertions", {{"/$", "$//x$A/B"}, {"x", "$$$$"}}, "/x$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CfgFile cfg;
        // The harmless "a" comes first, so the failure is met at a later value of the property.
        // The error names the property and its section.
        cfg.setPropertyValue(SectionName::JavaOptions, PropertyName::javaOptions, {"a", c.value});
        EXPECT_TRUE(testing_support::throwsTarnwickError(
            [&] { cfg.expandMacros(c.macros); },
            "Failed to expand macros in \"java-options\" property of \"JavaOptions\" "
            "section: the value does not settle within the limits"));
    }
}

// All values together are bounded after expansion, however the table would let them grow: a
// configuration at the bound expands, one byte more fails naming the value that crossed it, and
// nothing beyond the bound is ever built. Each value expanded counts against the room of the
// values after it.
TEST(ExpandMacros, TheExpandedConfigurationIsBounded) {
    const size_t bound = CfgFile::maxExpandedSize;
    const CfgFile::Macros table = {{"$A", std::string(1024, 'a')}};
    // Each "$A" turns 2 bytes into 1024, so this many of them fill the bound. The exact cases rely
    // on the bound being a multiple of 1024, and of 4096 for the quarters.
    const int macrosAtBound = int(bound / 1024);
    const std::string atBound = repeat("$A", macrosAtBound);
    const std::string quarter = repeat("$A", macrosAtBound / 4);
    // Rounded down and then raised by one, so two of these fit but three do not. If the bound held
    // 100 macros, each value would have 34: two make 68, three make 102.
    const std::string thirdAndMore = repeat("$A", macrosAtBound / 3 + 1);
    // The one message serves all failing cases, so in each of them the value that crosses the
    // bound has to be among the java options.
    const std::string tooLarge = "Failed to expand macros in \"java-options\" property of "
                                 "\"JavaOptions\" section: the expanded configuration would be "
                                 "larger than " +
                                 std::to_string(bound) + " bytes";
    // In the first failing case the one byte "b" uses up room before a java option that would fit
    // exactly on its own. The far-over case would come to 1 GiB if it were built.
    const struct {
        const char* what;
        std::vector<std::string> others; // values of a property before, against the same bound
        std::vector<std::string> values; // the java options, expanded after them
        bool fits;
    } cases[] = {
        {"exactly the bound", {}, {atBound}, true},
        {"one byte over, from another value", {"b"}, {atBound}, false},
        {"one macro over", {}, {atBound + "$A"}, false},
        {"far over", {}, {repeat("$A", 1 << 20)}, false},
        {"several values, exactly the bound together",
         {quarter, quarter},
         {quarter, quarter},
         true},
        {"several values, each a third of the bound and more",
         {thirdAndMore},
         {thirdAndMore, thirdAndMore},
         false},
        {"several values of one property over the bound together",
         {},
         {thirdAndMore, thirdAndMore, thirdAndMore},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CfgFile cfg;
        // Set before the class path, yet the class path is expanded first: otherwise the single
        // "b" would be the value that crosses the bound, and the error would name its property
        // instead.
        cfg.setPropertyValue(SectionName::JavaOptions, PropertyName::javaOptions, c.values);
        if (!c.others.empty()) {
            cfg.setPropertyValue(SectionName::Application, PropertyName::classpath, c.others);
        }
        if (!c.fits) {
            EXPECT_TRUE(testing_support::throwsTarnwickError(
                [&] { cfg.expandMacrosInPlace(table); }, tooLarge));
            // After a refusal there is no expanded result to measure, so the checks below are for
            // the fitting cases.
            continue;
        }
        cfg.expandMacrosInPlace(table);
        size_t total = 0;
        for (const auto& section : {SectionName::Application, SectionName::JavaOptions}) {
            for (const auto& property : cfg.getProperties(section)) {
                for (const std::string& value : property.second) {
                    total += value.size();
                    // The table inserts nothing but "a", so any other character would be a piece
                    // of an unexpanded "$A".
                    EXPECT_EQ(value.find_first_not_of('a'), std::string::npos);
                }
            }
        }
        // Equality holds for both fitting cases because each is built to fill the bound exactly. A
        // smaller total would mean that text was lost.
        EXPECT_EQ(total, bound);
    }
}

TEST(ExpandMacros, CopyKeepsShapeAndOriginalStaysUnchanged) {
    testing_support::TempDir dir;
    // The file has what a careless copy could drop or merge: an empty value between two others,
    // the same option twice, and macros in three sections.
    testing_support::writeFile(
        dir / "Foo.cfg", "[Application]\napp.mainjar=$APPDIR/app.jar\napp.classpath=$APPDIR/a"
                         "\napp.classpath=\napp.classpath=$BINDIR/b\n"
                         "[JavaOptions]\njava-options=-Dr=$ROOTDIR\njava-options=-Dr=$ROOTDIR\n"
                         "[ArgOptions]\narguments=$APPDIR$BINDIR\n");
    const CfgFile cfg = CfgFile::load(dir / "Foo.cfg");
    const Dump before = dump(cfg);

    const CfgFile out = cfg.expandMacros(launcherTable);

    // Compared after the expansion, so a change made through storage shared with the copy would
    // show here.
    EXPECT_EQ(dump(cfg), before);
    const std::string app = "/Apps/Foo.app/Contents/app";
    const std::string bin = "/Apps/Foo.app/Contents/MacOS";
    EXPECT_EQ(dump(out),
              (Dump{{"Application",
                     {{"app.mainjar", {app + "/app.jar"}},
                      {"app.classpath", {app + "/a", "", bin + "/b"}}}},
                    {"JavaOptions", {{"java-options", {"-Dr=/Apps/Foo.app", "-Dr=/Apps/Foo.app"}}}},
                    {"ArgOptions", {{"arguments", {app + bin}}}}}));

    // With no macros the result must equal the original, which still holds its unexpanded names.
    EXPECT_EQ(dump(cfg.expandMacros({})), before);
}

// Builds the name and values pair that the readers take. The property name is a filler: the
// expected results below depend on the values alone.
CfgFile::Properties::value_type entry(const CfgFile::Values& values) {
    return CfgFile::Properties::value_type(PropertyName::mainjar, values);
}

// Earlier values are overridden, even by a last one that is empty. Blanks and a carriage return
// are kept as they are, and a property without values reads as an empty string.
TEST(ValueReaders, AsStringTakesTheLastValue) {
    EXPECT_EQ(CfgFile::asString(entry({"a", "b", "c"})), "c");
    EXPECT_EQ(CfgFile::asString(entry({" x\r"})), " x\r");
    EXPECT_EQ(CfgFile::asString(entry({"a", ""})), "");
    EXPECT_EQ(CfgFile::asString(entry({})), "");
}

TEST(ValueReaders, AsBooleanReadsTrueOrAStreamInteger) {
    // The last value decides. It is true if it equals "true" in any letter case, with no trimming,
    // or if the integer at its start is not zero. That integer is read as a stream reads it:
    // leading blanks are skipped and reading stops at the first character that does not fit, so
    // "2x" gives 2, "0.5" gives 0 and "0x10" gives 0. A number too large for the type is still not
    // zero, so it counts as true.
    const struct {
        CfgFile::Values values;
        bool expected;
    } cases[] = {
        {{"true"}, true},
        {{"TRUE"}, true},
        {{"tRuE"}, true},
        {{"1"}, true},
        {{"-1"}, true},
        {{"+7"}, true},
        {{"0"}, false},
        {{"00"}, false},
        {{"-0"}, false},
        {{""}, false},
        {{"yes"}, false},
        {{"false"}, false},
        {{" true"}, false},
        {{"true "}, false},
        {{"truex"}, false},
        {{"2x"}, true},
        {{"1.5"}, true},
        {{"0.5"}, false},
        {{"0x10"}, false},
        {{" \t\n5"}, true},
        {{"-"}, false},
        {{"+"}, false},
        {{"2147483647"}, true},
        {{"99999999999999999999"}, true},
        {{"-99999999999999999999"}, true},
        {{"4294967296"}, true}, // would wrap to 0 if cut to 32 bits
        {{"1", "0"}, false},
        {{"0", "TRUE"}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values));
        EXPECT_EQ(CfgFile::asBoolean(entry(c.values)), c.expected);
    }
}

// Nothing is escaped or left out: "a:b" passes through and can no longer be told from two entries,
// and empty values keep their place, so two of them give a lone ":".
TEST(ValueReaders, AsPathListAndJoin) {
    EXPECT_EQ(CfgFile::asPathList(entry({"a.jar", "lib/b.jar", "/c"})), "a.jar:lib/b.jar:/c");
    EXPECT_EQ(CfgFile::asPathList(entry({"a:b"})), "a:b");
    EXPECT_EQ(CfgFile::asPathList(entry({"a", "", "c"})), "a::c");
    EXPECT_EQ(CfgFile::asPathList(entry({"", ""})), ":");
    EXPECT_EQ(CfgFile::asPathList(entry({})), "");

    EXPECT_EQ(join({"a", "b", "c"}, ';'), "a;b;c");
    EXPECT_EQ(join({"a"}, ';'), "a");
    EXPECT_EQ(join({}, ';'), "");
    using namespace std::string_literals;
    // The s suffix makes a std::string of all three characters. As a plain literal the expected
    // text would end at the zero byte and be just "a".
    EXPECT_EQ(join({"a", "b"}, '\0'), "a\0b"s);
}

} // namespace
