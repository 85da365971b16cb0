// The bundle tool as a user runs it: a bundle made from jars, options and the installed JDK keeps
// the JDK's symbolic links, carries an Info.plist with the values given, starts through the
// launcher with the JVM command line the options ask for; a bad or hostile input gives one line
// and leaves nothing behind, and so does a signal, however often it comes.
#include "BundleTool.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

// POSIX leaves the declaration of this variable to the program. spawn() reads it further down to
// build the environment of the tool it starts by hand.
extern char** environ;

namespace {

using namespace bundle_tool;
using testing_support::TempDir;

// Tests that look only at the files of a bundle give the tool the launcher in mac, while those
// that start the bundle give it TARNWICK_LAUNCHER, which this machine can run. A bundle goes to
// tmp/out unless a test is about the destination, so a test that makes Foo.app there twice needs
// --force or has to remove the folder in between.
class MakeBundle : public ::testing::Test {
protected:
    // Must stay the first member: the initializers below build their paths from it, and members
    // are initialized in the order of their declaration.
    TempDir tmp;
    std::string app = tmp / "app.jar";         // main class app.Main in its manifest
    std::string lib = tmp / "lib.jar";         // no main class
    std::string mac = tmp / "mac/applauncher"; // a universal Mach-O file, never started here

    // The content folder is written first because both jars are packed from it. The jars differ in
    // the manifest alone: the third argument names the main class for app.jar, and lib.jar goes
    // without.
    void SetUp() override {
        testing_support::writeFile(tmp / "content/readme.txt", "a jar needs one entry\n");
        makeJar(app, tmp / "content", "app.Main");
        makeJar(lib, tmp / "content");
        testing_support::writeFile(mac, universalLauncher());
    }

    // A runtime as small as the tool accepts: lib/modules and whatever rel paths are given; the
    // library and bin/java are Mach-O headers, as in a Mac's runtime.
    std::string runtime(const std::string& name, const Lines& files = {}) {
        // The name may hold slashes, as "Some.jdk/Contents/Home" does, which puts the home deeper
        // under tmp. The path returned is that of the home itself, not of a .jdk folder around it.
        const std::string home = tmp / name;
        testing_support::writeFile(home + "/lib/modules", "class library\n");
        for (const std::string& f : files) {
            // The length test comes first so that the subtraction cannot wrap around for a short
            // name such as "release". For "lib/libvek.dylib", 16 characters long, substr(10) is
            // ".dylib", so it gets a Mach-O header; "release" would get plain text.
            const bool code =
                f == "bin/java" || (f.size() > 6 && f.substr(f.size() - 6) == ".dylib");
            testing_support::writeFile(home + "/" + f,
                                       code ? thinMachO(cpuArm64, 11, 0) : std::string("file\n"));
        }
        return home;
    }

    // Makes tmp/out/Foo.app with the recording runtime library and these options; starts it.
    harness::Outcome start(const Lines& options) {
        // --vek belongs to layOut(): the tool as makeBundle() runs it refuses the option as
        // unknown, which the table of bad input checks. --force lets a test call start() again and
        // again on the same Foo.app, as the configuration test does for its cases.
        const Lines argv = {"--dest",  tmp / "out",  "--name",
                            "Foo",     "--launcher", TARNWICK_LAUNCHER,
                            "--force", "--vek",      STANDIN_RECORDING_VEK};
        const ProcessResult made = layOut(argv + options);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not
        // compile in a function that returns an Outcome. When the tool fails, the launcher is
        // still tried and the test reports both.
        EXPECT_EQ(made.status, 0) << made.err;
        // The whole error output is compared, so options that bring a further warning do not fit
        // this helper. The path of the bundle is likewise the one line expected on standard
        // output.
        EXPECT_EQ(made.err, launcherWarning(TARNWICK_LAUNCHER));
        EXPECT_EQ(made.out, tmp / "out/Foo.app\n");
        return run(tmp / "out/Foo.app/Contents/MacOS/Foo");
    }

    // Starts the launcher without arguments in a clean environment; what the runtime saw.
    harness::Outcome run(const std::string& launcher) {
        // The argument list is the launcher's path and nothing else, so whatever more a recorded
        // call holds comes from the bundle's configuration or from the launcher. The same record
        // path goes into the options and to runAs(), and the two must agree.
        return harness::runAs(launcher, {launcher}, harness::cleanOptions(record(), home()),
                              record());
    }

