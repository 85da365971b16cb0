// PackageFile::loadFromAppDir: the first line exactly as read, the cases without a name, the open
// error, and the TRACE lines it writes.
#include "ErrorMatch.h"
#include "LogCapture.h"

#include "PackageFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testing_support::LogCapture;
using testing_support::TempDir;
using testing_support::throwsTarnwickError;
using testing_support::writeFile;

namespace {

std::string readLine(const std::string& path) {
    return "Read \"" + path + "\" package file";
}

TEST(PackageFile, FirstLineExactlyAsRead) {
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string content;
        std::string expected;
    } cases[] = {
        {"one line with newline", "com.example.foo\n", "com.example.foo"},
        {"one line without newline", "com.example.foo", "com.example.foo"},
        {"first line only", "first\nsecond\nthird\n", "first"},
        {"blanks kept", "  pkg name\t \n", "  pkg name\t "},
        {"carriage return before the newline is the line end", "pkg\r\nnext\r\n", "pkg"},
        {"carriage return elsewhere kept", "p\rk\r\r\n", "p\rk\r"},
        {"carriage return at the end of the file kept", "pkg\r", "pkg\r"},
        {"bytes passed through", "p\0k\xff\n"s, "p\0k\xff"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / ".package", c.content);
        LogCapture log;
        EXPECT_EQ(PackageFile::loadFromAppDir(dir.path()).getPackageName(), c.expected);
        EXPECT_EQ(log.messages(),
                  (std::vector<std::string>{readLine(dir / ".package"),
                                            "Package name is [" + c.expected + "]"}));
    }
}

TEST(PackageFile, TraceLinesComeFromLoadFromAppDir) {
    TempDir dir;
    writeFile(dir / ".package", "pkg\n");
    LogCapture log;
    PackageFile::loadFromAppDir(dir.path());
    ASSERT_EQ(log.events.size(), 2u);
    for (const LogEvent& e : log.events) {
        EXPECT_EQ(e.levelName, "TRACE");
        EXPECT_EQ(e.sourceFile, "PackageFile.cpp");
        EXPECT_EQ(e.function, "loadFromAppDir");
    }
}

TEST(PackageFile, NothingIsLoggedAboveTrace) {
    TempDir dir;
    writeFile(dir / ".package", "pkg\n");
    LogCapture log(Logger::INFO);
    EXPECT_EQ(PackageFile::loadFromAppDir(dir.path()).getPackageName(), "pkg");
    EXPECT_TRUE(log.events.empty());
}

TEST(PackageFile, EmptyFileOrEmptyFirstLine) {
    {
        TempDir dir;
        writeFile(dir / ".package", "");
        LogCapture log;
        EXPECT_EQ(PackageFile::loadFromAppDir(dir.path()).getPackageName(), "");
        EXPECT_EQ(log.messages(), std::vector<std::string>{readLine(dir / ".package")});
    }
    {
        TempDir dir;
        writeFile(dir / ".package", "\nsecond\n");
        LogCapture log;
        EXPECT_EQ(PackageFile::loadFromAppDir(dir.path()).getPackageName(), "");
        EXPECT_EQ(log.messages(),
                  (std::vector<std::string>{readLine(dir / ".package"), "Package name is []"}));
    }
}

TEST(PackageFile, NoFileMeansNoNameAndNoLog) {
    TempDir dir;
    testing_support::makeDirs(dir / "app");
    testing_support::makeDirs(dir / "dangling");
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling/.package").c_str()), 0);
    const std::string dirs[] = {dir / "app", dir / "missing", dir / "dangling"};
    for (const std::string& d : dirs) {
        SCOPED_TRACE(d);
        LogCapture log;
        EXPECT_EQ(PackageFile::loadFromAppDir(d).getPackageName(), "");
        EXPECT_TRUE(log.events.empty());
    }
}

TEST(PackageFile, PathIsBuiltWithMkpath) {
    TempDir dir;
    writeFile(dir / ".package", "pkg");
    LogCapture log;
    EXPECT_EQ(PackageFile::loadFromAppDir(dir.path() + "//").getPackageName(), "pkg");
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events[0].message, readLine(dir.path() + "/.package"));
}

TEST(PackageFile, ConstructorStoresTheName) {
    const PackageFile p(" a\r");
    EXPECT_EQ(p.getPackageName(), " a\r");
    PackageFile copy = p;
    EXPECT_EQ(copy.getPackageName(), " a\r");
}

TEST(PackageFilePermission, UnreadableFileGivesOpenError) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads files regardless of permissions";
    }
    TempDir dir;
    writeFile(dir / ".package", "pkg\n");
    ASSERT_EQ(::chmod((dir / ".package").c_str(), 0), 0);
    LogCapture log;
    EXPECT_TRUE(throwsTarnwickError([&] { PackageFile::loadFromAppDir(dir.path()); },
                                    "Error opening \"" + (dir / ".package") +
                                        "\" file: " + std::strerror(EACCES)));
    // The read was announced before the open failed.
    EXPECT_EQ(log.messages(), std::vector<std::string>{readLine(dir / ".package")});
}

TEST(PackageFilePermission, RunsAsOrdinaryUserWhenRoot) {
    testing_support::runAsOrdinaryUser("PackageFilePermission.UnreadableFileGivesOpenError", 1);
}

} // namespace
