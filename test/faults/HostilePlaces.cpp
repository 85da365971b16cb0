// Files that never end or never answer, under a real bundle: FIFOs, devices, sparse files of
// terabytes and directories where the launcher expects its configuration, package file, the
// user's configuration or the runtime library. Each start fails at once with one line naming the
// file, or, where the file is not one the start needs, launches as it should.
#include "LauncherHarness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using harness::Bundle;
using testing_support::TempDir;

struct Expected {
    std::string line; // empty: the start succeeds with the bundle's own command line
};

struct Case {
    const char* name;
    std::function<Expected(const Bundle&, const TempDir&)> arrange;
};

void check(int rc, const std::string& what) {
    if (rc != 0) {
        throw std::runtime_error(what + ": " + std::strerror(errno));
    }
}

void replaceWithFifo(const std::string& path) {
    ::unlink(path.c_str());
    check(::mkfifo(path.c_str(), 0644), "mkfifo " + path);
}

void replaceWithLink(const std::string& path, const std::string& target) {
    ::unlink(path.c_str());
    check(::symlink(target.c_str(), path.c_str()), "symlink " + path);
}

// A file of that size with no byte written: it takes no room on disk.
void replaceWithSparse(const std::string& path, off_t size) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    check(fd < 0 ? -1 : 0, "open " + path);
    const int rc = ::ftruncate(fd, size);
    ::close(fd);
    check(rc, "ftruncate " + path);
}

// Two terabytes where the file system allows it, else the most it does above the limit.
void replaceWithHugeSparse(const std::string& path) {
    try {
        replaceWithSparse(path, off_t(2) << 40);
    } catch (const std::runtime_error&) {
        replaceWithSparse(path, off_t(4) << 30);
    }
}

std::string notRegular(const std::string& path) {
    return "Error opening \"" + path + "\" file: Not a regular file";
}

std::string isDirectory(const std::string& path) {
    return "Error opening \"" + path + "\" file: " + std::strerror(EISDIR);
}

std::string tooLarge(const std::string& path) {
    return "Failed to read \"" + path + "\" file up to the end: " + std::strerror(EFBIG) +
           " (more than 67108864 bytes)";
}

std::string userCfg(const TempDir& dir) {
    return dir / "home/Library/Application Support/Pkg/Foo.cfg";
}

void withPackage(const Bundle& b) {
    testing_support::writeFile(b.appDir + "/.package", "Pkg\n");
}

