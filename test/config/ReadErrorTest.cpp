// CfgFile::load when reading stops with an error part-way: the lines read before it are parsed
// first, so a malformed header among them is what is reported; otherwise the read error is. This
// binary links its own read (ReadErrorSeam.c), switched on only inside the test.
#include "ConfigTestUtil.h"
#include "ErrorMatch.h"

#include "CfgFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

extern "C" long tarnwickTestReadFailAfter;

namespace {

class FailingReads {
public:
    explicit FailingReads(long after) { tarnwickTestReadFailAfter = after; }
    ~FailingReads() { tarnwickTestReadFailAfter = -1; }
    FailingReads(const FailingReads&) = delete;
    FailingReads& operator=(const FailingReads&) = delete;
};

TEST(CfgLoadReadError, LinesReadBeforeTheFailureAreParsedFirst) {
    testing_support::TempDir dir;
    const std::string path = dir / "Foo.cfg";
    const std::string readError =
        "Failed to read \"" + path + "\" file up to the end: " + std::strerror(EIO);
    const auto parseError = [&](int line) {
        return "Error parsing [" + path + "] file at " + std::to_string(line) +
               ": Missing ']' character";
    };
    const std::string good = "[Application]\napp.mainjar=a.jar\n";
    const struct {
        const char* what;
        std::string content;
        long after; // bytes delivered before the failure
        std::string expected;
    } cases[] = {
        {"nothing read", good, 0, readError},
        {"well-formed lines, then the failure", good, long(good.size()) - 1, readError},
        {"malformed header on the first line", "[Application\nx=y\n", 13, parseError(1)},
        {"malformed header after good lines", good + "\n[JavaOptions\nrest\n",
         long(good.size() + 14), parseError(4)},
        // The header's line was not read whole: the failure came first.
        {"malformed header cut by the failure", good + "[JavaOptions\n", long(good.size() + 5),
         readError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::writeFile(path, c.content);
        const FailingReads failing(c.after);
        EXPECT_TRUE(testing_support::throwsTarnwickError([&] { CfgFile::load(path); }, c.expected));
    }
}

TEST(CfgLoadReadError, SeamForwardsWhenOff) {
    testing_support::TempDir dir;
    testing_support::writeFile(dir / "Foo.cfg", "[Application]\napp.mainjar=a.jar\n");
    const CfgFile cfg = CfgFile::load(dir / "Foo.cfg");
    EXPECT_EQ(cfg.getProperties(SectionName::Application).size(), 1u);
}

} // namespace