    std::string record() const { return tmp / "record"; }
    std::string home() const { return tmp / "home"; }
};

// Java options and arguments that the configuration syntax could bend: blanks, '=' and '\' in
// every place, section and comment characters, macros and bytes that are not UTF-8.
const Lines hostileOptions = {
    "-Dspaces= a  b ", " -Dleading", "-Deq==x\\=y=",     "\\",
    "-D\\=",           "[x]",        ";not a comment",   "",
    "\t-Dtab",         "-Dcr=a\rb",  "-Dbytes=\xff\xfe", "-Dapp=$APPDIR/x",
    "-Dcase=$appdir",  "$",          "-Xmx512m",         "--module-path"};
// These come after the main class or module and must arrive there in this order, the empty one
// included. "[ArgOptions]" is the name of the very section they are written to, and "-h" and
// "--force" are options of the tool. "$ROOTDIR" is the one value expected to change: it becomes
// the path of the bundle.
const Lines hostileArguments = {"two words", "=", "", "[ArgOptions]", "$ROOTDIR", "-h", "--force"};

// Puts the option before each value, since the tool takes one value for each use:
// repeated("--argument", {"=", ""}) gives --argument, =, --argument and an empty string. An empty
// value keeps its place in the list and is not dropped.
Lines repeated(const char* option, const Lines& values) {
    Lines out;
    for (const std::string& v : values) {
        out.insert(out.end(), {option, v});
    }
    return out;
}

// The library and the launcher are those this machine can use, so the bundle made from the real
// JDK can also be started at the end. The checks go from the messages to the runtime tree, the
// property list, the copied files and last the command line.
TEST_F(MakeBundle, ShipsTheInstalledJdkWithItsLinksAndAPropertyList) {
    // A machine without a JDK fails here instead of skipping the test, so that a missing tool does
    // not pass for a success.
    const std::string jdk = jdkHome();
    ASSERT_FALSE(jdk.empty()) << "no javac: install a JDK";
    // The length is given because the literal holds zero bytes, at the first of which the string
    // would end otherwise. The content is a bare icns header: the four letters and the big-endian
    // total size, here 8, the header alone.
    testing_support::writeFile(tmp / "Hello.icns", std::string("icns\0\0\0\x08", 8));
    // Two of the keys are new to the generated list and one collides with it: CFBundleVersion is
    // 252 here and 251 in --build-version below, so the result shows which of the two wins.
    testing_support::writeFile(tmp / "extra.plist",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<plist version=\"1.0\"><dict>\n"
                               "<key>NSHumanReadableCopyright</key><string>(c) Example</string>\n"
                               "<key>LSApplicationCategoryType</key>"
                               "<string>public.app-category.utilities</string>\n"
                               "<key>CFBundleVersion</key><string>252</string>\n"
                               "</dict></plist>\n");
    // The name holds characters that XML must escape and that a shell would interpret. It becomes
    // the folder, the launcher's file name and three values of the property list, so an escape
    // left out or done twice shows up in one of them.
    const std::string name = "Hello & <Co>";

    const ProcessResult made = layOut({"--dest",          tmp / "out",
                                       "--name",          name,
                                       "--launcher",      TARNWICK_LAUNCHER,
                                       "--main-jar",      app,
                                       "--jar",           lib,
                                       "--runtime",       jdk,
                                       "--vek",           STANDIN_RECORDING_VEK,
                                       "--identifier",    "com.example.hello",
                                       "--version",       "2.5.1",
                                       "--build-version", "251",
                                       "--info-plist",    tmp / "extra.plist",
                                       "--icon",          tmp / "Hello.icns",
                                       "--java-option",   "-Xmx64m",
                                       "--argument",      "first"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string root = tmp / "out/" + name + ".app";
    EXPECT_EQ(made.out, root + "\n");
    // One warning line each: the launcher of this machine, the links that lead out of this JDK,
    // and that it is a Linux runtime.
    const Lines err = harness::splitLines(made.err);
    // ASSERT, because the next lines index the three elements. splitLines() has taken the line
    // ends off, which is why one is put back before the comparison with launcherWarning().
    ASSERT_EQ(err.size(), 3u) << made.err;
    EXPECT_EQ(err[0] + "\n", launcherWarning(TARNWICK_LAUNCHER));
    // How many links lead out, and which is the first, depends on the JDK installed, so this
    // warning is checked by its beginning and by one phrase. The other two are known in full.
    EXPECT_EQ(err[1].rfind("make-bundle: warning: --runtime " + jdk + ": ", 0), 0u) << err[1];
    EXPECT_NE(err[1].find("lead out of the runtime"), std::string::npos) << err[1];
    EXPECT_EQ(err[2], "make-bundle: warning: --runtime " + jdk +
                          ": a Linux runtime (bin/java is an ELF file): a Mac cannot start it; "
                          "give --runtime a macOS runtime, or link one with --add-modules and "
                          "the --jmods of a macOS JDK (see the README, \"A macOS runtime\")");

    // The runtime: the same tree, links as links with their targets, files of the same size and
    // mode, plus the owner's write bit; only the library placed for this machine is new.
    const std::string runtimeHome = root + "/Contents/runtime/Contents/Home";
    // Not const, because the entry of the placed library is taken out here. erase() returning 1
    // proves that the library was there, and with it gone the two trees can be compared by their
    // number of entries below.
    auto copied = tree(runtimeHome);
    EXPECT_EQ(copied.erase("lib/libvek.dylib"), 1u);
    const auto original = tree(jdk);
    size_t links = 0;
    for (const auto& [rel, status] : original) {
        SCOPED_TRACE(rel);
        const auto it = copied.find(rel);
        // ASSERT stops before the iterator is used in the next line, which would be undefined for
        // a path that was not copied.
        ASSERT_NE(it, copied.end());
        EXPECT_EQ(it->second.type(), status.type());
        if (status.type() == fs::file_type::symlink) {
            ++links;
            // The target is compared as the text stored in the link, so a relative link must stay
            // relative. A link turned into a copy of its target would already differ in type
            // above.
            EXPECT_EQ(fs::read_symlink(runtimeHome + "/" + rel), fs::read_symlink(jdk + "/" + rel));
        } else if (status.type() == fs::file_type::regular) {
            EXPECT_EQ(fs::file_size(runtimeHome + "/" + rel), fs::file_size(jdk + "/" + rel));
            // The owner's write bit is added to the mode and nothing else may change: a file of
            // mode 0444 becomes 0644 and one of mode 0555 becomes 0755.
            EXPECT_EQ(it->second.permissions(), status.permissions() | fs::perms::owner_write);
        }
    }
    // The loop has found each original path in the copy, so equal counts rule out extra entries,
    // and together they show the two sets of paths to be the same.
    EXPECT_EQ(copied.size(), original.size());
    // Without this, a JDK that has no links would let the check of the link targets pass without
    // having compared anything.
    EXPECT_GT(links, 0u) << "the installed JDK has no symbolic links to keep";

    // The merged list wins over the generated keys, CFBundleVersion included.
    EXPECT_EQ(
        readPlist(root + "/Contents/Info.plist"),
        (Lines{"CFBundleDevelopmentRegion=str:en", "CFBundleDisplayName=str:" + name,
               "CFBundleExecutable=str:" + name, "CFBundleIconFile=str:Hello.icns",
               "CFBundleIdentifier=str:com.example.hello", "CFBundleInfoDictionaryVersion=str:6.0",
               "CFBundleName=str:" + name, "CFBundlePackageType=str:APPL",
               "CFBundleShortVersionString=str:2.5.1", "CFBundleVersion=str:252",
               "LSApplicationCategoryType=str:public.app-category.utilities",
               "LSMinimumSystemVersion=str:11.0", "NSHighResolutionCapable=bool:True",
               "NSHumanReadableCopyright=str:(c) Example"}));
    EXPECT_EQ(testing_support::readFile(root + "/Contents/Resources/Hello.icns"),
              testing_support::readFile(tmp / "Hello.icns"));
    // The identifier given ends up here as well as in the property list. Without --identifier the
    // bundle's name takes this place, as the startup cache test shows.
    EXPECT_EQ(testing_support::readFile(root + "/Contents/app/.package"), "com.example.hello\n");

    const std::string launcher = root + "/Contents/MacOS/" + name;
    const std::string appDir = root + "/Contents/app";
    const harness::Outcome started = run(launcher);
    EXPECT_EQ(started.result.status, 0);
    EXPECT_EQ(started.result.err, "");
    // Two jars mean a class path, so app.Main, read from the manifest of app.jar, is named on the
    // command line instead of -jar. The order is part of the expectation: class path, Java
    // options, the tarnwick.app-path property, the main class and then the arguments.
    harness::expectCalls(
        started.calls,
        {harness::launchCall({launcher, "-classpath", appDir + "/app.jar:" + appDir + "/lib.jar",
                              "-Xmx64m", "-Dtarnwick.app-path=" + launcher, "app.Main", "first"},
                             appDir)});
}

// Both rounds write the same Foo.app, hence --force. The expected icns file is put together by
// hand from the PNG bytes and compared whole, so the order of the elements and their sizes are
// checked too.
TEST_F(MakeBundle, VersionsAndPngIconsGoIntoThePropertyList) {
    // The icns element types of a PNG size: ic09 holds 512 pixels, which are also the Retina
    // image of the 256 point icon (ic14); ic10 holds 1024. Every size is in test_plan.py.
    for (const auto& [pixels, types] :
         {std::pair<uint32_t, Lines>{512, {"ic09", "ic14"}}, {1024, {"ic10"}}}) {
        SCOPED_TRACE(pixels);
        // A PNG header is all the tool reads: the icns element holds the file as it is.
        std::string png = "\x89PNG\r\n\x1a\n";
        // The length of the IHDR data: four bytes of width, four of height and the five single
        // bytes added below make 13.
        putBe(png, 13);
        png += "IHDR";
        putBe(png, pixels);
        putBe(png, pixels);
        // The length 5 keeps the three zero bytes, which would end a plain literal. "crc!" sits
        // where the checksum belongs and does not match the data, so the test also relies on the
        // tool accepting a chunk without verifying it.
        png += std::string("\x08\x06\0\0\0", 5) + "crc!" + "rest of the image";
        testing_support::writeFile(tmp / "icon.png", png);
        const ProcessResult made =
            makeBundle({"--dest", tmp / "out", "--name", "Foo", "--launcher", mac, "--main-jar",
                        app, "--version", "3.1", "--icon", tmp / "icon.png", "--force"});
        ASSERT_EQ(made.status, 0) << made.err;
        std::string icns = "icns";
        // The total counts the file's own 8 byte header and, for each element, its 8 byte header
        // and the PNG. The PNG made above is 50 bytes long, so 512 pixels with two elements give 8
        // + 2 * 58 = 124, and 1024 pixels with one give 66.
        putBe(icns, static_cast<uint32_t>(8 + types.size() * (8 + png.size())));
        for (const std::string& type : types) {
            icns += type;
            putBe(icns, static_cast<uint32_t>(8 + png.size()));
            icns += png;
        }
        // An icon converted from PNG takes the name of the bundle, Foo.icns, while an icns file
        // given as it is keeps its own name, as Hello.icns does in the test before.
        EXPECT_EQ(testing_support::readFile(tmp / "out/Foo.app/Contents/Resources/Foo.icns"), icns);
        const Lines plist = readPlist(tmp / "out/Foo.app/Contents/Info.plist");
        // No --build-version is given here, so both version keys must hold the value of --version.
        for (const char* line : {"CFBundleIconFile=str:Foo.icns",
                                 "CFBundleShortVersionString=str:3.1", "CFBundleVersion=str:3.1"}) {
            EXPECT_NE(std::find(plist.begin(), plist.end(), line), plist.end()) << line;
        }
    }
}

// Each case makes a bundle with its own way of naming the main program, adds the same hostile
// options and arguments, starts it and compares the complete command line that the runtime
// received. A value that is split, trimmed, dropped or expanded by mistake therefore fails in
// every case.
TEST_F(MakeBundle, ConfigurationGivesTheCommandLineTheOptionsAskFor) {
    testing_support::writeFile(tmp / "mods/readme.txt", "a folder of modules\n");
    // The last argument false leaves the module without a main class of its own, which is why the
    // case below has to write hello/hello.Hello in full. The text file beside the jar makes the
    // folder more than a plain set of jars.
    makeModularJar(tmp / "mods/hello.jar", tmp / "hello", "hello", "hello.Hello", false);
    // An '@' in the expected values stands for the app folder inside the bundle, which is known
    // only once tmp exists; placed() fills it in.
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
        {"a main module on one module path of a folder and a jar, which java reads whole",
         {"--main-module", "hello/hello.Hello", "--module-path", tmp / "mods", "--module-path", lib,
          "--jar", app},
         {"--module-path", "@/mods:@/lib.jar", "-classpath", "@/app.jar"},
         {"-m", "hello/hello.Hello"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string launcher = tmp / "out/Foo.app/Contents/MacOS/Foo";
        const std::string appDir = tmp / "out/Foo.app/Contents/app";
        // Works on a copy of the string and replaces until no '@' is left, so
        // "@/lib.jar:@/app.jar" takes two rounds. The search starts from the beginning each time,
        // so appDir itself must not hold an '@', or the loop would not end.
        const auto placed = [&](std::string s) {
            for (size_t at; (at = s.find('@')) != std::string::npos;) {
                s.replace(at, 1, appDir);
            }
            return s;
        };
        // The options of the case come first and the hostile ones after them, so that a value such
        // as "--module-path" among the Java options comes after the real option of that name and
        // must not be mixed up with it.
        Lines options = c.options + repeated("--java-option", hostileOptions) +
                        repeated("--argument", hostileArguments);
        // Built in the order the launcher has to keep: itself, the module and class paths, the
        // Java options, the app path property, what starts the program and the program's
        // arguments.
        Lines expected = {launcher};
        for (const std::string& a : c.modulesAndClassPath) {
            expected.push_back(placed(a));
        }
        for (const std::string& o : hostileOptions) {
            // One of the 16 options changes on its way: $APPDIR becomes the app folder. "$appdir"
            // in lower case and a lone "$" must come through as they were written, so macro names
            // are matched exactly.
            expected.push_back(o == "-Dapp=$APPDIR/x" ? "-Dapp=" + appDir + "/x" : o);
        }
        expected.push_back("-Dtarnwick.app-path=" + launcher);
        for (const std::string& a : c.start) {
            expected.push_back(placed(a));
        }
        for (const std::string& a : hostileArguments) {
            // $ROOTDIR is the bundle's folder, two levels above the app folder that $APPDIR stands
            // for.
            expected.push_back(a == "$ROOTDIR" ? tmp / "out/Foo.app" : a);
        }
        const harness::Outcome started = start(options);
        EXPECT_EQ(started.result.status, 0);
        EXPECT_EQ(started.result.err, "");
        harness::expectCalls(started.calls, {harness::launchCall(expected, appDir)});
    }
}

// Values that look like the tool's own options are values: the configuration gets them.
TEST_F(MakeBundle, WritesTheStartupCacheSwitchOneModulePathAndOptionLikeValues) {
    makeModularJar(tmp / "mods/m.jar", tmp / "m", "m", "a.B", false);
    // The options of different kinds are mixed on purpose: a Java option stands between the two
    // arguments, and "-h" and "--help" would end the run with the help text if they were not taken
    // as values.
    const ProcessResult made =
        makeBundle({"--dest", tmp / "out", "--name", "Foo", "--launcher", mac, "--main-module",
                    "m/a.B", "--module-path", tmp / "mods", "--module-path", lib, "--startup-cache",
                    "--argument", "-h", "--java-option", "--help", "--argument", "--force"});
    ASSERT_EQ(made.status, 0) << made.err;
    // The file is compared byte for byte. The two module paths become one line joined by ':' in
    // the order given, and the arguments keep their order in a section of their own, although a
    // Java option was given between them.
    EXPECT_EQ(testing_support::readFile(tmp / "out/Foo.app/Contents/app/Foo.cfg"),
              "; Written by make-bundle: the launcher reads it at every start.\n"
              "[Application]\n"
              "app.modulepath=$APPDIR/mods:$APPDIR/lib.jar\n"
              "app.mainmodule=m/a.B\n"
              "app.startupcache=true\n"
              "\n[JavaOptions]\njava-options=--help\n"
              "\n[ArgOptions]\narguments=-h\narguments=--force\n");
    // The cache lives in the package's folder: without --identifier the one made from the name.
    EXPECT_EQ(testing_support::readFile(tmp / "out/Foo.app/Contents/app/.package"), "Foo\n");
}

// These flaws in a runtime do not stop the tool: the status stays 0, the tree is copied and the
// error output is exactly the one warning of the row, or empty for the .jdk bundle.
TEST_F(MakeBundle, RuntimeIsCopiedAsItIsAndALibraryOrLinkProblemIsOneWarning) {
    const std::string noLibrary = "make-bundle: warning: --runtime {}: no launcher library "
                                  "(lib/libvek.dylib or lib/vek/libvek.dylib) in it: the bundle "
                                  "cannot start with this runtime\n";
    // Takes the text by value, because replace() changes it, and puts the folder in place of the
    // two characters "{}". The text must hold them: with no match, replace() would throw.
    const auto withRuntime = [](std::string text, const std::string& dir) {
        return text.replace(text.find("{}"), 2, dir);
    };
    // Four links, two of which lead out. "/nowhere/jvm.cfg" is absolute and counts as leading out
    // although nothing is there, and "../../outside", seen from lib, ends beside the runtime's
    // folder. "modules" and "lib" stay inside, and the second, a link to a folder, must be copied
    // as one entry without the files behind it.
    const std::string linked = runtime("linked", {"lib/libvek.dylib"});
    fs::create_symlink("/nowhere/jvm.cfg", linked + "/lib/absolute");
    fs::create_symlink("../../outside", linked + "/lib/up");
    fs::create_symlink("modules", linked + "/lib/inside");
    fs::create_symlink("lib", linked + "/libs");
    // Out through a link that itself stays inside: d/x -> s/../../secret with d/s -> ..
    const std::string chained = runtime("chained", {"lib/libvek.dylib"});
    testing_support::makeDirs(chained + "/d");
    // d/s leads to the runtime's own root. Taken as text, d/s/../../secret shortens to "secret"
    // inside the runtime; followed link by link, it starts at the root, goes up two folders and
    // ends outside. The tool must count d/x by the second reading, and must not count d/s at all.
    fs::create_symlink("..", chained + "/d/s");
    fs::create_symlink("s/../../secret", chained + "/d/x");
    const std::string dangling = runtime("dangling", {"lib/libvek.dylib"});
    // The target would be lib/jvm.cfg, inside the runtime but not there, so this link belongs to
    // the other warning, the one for links that lead nowhere.
    fs::create_symlink("jvm.cfg", dangling + "/lib/gone");
    const std::string bundled = tmp / "Some.jdk";
    // The returned home is not used, because this case gives the tool the outer .jdk folder and
    // expects it to find Contents/Home by itself. The Mach-O header in bin/java keeps the warning
    // about a Linux runtime away.
    runtime("Some.jdk/Contents/Home", {"lib/vek/libvek.dylib", "bin/java"});
    testing_support::writeFile(bundled + "/Contents/Info.plist", "the runtime's own\n");
    const std::string linux = runtime("linux", {"lib/libvek.dylib"});
    // The literal is in two parts because a hexadecimal escape takes as many hexadecimal digits as
    // follow, and the E of ELF is one: written together, the first byte would not be 0x7f.
    testing_support::writeFile(linux + "/bin/java", "\x7f"
                                                    "ELF and the rest\n");
    testing_support::writeFile(linux + "/release", "JAVA_VERSION=\"17\"\nOS_NAME=\"Linux\"\n");

    // Here err is the complete error output, line end included, and copied lists the paths of the
    // runtime's home in the order in which tree() gives them, so a new row has to keep that order.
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
        {"a link out through another link",
         chained,
         "make-bundle: warning: --runtime " + chained +
             ": 1 symbolic link leads out of the runtime (first: d/x -> s/../../secret): they "
             "break when the bundle is copied elsewhere, and signing refuses them\n",
         {"d", "d/s", "d/x", "lib", "lib/libvek.dylib", "lib/modules"}},
        {"a link that leads nowhere, kept as it is",
         dangling,
         "make-bundle: warning: --runtime " + dangling +
             ": 1 symbolic link leads nowhere (first: lib/gone -> jvm.cfg): they are copied as "
             "they are and lead nowhere in the bundle too\n",
         {"lib", "lib/gone", "lib/libvek.dylib", "lib/modules"}},
        {"a .jdk bundle: its home only, the library at the second place",
         bundled,
         "",
         {"bin", "bin/java", "lib", "lib/modules", "lib/vek", "lib/vek/libvek.dylib"}},
        {"a Linux runtime, by its release file",
         linux,
         "make-bundle: warning: --runtime " + linux +
             ": a Linux runtime (bin/java is an ELF file): a Mac cannot start it; give --runtime a "
             "macOS runtime, or link one with --add-modules and the --jmods of a macOS JDK (see "
             "the README, \"A macOS runtime\")\n",
         {"bin", "bin/java", "lib", "lib/libvek.dylib", "lib/modules", "release"}},
    };
    // All rows write the same bundle with --force, so each one also shows that no file of the
    // previous row's runtime is left in the new one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult made =
            makeBundle({"--dest", tmp / "out", "--name", "Foo", "--force", "--launcher", mac,
                        "--main-jar", app, "--runtime", c.dir});
        EXPECT_EQ(made.status, 0);
        EXPECT_EQ(made.err, c.err);
        Lines copied;
        for (const auto& entry : tree(tmp / "out/Foo.app/Contents/runtime/Contents/Home")) {
            copied.push_back(entry.first);
        }
        EXPECT_EQ(copied, c.copied);
    }
}

// What will not be there on the Mac: jars a manifest names by absolute paths (as Debian's own
// jars do), and links in a module path folder that lead nowhere, which are left out.
TEST_F(MakeBundle, AbsoluteManifestPathsAndLinksThatLeadNowhereGetAWarning) {
    // A manifest line that begins with a blank continues the one before. That blank is removed, so
    // the second one is what separates b.jar from a.jar. Of the three entries lib.jar is relative
    // and not counted, while the plain absolute path and the file: URL make the two in the
    // warning.
    testing_support::writeFile(tmp / "manifest.txt", "Main-Class: app.Main\n"
                                                     "Class-Path: lib.jar /usr/share/java/a.jar\n"
                                                     "  file:/usr/share/java/b.jar\n");
    // The namespace is written out because the fixture has a run() of its own, which hides this
    // one inside a test. The jar is made directly because it needs a manifest written by hand.
    bundle_tool::run({tool(BUNDLE_JAR, "jar"), "--create", "--file", tmp / "abs.jar", "--manifest",
                      tmp / "manifest.txt", "-C", tmp / "content", "."});
    testing_support::writeFile(tmp / "mods/real.jar", "jar\n");
    fs::create_symlink("nowhere.jar", tmp / "mods/gone.jar");
    const ProcessResult made =
        makeBundle({"--dest", tmp / "out", "--name", "Foo", "--launcher", mac, "--main-jar",
                    tmp / "abs.jar", "--module-path", tmp / "mods"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err,
              "make-bundle: warning: no --runtime given: the bundle has no Java runtime to start\n"
              "make-bundle: warning: --main-jar " +
                  tmp / "abs.jar" +
                  ": its manifest's Class-Path names 2 absolute paths (first: "
                  "/usr/share/java/a.jar), which will not be there on the Mac: bundle what it "
                  "needs with --jar\n"
                  "make-bundle: warning: --module-path " +
                  tmp / "mods" +
                  ": 1 symbolic link leads nowhere (first: gone.jar -> nowhere.jar): they are "
                  "left out of the bundle\n");
    // The dangling link is missing here, whereas the same kind of link in a runtime is kept: see
    // the case with lib/gone above.
    EXPECT_EQ(names(tmp / "out/Foo.app/Contents/app/mods"), Lines{"real.jar"});
}

// Read-only sources, as a JDK installed by a package manager is: the copy can be replaced with
// --force and removed like anything else the user made.
TEST_F(MakeBundle, ReadOnlySourcesGiveACopyTheOwnerCanReplace) {
    const std::string home = runtime("ro", {"lib/libvek.dylib", "bin/java"});
    testing_support::writeFile(tmp / "mods/deep/m.jar", "jar\n");
    for (const std::string& dir : {home, tmp / "mods"}) {
        // The iterator gives what is below the folder but not the folder itself, which therefore
        // loses its write bit in a step of its own after the loop.
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            fs::permissions(e.path(), fs::perms::owner_write | fs::perms::group_write,
                            fs::perm_options::remove);
        }
        fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove);
    }
    const Lines options = {"--dest",    tmp / "out",  "--name", "Foo",           "--launcher",
                           mac,         "--main-jar", app,      "--module-path", tmp / "mods",
                           "--runtime", home,         "--force"};
    // The first round has nothing to replace and shows that read-only sources can be copied; the
    // second has to remove the first one's copy. The same checks hold after both.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const ProcessResult made = makeBundle(options);
        ASSERT_EQ(made.status, 0) << made.err;
        // This runtime has a library and a Mach-O bin/java, and no link is involved, so there is
        // nothing to warn about.
        EXPECT_EQ(made.err, "");
        for (const auto& [rel, status] : tree(tmp / "out/Foo.app")) {
            EXPECT_NE(status.permissions() & fs::perms::owner_write, fs::perms::none) << rel;
        }
        // A work folder, or an old bundle moved aside, would show up here as a second name.
        EXPECT_EQ(names(tmp / "out"), Lines{"Foo.app"});
    }
}

