// FileUtils: the string functions as tables of cases, the path builder, toAbsolutePath with its
// getcwd failures, and isFileExists.
#include "ErrorMatch.h"

#include "Paths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::throwsTarnwickError;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

TEST(PathParts, DirnameBasenameSuffix) {
    const struct {
        std::string path, dirname, basename, suffix;
    } cases[] = {
        {"", "", "", ""},
        {"a", "", "a", ""},
        {"/", "", "", ""},
        {"/a", "", "a", ""},
        {"a/b", "a", "b", ""},
        {"/a/b", "/a", "b", ""},
        {"a/b/", "a/b", "", ""},
        {"a//b", "a", "b", ""},
        {"a\\b", "a", "b", ""},
        {"a/b/.", "a", ".", "."},
        {"/a/.", "", ".", "."},
        {"a/.", "", ".", "."},
        {".profile", "", ".profile", ".profile"},
        {"d/.profile", "d", ".profile", ".profile"},
        {"f.tar.gz", "", "f.tar.gz", ".gz"},
        {"a.b/c", "a.b", "c", ""},
        {"a.", "", "a.", "."},
        {"..", "", "..", ""},
        {"a/..", "a", "..", ""},
        {"a/..b", "a", "..b", ""},
        {"a..b", "", "a..b", ".b"},
        // Beyond the usual rows: backslash forms, runs of separators, one "/." set aside only.
        {"a\\b\\.", "a", ".", "."},
        {"a/b\\c.x", "a/b", "c.x", ".x"},
        {"//a", "", "a", ""},
        {"a///", "a", "", ""},
        {"/.", "", ".", "."},
        {".", "", ".", "."},
        {"a/b/./.", "a/b", ".", "."},
        {"a\\..", "a", "..", ""},
        {"x/a.b\\c", "x/a.b", "c", ""},
        {"...", "", "...", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("path '" + c.path + "'");
        EXPECT_EQ(FileUtils::dirname(c.path), c.dirname);
        EXPECT_EQ(FileUtils::basename(c.path), c.basename);
        EXPECT_EQ(FileUtils::suffix(c.path), c.suffix);
    }
}

TEST(PathParts, CombinePathAndRemoveTrailingSlash) {
    const struct {
        std::string a, b, expected;
    } combine[] = {
        {"a", "b", "a/b"},     {"a/", "b", "a/b"},  {"a", "/b", "a/b"}, {"a//", "//b", "a//b"},
        {"/", "b", "/b"},      {"", "/b", "/b"},    {"a/", "", "a/"},   {"", "", ""},
        {"a\\", "\\b", "a/b"}, {"a", "b/", "a/b/"}, {"///", "b", "/b"}, {"a", "/", "a/"},
    };
    for (const auto& c : combine) {
        SCOPED_TRACE("'" + c.a + "' + '" + c.b + "'");
        EXPECT_EQ(FileUtils::combinePath(c.a, c.b), c.expected);
    }

    const struct {
        std::string path, expected;
    } trailing[] = {
        {"", ""}, {"///", ""}, {"a/\\/", "a"}, {"a", "a"}, {"/a/b/", "/a/b"}, {"a//b", "a//b"},
    };
    for (const auto& c : trailing) {
        SCOPED_TRACE("'" + c.path + "'");
        EXPECT_EQ(FileUtils::removeTrailingSlash(c.path), c.expected);
    }
}

TEST(PathParts, NormalizeAndReplaceSuffix) {
    EXPECT_EQ(FileUtils::normalizePath("a\\b\\\\c\\"), "a/b//c/");
    EXPECT_EQ(FileUtils::normalizePath("..\\.\\x"), ".././x");
    EXPECT_EQ(FileUtils::normalizePath(""), "");

    const struct {
        std::string path, suffix, expected;
    } cases[] = {
        {"a.txt", ".cfg", "a.cfg"},
        {"a", ".cfg", "a.cfg"},
        {".profile", ".x", ".x"},
        {"a.b/c", ".x", "a.b/c.x"},
        {"f.tar.gz", ".z", "f.tar.z"},
        {"..", ".x", "...x"},
        {"a.", "", "a"},
        {"", ".x", ".x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.path + "' with '" + c.suffix + "'");
        EXPECT_EQ(FileUtils::replaceSuffix(c.path, c.suffix), c.expected);
    }
}

TEST(PathParts, SeparatorsAndExeSuffix) {
    EXPECT_TRUE(FileUtils::isDirSeparator('/'));
    EXPECT_TRUE(FileUtils::isDirSeparator('\\'));
    EXPECT_FALSE(FileUtils::isDirSeparator(':'));
    EXPECT_FALSE(FileUtils::isDirSeparator('\0'));
    EXPECT_EQ(FileUtils::pathSeparator, ':');
    EXPECT_EQ(FileUtils::stripExeSuffix("launcher.exe"), "launcher.exe");
    EXPECT_EQ(FileUtils::stripExeSuffix("a/b"), "a/b");
}

// The launcher's own places split and join at '/' alone; '\' is part of a name.
TEST(PathParts, ParentDirLastComponentJoinPath) {
    const struct {
        std::string path, parent, last;
    } parts[] = {
        {"", "", ""},
        {"a", "", "a"},
        {"/", "/", ""},
        {"//", "/", ""},
        {"/a", "/", "a"},
        {"/a/b", "/a", "b"},
        {"/a//b", "/a", "b"},
        {"a/b/", "a", ""},
        {"/a/b\\c", "/a", "b\\c"},
        {"/App\\/Contents", "/App\\", "Contents"},
        {"a\\b", "", "a\\b"},
        {"/x/y/Foo.app/Contents/MacOS/Foo", "/x/y/Foo.app/Contents/MacOS", "Foo"},
    };
    for (const auto& c : parts) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileUtils::parentDir(c.path), c.parent);
        EXPECT_EQ(FileUtils::lastComponent(c.path), c.last);
    }
    // Three levels up from an executable directly under the root is the root, never "".
    EXPECT_EQ(FileUtils::parentDir(FileUtils::parentDir(FileUtils::parentDir("/Foo"))), "/");

    const struct {
        std::string a, b, joined;
    } joins[] = {
        {"a", "b", "a/b"},      {"a/", "b", "a/b"},   {"a", "/b", "a/b"},
        {"/", "b", "/b"},       {"", "b", "b"},       {"a", "", "a"},
        {"/App\\", "Contents/app", "/App\\/Contents/app"},
        {"/Pkg", "\\Foo.cfg", "/Pkg/\\Foo.cfg"},
    };
    for (const auto& c : joins) {
        SCOPED_TRACE(c.a + " + " + c.b);
        EXPECT_EQ(FileUtils::joinPath(c.a, c.b), c.joined);
    }
}

