// bundle-command-line against a real start of the same bundle in the same environment: the JVM
// command line it prints is the one the recording runtime receives, its runtime directory is the
// one the start took its launcher library from, and where the start fails it fails with the
// start's line and status.
#include "LauncherHarness.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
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

// Splits the tool's output at its NUL bytes: the first field becomes the runtime directory, the
// rest the arguments. Empty fields are kept, so "/r\0a\0\0" gives runtime "/r" and args {"a", ""},
// and an empty argument still counts in the comparison with the real start.
Printed fields(const std::string& out) {
    Printed p;
    bool first = true;
    size_t start = 0;
    for (size_t nul = out.find('\0'); nul != std::string::npos; nul = out.find('\0', start)) {
        const std::string field = out.substr(start, nul - start);
        // A flag decides this, not whether p.runtime is empty, so an empty first field cannot push
        // an argument into the runtime's place.
        if (first) {
            p.runtime = field;
            first = false;
        } else {
            p.args.push_back(field);
        }
        start = nul + 1;
    }
    // After the loop start is one past the last NUL, which equals the size only if nothing follows
    // it. For "ab\0cd" start is 3 and the size 5: the tail "cd" is in no field, and this check is
    // what reports it.
    EXPECT_EQ(start, out.size()) << "the output does not end in a NUL byte";
    return p;
}