TEST_F(MakeBundle, WithoutRuntimeWarnsAndForceReplacesTheWholeBundleLeavingNothingBeside) {
    const Lines common = {"--dest", tmp / "out", "--name", "Foo", "--launcher", TARNWICK_LAUNCHER};
    // The list after the '+' has to be written as Lines{...}, since a bare list in braces cannot
    // be the operand of an operator.
    const ProcessResult first = makeBundle(common + Lines{"--main-jar", app, "--jar", lib});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, launcherWarning(TARNWICK_LAUNCHER) +
                             "make-bundle: warning: no --runtime given: the bundle has no Java "
                             "runtime to start\n");
    EXPECT_EQ(testing_support::readFile(tmp / "out/Foo.app/Contents/MacOS/Foo"),
              testing_support::readFile(TARNWICK_LAUNCHER));
    const ProcessResult again = makeBundle(common + Lines{"--main-jar", app, "--force"});
    EXPECT_EQ(again.status, 0) << again.err;
    // The second run does not name lib.jar, so the file would still be there if --force only wrote
    // over the old bundle instead of replacing it.
    EXPECT_FALSE(fs::exists(tmp / "out/Foo.app/Contents/app/lib.jar"));
    // The tool made both folders, as nothing in the test creates tmp/out. Equal modes mean that
    // the bundle is as open to others as an ordinary new folder, whatever mode it had while it was
    // being put together.
    EXPECT_EQ(fs::status(tmp / "out/Foo.app").permissions(), fs::status(tmp / "out").permissions());
    EXPECT_EQ(names(tmp / "out"), Lines{"Foo.app"});
}

