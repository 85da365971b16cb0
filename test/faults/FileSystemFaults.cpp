// A hostile file system under a real bundle: configuration and package files that cannot be read,
// are directories, dangling links or empty; runtime folders without permission; libraries that
// are empty, truncated, not libraries at all or lack the entry. Each start either fails with its
// exact line and status 1, or, where the layout still allows a start, launches exactly the
// command line it should. Cases that rely on a permission run the launcher as an unprivileged
// user when the tests run as root, since root reads everything.
#include "LauncherHarness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using harness::Bundle;
using testing_support::TempDir;

// What a start must come to: a failure with this line, or a launch with this command line.
struct Expected {
    std::string line;              // empty: the start succeeds
    std::vector<std::string> args; // the JVM command line of a successful start
    std::string skip;              // why no start can be asked of this layout
};

struct Case {
    const char* name;
    bool reliesOnPermissions;
    std::function<Expected(const Bundle&, const TempDir&, std::optional<unsigned> uid)> arrange;
};

void check(int rc, const std::string& what) {
    if (rc != 0) {
        throw std::runtime_error(what + ": " + std::strerror(errno));
    }
}

void replaceWithDirectory(const std::string& path) {
    check(::unlink(path.c_str()), "unlink " + path);
    check(::mkdir(path.c_str(), 0755), "mkdir " + path);
}

void replaceWithLink(const std::string& path, const std::string& target) {
    ::unlink(path.c_str());
    check(::symlink(target.c_str(), path.c_str()), "symlink " + path);
}

std::string error(int code) {
    return std::strerror(code);
}

std::string openError(const std::string& path, int code) {
    return "Error opening \"" + path + "\" file: " + error(code);
}

std::string noJvm(const std::string& runtime) {
    return "Failed to find JVM in \"" + runtime + "\" directory.";
}

std::string dlopenError(const std::string& lib, std::optional<unsigned> uid = std::nullopt) {
    const testing_support::LoaderAnswer answer =
        testing_support::askLoader(lib, std::string(), uid);
    if (answer.crashed || answer.error.empty()) {
        throw std::runtime_error("the loader gives no error for " + lib);
    }
    return "dlopen(" + lib + ") failed. Error: " + answer.error;
}

// The first bytes of the real stand-in: a library cut short at the given size.
void truncateLibrary(const Bundle& b, size_t size) {
    const std::string whole = testing_support::readFile(STANDIN_RECORDING_VEK);
    ASSERT_LT(size, whole.size());
    testing_support::writeFile(b.primaryLib(), whole.substr(0, size));
}

Expected starts(const Bundle& b) {
    return {"", harness::commandLine(b, {}, {"hello.Hello"}), ""};
}

Expected fails(const std::string& line) {
    return {line, {}, ""};
}

std::string userCfg(const TempDir& dir) {
    return dir / "home/Library/Application Support/Pkg/Foo.cfg";
}

void withPackage(const Bundle& b) {
    testing_support::writeFile(b.appDir + "/.package", "Pkg\n");
}

// The launcher follows the system's loader: its error line where it refuses the file, a normal
// start where the cut spared all it needs. Where the loader itself faults on the file (glibc maps
// segments that end past the end of the file and touches them) no launcher can answer with a line.
Expected truncatedTo(const Bundle& b, size_t size) {
    truncateLibrary(b, size);
    const testing_support::LoaderAnswer answer =
        testing_support::askLoader(b.primaryLib(), "VEK_Launch");
    if (answer.crashed) {
        return {"", {}, "the system's loader itself faults on this file"};
    }
    if (answer.error.empty()) {
        return starts(b);
    }
    return fails(dlopenError(b.primaryLib()));
}