TEST(PathBuilder, ComponentsChain) {
    EXPECT_EQ(std::string(FileUtils::mkpath() << "/x"
                                              << "y"
                                              << "z.cfg"),
              "/x/y/z.cfg");
    EXPECT_EQ(std::string(FileUtils::mkpath()), "");
    EXPECT_EQ(std::string(FileUtils::mkpath() << ""
                                              << "/b"),
              "/b");
    EXPECT_EQ(std::string(FileUtils::mkpath() << "a/"
                                              << "/b/"
                                              << ""
                                              << "c"),
              "a/b/c");

    FileUtils::mkpath builder;
    FileUtils::mkpath& same = builder << "a";
    EXPECT_EQ(&same, &builder);
    const std::string& held = builder;
    builder << "b";
    EXPECT_EQ(held, "a/b");
}

// Puts the process back into the directory it was in, however the test ends.
class RestoreCwd {
public:
    RestoreCwd() : fd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~RestoreCwd() {
        if (fd >= 0) {
            EXPECT_EQ(::fchdir(fd), 0);
            ::close(fd);
        }
    }
    RestoreCwd(const RestoreCwd&) = delete;
    RestoreCwd& operator=(const RestoreCwd&) = delete;

private:
    int fd;
};

std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Creates nested directories under base whose absolute path is exactly length bytes long.
std::string makeDirOfLength(const std::string& base, size_t length) {
    std::string path = base;
    while (path.size() < length) {
        size_t remaining = length - path.size();
        size_t n = std::min<size_t>(200, remaining - 1);
        if (remaining - (n + 1) == 1) {
            --n; // leave room for one more "/x"
        }
        path += "/" + std::string(n, 'd');
        if (::mkdir(path.c_str(), 0755) != 0) {
            ADD_FAILURE() << "mkdir " << path << ": " << std::strerror(errno);
            return std::string();
        }
    }
    return path;
}