// The default launcher is the universal one of the tool's own checkout: a copy of the tool in a
// checkout without it stops and names the command that makes it.
TEST_F(MakeBundle, DefaultLauncherIsTheUniversalOneOrTheCommandThatMakesIt) {
    const std::string repo = tmp / "repo";
    copyTool(repo);
    // The copy is started by its own path, because the default launcher is looked for in the
    // checkout that the running tool belongs to. The argument list names no launcher and is used
    // for both runs; only the file written between them differs.
    const Lines argv = {
        repo + "/tools/make-bundle", "--dest", tmp / "out", "--name", "Foo", "--main-jar", app};
    const ProcessResult refused = testing_support::runProcess(argv, pythonOptions());
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "make-bundle: no universal macOS launcher at " + repo +
                               "/build/macos-universal/applauncher: make it with " + repo +
                               "/scripts/build-macos, or give --launcher FILE\n");
    // The refusal comes before the destination is created.
    EXPECT_FALSE(fs::exists(tmp / "out"));

    testing_support::writeFile(repo + "/build/macos-universal/applauncher", universalLauncher());
    const ProcessResult made = testing_support::runProcess(argv, pythonOptions());
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "make-bundle: warning: no --runtime given: the bundle has no Java runtime "
                        "to start\n");
    EXPECT_EQ(testing_support::readFile(tmp / "out/Foo.app/Contents/MacOS/Foo"),
              universalLauncher());
    EXPECT_TRUE(isExecutable(tmp / "out/Foo.app/Contents/MacOS/Foo"));
}

