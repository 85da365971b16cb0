// Hostile sizes and bytes through a whole start: a configuration line of megabytes, a million
// lines, a hundred thousand JVM options, ten thousand arguments, arguments and values holding
// newlines and invalid UTF-8, library and home paths of a hundred kilobytes. Each start must
// launch with every byte of its JVM command line intact, as the stand-in recorded it, or fail
// cleanly with its one line.
#include "LauncherHarness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using harness::Bundle;
using harness::Outcome;
using testing_support::ProcessOptions;
using testing_support::TempDir;

class HostileSizes : public ::testing::Test {
protected:
    void SetUp() override { testing_support::openUp(dir.path()); }

    // A bundle whose configuration is exactly cfgText (copied from a file, as it may be huge).
    Bundle bundleWith(const std::string& cfgText, std::vector<std::string> options = {}) {
        testing_support::writeFile(dir / "input.cfg", cfgText);
        options.insert(options.end(), {"--vek", STANDIN_RECORDING_VEK, "--cfg", dir / "input.cfg"});
        return harness::makeBundle(dir.path(), "Foo", options);
    }

    std::string record() const { return dir / "call.rec"; }

    ProcessOptions options() const {
        ProcessOptions o = harness::cleanOptions(record(), dir / "home");
        o.timeoutSeconds = 300;
        return o;
    }

    Outcome start(const Bundle& b, const std::vector<std::string>& args = {}) {
        return start(b, args, options());
    }
    Outcome start(const Bundle& b, const std::vector<std::string>& args, const ProcessOptions& o) {
        return harness::run(b, args, o, record());
    }

    // The start succeeded and handed the JVM exactly this command line.
    static void expectLaunch(const Outcome& r, const std::vector<std::string>& args) {
        ASSERT_EQ(r.result.status, 0) << testing_support::describe(r.result);
        EXPECT_EQ(r.result.err, "");
        ASSERT_EQ(r.calls.size(), 1u);
        EXPECT_EQ(r.calls[0].argc, static_cast<int>(args.size()));
        ASSERT_EQ(r.calls[0].args.size(), args.size());
        for (size_t i = 0; i < args.size(); ++i) {
            ASSERT_EQ(r.calls[0].args[i], args[i]) << "argument " << i;
        }
        EXPECT_TRUE(r.calls[0].argvTerminated);
    }

    TempDir dir;
};

// Every byte but the line end and the NUL, over and over.
std::string everyByte(size_t size) {
    std::string s;
    s.reserve(size);
    for (size_t i = 0; s.size() < size; ++i) {
        const char c = static_cast<char>(1 + i % 255);
        if (c != '\n') {
            s += c;
        }
    }
    return s;
}

TEST_F(HostileSizes, ConfigLineOfEightMegabytes) {
    const std::string option = "-Dbig=" + everyByte(8 << 20);
    const Bundle b = bundleWith("[JavaOptions]\njava-options=" + option +
                                "\n[Application]\napp.mainclass=hello.Hello\n");
    expectLaunch(start(b), harness::commandLine(b, {option}, {"hello.Hello"}));
}

TEST_F(HostileSizes, AMillionLines) {
    // Comments, blanks, unknown names and sections; a JVM option every ten thousand lines.
    std::string cfg = "[JavaOptions]\n";
    std::vector<std::string> options;
    long lines = 1;
    for (; lines < 999999; ++lines) {
        if (lines % 10000 == 0) {
            options.push_back("-Dline=" + std::to_string(lines));
            cfg += "java-options=" + options.back() + "\n";
            continue;
        }
        switch (lines % 5) {
        case 0:
            cfg += "; comment " + std::to_string(lines) + "\n";
            break;
        case 1:
            cfg += "\n";
            break;
        case 2:
            cfg += "unknown.name=" + std::to_string(lines) + "\n";
            break;
        case 3:
            cfg += "java-options =dropped\r\n";
            break;
        default:
            cfg += "no equals sign at all\n";
            break;
        }
    }
    cfg += "[Application]\napp.mainclass=hello.Hello"; // the millionth line, without a newline
    const Bundle b = bundleWith(cfg);
    expectLaunch(start(b), harness::commandLine(b, options, {"hello.Hello"}));
}

TEST_F(HostileSizes, HundredThousandJavaOptions) {
    std::string cfg = "[JavaOptions]\n";
    std::vector<std::string> options;
    for (int i = 0; i < 100000; ++i) {
        options.push_back("-Dk" + std::to_string(i) + "=v" + std::to_string(i));
        cfg += "java-options=" + options.back() + "\n";
    }
    cfg += "[Application]\napp.mainclass=hello.Hello\n";
    const Bundle b = bundleWith(cfg);
    expectLaunch(start(b), harness::commandLine(b, options, {"hello.Hello"}));
}

TEST_F(HostileSizes, TenThousandArguments) {
    const Bundle b =
        bundleWith("[Application]\napp.mainclass=hello.Hello\n[ArgOptions]\narguments=cfg\n");
    std::vector<std::string> arguments;
    for (int i = 0; i < 10000; ++i) {
        arguments.push_back("argument-" + std::to_string(i));
    }
    std::vector<std::string> tail = {"hello.Hello"};
    tail.insert(tail.end(), arguments.begin(), arguments.end());
    expectLaunch(start(b, arguments), harness::commandLine(b, {}, tail));
}