// An argument shorter than prefix compares unequal. An empty prefix would match the first argument
// whatever it is, so the caller treats "" as a case of its own.
bool holdsStartingWith(const Lines& args, const std::string& prefix) {
    for (const std::string& arg : args) {
        if (arg.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

// Runs the tool and, through the base class, the launcher on one bundle; a comparison holds only
// if both get the same ProcessOptions.
class CommandLine : public harness::LauncherTest {
protected:
    ProcessResult printCommandLine(const Bundle& b, const ProcessOptions& o) const {
        return testing_support::runProcess({TARNWICK_COMMAND_LINE_TOOL, b.launcher}, o);
    }

    // The start-up cache's key for this bundle, from the preview's trace.
    std::string cacheKey(const Bundle& b) const {
        // The key is read from standard error, so the tool runs with diagnostics on here, unlike
        // the runs that expect an empty standard error.
        const ProcessResult r = printCommandLine(b, withDebug(options()));
        const std::string key = harness::cacheKeyOf(r.err);
        // EXPECT and not ASSERT, since a fatal assertion cannot return from a function with a
        // result; the caller goes on with an empty key.
        EXPECT_FALSE(key.empty()) << "no key in the trace:\n" << r.err;
        return key;
    }
};

// For each layout, the tool's output must equal the arguments the recording runtime got from a
// real start. Each case also names one argument it is about, so that two equally wrong command
// lines do not pass.
TEST_F(CommandLine, IsWhatTheStartHandsTheRuntime) {
    const std::string package = "com.example.foo";
    const std::string caches = home() + "/Library/Caches/" + package;
    // Ends inside [Application], so a case can append further app. properties directly or open a
    // new section.
    const std::string mainOnly = "[Application]\napp.mainclass=x.Main\n";
    // A decoy: a splash path resolved against the working directory would find this file and not
    // the bundle's.
    const std::string cwdWithSplash = tmp / "cwd-with-splash";
    writeFile(cwdWithSplash + "/splash.png", "png");
    const auto splashInBundle = [](const Bundle& b) { writeFile(b.root + "/splash.png", "png"); };
    writeFile(tmp / "release17", "JAVA_VERSION=\"17.0.15\"\n");
    writeFile(tmp / "empty", "");
    // Each value is a source file and, after the ':', the path inside the bundle it is copied to.
    const std::vector<std::string> runtime17 = {
        "--runtime-file", tmp / "release17:Contents/Home/release",
        "--runtime-file", tmp / "empty:Contents/Home/lib/server/classes.jsa",
        "--runtime-file", tmp / "empty:Contents/Home/lib/server/classes_nocoops.jsa"};
    // This java only exits with 1, so running it can never produce an archive; the archive of the
    // cache case has to be the planted one.
    writeFile(tmp / "java", "#!/bin/sh\nexit 1\n");
    ASSERT_EQ(::chmod((tmp / "java").c_str(), 0755), 0);
    std::vector<std::string> cacheLayout = runtime17;
    // The package must be the one in caches, where the archive is planted and looked for.
    cacheLayout.insert(cacheLayout.end(), {"--runtime-file", tmp / "java:Contents/Home/bin/java",
                                           "--package", package});

    const struct {
        const char* what;
        std::string cfg;
        std::vector<std::string> layout;
        std::string cwd;                                 // "": the test's own
        std::function<void(const Bundle&)> plant;        // after the bundle is made
        std::function<std::string(const Bundle&)> shows; // an argument starts so ("": none)
        // Cases that leave this out get the default; only the one with app.runtime=rt replaces it.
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
             // The bundle's own configuration passes "bundle", this one "user $APPDIR", so the
             // argument shows which file was used. It also shows that the value stays one argument
             // despite its space.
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
        // The cache standing: an archive of this key whose content has the crc32 in its name.
        {"the start-up cache, standing",
         mainOnly + "app.startupcache=true\n[JavaOptions]\njava-options=-Xmx64m\n", cacheLayout, "",
         [&](const Bundle& b) {
             // The key comes from a run of the tool on the finished bundle, so it can be asked for
             // only here and not when the table is built.
             const std::string key = cacheKey(b);
             const std::string archive = "an archive";
             char name[32];
             // Eight digits with leading zeros: a crc32 of 0x1a2b gives "-00001a2b.jsa". That is
             // 13 characters and the NUL, well within the buffer.
             std::snprintf(name, sizeof(name), "-%08lx.jsa",
                           ::crc32(0L, reinterpret_cast<const Bytef*>(archive.data()),
                                   static_cast<uInt>(archive.size())));
             writeFile(caches + "/startup-cache/" + key + name, archive);
             // Each folder on the way to the archive is set to owner-only access, whatever mode it
             // was created with. A failed ASSERT leaves just this lambda; the case itself runs on.
             for (const std::string& dir :
                  {home() + "/Library/Caches", caches, caches + "/startup-cache"}) {
                 ASSERT_EQ(::chmod(dir.c_str(), 0700), 0) << dir;
             }
         },
         [&](const Bundle&) { return "-XX:SharedArchiveFile=" + caches + "/startup-cache/"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Home is emptied before each case. Otherwise the Foo.cfg planted by the per-user case
        // would still be there for the cache case, which has the same package and bundle name.
        testing_support::removeTree(home());
        std::vector<std::string> layout = c.layout;
        layout.insert(layout.end(), {"--vek", STANDIN_RECORDING_VEK, "--cfg-text", c.cfg});
        const Bundle b = harness::makeBundle(tmp / "bundles", "Foo", layout);
        // Has to come after the home is cleared and before both runs, which must see the same
        // files.
        c.plant(b);
        ProcessOptions o = options();
        o.cwd = c.cwd;

        // The tool goes first, so nothing the start may leave in the home can change what the tool
        // prints.
        const ProcessResult printed = printCommandLine(b, o);
        const Outcome started = run(b, {}, o);
        EXPECT_EQ(printed.status, 0);
        EXPECT_EQ(printed.err, "");
        EXPECT_EQ(started.result.err, "");
        // Fatal, because calls[0] is read below; a failure here ends the whole test, later cases
        // included.
        ASSERT_EQ(started.calls.size(), 1u);
        const Printed p = fields(printed.out);
        // The start hands the JVM the archive it checked as its own descriptor, which the
        // preview, a process of its own, names by its path.
        std::vector<std::string> startedArgs = started.calls[0].args;
        // Stops at the shorter list; a difference in length is left for the comparison below to
        // report.
        for (size_t i = 0; i < startedArgs.size() && i < p.args.size(); ++i) {
            // Replaced only if both sides name an archive at the same index: a descriptor in the
            // start, a path under caches in the printout. Any other difference stays visible. The
            // 22 is the length of "-XX:SharedArchiveFile=" and must follow that text if it
            // changes.
            if (harness::matchesTemplate(startedArgs[i], "-XX:SharedArchiveFile=/dev/fd/{n}") &&
                p.args[i].compare(0, caches.size() + 22, "-XX:SharedArchiveFile=" + caches) == 0) {
                startedArgs[i] = p.args[i];
            }
        }
        EXPECT_EQ(p.args, startedArgs);
        EXPECT_EQ(p.runtime, b.root + "/" + c.runtime);
        // Only the case of the splash the bundle lacks returns "". There the point is an absence:
        // no -splash: argument, although the working directory holds a splash.png.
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
    // Each case breaks one thing: where the bundle lies, its launcher library, or the syntax of
    // its configuration.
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
        // The cases without a layout get the recording runtime, so the lack of a library cannot be
        // what fails them. The other case keeps its own layout, where that lack is the point.
        if (layout.empty()) {
            layout = {"--vek", STANDIN_RECORDING_VEK};
        }
        layout.insert(layout.end(), {"--cfg-text", c.cfg, "--package", "com.example.foo"});
        const Bundle b = harness::makeBundle(c.dest, "Foo", layout);
        const ProcessResult printed = printCommandLine(b, options());
        const Outcome started = run(b, {}, options());
        // The start is pinned to status 1 and one line first; the comparisons below would
        // otherwise also hold if both had succeeded silently.
        EXPECT_EQ(started.result.status, 1);
        EXPECT_TRUE(testing_support::isOneLine(started.result.err)) << started.result.err;
        // The failure has to come before the runtime is entered, so nothing is recorded.
        EXPECT_TRUE(started.calls.empty());
        EXPECT_EQ(printed.status, started.result.status);
        EXPECT_EQ(printed.err, started.result.err);
        // Not even the runtime directory may be printed before the failure is found.
        EXPECT_EQ(printed.out, "");
    }
}

} // namespace