// The first part prepares a file or folder for each kind of bad input, then a table runs the tool
// once for each row. A refusal means status 2, nothing on standard output, one line on the error
// stream and a destination that holds what it held before.
TEST_F(MakeBundle, BadOrHostileInputGivesOneLineAndLeavesNoFolder) {
    const std::string folder = tmp / "content";
    const std::string noRuntime = tmp / "content";
    const std::string fifoRuntime = runtime("fifo");
    testing_support::makeDirs(fifoRuntime + "/lib/deep");
    // Opening a FIFO for reading waits until someone opens it for writing, which nobody does here.
    // The tool has to look at the type of a file before it opens it, or the test would hang; the
    // same holds for the other FIFOs below.
    ASSERT_EQ(::mkfifo((fifoRuntime + "/lib/deep/pipe").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((tmp / "pipe.jar").c_str(), 0644), 0);
    testing_support::writeFile(tmp / "icon.icns", "a png, really\n");
    const std::string missing = tmp / "missing.jar";
    testing_support::writeFile(tmp / "macro/Outer.class", "not a class\n");
    // A '$' is legal in a Java class name, so this manifest is valid, and what makes it unusable
    // is that the launcher would expand the part after Outer.
    makeJar(tmp / "macro.jar", tmp / "macro", "app.Outer$APPDIR");
    const std::string rt = runtime("rt", {"lib/libvek.dylib"});
    testing_support::writeFile(tmp / "mods/m.jar", "jar\n");
    // XML cannot even carry a non-character; a binary list can, and so Info.plist would get one.
    const ProcessResult binary = testing_support::runProcess(
        {tool(BUNDLE_PYTHON, "python3"), "-c",
         "import plistlib, sys\n"
         "open(sys.argv[1], 'wb').write(plistlib.dumps({'K': 'a\\ufffe'}, "
         "fmt=plistlib.FMT_BINARY))\n",
         tmp / "bad.plist"},
        pythonOptions());
    ASSERT_EQ(binary.status, 0) << binary.err;
    testing_support::writeFile(tmp / "list.plist", "<plist><array/></plist>\n");
    // This file and the next two exist, though empty, so that the complaint about a missing file
    // cannot come first: it is their names that have to be refused.
    testing_support::writeFile(tmp / "a:b.jar", "");
    testing_support::writeFile(tmp / "Foo.cfg", "");
    testing_support::writeFile(tmp / "$APPDIR.jar", "");
    testing_support::writeFile(tmp / "other/app.jar", ""); // another file, of app.jar's name
    std::string wide = "\x89PNG\r\n\x1a\n";
    putBe(wide, 13);
    wide += "IHDR";
    putBe(wide, 1024);
    putBe(wide, 512);
    // The image ends right after its size, which is enough for the check that refuses it. The
    // first 16 bytes, used for short.png, are the signature, the chunk length and "IHDR", so there
    // the size itself is missing.
    testing_support::writeFile(tmp / "wide.png", wide);
    testing_support::writeFile(tmp / "short.png", wide.substr(0, 16));
    testing_support::makeDirs(tmp / "c:d");
    // The path through this link holds no ':' although the folder it leads to does, so the check
    // has to follow the link and not just look at the text given.
    fs::create_symlink("c:d", tmp / "link");
    const auto plistOf = [&](const std::string& file, const std::string& body) {
        testing_support::writeFile(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                         "<plist version=\"1.0\"><dict>" +
                                             body + "</dict></plist>\n");
    };
    plistOf(tmp / "exe.plist", "<key>CFBundleExecutable</key><string>../../../../bin/sh</string>");
    plistOf(tmp / "bar.plist", "<key>CFBundleExecutable</key><string>Bar</string>");
    // 3000 arrays, one inside the other, far beyond the 256 levels the tool accepts: the answer
    // has to be the usual one line and not a failure of the parser's recursion.
    std::string deep;
    for (int i = 0; i < 3000; ++i) {
        deep = "<array>" + deep + "</array>";
    }
    plistOf(tmp / "deep.plist", "<key>K</key>" + deep);
    ASSERT_EQ(::mkfifo((tmp / "pipe.plist").c_str(), 0644), 0);
    // The folders go 300 deep, but the message names the place where the tool gives up. With 256
    // levels allowed that is the first one beyond, so deepAt stops growing after 257 parts.
    std::string deepDirs = tmp / "deepmods";
    std::string deepAt;
    for (int i = 0; i < 300; ++i) {
        deepDirs += "/d";
        deepAt += i < 257 ? "/d" : "";
    }
    testing_support::makeDirs(deepDirs);
    // m: package a, no main class; mm: main class c.D.
    const std::string mjar = tmp / "modjars/m.jar";
    const std::string mmjar = tmp / "modjars/mm.jar";
    makeModularJar(mjar, tmp / "m", "m", "a.B", false);
    // With both jars on the module path, the class c.D in m/c.D does exist, only in the other
    // module, and that must be refused as well.
    makeModularJar(mmjar, tmp / "mm", "mm", "c.D", true);
    // What --force must not replace: a folder of documents, and a bundle that is not readable.
    testing_support::writeFile(tmp / "docs/Foo.app/letter.txt", "the user's own\n");
    testing_support::makeDirs(tmp / "fifobundle/Foo.app/Contents");
    ASSERT_EQ(::mkfifo((tmp / "fifobundle/Foo.app/Contents/Info.plist").c_str(), 0644), 0);

    // The expected line leaves out the "make-bundle: " prefix and the line end, which the loop
    // adds. In expressions such as "--jar " + tmp / "x" + ": ..." the '/' binds more tightly than
    // '+', so the path is complete before it is joined to the text.
    const struct {
        const char* what;
        Lines options;
        std::string line;
        std::string dest = ""; // "": tmp/out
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
        {"a pipe as main jar",
         {"--main-jar", tmp / "pipe.jar"},
         "--main-jar " + tmp / "pipe.jar" + ": not a regular file"},
        {"a device as jar",
         {"--main-jar", app, "--jar", "/dev/null"},
         "--jar /dev/null: not a regular file"},
        {"no main class in the manifest",
         {"--main-jar", lib},
         "--main-jar " + lib + ": its manifest names no Main-Class (give --main-class)"},
        {"not a jar",
         {"--main-jar", tmp / "content/readme.txt"},
         "--main-jar " + tmp / "content/readme.txt" + ": not a jar (File is not a zip file)"},
        {"a macro in the manifest's main class",
         {"--main-jar", tmp / "macro.jar", "--jar", lib},
         "--main-jar " + tmp / "macro.jar" +
             ": Main-Class app.Outer$APPDIR: the launcher would read $APPDIR in the name as its "
             "macro"},
        {"a macro in the main class",
         {"--main-class", "a.$BINDIR", "--jar", lib},
         "--main-class a.$BINDIR: the launcher would read $BINDIR in the name as its macro"},
        {"two jars of one name",
         {"--main-jar", app, "--jar", tmp / "other/app.jar"},
         "--jar " + tmp / "other/app.jar" + ": " + app +
             " has that file name too; both cannot be in Contents/app"},
        {"a jar named like the configuration",
         {"--main-class", "x.Main", "--jar", tmp / "Foo.cfg"},
         "--jar " + tmp / "Foo.cfg" + ": Foo.cfg is the launcher's own file in Contents/app"},
        {"a main class without its jar",
         {"--main-class", "x.Main"},
         "--main-class needs the jar that holds it: give --main-jar or --jar"},
        {"a main module neither on a module path nor in the runtime",
         {"--main-module", "m/x.Main", "--runtime", rt},
         "--main-module m/x.Main needs --module-path, or a runtime that holds m (its release "
         "file lists its modules)"},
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
        {"a pipe in the runtime, found before anything is copied",
         {"--main-jar", app, "--runtime", fifoRuntime},
         "--runtime: " + fifoRuntime + "/lib/deep/pipe is neither a file, a folder nor a link"},
        {"a runtime and jmods",
         {"--main-jar", app, "--runtime", rt, "--jmods", tmp.path()},
         "give --runtime or --add-modules with --jmods, not both"},
        {"jmods without modules",
         {"--main-jar", app, "--jmods", tmp.path()},
         "--add-modules and --jmods make the runtime together: give both"},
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
             ": a file name with ':' cannot stand in a class or module path"},
        {"a jar name with a macro",
         {"--main-class", "x.Main", "--jar", tmp / "$APPDIR.jar"},
         "--jar " + tmp / "$APPDIR.jar" +
             ": the launcher would read $APPDIR in the file name as its macro"},
        {"an identifier with a slash",
         {"--main-jar", app, "--identifier", "com/example"},
         "--identifier com/example: only letters, digits, '-' and '.' may stand in a bundle "
         "identifier"},
        {"an identifier that leaves Application Support",
         {"--main-jar", app, "--identifier", ".."},
         "--identifier ..: an empty part between '.'s; a bundle identifier is parts such as "
         "com.example.hello"},
        {"an identifier that is Application Support",
         {"--main-jar", app, "--identifier", "."},
         "--identifier .: an empty part between '.'s; a bundle identifier is parts such as "
         "com.example.hello"},
        {"an identifier with an empty part",
         {"--main-jar", app, "--identifier", "com..example"},
         "--identifier com..example: an empty part between '.'s; a bundle identifier is parts "
         "such as com.example.hello"},
        {"a version that is a word",
         {"--main-jar", app, "--version", "beta"},
         "--version beta: one to three numbers separated by '.', such as 1.2.3"},
        {"a build version of four numbers",
         {"--main-jar", app, "--build-version", "1.2.3.4"},
         "--build-version 1.2.3.4: one to three numbers separated by '.', such as 1.2.3"},
        {"an icon that is no icon",
         {"--main-jar", app, "--icon", tmp / "icon.icns"},
         "--icon " + tmp / "icon.icns" + ": not an icns file"},
        {"a PNG icon that is not square",
         {"--main-jar", app, "--icon", tmp / "wide.png"},
         "--icon " + tmp / "wide.png" +
             ": 1024x512 pixels; a PNG icon is square, of 16, 32, 64, 128, 256, 512 or 1024 "
             "pixels"},
        {"a property list with a non-character",
         {"--main-jar", app, "--info-plist", tmp / "bad.plist"},
         "--info-plist " + tmp / "bad.plist" +
             ": K: a non-character (U+FFFE) cannot stand in Info.plist"},
        {"a property list that is no dictionary",
         {"--main-jar", app, "--info-plist", tmp / "list.plist"},
         "--info-plist " + tmp / "list.plist" + ": not a dictionary of keys"},
        {"an unknown option",
         {"--main-jar", app, "--link-launcher"},
         "unknown option: --link-launcher (see --help)"},
        {"an option of the test suite",
         {"--main-jar", app, "--vek", lib},
         "unknown option: --vek (see --help)"},
        {"an option without its value", {"--main-jar"}, "--main-jar needs a value"},
        {"a destination with ':'",
         {"--main-jar", app},
         "--dest " + tmp / "a:b/out" +
             ": a folder path with ':' cannot stand in the class and module paths the launcher "
             "builds",
         tmp / "a:b/out"},
        {"a destination whose link leads to a path with ':'",
         {"--main-jar", app},
         "--dest " + tmp / "link/out" +
             ": a folder path with ':' cannot stand in the class and module paths the launcher "
             "builds",
         tmp / "link/out"},
        {"an executable outside Contents/MacOS from a property list",
         {"--main-jar", app, "--info-plist", tmp / "exe.plist"},
         "--info-plist " + tmp / "exe.plist" +
             ": CFBundleExecutable ../../../../bin/sh is not a plain name inside Contents/MacOS"},
        {"another executable from a property list",
         {"--main-jar", app, "--info-plist", tmp / "bar.plist"},
         "--info-plist " + tmp / "bar.plist" +
             ": CFBundleExecutable Bar, but the launcher is Contents/MacOS/Foo (give --name to "
             "name "
             "it)"},
        {"a property list nested 3000 deep",
         {"--main-jar", app, "--info-plist", tmp / "deep.plist"},
         "--info-plist " + tmp / "deep.plist" +
             ": not a property list (nested deeper than 256 levels)"},
        {"a FIFO as property list",
         {"--main-jar", app, "--info-plist", tmp / "pipe.plist"},
         "--info-plist " + tmp / "pipe.plist" + ": not a regular file"},
        {"a module path folder nested 300 deep",
         {"--main-jar", app, "--module-path", tmp / "deepmods"},
         "--module-path " + tmp / "deepmods" + ": folders nested deeper than 256 levels (at " +
             tmp / "deepmods" + deepAt + ")"},
        {"a PNG of 16 bytes",
         {"--main-jar", app, "--icon", tmp / "short.png"},
         "--icon " + tmp / "short.png" + ": not a PNG file"},
        {"a main module that is not on its module path",
         {"--main-module", "nosuch", "--module-path", mjar},
         "--main-module nosuch: the main module nosuch is neither on the module path (" + mjar +
             ") nor in the runtime"},
        {"a main module without a main class",
         {"--main-module", "m", "--module-path", mjar, "--module-path", mmjar},
         "--main-module m: the main module m (" + mjar +
             ") names no main class: give it as "
             "m/CLASS"},
        {"a main class outside its module",
         {"--main-module", "m/c.D", "--module-path", mjar, "--module-path", mmjar},
         "--main-module m/c.D: the main class c.D is not in the module m (" + mjar + ")"},
        {"--force on a folder of documents",
         {"--main-jar", app, "--force"},
         tmp / "docs/Foo.app" + " exists and is no application bundle (no Contents/Info.plist with "
                                "CFBundlePackageType APPL): --force replaces only a bundle",
         tmp / "docs"},
        {"--force on a bundle whose Info.plist is a FIFO",
         {"--main-jar", app, "--force"},
         tmp / "fifobundle/Foo.app" +
             " exists and is no application bundle (no Contents/Info.plist with "
             "CFBundlePackageType APPL): --force replaces only a bundle",
         tmp / "fifobundle"},
        {"a destination inside a module path folder",
         {"--main-jar", app, "--module-path", tmp / "mods"},
         "--dest " + tmp / "mods/out" + ": inside --module-path " + tmp / "mods" +
             ", which would be copied into itself",
         tmp / "mods/out"},
        {"a destination that is the runtime",
         {"--main-jar", app, "--runtime", rt},
         "--dest " + rt + ": inside --runtime " + rt + ", which would be copied into itself",
         rt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dest = c.dest.empty() ? tmp / "out" : c.dest;
        // Some destinations hold files from the start, such as the folder of documents or the
        // runtime itself, so the paths before and after the run are compared instead of asking for
        // an empty or absent folder.
        const Lines before = paths(dest);
        // The options of the row come last, after a valid destination, name and launcher, so that
        // the fault of the row is the one thing the tool can complain about.
        const ProcessResult r =
            makeBundle(Lines{"--dest", dest, "--name", "Foo", "--launcher", mac} + c.options);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "make-bundle: " + c.line + "\n");
        EXPECT_EQ(paths(dest), before);
    }

    // Names have a table of their own because the loop above gives Foo as the name. Bytes that
    // cannot be printed are expected in escaped form, as \t and \xff, while U+FFFE, whose UTF-8
    // form is ef bf be, is repeated as it is. Until the end of this test the array hides the
    // function names().
    const struct {
        const char* name;
        std::string line;
    } names[] = {
        {"a/b", "--name a/b: a bundle name cannot hold '/'"},
        {"My:App",
         "--name My:App: a bundle name cannot hold ':', which splits the JVM's path lists"},
        {"", "--name must not be empty"},
        {"..", "--name ..: not a bundle name"},
        {"tab\there", "--name tab\\there: a control character cannot stand in Info.plist"},
        {"\xff", "--name \\xff: not UTF-8 text, which Info.plist needs"},
        {"A\xef\xbf\xbe",
         "--name A\xef\xbf\xbe: a non-character (U+FFFE) cannot stand in Info.plist"},
        {"A\xef\xbf\xbf",
         "--name A\xef\xbf\xbf: a non-character (U+FFFF) cannot stand in Info.plist"},
    };
    for (const auto& c : names) {
        SCOPED_TRACE(c.line);
        const ProcessResult r = makeBundle(
            {"--dest", tmp / "out", "--name", c.name, "--launcher", mac, "--main-jar", app});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "make-bundle: " + c.line + "\n");
        // Holds only because none of the refusals above created tmp/out; the rows with the usual
        // destination depend on that as well.
        EXPECT_FALSE(fs::exists(tmp / "out"));
    }

    // An existing bundle stays as it was.
    testing_support::writeFile(tmp / "out/Foo.app/mine", "the user's\n");
    const ProcessResult r =
        makeBundle({"--dest", tmp / "out", "--name", "Foo", "--launcher", mac, "--main-jar", app});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "make-bundle: " + tmp / "out/Foo.app" + " exists (use --force to replace it)\n");
    EXPECT_EQ(tree(tmp / "out").size(), 2u);
}

