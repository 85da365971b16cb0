// bundle-command-line against a real start of the same bundle in the same environment: the JVM
// command line it prints is the one the recording runtime receives, its runtime directory is the
// one the start took its launcher library from, and where the start fails it fails with the
// start's line and status.
#include "LauncherHarness.h"

#include <cstdint>
#include <functional>

namespace {

using harness::Bundle;
using harness::Lines;
using harness::Outcome;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::writeFile;

// What bundle-command-line printed: the runtime directory, then the command line.
struct Printed {
    std::string runtime;
    Lines args;
};

Printed fields(const std::string& out) {
    Printed p;
    bool first = true;
    size_t start = 0;
    for (size_t nul = out.find('\0'); nul != std::string::npos; nul = out.find('\0', start)) {
        const std::string field = out.substr(start, nul - start);
        if (first) {
            p.runtime = field;
            first = false;
        } else {
            p.args.push_back(field);
        }
        start = nul + 1;
    }
    EXPECT_EQ(start, out.size()) << "the output does not end in a NUL byte";
    return p;
}

bool holdsStartingWith(const Lines& args, const std::string& prefix) {
    for (const std::string& arg : args) {
        if (arg.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

class CommandLine : public harness::LauncherTest {
protected:
    ProcessResult printCommandLine(const Bundle& b, const ProcessOptions& o) const {
        return testing_support::runProcess({TARNWICK_COMMAND_LINE_TOOL, b.launcher}, o);
    }

    // The path of the dynamic archive a start with the cache on writes, from its command line.
    static std::string archiveWritten(const Outcome& start) {
        const std::string flag = "-XX:ArchiveClassesAtExit=";
        if (start.calls.size() == 1) {
            for (const std::string& arg : start.calls[0].args) {
                if (arg.compare(0, flag.size(), flag) == 0) {
                    return arg.substr(flag.size());
                }
            }
        }
        ADD_FAILURE() << "the first start with the cache on wrote no dynamic archive";
        return std::string();
    }
};

TEST_F(CommandLine, IsWhatTheStartHandsTheRuntime) {
    const std::string package = "com.example.foo";
    const std::string caches = home() + "/Library/Caches/" + package;
    const std::string mainOnly = "[Application]\napp.mainclass=x.Main\n";
    const std::string cwdWithSplash = tmp / "cwd-with-splash";
    writeFile(cwdWithSplash + "/splash.png", "png");
    const auto splashInBundle = [](const Bundle& b) { writeFile(b.root + "/splash.png", "png"); };
    writeFile(tmp / "release17", "JAVA_VERSION=\"17.0.15\"\n");
    writeFile(tmp / "empty", "");
    const std::vector<std::string> runtime17 = {
        "--runtime-file", tmp / "release17:Contents/Home/release",
        "--runtime-file", tmp / "empty:Contents/Home/lib/server/classes.jsa",
        "--runtime-file", tmp / "empty:Contents/Home/lib/server/classes_nocoops.jsa"};
    std::vector<std::string> cacheLayout = runtime17;
    cacheLayout.insert(cacheLayout.end(), {"--package", package});

    const struct {
        const char* what;
        std::string cfg;
        std::vector<std::string> layout;
        std::string cwd;                                 // "": the test's own
        std::function<void(const Bundle&)> plant;        // after the bundle is made
        std::function<std::string(const Bundle&)> shows; // an argument starts so ("": none)
        std::string runtime = "Contents/runtime";        // inside the bundle
    } cases[] = {
        {"a relative splash from /",
         mainOnly + "app.splash=splash.png\n",
         {},
         "/",
         splashInBundle,
         [](const Bundle& b) { return "-splash:" + b.root + "/splash.png"; }},
        {"a relative splash from a folder holding a splash.png",
         mainOnly + "app.splash=splash.png\n",
         {},
         cwdWithSplash,
         splashInBundle,
         [](const Bundle& b) { return "-splash:" + b.root + "/splash.png"; }},
        {"a relative splash the bundle lacks, from a folder holding one",
         mainOnly + "app.splash=splash.png\n",
         {},
         cwdWithSplash,
         [](const Bundle&) {},
         [](const Bundle&) { return std::string(); }},
        {"macros",
         mainOnly + "app.classpath=$APPDIR/a.jar:$ROOTDIR/b.jar\n[JavaOptions]\n"
                    "java-options=-Dapp=$APPDIR\njava-options=-Dbin=$BINDIR\n",
         {},
         "",
         [](const Bundle&) {},
         [](const Bundle& b) { return "-Dbin=" + b.root + "/Contents/MacOS"; }},
        {"the bundle's arguments",
         mainOnly + "[ArgOptions]\narguments=first\narguments=\narguments=$APPDIR/data\n",
         {},
         "",
         [](const Bundle&) {},
         [](const Bundle& b) { return b.appDir + "/data"; }},
        {"module paths with empty entries",
         "[Application]\napp.modulepath=:$APPDIR/mods::$ROOTDIR/more:\napp.modulepath=\n"
         "app.modulepath=::\napp.modulepath=$APPDIR/last\napp.mainmodule=x/x.Main\n",
         {},
         "",
         [](const Bundle&) {},
         [](const Bundle& b) { return b.appDir + "/last"; }},
        {"a per-user configuration",
         mainOnly + "[ArgOptions]\narguments=bundle\n",
         {"--package", package},
         "",
         [&](const Bundle&) {
             writeFile(home() + "/Library/Application Support/" + package + "/Foo.cfg",
                       mainOnly + "[ArgOptions]\narguments=user $APPDIR\n");
         },
         [](const Bundle& b) { return "user " + b.appDir; }},
        {"a runtime the configuration names, its library in the second place",
         mainOnly + "app.runtime=rt\n",
         {"--runtime-dir", "rt", "--vek-location", "secondary"},
         "",
         [](const Bundle&) {},
         [](const Bundle& b) { return "-Dtarnwick.app-path=" + b.launcher; },
         "rt"},
        // A start that writes names its archive after its process and the time, which no other
        // process can tell: the first start writes, the second makes that archive the cache,
        // and from then on every start, and the preview, use it.
        {"the start-up cache, standing",
         mainOnly + "app.startupcache=true\n[JavaOptions]\njava-options=-Xmx64m\n", cacheLayout, "",
         [&](const Bundle& b) {
             const std::string archive = archiveWritten(run(b));
             const uint32_t header[4] = {0xf00baba8u, 0, 0, 0}; // a dynamic archive's magic
             writeFile(archive, std::string(reinterpret_cast<const char*>(header), sizeof(header)));
             ASSERT_EQ(run(b).result.status, 0);
         },
         [&](const Bundle&) { return "-XX:SharedArchiveFile=" + caches + "/"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::removeTree(home());
        std::vector<std::string> layout = c.layout;
        layout.insert(layout.end(), {"--vek", STANDIN_RECORDING_VEK, "--cfg-text", c.cfg});
        const Bundle b = harness::makeBundle(tmp / "bundles", "Foo", layout);
        c.plant(b);
        ProcessOptions o = options();
        o.cwd = c.cwd;

        const ProcessResult printed = printCommandLine(b, o);
        const Outcome started = run(b, {}, o);
        EXPECT_EQ(printed.status, 0);
        EXPECT_EQ(printed.err, "");
        EXPECT_EQ(started.result.err, "");
        ASSERT_EQ(started.calls.size(), 1u);
        const Printed p = fields(printed.out);
        EXPECT_EQ(p.args, started.calls[0].args);
        EXPECT_EQ(p.runtime, b.root + "/" + c.runtime);
        const std::string shown = c.shows(b);
        if (!shown.empty()) {
            EXPECT_TRUE(holdsStartingWith(p.args, shown)) << shown;
        } else {
            EXPECT_FALSE(holdsStartingWith(p.args, "-splash:"));
        }
    }
}

// A start that fails fails the same way for the tool: its one line, its status, nothing printed.
TEST_F(CommandLine, FailsWhereTheStartFailsWithItsLineAndStatus) {
    const struct {
        const char* what;
        std::string dest; // the folder the bundle is made in
        std::string cfg;
        std::vector<std::string> layout;
    } cases[] = {
        {"a folder holding ':'", tmp / "Apps:Tools", "[Application]\napp.mainclass=x.Main\n", {}},
        {"no launcher library",
         tmp / "bundles",
         "[Application]\napp.mainclass=x.Main\n",
         {"--vek-location", "none"}},
        {"a configuration that does not parse", tmp / "bundles", "[Application\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> layout = c.layout;
        if (layout.empty()) {
            layout = {"--vek", STANDIN_RECORDING_VEK};
        }
        layout.insert(layout.end(), {"--cfg-text", c.cfg, "--package", "com.example.foo"});
        const Bundle b = harness::makeBundle(c.dest, "Foo", layout);
        const ProcessResult printed = printCommandLine(b, options());
        const Outcome started = run(b, {}, options());
        EXPECT_EQ(started.result.status, 1);
        EXPECT_TRUE(testing_support::isOneLine(started.result.err)) << started.result.err;
        EXPECT_TRUE(started.calls.empty());
        EXPECT_EQ(printed.status, started.result.status);
        EXPECT_EQ(printed.err, started.result.err);
        EXPECT_EQ(printed.out, "");
    }
}

} // namespace