const Case cases[] = {
    {"ConfigIsAFifo",
     [](const Bundle& b, const TempDir&) {
         replaceWithFifo(b.cfg);
         return Expected{notRegular(b.cfg)};
     }},
    {"ConfigLinksToDevZero",
     [](const Bundle& b, const TempDir&) {
         replaceWithLink(b.cfg, "/dev/zero");
         return Expected{notRegular(b.cfg)};
     }},
    {"ConfigLinksToDevNull",
     [](const Bundle& b, const TempDir&) {
         replaceWithLink(b.cfg, "/dev/null");
         return Expected{notRegular(b.cfg)};
     }},
    {"ConfigIsSparseTerabytes",
     [](const Bundle& b, const TempDir&) {
         replaceWithHugeSparse(b.cfg);
         return Expected{tooLarge(b.cfg)};
     }},
    {"ConfigOfExactlyTheLimit",
     [](const Bundle& b, const TempDir&) {
         // The bundle's own lines, then a comment that fills the file up to the limit.
         const std::string lines = "[Application]\napp.mainclass=hello.Hello\n";
         const size_t fill = (size_t(64) << 20) - lines.size();
         testing_support::writeFile(b.cfg, lines + ";" + std::string(fill - 2, 'x') + "\n");
         return Expected{};
     }},
    {"ConfigOneByteOverTheLimit",
     [](const Bundle& b, const TempDir&) {
         replaceWithSparse(b.cfg, (off_t(64) << 20) + 1);
         return Expected{tooLarge(b.cfg)};
     }},
    {"PackageIsAFifo",
     [](const Bundle& b, const TempDir&) {
         replaceWithFifo(b.appDir + "/.package");
         return Expected{notRegular(b.appDir + "/.package")};
     }},
    {"PackageLinksToDevZero",
     [](const Bundle& b, const TempDir&) {
         replaceWithLink(b.appDir + "/.package", "/dev/zero");
         return Expected{notRegular(b.appDir + "/.package")};
     }},
    // A first line that never ends is cut at the bound, not read for ever.
    {"PackageIsSparseTerabytes",
     [](const Bundle& b, const TempDir&) {
         replaceWithHugeSparse(b.appDir + "/.package");
         return Expected{tooLarge(b.appDir + "/.package")};
     }},
    {"UserConfigIsAFifo",
     [](const Bundle& b, const TempDir& dir) {
         withPackage(b);
         testing_support::makeDirs(dir / "home/Library/Application Support/Pkg");
         replaceWithFifo(userCfg(dir));
         return Expected{notRegular(userCfg(dir))};
     }},
    {"UserConfigLinksToDevZero",
     [](const Bundle& b, const TempDir& dir) {
         withPackage(b);
         testing_support::makeDirs(dir / "home/Library/Application Support/Pkg");
         replaceWithLink(userCfg(dir), "/dev/zero");
         return Expected{notRegular(userCfg(dir))};
     }},
    {"UserConfigIsADirectory",
     [](const Bundle& b, const TempDir& dir) {
         withPackage(b);
         testing_support::makeDirs(userCfg(dir));
         return Expected{isDirectory(userCfg(dir))};
     }},
    {"LibraryIsAFifo",
     [](const Bundle& b, const TempDir&) {
         replaceWithFifo(b.primaryLib());
         return Expected{notRegular(b.primaryLib())};
     }},
    {"LibraryLinksToDevZero",
     [](const Bundle& b, const TempDir&) {
         replaceWithLink(b.primaryLib(), "/dev/zero");
         return Expected{notRegular(b.primaryLib())};
     }},
    // The second name is tried only when nothing is at the first: a FIFO there is no gap.
    {"FirstLibraryAFifoSecondPresent",
     [](const Bundle& b, const TempDir&) {
         testing_support::writeFile(b.runtime + "/Contents/Home/lib/vek/libvek.dylib",
                                    testing_support::readFile(STANDIN_RECORDING_VEK));
         replaceWithFifo(b.primaryLib());
         return Expected{notRegular(b.primaryLib())};
     }},
    // A regular file reached through links is a regular file.
    {"ConfigAndLibraryThroughLinks",
     [](const Bundle& b, const TempDir& dir) {
         check(::rename(b.cfg.c_str(), (dir / "real.cfg").c_str()), "rename");
         check(::symlink((dir / "real.cfg").c_str(), (dir / "link.cfg").c_str()), "symlink");
         replaceWithLink(b.cfg, dir / "link.cfg");
         check(::rename(b.primaryLib().c_str(), (dir / "real.dylib").c_str()), "rename");
         replaceWithLink(b.primaryLib(), dir / "real.dylib");
         return Expected{};
     }},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class HostilePlaces : public ::testing::TestWithParam<Case> {};

TEST_P(HostilePlaces, FailAtOnceWithOneLineNamingTheFile) {
    const Case& c = GetParam();
    TempDir dir;
    testing_support::openUp(dir.path());
    testing_support::makeDirs(dir / "home");
    const Bundle b = harness::makeBundle(dir.path(), "Foo",
                                         {"--vek", STANDIN_RECORDING_VEK, "--cfg-text",
                                          "[Application]\napp.mainclass=hello.Hello\n"});
    const Expected expected = c.arrange(b, dir);

    const std::string record = dir / "call.rec";
    testing_support::ProcessOptions options = harness::cleanOptions(record, dir / "home");
    options.timeoutSeconds = 60; // a start that blocks is killed and fails the case
    const harness::Outcome r = harness::run(b, {}, options, record);

    if (expected.line.empty()) {
        EXPECT_EQ(r.result.status, 0) << testing_support::describe(r.result);
        EXPECT_EQ(r.result.err, "");
        ASSERT_EQ(r.calls.size(), 1u) << testing_support::describe(r.result);
        EXPECT_EQ(r.calls[0].args, harness::commandLine(b, {}, {"hello.Hello"}));
    } else {
        EXPECT_EQ(r.result.status, 1) << testing_support::describe(r.result);
        EXPECT_EQ(r.result.err, expected.line + "\n");
        EXPECT_TRUE(r.calls.empty()) << "the runtime was entered";
    }
    EXPECT_EQ(r.result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Bundle, HostilePlaces, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