TEST_F(HostileSizes, ArgumentsKeepEveryByte) {
    struct Arg {
        std::string bytes;
        bool reachesTheJvm;
    };
    const Arg args[] = {
        {"", true},
        {" ", true},
        {"two words", true},
        {"line\nbreak", true},
        {"\r\n", true},
        {"\t", true},
        {"\xff\xfe", true},          // never UTF-8
        {"\xc3\x28", true},          // a broken two-byte sequence
        {"\xed\xa0\x80", true},      // an encoded surrogate
        {"\xf4\x90\x80\x80", true},  // beyond the last code point
        {"\xc3\xa9t\xc3\xa9", true}, // valid, for contrast
        {"\x01\x1f\x7f", true},
        {"$APPDIR/not-expanded", true},
        {"=", true},
        {"-psn_0_4711", false}, // the one kind of argument the launcher drops
        {"-PSN_1", true},
        {"-psn", true},
        {std::string(100 * 1024, 'x'), true},
    };
    const Bundle b = bundleWith("[Application]\napp.mainclass=hello.Hello\n");
    std::vector<std::string> arguments;
    std::vector<std::string> tail = {"hello.Hello"};
    for (const Arg& a : args) {
        arguments.push_back(a.bytes);
        if (a.reachesTheJvm) {
            tail.push_back(a.bytes);
        }
    }
    expectLaunch(start(b, arguments), harness::commandLine(b, {}, tail));
}

TEST_F(HostileSizes, ConfigValuesKeepEveryByte) {
    const std::vector<std::string> options = {
        "-Dbroken=\xc3\x28\xff", "-Dtab=\tx\t",   "-Dcr=x\ry",
        "-Dsemicolon=;[x]",      "-Dequals==a=b", "-Dhigh=" + std::string("\x80\x81\xfe\xff"),
    };
    std::string cfg = "[JavaOptions]\n";
    for (const std::string& o : options) {
        cfg += "java-options=" + o + "\n";
    }
    cfg += "[Application]\napp.mainclass=hello.Hello\n";
    const Bundle b = bundleWith(cfg);
    expectLaunch(start(b), harness::commandLine(b, options, {"hello.Hello"}));
}

// A path list of about size bytes: directories /d0 to /dN.
std::string longLibraryPath(size_t size) {
    std::string value;
    for (int i = 0; value.size() < size; ++i) {
        value += (i ? ":/d" : "/d") + std::to_string(i);
    }
    return value;
}

TEST_F(HostileSizes, LibraryPathOfHundredKilobytesGainsTheAppDir) {
    const Bundle b = bundleWith("[Application]\napp.mainclass=hello.Hello\n");
    ProcessOptions o = options();
    const std::string value = longLibraryPath(100 * 1024);
    o.env["DYLD_LIBRARY_PATH"] = value;
    const Outcome r = start(b, {}, o);
    expectLaunch(r, harness::commandLine(b, {}, {"hello.Hello"}));
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].env.at("DYLD_LIBRARY_PATH"), value + ":" + b.appDir);
}

TEST_F(HostileSizes, LibraryPathOfHundredKilobytesListingTheAppDirStays) {
    const Bundle b = bundleWith("[Application]\napp.mainclass=hello.Hello\n");
    ProcessOptions o = options();
    // Half in front, half behind: the system takes no variable of 128 KB or more.
    const std::string value =
        longLibraryPath(50 * 1024) + ":" + b.appDir + ":" + longLibraryPath(50 * 1024);
    o.env["DYLD_LIBRARY_PATH"] = value;
    const Outcome r = start(b, {}, o);
    expectLaunch(r, harness::commandLine(b, {}, {"hello.Hello"}));
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].env.at("DYLD_LIBRARY_PATH"), value);
}

// A per-user directory whose path no system call accepts is simply not there.
TEST_F(HostileSizes, HomeOfHundredKilobytes) {
    const Bundle b = bundleWith("[Application]\napp.mainclass=hello.Hello\n", {"--package", "Pkg"});
    ProcessOptions o = options();
    o.env["HOME"] = "/" + std::string(100 * 1024, 'h');
    expectLaunch(start(b, {}, o), harness::commandLine(b, {}, {"hello.Hello"}));
}

// A bundle deeper than the 1024 bytes the working directory is read into: started by its
// absolute path it runs; started by a relative path it fails with the getcwd line.
TEST_F(HostileSizes, BundleDeeperThanTheWorkingDirectoryBuffer) {
    std::string deep = dir.path();
    while (deep.size() < 1100) {
        deep += "/" + std::string(200, 'd');
    }
    testing_support::makeDirs(deep);
    testing_support::writeFile(dir / "input.cfg", "[Application]\napp.mainclass=hello.Hello\n");
    const Bundle b = harness::makeBundle(
        deep, "Foo", {"--vek", STANDIN_RECORDING_VEK, "--cfg", dir / "input.cfg"});
    expectLaunch(start(b), harness::commandLine(b, {}, {"hello.Hello"}));

    ProcessOptions relative = options();
    relative.cwd = deep;
    const std::string exe =
        "Foo.app/Contents/MacOS/Foo"; // the loader reports the path it was given
    const Outcome r = harness::runAs(exe, {exe}, relative, record());
    EXPECT_EQ(r.result.status, 1) << testing_support::describe(r.result);
    EXPECT_EQ(r.result.err, "getcwd() failed. Error: " + std::string(std::strerror(ERANGE)) + "\n");
    EXPECT_TRUE(r.calls.empty());
}

} // namespace
