// Inputs the fuzz targets found, kept as plain cases so that they fail in every build, not only in
// the fuzz build. Each names the target and the seed in fuzz/corpus that holds its input.
#include "CfgFile.h"
#include "Sanitizer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::string expandOne(const CfgFile::Macros& macros, const std::string& value) {
    CfgFile cfg;
    cfg.setPropertyValue(SectionName::JavaOptions, PropertyName::javaOptions, {value});
    return cfg.expandMacros(macros)
        .getProperties(SectionName::JavaOptions)
        .find(PropertyName::javaOptions)
        ->second.at(0);
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// fuzz_macros, seed regression-settles-after-many-passes. No value names a macro, so there is no
// cycle, yet each pass brings in text that completes a macro name with what follows it; the
// passes settle only after one pass per completed name, which must all be made.
TEST(FuzzRegressions, MacroChainsThatSettleLateAreExpandedToTheEnd) {
    // The launcher's own table for a bundle that lies in a directory named "$".
    CfgFile::Macros launcher;
    launcher["$APPDIR"] = "/x/$/Contents/app";
    launcher["$BINDIR"] = "/x/$/Contents/MacOS";
    launcher["$ROOTDIR"] = "/x/$";
    EXPECT_EQ(expandOne(launcher, "$ROOTDIR" + repeat("ROOTDIR", 100)), repeat("/x/", 101) + "$");

    CfgFile::Macros table;
    table["$R"] = "/$";
    table["x"] = std::string(16, 'R');
    EXPECT_EQ(expandOne(table, "$R" + std::string(62, 'x')), std::string(62 * 16 + 1, '/') + "$");
}

// fuzz_macros, seed regression-doubling-across-boundaries: every replacement completes two new
// names at its edges, so each pass doubles them. The expansion must end without exhausting memory,
// by giving up with its error. Run in a child with its memory capped.
const char* const childMarker = "FUZZ_REGRESSIONS_DOUBLING_CHILD";

int doublingChild() {
    if (!testing_support::underAddressSanitizer) {
        const rlimit cap = {512L << 20, 512L << 20};
        ::setrlimit(RLIMIT_AS, &cap);
    }
    try {
        CfgFile::Macros table;
        table["/$"] = "$//x$A/B";
        table["x"] = "$$$$";
        expandOne(table, "/x$");
        return 4; // such a table cannot settle: a result would be a value cut short
    } catch (const std::bad_alloc&) {
        return 3;
    } catch (const std::runtime_error&) {
        return 0;
    }
}

// The child is this same binary, started with the marker: it runs before main and never reaches
// the tests.
const bool isDoublingChild = [] {
    if (std::getenv(childMarker)) {
        std::_Exit(doublingChild());
    }
    return false;
}();

TEST(FuzzRegressions, MacroNamesDoublingAcrossBoundariesEndInBoundedMemory) {
    ASSERT_FALSE(isDoublingChild);
    testing_support::ProcessOptions options;
    options.env[childMarker] = std::string("1");
    // With AddressSanitizer the address space cannot be capped; its own limits stand in.
    options.env["ASAN_OPTIONS"] = std::string(
        "allocator_may_return_null=1:max_allocation_size_mb=256:hard_rss_limit_mb=1024");
    options.timeoutSeconds = 60;
    const testing_support::ProcessResult r =
        testing_support::runProcess({testing_support::testBinary()}, options);
    EXPECT_EQ(r.status, 0) << "signal " << r.signal << " (3: out of memory, 4: no error)\n" << r.err;
}

} // namespace
