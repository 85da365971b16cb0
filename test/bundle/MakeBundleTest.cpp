// The bundle tool as a user runs it: a bundle made from jars, options and the installed JDK keeps
// the JDK's symbolic links, carries an Info.plist with the values given, starts through the
// launcher with the JVM command line the options ask for, and a bad input gives one line and
// leaves nothing behind.
#include "LauncherHarness.h"

#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using harness::Lines;
using testing_support::ProcessResult;
using testing_support::TempDir;

bool isExecutable(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

// A tool found when the build was configured, else on PATH.
std::string tool(const std::string& configured, const std::string& name) {
    if (isExecutable(configured)) {
        return configured;
    }
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
        if (isExecutable(std::string(dir) + "/" + name)) {
            return std::string(dir) + "/" + name;
        }
    }
    return std::string();
}

// Python as the tool and the plist reader run it: nothing from the caller's environment that
// would change what it loads or prints.
testing_support::ProcessOptions pythonOptions() {
    testing_support::ProcessOptions o;
    o.env = testing_support::withoutSwitches();
    return o;
}

ProcessResult makeBundle(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {TARNWICK_MAKE_BUNDLE};
    argv.insert(argv.end(), options.begin(), options.end());
    return testing_support::runProcess(argv, pythonOptions());
}

// Every entry below dir, by its path relative to dir, links not followed.
std::map<std::string, fs::file_status> tree(const std::string& dir) {
    std::map<std::string, fs::file_status> entries;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        entries[e.path().lexically_relative(dir).string()] = e.symlink_status();
    }
    return entries;
}

// key=type:value for each entry of the property list at path, as a plist reader sees it.
Lines readPlist(const std::string& path) {
    const std::string python = tool(BUNDLE_PYTHON, "python3");
    EXPECT_FALSE(python.empty()) << "no python3";
    const ProcessResult r =
        testing_support::runProcess({python, "-c",
                                     "import plistlib, sys\n"
                                     "with open(sys.argv[1], 'rb') as f:\n"
                                     "    info = plistlib.load(f)\n"
                                     "for k, v in sorted(info.items()):\n"
                                     "    print('%s=%s:%s' % (k, type(v).__name__, v))\n",
                                     path},
                                    pythonOptions());
    EXPECT_EQ(r.status, 0) << r.err;
    return harness::splitLines(r.out);
}

class MakeBundle : public ::testing::Test {
protected:
    TempDir tmp;
    std::string app = tmp / "app.jar"; // main class app.Main in its manifest
    std::string lib = tmp / "lib.jar"; // no main class

    static void SetUpTestSuite() { jar = tool(BUNDLE_JAR, "jar"); }

    void SetUp() override {
        ASSERT_FALSE(jar.empty()) << "no jar tool: install a JDK";
        testing_support::writeFile(tmp / "content/readme.txt", "a jar needs one entry\n");
        makeJar(app, "app.Main");
        makeJar(lib, "");
    }