// The version rule that --help states is the one the tool applies: n numbers pass exactly when
// the help allows n.
TEST_F(MakeBundle, VersionCheckIsWhatHelpSays) {
    const ProcessResult help = makeBundle({"--help"});
    ASSERT_EQ(help.status, 0);
    // The help text breaks its lines where they are full, so line ends become blanks and the
    // indentation after them is dropped: "a\n   b" turns into "a b". The sentence can then be
    // found wherever it is broken.
    std::string flat;
    for (char ch : help.out) {
        if (!(ch == ' ' && !flat.empty() && flat.back() == ' ')) {
            flat.push_back(ch == '\n' ? ' ' : ch);
        }
    }
    const std::string rule = "CFBundleShortVersionString: one to three numbers separated by '.'";
    ASSERT_NE(flat.find(rule), std::string::npos) << help.out;
    // These names belong to the inner workings and are not for users, so the help must not mention
    // them. The blank after the name keeps a longer option that starts the same way from being
    // taken for it.
    for (const char* internal : {"--vek", "--cfg", "--package", "--runtime-file", "--app-file",
                                 "--copy-launcher", "--runtime-dir"}) {
        EXPECT_EQ(help.out.find(std::string(internal) + " "), std::string::npos) << internal;
    }
    // Beside the number of parts, the rows cover empty parts at the start, in the middle and at
    // the end, a letter and a trailing blank. --force is needed because the accepted versions
    // leave a bundle behind for the next row.
    const struct {
        const char* version;
        bool allowed;
    } cases[] = {{"7", true},   {"1.2", true},    {"1.2.3", true}, {"1.2.3.4", false},
                 {"", false},   {"1.", false},    {".1", false},   {"1..2", false},
                 {"v1", false}, {"1.2.3 ", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const ProcessResult r =
            makeBundle({"--dest", tmp / "out", "--name", "Foo", "--launcher", mac, "--main-jar",
                        app, "--version", c.version, "--force"});
        EXPECT_EQ(r.status, c.allowed ? 0 : 2) << r.err;
    }
}

// The status and the bundle do not depend on whether anyone reads what the tool writes.
TEST_F(MakeBundle, ClosedFullOrAbandonedStreamsChangeNothing) {
    const std::string status = tmp / "status";
    struct Case {
        const char* what;
        std::string script;
    };
    // With sh -c the word after the script is $0, so "$0" "$@" runs the tool with its arguments
    // unchanged. Its status goes to a file because the shell's own status says nothing about it:
    // in the pipeline that is the status of true, which exits without reading and leaves the tool
    // writing to a pipe with no reader.
    std::vector<Case> cases = {
        {"closed", "\"$0\" \"$@\" >&- 2>&-; echo $? >\"" + status + "\""},
        {"abandoned", "{ \"$0\" \"$@\"; echo $? >\"" + status + "\"; } 2>&1 | true"}};
    // Writing to this device fails as if the disk were full. Not every system has it, and where it
    // is absent the case is left out.
    if (fs::exists("/dev/full")) {
        cases.push_back(
            {"full", "\"$0\" \"$@\" >/dev/full 2>/dev/full; echo $? >\"" + status + "\""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The commands carry no --force, so the bundle of the previous case has to go first.
        testing_support::removeTree(tmp / "out");
        // A warning (no runtime) and the path are written to the stream in question.
        const std::string& script = c.script;
        const ProcessResult r = testing_support::runProcess(
            {"/bin/sh", "-c", script, TARNWICK_MAKE_BUNDLE, "--dest", tmp / "out", "--name", "Foo",
             "--launcher", mac, "--main-jar", app},
            pythonOptions());
        // This is the status of the shell; the one of the tool is read from the file in the next
        // line.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(testing_support::readFile(status), "0\n");
        EXPECT_EQ(names(tmp / "out"), Lines{"Foo.app"});
        EXPECT_TRUE(fs::exists(tmp / "out/Foo.app/Contents/app/Foo.cfg"));
    }
}

// Starts argv with output discarded; its pid.
pid_t spawn(const Lines& argv) {
    // The signal test needs the process id while the tool is still running, so it starts the tool
    // itself. In the child, descriptors 1 and 2 are opened on /dev/null. The caller has to collect
    // the process with waitpid(), and gets -1 if it could not be started.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Holds pointers into the strings of argv, which live until the call returns. posix_spawn()
    // takes pointers to non-const characters, hence the cast, and finds the end of the list by the
    // null pointer added last.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // The caller's environment without the switches that would change what Python loads.
    const auto switches = testing_support::withoutSwitches();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The name is the part before the first '=', such as LANG in "LANG=C"; an entry without
        // one is compared whole.
        if (switches.count(entry.substr(0, entry.find('='))) == 0) {
            env.push_back(entry);
        }
    }
    // The pointers are taken in a second pass, once env is complete. A vector that grows moves its
    // strings, and a short string carries its characters inside itself, so pointers taken earlier
    // could be left dangling.
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn() does not search PATH, so argv has to begin with the path of the program. It
    // reports an error through its result, not through errno.
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Tells whether the hidden work folder, recognized by the start of its name, is there yet. An
// error in opening dir gives an iterator at its end, thanks to ec, and so the answer false instead
// of an exception.
bool holdsWork(const std::string& dir) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().filename().string().rfind(".make-bundle-", 0) == 0) {
            return true;
        }
    }
    return false;
}

