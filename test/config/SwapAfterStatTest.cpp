// The configuration and package readers when the entry they looked at is replaced before they
// open it: what they opened is looked at again, and a directory or FIFO in place of the file gets
// the reader's open error. This binary links its own open (SwapAfterStatSeam.c), which swaps the
// entry in just before the real open.
#include "ErrorMatch.h"

#include "CfgFile.h"
#include "PackageFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

extern "C" const char* tarnwickTestSwapPath;
extern "C" char tarnwickTestSwapKind;

namespace {

// Arms the seam for one open of path; disarmed again on the way out.
class SwapBeforeOpen {
public:
    SwapBeforeOpen(const std::string& path, char kind) : path(path) {
        tarnwickTestSwapKind = kind;
        tarnwickTestSwapPath = this->path.c_str();
    }
    ~SwapBeforeOpen() { tarnwickTestSwapPath = nullptr; }
    SwapBeforeOpen(const SwapBeforeOpen&) = delete;
    SwapBeforeOpen& operator=(const SwapBeforeOpen&) = delete;

private:
    std::string path;
};

TEST(SwapAfterStat, WhatWasOpenedIsLookedAtAgain) {
    testing_support::TempDir dir;
    const std::string cfg = dir / "Foo.cfg";
    const std::string package = dir / ".package";
    const struct {
        const char* what;
        std::string path;
        std::function<void()> read;
    } readers[] = {
        {"configuration", cfg, [&] { CfgFile::load(cfg); }},
        {"package file", package, [&] { PackageFile::loadFromAppDir(dir.path()); }},
    };
    const struct {
        const char* what;
        char kind;
        std::string reason;
    } kinds[] = {
        {"a directory", 'd', std::strerror(EISDIR)},
        {"a FIFO", 'p', "Not a regular file"},
    };
    for (const auto& r : readers) {
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(r.what) + " swapped for " + k.what);
            testing_support::removeTree(r.path);
            testing_support::writeFile(r.path, "[Application]\napp.mainclass=x.Main\n");
            const SwapBeforeOpen swap(r.path, k.kind);
            EXPECT_TRUE(testing_support::throwsTarnwickError(r.read, "Error opening \"" + r.path +
                                                                         "\" file: " + k.reason));
            EXPECT_EQ(tarnwickTestSwapPath, nullptr) << "the reader never opened the file";
        }
    }
}

TEST(SwapAfterStat, SeamForwardsWhenOff) {
    testing_support::TempDir dir;
    testing_support::writeFile(dir / "Foo.cfg", "[Application]\napp.mainclass=x.Main\n");
    EXPECT_EQ(CfgFile::load(dir / "Foo.cfg").getProperties(SectionName::Application).size(), 1u);
}

} // namespace