    void makeJar(const std::string& file, const std::string& mainClass) {
        std::vector<std::string> argv = {jar, "--create", "--file", file};
        if (!mainClass.empty()) {
            argv.insert(argv.end(), {"--main-class", mainClass});
        }
        argv.insert(argv.end(), {"-C", tmp / "content", "."});
        const ProcessResult r = testing_support::runProcess(argv);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // A runtime as small as the tool accepts: lib/modules and whatever rel paths are given.
    std::string runtime(const std::string& name, const std::vector<std::string>& files = {}) {
        const std::string home = tmp / name;
        testing_support::writeFile(home + "/lib/modules", "class library\n");
        for (const std::string& f : files) {
            testing_support::writeFile(home + "/" + f, "file\n");
        }
        return home;
    }

    // Makes tmp/out/Foo.app with the recording runtime library and these options; starts it.
    harness::Outcome start(const std::vector<std::string>& options) {
        const std::string name = "Foo";
        std::vector<std::string> argv = {"--dest",  tmp / "out",  "--name",
                                         name,      "--launcher", TARNWICK_LAUNCHER,
                                         "--force", "--vek",      STANDIN_RECORDING_VEK};
        argv.insert(argv.end(), options.begin(), options.end());
        const ProcessResult made = makeBundle(argv);
        EXPECT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(made.err, "");
        EXPECT_EQ(made.out, tmp / "out/" + name + ".app\n");
        return run(tmp / "out/" + name + ".app/Contents/MacOS/" + name);
    }

    // Starts the launcher without arguments in a clean environment; what the runtime saw.
    harness::Outcome run(const std::string& launcher) {
        ::unlink(record().c_str());
        harness::Outcome outcome;
        outcome.result =
            testing_support::runProcess({launcher}, harness::cleanOptions(record(), home()));
        outcome.calls = standin::readRecord(record());
        return outcome;
    }

    std::string record() const { return tmp / "record"; }
    std::string home() const { return tmp / "home"; }

    static std::string jar;
};

std::string MakeBundle::jar;

// Java options and arguments that the configuration syntax could bend: blanks, '=' and '\' in
// every place, section and comment characters, macros and bytes that are not UTF-8.
const Lines hostileOptions = {
    "-Dspaces= a  b ", " -Dleading", "-Deq==x\\=y=",     "\\",
    "-D\\=",           "[x]",        ";not a comment",   "",
    "\t-Dtab",         "-Dcr=a\rb",  "-Dbytes=\xff\xfe", "-Dapp=$APPDIR/x",
    "-Dcase=$appdir",  "$"};
const Lines hostileArguments = {"two words", "=", "", "[ArgOptions]", "$ROOTDIR"};

Lines repeated(const char* option, const Lines& values) {
    Lines out;
    for (const std::string& v : values) {
        out.insert(out.end(), {option, v});
    }
    return out;
}

TEST_F(MakeBundle, ShipsTheInstalledJdkWithItsLinksAndAPropertyList) {
    const std::string javac = tool(BUNDLE_JAVAC, "javac");
    ASSERT_FALSE(javac.empty()) << "no javac: install a JDK";
    const std::string jdk = fs::canonical(javac).parent_path().parent_path().string();
    testing_support::writeFile(tmp / "Hello.icns", std::string("icns\0\0\0\x08", 8));
    const std::string name = "Hello & <Co>";

    const ProcessResult made = makeBundle({"--dest",        tmp / "out",
                                           "--name",        name,
                                           "--launcher",    TARNWICK_LAUNCHER,
                                           "--main-jar",    app,
                                           "--jar",         lib,
                                           "--runtime",     jdk,
                                           "--vek",         STANDIN_RECORDING_VEK,
                                           "--identifier",  "com.example.hello",
                                           "--version",     "2.5.1",
                                           "--icon",        tmp / "Hello.icns",
                                           "--java-option", "-Xmx64m",
                                           "--argument",    "first"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string root = tmp / "out/" + name + ".app";
    EXPECT_EQ(made.out, root + "\n");
    // Only warnings, one line each, all about this runtime's links that lead out of it.
    for (const std::string& line : harness::splitLines(made.err)) {
        EXPECT_EQ(line.rfind("make-bundle: warning: --runtime " + jdk + ": ", 0), 0u) << line;
        EXPECT_NE(line.find("lead out of the runtime"), std::string::npos) << line;
    }

    // The runtime: the same tree, links as links with their targets, files of the same size and
    // mode; only the library placed for this machine is new.
    const std::string runtimeHome = root + "/Contents/runtime/Contents/Home";
    auto copied = tree(runtimeHome);
    EXPECT_EQ(copied.erase("lib/libvek.dylib"), 1u);
    const auto original = tree(jdk);
    size_t links = 0;
    for (const auto& [rel, status] : original) {
        SCOPED_TRACE(rel);
        const auto it = copied.find(rel);
        ASSERT_NE(it, copied.end());
        EXPECT_EQ(it->second.type(), status.type());
        if (status.type() == fs::file_type::symlink) {
            ++links;
            EXPECT_EQ(fs::read_symlink(runtimeHome + "/" + rel), fs::read_symlink(jdk + "/" + rel));
        } else if (status.type() == fs::file_type::regular) {
            EXPECT_EQ(fs::file_size(runtimeHome + "/" + rel), fs::file_size(jdk + "/" + rel));
            EXPECT_EQ(it->second.permissions(), status.permissions());
        }
    }
    EXPECT_EQ(copied.size(), original.size());
    EXPECT_GT(links, 0u) << "the installed JDK has no symbolic links to keep";

    EXPECT_EQ(
        readPlist(root + "/Contents/Info.plist"),
        (Lines{"CFBundleDevelopmentRegion=str:en", "CFBundleDisplayName=str:" + name,
               "CFBundleExecutable=str:" + name, "CFBundleIconFile=str:Hello.icns",
               "CFBundleIdentifier=str:com.example.hello", "CFBundleInfoDictionaryVersion=str:6.0",
               "CFBundleName=str:" + name, "CFBundlePackageType=str:APPL",
               "CFBundleShortVersionString=str:2.5.1", "CFBundleVersion=str:2.5.1",
               "LSMinimumSystemVersion=str:11.0", "NSHighResolutionCapable=bool:True"}));
    EXPECT_EQ(testing_support::readFile(root + "/Contents/Resources/Hello.icns"),
              testing_support::readFile(tmp / "Hello.icns"));
    EXPECT_EQ(testing_support::readFile(root + "/Contents/app/.package"), "com.example.hello\n");

    const std::string launcher = root + "/Contents/MacOS/" + name;
    const std::string appDir = root + "/Contents/app";
    const harness::Outcome started = run(launcher);
    EXPECT_EQ(started.result.status, 0);
    EXPECT_EQ(started.result.err, "");
    harness::expectCalls(
        started.calls,
        {harness::launchCall({launcher, "-classpath", appDir + "/app.jar:" + appDir + "/lib.jar",
                              "-Xmx64m", "-Dtarnwick.app-path=" + launcher, "app.Main", "first"},
                             appDir)});
}

TEST_F(MakeBundle, ConfigurationGivesTheCommandLineTheOptionsAskFor) {
    testing_support::writeFile(tmp / "mods/readme.txt", "a folder of modules\n");
    const struct {
        const char* what;
        Lines options;
        Lines modulesAndClassPath; // the command line before the java options, by rel path
        Lines start;               // after -Dtarnwick.app-path
    } cases[] = {
        {"a main jar alone is started with -jar", {"--main-jar", app}, {}, {"-jar", "@/app.jar"}},
        {"a main jar and another: the manifest's class on the class path of both",
         {"--main-jar", app, "--jar", lib},
         {"-classpath", "@/app.jar:@/lib.jar"},
         {"app.Main"}},
        {"a main class replaces the manifest's",
         {"--main-jar", app, "--main-class", "other.Start"},
         {"-classpath", "@/app.jar"},
         {"other.Start"}},
        {"a main class and jars, in their order",
         {"--main-class", "x.Main", "--jar", lib, "--jar", app},
         {"-classpath", "@/lib.jar:@/app.jar"},
         {"x.Main"}},
        {"a main module on the module path, a folder and a jar",
         {"--main-module", "hello/hello.Hello", "--module-path", tmp / "mods", "--module-path", lib,
          "--jar", app},
         {"--module-path", "@/mods", "--module-path", "@/lib.jar", "-classpath", "@/app.jar"},
         {"-m", "hello/hello.Hello"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string launcher = tmp / "out/Foo.app/Contents/MacOS/Foo";
        const std::string appDir = tmp / "out/Foo.app/Contents/app";
        const auto placed = [&](std::string s) {
            for (size_t at; (at = s.find('@')) != std::string::npos;) {
                s.replace(at, 1, appDir);
            }
            return s;
        };
        Lines options = c.options + repeated("--java-option", hostileOptions) +
                        repeated("--argument", hostileArguments);
        Lines expected = {launcher};
        for (const std::string& a : c.modulesAndClassPath) {
            expected.push_back(placed(a));
        }
        for (const std::string& o : hostileOptions) {
            expected.push_back(o == "-Dapp=$APPDIR/x" ? "-Dapp=" + appDir + "/x" : o);
        }
        expected.push_back("-Dtarnwick.app-path=" + launcher);
        for (const std::string& a : c.start) {
            expected.push_back(placed(a));
        }
        for (const std::string& a : hostileArguments) {
            expected.push_back(a == "$ROOTDIR" ? tmp / "out/Foo.app" : a);
        }
        const harness::Outcome started = start(options);
        EXPECT_EQ(started.result.status, 0);
        EXPECT_EQ(started.result.err, "");
        harness::expectCalls(started.calls, {harness::launchCall(expected, appDir)});
    }
}

TEST_F(MakeBundle, RuntimeIsCopiedAsItIsAndALibraryOrLinkProblemIsOneWarning) {
    const std::string noLibrary = "make-bundle: warning: --runtime {}: no launcher library "
                                  "(lib/libvek.dylib or lib/vek/libvek.dylib) in it: the bundle "
                                  "cannot start with this runtime\n";
    const auto withRuntime = [](std::string text, const std::string& dir) {
        return text.replace(text.find("{}"), 2, dir);
    };
    const std::string linked = runtime("linked", {"lib/libvek.dylib"});
    fs::create_symlink("/nowhere/jvm.cfg", linked + "/lib/absolute");
    fs::create_symlink("../../outside", linked + "/lib/up");
    fs::create_symlink("modules", linked + "/lib/inside");
    fs::create_symlink("lib", linked + "/libs");
    const std::string bundled = tmp / "Some.jdk";
    runtime("Some.jdk/Contents/Home", {"lib/vek/libvek.dylib", "bin/java"});
    testing_support::writeFile(bundled + "/Contents/Info.plist", "the runtime's own\n");

    const struct {
        const char* what;
        std::string dir;
        std::string err;
        Lines copied;
    } cases[] = {
        {"no library",
         runtime("plain"),
         withRuntime(noLibrary, tmp / "plain"),
         {"lib", "lib/modules"}},
        {"links inside and out",
         linked,
         "make-bundle: warning: --runtime " + linked +
             ": 2 symbolic links lead out of the runtime (first: lib/absolute -> "
             "/nowhere/jvm.cfg): they break when the bundle is copied elsewhere, and signing "
             "refuses them\n",
         {"lib", "lib/absolute", "lib/inside", "lib/libvek.dylib", "lib/modules", "lib/up",
          "libs"}},
        {"a .jdk bundle: its home only, the library at the second place",
         bundled,
         "",
         {"bin", "bin/java", "lib", "lib/modules", "lib/vek", "lib/vek/libvek.dylib"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult made =
            makeBundle({"--dest", tmp / "out", "--name", "Foo", "--force", "--launcher",
                        TARNWICK_LAUNCHER, "--main-jar", app, "--runtime", c.dir});
        EXPECT_EQ(made.status, 0);
        EXPECT_EQ(made.err, c.err);
        Lines copied;
        for (const auto& entry : tree(tmp / "out/Foo.app/Contents/runtime/Contents/Home")) {
            copied.push_back(entry.first);
        }
        EXPECT_EQ(copied, c.copied);
    }
}

TEST_F(MakeBundle, WithoutRuntimeWarnsAndForceReplacesTheWholeBundleLeavingNothingBeside) {
    const Lines common = {"--dest", tmp / "out", "--name", "Foo", "--launcher", TARNWICK_LAUNCHER};
    const ProcessResult first = makeBundle(common + Lines{"--main-jar", app, "--jar", lib});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(
        first.err,
        "make-bundle: warning: no --runtime given: the bundle has no Java runtime to start\n");
    const ProcessResult again = makeBundle(common + Lines{"--main-jar", app, "--force"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_FALSE(fs::exists(tmp / "out/Foo.app/Contents/app/lib.jar"));
    EXPECT_EQ(fs::status(tmp / "out/Foo.app").permissions(), fs::status(tmp / "out").permissions());
    Lines left;
    for (const auto& e : fs::directory_iterator(tmp / "out")) {
        left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, Lines{"Foo.app"});
}

TEST_F(MakeBundle, BadInputGivesOneLineAndLeavesNoFolder) {
    const std::string folder = tmp / "content";
    const std::string noRuntime = tmp / "content";
    const std::string fifoRuntime = runtime("fifo");
    testing_support::makeDirs(fifoRuntime + "/lib/deep");
    ASSERT_EQ(::mkfifo((fifoRuntime + "/lib/deep/pipe").c_str(), 0644), 0);
    testing_support::writeFile(tmp / "icon.icns", "a png, really\n");
    const std::string missing = tmp / "missing.jar";

    const struct {
        const char* what;
        Lines options;
        std::string line;
    } cases[] = {
        {"no main", {}, "no main given: use --main-jar, --main-class or --main-module"},
        {"only jars",
         {"--jar", lib},
         "no main given: use --main-jar, --main-class or --main-module"},
        {"a missing main jar", {"--main-jar", missing}, "--main-jar " + missing + ": no such file"},
        {"a missing jar",
         {"--main-jar", app, "--jar", missing},
         "--jar " + missing + ": no such file"},
        {"a folder as jar",
         {"--main-jar", app, "--jar", folder},
         "--jar " + folder + ": a folder, not a file"},
        {"no main class in the manifest",
         {"--main-jar", lib},
         "--main-jar " + lib + ": its manifest names no Main-Class (give --main-class)"},
        {"not a jar",
         {"--main-jar", tmp / "content/readme.txt"},
         "--main-jar " + tmp / "content/readme.txt" + ": not a jar (File is not a zip file)"},
        {"two jars of one name",
         {"--main-jar", app, "--jar", tmp / "content/../app.jar"},
         "--jar " + tmp / "content/../app.jar" + ": " + app +
             " has that file name too; both cannot be in Contents/app"},
        {"a jar named like the configuration",
         {"--main-class", "x.Main", "--jar", tmp / "Foo.cfg"},
         "--jar " + tmp / "Foo.cfg" + ": Foo.cfg is the launcher's own file in Contents/app"},
        {"a main class without its jar",
         {"--main-class", "x.Main"},
         "--main-class needs the jar that holds it: give --main-jar or --jar"},
        {"a main module without module path",
         {"--main-module", "m/x.Main"},
         "--main-module needs --module-path"},
        {"a main module and a main jar",
         {"--main-module", "m", "--module-path", lib, "--main-jar", app},
         "give --main-module or --main-jar/--main-class, not both"},
        {"a main class that is an option",
         {"--main-class", "-version", "--jar", lib},
         "--main-class -version: not a class or module name"},
        {"a runtime folder that is no runtime",
         {"--main-jar", app, "--runtime", noRuntime},
         "--runtime " + noRuntime + ": not a Java runtime (no lib/modules in " + noRuntime + ")"},
        {"a missing runtime",
         {"--main-jar", app, "--runtime", tmp / "none"},
         "--runtime " + tmp / "none" + ": no such folder"},
        {"a pipe in the runtime, found while copying",
         {"--main-jar", app, "--runtime", fifoRuntime},
         "--runtime: " + fifoRuntime + "/lib/deep/pipe is neither a file, a folder nor a link"},
        {"a java option with a line break",
         {"--main-jar", app, "--java-option", "-Da=1\n-Db=2"},
         "--java-option -Da=1\\n-Db=2: a value with a line break cannot be written to the "
         "configuration"},
        {"an argument ending in a carriage return",
         {"--main-jar", app, "--argument", "a\r"},
         "--argument a\\r: a value ending in a carriage return cannot be written to the "
         "configuration (it would be read as part of the line end)"},
        {"a jar name with a colon",
         {"--main-class", "x.Main", "--jar", tmp / "a:b.jar"},
         "--jar " + tmp / "a:b.jar" +
             ": a file name with ':' cannot stand in a class or module "
             "path"},
        {"a jar name with a macro",
         {"--main-class", "x.Main", "--jar", tmp / "$APPDIR.jar"},
         "--jar " + tmp / "$APPDIR.jar" +
             ": the launcher would read $APPDIR in the file name as "
             "its macro"},
        {"an identifier with a slash",
         {"--main-jar", app, "--identifier", "com/example"},
         "--identifier com/example: only letters, digits, '-' and '.' may stand in a bundle "
         "identifier"},
        {"a version that is a word",
         {"--main-jar", app, "--version", "beta"},
         "--version beta: one to three numbers separated by '.', such as 1.2.3"},
        {"an icon that is no icon",
         {"--main-jar", app, "--icon", tmp / "icon.icns"},
         "--icon " + tmp / "icon.icns" + ": not an icns file"},
        {"an unknown option",
         {"--main-jar", app, "--link-launcher"},
         "unknown option: --link-launcher (see --help)"},
        {"an option without its value", {"--main-jar"}, "--main-jar needs a value"},
    };
    testing_support::writeFile(tmp / "a:b.jar", "");
    testing_support::writeFile(tmp / "Foo.cfg", "");
    testing_support::writeFile(tmp / "$APPDIR.jar", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = makeBundle(
            Lines{"--dest", tmp / "out", "--name", "Foo", "--launcher", TARNWICK_LAUNCHER} +
            c.options);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "make-bundle: " + c.line + "\n");
        EXPECT_FALSE(fs::exists(tmp / "out"));
    }

    const struct {
        const char* name;
        std::string line;
    } names[] = {
        {"a/b", "--name a/b: a bundle name cannot hold '/'"},
        {"", "--name must not be empty"},
        {"..", "--name ..: not a bundle name"},
        {"tab\there", "--name tab\\there: a control character cannot stand in Info.plist"},
        {"\xff", "--name \\xff: not UTF-8 text, which Info.plist needs"},
    };
    for (const auto& c : names) {
        SCOPED_TRACE(c.line);
        const ProcessResult r = makeBundle({"--dest", tmp / "out", "--name", c.name, "--launcher",
                                            TARNWICK_LAUNCHER, "--main-jar", app});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "make-bundle: " + c.line + "\n");
        EXPECT_FALSE(fs::exists(tmp / "out"));
    }

    // An existing bundle stays as it was.
    testing_support::writeFile(tmp / "out/Foo.app/mine", "the user's\n");
    const ProcessResult r = makeBundle({"--dest", tmp / "out", "--name", "Foo", "--launcher",
                                        TARNWICK_LAUNCHER, "--main-jar", app});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "make-bundle: " + tmp / "out/Foo.app" + " exists (use --force to replace it)\n");
    EXPECT_EQ(tree(tmp / "out").size(), 2u);
}

// The file that signing reads must be a property list, or codesign stops.
TEST(Entitlements, AreAPropertyListOfWhatAJvmNeeds) {
    EXPECT_EQ(readPlist(BUNDLE_ENTITLEMENTS),
              (Lines{"com.apple.security.cs.allow-jit=bool:True",
                     "com.apple.security.cs.allow-unsigned-executable-memory=bool:True"}));
}

} // namespace