// A signal while thousands of read-only files are copied, and more of it while the tool cleans
// up, end the tool with 128 + the signal and leave no folder, the hidden work folder included.
TEST_F(MakeBundle, SignalsDuringTheCopyAndTheCleanUpLeaveNoFolder) {
    const std::string mods = tmp / "mods";
    // 40 folders of 100 files each make 4000 files to copy, so that the tool is still at work when
    // the first signal arrives.
    for (int d = 0; d < 40; ++d) {
        for (int f = 0; f < 100; ++f) {
            testing_support::writeFile(mods + "/d" + std::to_string(d) + "/f" + std::to_string(f),
                                       "x");
        }
    }
    // The files and the 40 folders lose the write bit, but mods itself keeps it, since the
    // iterator does not include the folder it starts from.
    for (const auto& e : fs::recursive_directory_iterator(mods)) {
        fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::remove);
    }
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        // A folder of its own for each signal: what one row leaves cannot start the next early.
        const std::string out = tmp / ("out-" + std::to_string(sig));
        testing_support::makeDirs(out);
        const pid_t pid = spawn({TARNWICK_MAKE_BUNDLE, "--dest", out, "--name", "Foo", "--launcher",
                                 mac, "--main-jar", app, "--module-path", mods});
        ASSERT_GT(pid, 0);
        int status = 0;
        pid_t done = 0;
        // Asks every 200 microseconds whether the work folder has appeared or the tool has ended.
        // Once the folder is there, waitpid() is not called again, so done is still 0 and means a
        // running tool; a tool that ended first leaves its process id in done.
        while (!holdsWork(out) && (done = ::waitpid(pid, &status, WNOHANG)) == 0) {
            ::usleep(200);
        }
        ASSERT_EQ(done, 0) << "the tool ended before the copy could be interrupted";
        // Sends the signal about once a millisecond until the process has ended, so that later
        // ones land in the clean-up. The id cannot pass to another process meanwhile, because an
        // ended child keeps it until waitpid() has collected it.
        while ((done = ::waitpid(pid, &status, WNOHANG)) == 0) {
            ::kill(pid, sig);
            ::usleep(1000);
        }
        ASSERT_EQ(done, pid);
        // The tool has to exit by itself after cleaning up. Had the signal killed it, this would
        // be false, even though a shell shows the same number for both. The codes expected are 130
        // for SIGINT, which is 2, and 143 for SIGTERM, which is 15.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        // Neither the work folder nor a partly made Foo.app may remain.
        EXPECT_EQ(names(out), Lines{});
    }
}

// The file that signing reads must be a property list, or codesign stops. HotSpot maps all its
// executable memory with MAP_JIT, so allow-jit alone, never with allow-unsigned-executable-memory.
TEST(Entitlements, AreAPropertyListOfWhatAJvmNeeds) {
    // The whole list is compared, so an entitlement added to the file fails the test until it is
    // named here too.
    EXPECT_EQ(readPlist(BUNDLE_ENTITLEMENTS), (Lines{"com.apple.security.cs.allow-jit=bool:True"}));
}

} // namespace