TEST(ToAbsolutePath, ResolvesAgainstTheCurrentDirectory) {
    TempDir tmp;
    const std::string w = realPath(tmp.path());
    ASSERT_FALSE(w.empty());
    // '\\' is part of a folder's name: the current folder and the path join at '/' only.
    const std::string slashed = w + "/dir\\";
    testing_support::makeDirs(slashed);
    testing_support::makeDirs(slashed + "/sub\\\\");
    RestoreCwd restore;
    const struct {
        std::string cwd, path, expected;
    } cases[] = {
        {slashed, "probe", slashed + "/probe"},
        {slashed, "./probe", slashed + "/./probe"},
        {slashed, "", slashed},
        {slashed + "/sub\\\\", "x\\", slashed + "/sub\\\\/x\\"},
        {w, "", w},
        {w, "/x", "/x"},
        {w, "\\x", "\\x"},
        {w, "/", "/"},
        {w, "x/../y", w + "/x/../y"},
        {w, "./a", w + "/./a"},
        {w, "x/", w + "/x/"},
        {"/", "x", "/x"},
        {"/", "", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.path + "' in '" + c.cwd + "'");
        ASSERT_EQ(::chdir(c.cwd.c_str()), 0);
        EXPECT_EQ(FileUtils::toAbsolutePath(c.path), c.expected);
    }
}

TEST(ToAbsolutePath, CurrentDirectoryJustFitsTheBuffer) {
    TempDir tmp;
    const std::string base = realPath(tmp.path());
    const std::string deep = makeDirOfLength(base, 1023);
    ASSERT_EQ(deep.size(), 1023u);
    RestoreCwd restore;
    ASSERT_EQ(::chdir(deep.c_str()), 0);
    EXPECT_EQ(FileUtils::toAbsolutePath(""), deep);
    EXPECT_EQ(FileUtils::toAbsolutePath("f"), deep + "/f");
}

TEST(ToAbsolutePath, GetcwdFailures) {
    TempDir tmp;
    const std::string base = realPath(tmp.path());
    ASSERT_EQ(::mkdir((base + "/deep").c_str(), 0755), 0);
    const std::string deep = makeDirOfLength(base + "/deep", 1024);
    ASSERT_EQ(deep.size(), 1024u);
    const std::string gone = base + "/gone";
    ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);

    RestoreCwd restore;
    const struct {
        const char* name;
        std::string dir;
        bool removeIt;
        int error;
    } cases[] = {
        {"current directory of 1024 bytes", deep, false, ERANGE},
        {"current directory removed", gone, true, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chdir(c.dir.c_str()), 0) << std::strerror(errno);
        if (c.removeIt) {
            ASSERT_EQ(::rmdir(c.dir.c_str()), 0);
        }
        const std::string expected =
            std::string("getcwd() failed. Error: ") + std::strerror(c.error);
        for (const char* path : {"", "x", "./x"}) {
            SCOPED_TRACE(std::string("path '") + path + "'");
            EXPECT_TRUE(throwsTarnwickError([&] { FileUtils::toAbsolutePath(path); },
                                            {"UnixFileUtils.cpp", "toAbsolutePath", expected}));
        }
        // Absolute paths never ask for the current directory.
        EXPECT_EQ(FileUtils::toAbsolutePath("/x"), "/x");
        EXPECT_EQ(FileUtils::toAbsolutePath("\\x"), "\\x");
    }
}

TEST(IsFileExists, AnyEntryThatStatReaches) {
    TempDir tmp;
    writeFile(tmp / "file", "x");
    testing_support::makeDirs(tmp / "dir");
    ASSERT_EQ(::symlink((tmp / "nowhere").c_str(), (tmp / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "file").c_str(), (tmp / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        bool exists;
    } cases[] = {
        {tmp / "file", true},
        {tmp / "dir", true},
        {tmp / "dir/", true},
        {tmp / "link", true},
        {tmp / "fifo", true},
        {"/dev/null", true},
        {"/", true},
        {tmp / "dangling", false},
        {tmp / "missing", false},
        {tmp / "file/x", false},
        {"", false},
        {"/" + std::string(5000, 'x'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 200));
        EXPECT_EQ(FileUtils::isFileExists(c.path), c.exists);
    }
}

} // namespace