const Case cases[] = {
    {"ConfigUnreadable", true,
     [](const Bundle& b, const TempDir&, auto) {
         check(::chmod(b.cfg.c_str(), 0), "chmod");
         return fails(openError(b.cfg, EACCES));
     }},
    {"ConfigIsADirectory", false,
     [](const Bundle& b, const TempDir&, auto) {
         replaceWithDirectory(b.cfg);
         return fails(openError(b.cfg, EISDIR));
     }},
    {"ConfigIsADanglingLink", false,
     [](const Bundle& b, const TempDir&, auto) {
         replaceWithLink(b.cfg, "missing.cfg");
         return fails(openError(b.cfg, ENOENT));
     }},
    {"ConfigMissing", false,
     [](const Bundle& b, const TempDir&, auto) {
         check(::unlink(b.cfg.c_str()), "unlink");
         return fails(openError(b.cfg, ENOENT));
     }},
    // Nothing to read is no error: the JVM gets no main class and the runtime has its say.
    {"ConfigEmpty", false,
     [](const Bundle& b, const TempDir&, auto) {
         testing_support::writeFile(b.cfg, "");
         return Expected{"", harness::commandLine(b, {}, {}), ""};
     }},
    {"ApplicationDirWithoutPermission", true,
     [](const Bundle& b, const TempDir&, auto) {
         withPackage(b); // not even seen: stat fails and the package name stays empty
         check(::chmod(b.appDir.c_str(), 0), "chmod");
         return fails(openError(b.cfg, EACCES));
     }},
    {"PackageUnreadable", true,
     [](const Bundle& b, const TempDir&, auto) {
         withPackage(b);
         check(::chmod((b.appDir + "/.package").c_str(), 0), "chmod");
         return fails(openError(b.appDir + "/.package", EACCES));
     }},
    {"PackageEmpty", false,
     [](const Bundle& b, const TempDir&, auto) {
         testing_support::writeFile(b.appDir + "/.package", "");
         return starts(b);
     }},
    // A directory reads as no line at all: no package name, the bundle's configuration.
    {"PackageIsADirectory", false,
     [](const Bundle& b, const TempDir& dir, auto) {
         check(::mkdir((b.appDir + "/.package").c_str(), 0755), "mkdir");
         testing_support::writeFile(userCfg(dir), "[");
         return fails(openError(b.appDir + "/.package", EISDIR));
     }},
    {"UserConfigUnreadable", true,
     [](const Bundle& b, const TempDir& dir, auto) {
         withPackage(b);
         testing_support::writeFile(userCfg(dir), "[Application]\napp.mainclass=user.Main\n");
         check(::chmod(userCfg(dir).c_str(), 0), "chmod");
         return fails(openError(userCfg(dir), EACCES));
     }},
    {"UserConfigIsADanglingLink", false,
     [](const Bundle& b, const TempDir& dir, auto) {
         withPackage(b);
         testing_support::makeDirs(dir / "home/Library/Application Support/Pkg");
         replaceWithLink(userCfg(dir), "missing.cfg");
         return starts(b);
     }},
    {"UserConfigDirWithoutPermission", true,
     [](const Bundle& b, const TempDir& dir, auto) {
         withPackage(b);
         testing_support::writeFile(userCfg(dir), "[Application]\napp.mainclass=user.Main\n");
         check(::chmod((dir / "home/Library/Application Support/Pkg").c_str(), 0), "chmod");
         return starts(b);
     }},
    {"RuntimeWithoutPermission", true,
     [](const Bundle& b, const TempDir&, auto) {
         check(::chmod(b.runtime.c_str(), 0), "chmod");
         return fails(noJvm(b.runtime));
     }},
    {"RuntimeLibDirNotSearchable", true,
     [](const Bundle& b, const TempDir&, auto) {
         check(::chmod((b.runtime + "/Contents/Home/lib").c_str(), 0644), "chmod");
         return fails(noJvm(b.runtime));
     }},
    {"RuntimeNamedByConfigMissing", false,
     [](const Bundle& b, const TempDir& dir, auto) {
         testing_support::writeFile(b.cfg, "[Application]\napp.runtime=" + (dir / "nowhere") +
                                               "\napp.mainclass=hello.Hello\n");
         return fails(noJvm(dir / "nowhere"));
     }},
    {"LibraryEmpty", false,
     [](const Bundle& b, const TempDir&, auto) {
         testing_support::writeFile(b.primaryLib(), "");
         return fails(dlopenError(b.primaryLib()));
     }},
    {"LibraryTruncatedInsideTheHeader", false,
     [](const Bundle& b, const TempDir&, auto) { return truncatedTo(b, 20); }},
    {"LibraryTruncatedAfterTheHeader", false,
     [](const Bundle& b, const TempDir&, auto) { return truncatedTo(b, 64); }},
    {"LibraryTruncatedInsideTheProgramHeaders", false,
     [](const Bundle& b, const TempDir&, auto) { return truncatedTo(b, 200); }},
    {"LibraryTruncatedInsideItsSegments", false,
     [](const Bundle& b, const TempDir&, auto) { return truncatedTo(b, 4096); }},
    {"LibraryTruncatedInTheMiddle", false,
     [](const Bundle& b, const TempDir&, auto) {
         return truncatedTo(b, testing_support::readFile(STANDIN_RECORDING_VEK).size() / 2);
     }},
    {"LibraryIsNotALibrary", false,
     [](const Bundle& b, const TempDir&, auto) {
         testing_support::writeFile(b.primaryLib(), "#!/bin/sh\necho not a library\n");
         return fails(dlopenError(b.primaryLib()));
     }},
    {"LibraryIsADirectory", false,
     [](const Bundle& b, const TempDir&, auto) {
         replaceWithDirectory(b.primaryLib());
         return fails(openError(b.primaryLib(), EISDIR));
     }},
    {"LibraryUnreadable", true,
     [](const Bundle& b, const TempDir&, std::optional<unsigned> uid) {
         check(::chmod(b.primaryLib().c_str(), 0), "chmod");
         return fails(dlopenError(b.primaryLib(), uid));
     }},
    {"LibraryWithoutTheEntry", false,
     [](const Bundle& b, const TempDir&, auto) {
         testing_support::writeFile(b.primaryLib(), testing_support::readFile(STANDIN_NOENTRY_VEK));
         const testing_support::LoaderAnswer answer =
             testing_support::askLoader(b.primaryLib(), "VEK_Launch");
         return fails("dlsym(" + b.primaryLib() + ", VEK_Launch) failed. Error: " + answer.error);
     }},
    {"LibraryIsADanglingLink", false,
     [](const Bundle& b, const TempDir&, auto) {
         replaceWithLink(b.primaryLib(), "missing.dylib");
         return fails(noJvm(b.runtime));
     }},
    // Only an existing file counts: a dangling first choice gives way to the second.
    {"FirstLibraryDanglingSecondPresent", false,
     [](const Bundle& b, const TempDir&, auto) {
         testing_support::writeFile(b.runtime + "/Contents/Home/lib/vek/libvek.dylib",
                                    testing_support::readFile(STANDIN_RECORDING_VEK));
         replaceWithLink(b.primaryLib(), "missing.dylib");
         return starts(b);
     }},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class FileSystemFaults : public ::testing::TestWithParam<Case> {};

TEST_P(FileSystemFaults, StartsOrFailsWithItsLine) {
    const Case& c = GetParam();
    TempDir dir;
    testing_support::openUp(dir.path());
    // The stand-in writes its record as whoever runs the launcher.
    testing_support::makeDirs(dir / "records");
    ASSERT_EQ(::chmod((dir / "records").c_str(), 0777), 0);
    testing_support::makeDirs(dir / "home");

    const Bundle b = harness::makeBundle(dir.path(), "Foo",
                                         {"--vek", STANDIN_RECORDING_VEK, "--cfg-text",
                                          "[Application]\napp.mainclass=hello.Hello\n"});
    const std::optional<unsigned> uid =
        c.reliesOnPermissions ? testing_support::unprivilegedUser() : std::nullopt;
    const Expected expected = c.arrange(b, dir, uid);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    if (!expected.skip.empty()) {
        GTEST_SKIP() << expected.skip;
    }

    const std::string record = dir / "records/call.rec";
    testing_support::ProcessOptions options = harness::cleanOptions(record, dir / "home");
    options.uid = uid;
    options.timeoutSeconds = 60;
    const harness::Outcome r = harness::run(b, {}, options, record);

    if (expected.line.empty()) {
        EXPECT_EQ(r.result.status, 0) << testing_support::describe(r.result);
        EXPECT_EQ(r.result.err, "");
        ASSERT_EQ(r.calls.size(), 1u) << testing_support::describe(r.result);
        EXPECT_EQ(r.calls[0].args, expected.args);
    } else {
        EXPECT_EQ(r.result.status, 1) << testing_support::describe(r.result);
        EXPECT_EQ(r.result.err, expected.line + "\n");
        EXPECT_TRUE(r.calls.empty()) << "the runtime was entered";
    }
    EXPECT_EQ(r.result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Bundle, FileSystemFaults, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
