// make-bundle --check: a bundle as a Mac wants it gets no finding, the JVM command line the
// launcher's own code builds for it and the verdict that it is ready; each fault a Mac would
// object to gets its one line, fatal ones a status of 1; a hostile bundle gets its line without
// a hang, a traceback or a whole file in memory; a check that cannot look is never a pass.
#include "BundleTool.h"

#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace bundle_tool;
using testing_support::TempDir;

// Runs the bundle check on a small bundle made afresh for each test and compares what it prints
// and its exit status. SetUp makes the jars, launcher and runtime in tmp and has the tool build
// out/Foo.app from them; root then points at the result. Most tests damage files below root and
// run the check; the two table tests remove out and call SetUp again for each row, so that no row
// sees the damage of the one before. Expected texts are built from root, which stays the same path
// each time.
class Check : public ::testing::Test {
protected:
    TempDir tmp;
    std::string root; // the bundle, canonical as the launcher derives it

    // Foo.app: a universal launcher, a universal runtime (its code Mach-O files of both
    // architectures) with its class-data archive, and a main jar.
    void SetUp() override {
        // The text is no class, yet the bundle made from it is expected to be ready: the tests
        // need an entry app/Main.class in the jar, not one that a JVM could load.
        testing_support::writeFile(tmp / "classes/app/Main.class", "not really a class\n");
        makeJar(tmp / "app.jar", tmp / "classes", "app.Main");
        // This jar has no main class and is not part of the bundle made below. The class-path
        // order row and the API test bring it in themselves.
        testing_support::writeFile(tmp / "libclasses/lib/Util.class", "not really a class\n");
        makeJar(tmp / "lib.jar", tmp / "libclasses");
        // Only headers, with a minimum of macOS 11.0 in both slices. That is also the
        // LSMinimumSystemVersion in the expected texts, so the untouched bundle gives no version
        // finding.
        testing_support::writeFile(tmp / "applauncher", universalLauncher());
        const std::string home = tmp / "rt";
        macRuntime(home);
        // The java option has spaces in its value on purpose: the printed command line then has to
        // quote it, which commandLine() expects as '-Dtitle=Foo for Mac'.
        const ProcessResult made =
            makeBundle({"--dest", tmp / "out", "--name", "Foo", "--launcher", tmp / "applauncher",
                        "--main-jar", tmp / "app.jar", "--runtime", home, "--identifier",
                        "com.example.foo", "--java-option", "-Dtitle=Foo for Mac"});
        ASSERT_EQ(made.status, 0) << made.err;
        // A launcher that is no Mach-O file would bring a warning here (see launcherWarning), so
        // the empty error output also shows that the header-only launcher was taken for a Mac's.
        ASSERT_EQ(made.err, "");
        // Resolved only now because canonical needs a path that exists. If the temporary folder is
        // reached through a link, the unresolved path would differ from the one in the printed
        // command line and the comparisons would fail.
        root = fs::canonical(tmp / "out/Foo.app").string();
    }

    // Naming the command line tool keeps the check from having to build one. The two tests on a
    // missing tool run make-bundle from a copied checkout instead.
    ProcessResult check() {
        return layOut({"--check", root, "--command-line-tool", TARNWICK_COMMAND_LINE_TOOL});
    }

    // The command line of the bundle as made; before stands before the java options.
    std::string commandLine(const std::string& main = "", const std::string& before = "") const {
        // The launcher has the name given with --name. Its path appears twice in the line: as the
        // program and as the value of tarnwick.app-path.
        const std::string exe = root + "/Contents/MacOS/Foo";
        // An empty main gives the -jar form. Otherwise main is put last as it stands, and before
        // must end with a space of its own: ("app.Main", "-classpath X ") gives EXE -classpath X
        // '-Dtitle=Foo for Mac' -Dtarnwick.app-path=EXE app.Main.
        return "JVM command line: " + exe + " " + before + "'-Dtitle=Foo for Mac' " +
               "-Dtarnwick.app-path=" + exe + " " +
               (main.empty() ? "-jar " + root + "/Contents/app/app.jar" : main) + "\n";
    }

    // Replaces the whole configuration, so application must give all the launcher needs to start
    // and end with a newline, as the next section header follows it directly. The default option
    // repeats the title set in SetUp, which keeps commandLine() valid for the rewritten file.
    void writeCfg(const std::string& application, const std::string& option = "Foo for Mac") {
        testing_support::writeFile(root + "/Contents/app/Foo.cfg",
                                   "[Application]\n" + application +
                                       "[JavaOptions]\njava-options=-Dtitle=" + option + "\n");
    }

    // Replaces the whole property list: a key that body leaves out is missing from the bundle.
    // Rows that are after one fault therefore repeat the other keys with good values, or they
    // would get further findings.
    void writePlist(const std::string& body) {
        testing_support::writeFile(root + "/Contents/Info.plist",
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
                                   "version=\"1.0\"><dict>" +
                                       body + "</dict></plist>\n");
    }
};

TEST_F(Check, ABundleAsAMacWantsItGetsOnlyItsCommandLine) {
    const ProcessResult r = check();
    EXPECT_EQ(r.err, "");
    // The whole output is compared, so any finding, even a mere warning, would fail the test.
    EXPECT_EQ(r.out, commandLine() + "verdict: ready\n");
    EXPECT_EQ(r.status, 0);
}

// Each row damages a fresh bundle in one way and states the whole output, so a missing line, an
// extra one or a changed order fails. Rows whose output has a fatal line expect status 1, those
// with warnings alone or no finding expect 0.
TEST_F(Check, EachFaultGetsItsLine) {
    const std::string cfg = root + "/Contents/app/Foo.cfg";
    const std::string home = root + "/Contents/runtime/Contents/Home";
    const std::string linuxLine = "fatal: the runtime " + root +
                                  "/Contents/runtime: a Linux runtime (bin/java is an ELF file): "
                                  "a Mac cannot start it; bundle a macOS runtime (see the README, "
                                  "\"A macOS runtime\")\n";
    // Modules for the main-module rows: m (package a, no main class) and mm (main class c.D).
    makeModularJar(tmp / "modjars/m.jar", tmp / "m", "m", "a.B", false);
    // The class c.D is on the module path, but in mm. The row that asks for m/c.D thus shows that
    // the class is looked for in the named module and not in the whole folder.
    makeModularJar(tmp / "modjars/mm.jar", tmp / "mm", "mm", "c.D", true);
    // One relative and one absolute entry: the expected warning counts 1 absolute path, so lib.jar
    // must not be counted with it.
    testing_support::writeFile(tmp / "manifest.txt",
                               "Main-Class: app.Main\nClass-Path: lib.jar /usr/share/java/x.jar\n");
    const std::string jar = tool(BUNDLE_JAR, "jar");
    run({jar, "--create", "--file", tmp / "abs.jar", "--manifest", tmp / "manifest.txt", "-C",
         tmp / "classes", "."});
    // Returns the spoil function for a main module. main is captured by copy because the function
    // runs long after this call, when the string passed in is gone; tmp and root still live then
    // and are used by reference.
    const auto withModules = [&](const std::string& main) {
        return [&, main] {
            // Both modular jars go in, whichever module the row names, so the check has to pick
            // the right one out of the folder.
            fs::copy(tmp / "modjars", root + "/Contents/app/mods");
            writeCfg("app.modulepath=$APPDIR/mods\napp.mainmodule=" + main + "\n");
        };
    };
    // The trailing space separates it from the java options when it is passed to commandLine() as
    // before.
    const std::string mods = "--module-path " + root + "/Contents/app/mods ";
    const std::string notReady1 = "verdict: not ready: 1 fatal finding, 0 warnings\n";
    // The texts are computed once, when the table is built. They stay right for every row because
    // SetUp makes the bundle at the same path again.
    const struct {
        const char* what;
        std::function<void()> spoil;
        std::string out; // "@" stands for the command line of the bundle as made
        int status;
    } cases[] = {
        {"the launcher of this machine",
         [&] {
             // The bundle already holds a launcher, and without overwrite_existing copy_file would
             // report an error instead of replacing it.
             fs::copy_file(TARNWICK_LAUNCHER, root + "/Contents/MacOS/Foo",
                           fs::copy_options::overwrite_existing);
         },
         "fatal: Contents/MacOS/Foo is an ELF file, not a Mach-O executable: a Mac cannot start "
         "it\n@" +
             notReady1,
         1},
        // What a Mac starts: the arm64 slice on Apple silicon when there is one, else the x86_64
        // one with Rosetta; the x86_64 slice on Intel. The slice must match the runtime's code.
        {"an x86_64 launcher with an x86_64 runtime, which Rosetta runs on Apple silicon",
         [&] {
             // Launcher and runtime code are both cut down to x86_64, so neither has an arm64 part
             // left. No warning is expected about Apple silicon, unlike the next row, where an
             // Intel Mac is shut out.
             testing_support::writeFile(root + "/Contents/MacOS/Foo", thinMachO(cpuX86_64, 11, 0));
             for (const char* rel : {"bin/java", "lib/libvek.dylib"}) {
                 testing_support::writeFile(home + "/" + rel, thinMachO(cpuX86_64, 11, 0));
             }
         },
         "@verdict: ready\n", 0},
        {"an arm64 launcher with a universal runtime",
         [&] {
             // The runtime stays universal, so Apple silicon is served and only Intel loses: a
             // warning with status 0, not a fatal finding.
             testing_support::writeFile(root + "/Contents/MacOS/Foo", thinMachO(cpuArm64, 11, 0));
         },
         "warning: Contents/MacOS/Foo: no x86_64 slice: an Intel Mac cannot start it, though the "
         "runtime has x86_64 code\n@verdict: ready, with 1 warning\n",
         0},
        {"a universal launcher with an x86_64 runtime",
         [&] {
             // Only the launcher library loses its arm64 code, bin/java stays universal. One file
             // that does not match the slice is enough, and the finding names that file.
             testing_support::writeFile(home + "/lib/libvek.dylib", thinMachO(cpuX86_64, 11, 0));
         },
         "fatal: Contents/MacOS/Foo: an Apple silicon Mac starts its arm64 slice, which cannot "
         "start the runtime, whose lib/libvek.dylib is x86_64\n@" +
             notReady1,
         1},
        {"a universal launcher with an arm64 runtime",
         [&] {
             // The launcher library stays universal here. Two files are arm64 only, and the
             // finding is expected to name libjvm.dylib, which the small runtime lacks until this
             // row writes it.
             testing_support::writeFile(home + "/bin/java", thinMachO(cpuArm64, 11, 0));
             testing_support::writeFile(home + "/lib/server/libjvm.dylib",
                                        thinMachO(cpuArm64, 11, 0));
         },
         "fatal: Contents/MacOS/Foo: an Intel Mac starts its x86_64 slice, which cannot start the "
         "runtime, whose lib/server/libjvm.dylib is arm64\n@" +
             notReady1,
         1},
        {"an x86_64 launcher with an arm64 runtime",
         [&] {
             // With no arm64 slice to choose, both kinds of Mac start the x86_64 one, and the
             // arm64 library fits neither: one fault gives two fatal lines.
             testing_support::writeFile(root + "/Contents/MacOS/Foo", thinMachO(cpuX86_64, 11, 0));
             testing_support::writeFile(home + "/lib/libvek.dylib", thinMachO(cpuArm64, 11, 0));
         },
         "fatal: Contents/MacOS/Foo: an Intel Mac starts its x86_64 slice, which cannot start the "
         "runtime, whose lib/libvek.dylib is arm64\n"
         "fatal: Contents/MacOS/Foo: an Apple silicon Mac starts its x86_64 slice, which cannot "
         "start the runtime, whose lib/libvek.dylib is arm64\n@"
         "verdict: not ready: 2 fatal findings, 0 warnings\n",
         1},
        {"slices for a later macOS than Info.plist names",
         [&] {
             // Version 13.1 is stored as (13 << 16) | (1 << 8) = 0xD0100 in both slices, and
             // Info.plist still says 11.0. Each slice is judged by itself, hence two lines.
             testing_support::writeFile(root + "/Contents/MacOS/Foo", universalLauncher(13, 1));
         },
         "fatal: Contents/MacOS/Foo: the x86_64 slice needs macOS 13.1, later than "
         "LSMinimumSystemVersion 11.0\n"
         "fatal: Contents/MacOS/Foo: the arm64 slice needs macOS 13.1, later than "
         "LSMinimumSystemVersion 11.0\n@verdict: not ready: 2 fatal findings, 0 warnings\n",
         1},
        {"a launcher that cannot be executed",
         [&] { fs::permissions(root + "/Contents/MacOS/Foo", fs::perms(0644)); },
         "fatal: Contents/MacOS/Foo, which CFBundleExecutable names, is no executable file\n" +
             notReady1,
         1},
        {"an Info.plist without identifier and type, naming another executable",
         [&] {
             // The file Contents/MacOS/Foo is still there, but Bar is what the property list
             // names. With no launcher to go by, no command line is expected, so the text has no
             // "@".
             writePlist("<key>CFBundleExecutable</key><string>Bar</string>"
                        "<key>CFBundleShortVersionString</key><string>1.0</string>"
                        "<key>CFBundleVersion</key><string>1</string>"
                        "<key>LSMinimumSystemVersion</key><string>11.0</string>");
         },
         "fatal: Contents/Info.plist: no CFBundleIdentifier\n"
         "fatal: Contents/Info.plist: no CFBundlePackageType\n"
         "fatal: Contents/MacOS/Bar, which CFBundleExecutable names, is no executable file\n"
         "verdict: not ready: 3 fatal findings, 0 warnings\n",
         1},
        {"an executable outside Contents/MacOS",
         [&] {
             // The other keys are all good, which leaves the path as the one finding. The name is
             // refused for its form and the file it leads to is not examined, so there is no
             // command line either.
             writePlist("<key>CFBundleExecutable</key><string>../../../../bin/sh</string>"
                        "<key>CFBundleIdentifier</key><string>com.example.foo</string>"
                        "<key>CFBundlePackageType</key><string>APPL</string>"
                        "<key>CFBundleShortVersionString</key><string>1.0</string>"
                        "<key>CFBundleVersion</key><string>1</string>"
                        "<key>LSMinimumSystemVersion</key><string>11.0</string>");
         },
         "fatal: Contents/Info.plist: CFBundleExecutable ../../../../bin/sh is not a plain name "
         "inside Contents/MacOS: not looked at\n" +
             notReady1,
         1},
        {"a package type other than APPL",
         [&] {
             // The executable is still found, so the command line is printed in spite of the fatal
             // finding.
             writePlist("<key>CFBundleExecutable</key><string>Foo</string>"
                        "<key>CFBundleIdentifier</key><string>com.example.foo</string>"
                        "<key>CFBundlePackageType</key><string>BNDL</string>"
                        "<key>CFBundleShortVersionString</key><string>1.0</string>"
                        "<key>CFBundleVersion</key><string>1</string>"
                        "<key>LSMinimumSystemVersion</key><string>11.0</string>");
         },
         "fatal: Contents/Info.plist: CFBundlePackageType is BNDL, not APPL\n@" + notReady1, 1},
        {"an identifier that leaves Application Support, and a version of four numbers",
         [&] {
             // The identifier ".." has nothing between or around its dots, which is fatal, while
             // four numbers in a version are only worth a warning. The verdict has to count the
             // two kinds separately.
             writePlist("<key>CFBundleExecutable</key><string>Foo</string>"
                        "<key>CFBundleIdentifier</key><string>..</string>"
                        "<key>CFBundlePackageType</key><string>APPL</string>"
                        "<key>CFBundleShortVersionString</key><string>1.2.3.4</string>"
                        "<key>CFBundleVersion</key><string>1</string>"
                        "<key>LSMinimumSystemVersion</key><string>11.0</string>");
         },
         "fatal: Contents/Info.plist: CFBundleIdentifier ..: an empty part between '.'s; a bundle "
         "identifier is parts such as com.example.hello\n"
         "warning: Contents/Info.plist: CFBundleShortVersionString is 1.2.3.4, not one to three "
         "numbers separated by '.', such as 1.2.3\n@verdict: not ready: 1 fatal finding, 1 "
         "warning\n",
         1},
        {"a Linux runtime",
         [&] {
             // The literal is in two pieces because E is a hexadecimal digit: written as one, the
             // escape would run on as \x7fE.
             testing_support::writeFile(home + "/bin/java", "\x7f"
                                                            "ELF\n");
         },
         linuxLine + "@" + notReady1, 1},
        // The launcher refuses the start, and the runtime's files say why.
        {"a runtime without the launcher library", [&] { fs::remove(home + "/lib/libvek.dylib"); },
         "fatal: the launcher refuses the configuration: Failed to find JVM in \"" + root +
             "/Contents/runtime\" directory.\nfatal: the runtime " + root +
             "/Contents/runtime: no launcher library (lib/libvek.dylib "
             "or lib/vek/libvek.dylib) in it: the bundle cannot start with this runtime\n"
             "verdict: not ready: 2 fatal findings, 0 warnings\n",
         1},
        {"a runtime without its class-data archive",
         [&] { fs::remove(home + "/lib/server/classes.jsa"); },
         "warning: the runtime " + root +
             "/Contents/runtime has no lib/server/classes.jsa: the "
             "JVM starts without its class-data archive (see the README on making it)\n@"
             "verdict: ready, with 1 warning\n",
         0},
        {"no runtime where the configuration says",
         [&] { writeCfg("app.runtime=Contents/rt\napp.mainjar=$APPDIR/app.jar\n"); },
         "fatal: the launcher refuses the configuration: Failed to find JVM in \"" + root +
             "/Contents/rt\" directory.\n" + notReady1,
         1},
        {"a configuration that does not parse",
         [&] { testing_support::writeFile(cfg, "[Application\n"); },
         "fatal: the launcher refuses the configuration: Error parsing [" + cfg +
             "] file at 1: Missing ']' character\n" + notReady1,
         1},
        {"a missing main jar", [&] { fs::remove(root + "/Contents/app/app.jar"); },
         "fatal: the main jar " + root + "/Contents/app/app.jar is missing\n@" + notReady1, 1},
        {"a main jar whose manifest names absolute paths",
         [&] {
             // The manifest in this jar still names app.Main, so the command line is the usual one
             // and the warning is the only difference.
             fs::copy_file(tmp / "abs.jar", root + "/Contents/app/app.jar",
                           fs::copy_options::overwrite_existing);
         },
         "warning: the main jar " + root +
             "/Contents/app/app.jar: its manifest's Class-Path names 1 absolute path (first: "
             "/usr/share/java/x.jar), which will not be there on the Mac\n@verdict: ready, with 1 "
             "warning\n",
         0},
        {"a main class that is not in its jar",
         [&] { writeCfg("app.mainclass=app.Other\napp.classpath=$APPDIR/app.jar\n"); },
         "fatal: the main class app.Other is not on the class path (" + root +
             "/Contents/app/app.jar)\n" +
             commandLine("app.Other", "-classpath " + root + "/Contents/app/app.jar ") + notReady1,
         1},
        {"a main class in the second jar of the class path",
         [&] {
             // The first jar on the class path has no app.Main, so a check that looked only there
             // would report the class as missing. The order of the two must also be kept in the
             // printed class path.
             fs::copy_file(tmp / "lib.jar", root + "/Contents/app/lib.jar");
             writeCfg("app.mainclass=app.Main\napp.classpath=$APPDIR/lib.jar\n"
                      "app.classpath=$APPDIR/app.jar\n");
         },
         commandLine("app.Main", "-classpath " + root + "/Contents/app/lib.jar:" + root +
                                     "/Contents/app/app.jar ") +
             "verdict: ready\n",
         0},
        {"a main module on the module path with its main class", withModules("mm"),
         commandLine("-m mm", mods) + "verdict: ready\n", 0},
        {"a main module that is nowhere", withModules("nosuch"),
         "fatal: the main module nosuch is neither on the module path (" + root +
             "/Contents/app/mods) nor in the runtime\n" + commandLine("-m nosuch", mods) +
             notReady1,
         1},
        {"a main module without a main class", withModules("m"),
         "fatal: the main module m (" + root +
             "/Contents/app/mods/m.jar) names no main class: give it as m/CLASS\n" +
             commandLine("-m m", mods) + notReady1,
         1},
        {"a main class outside its module", withModules("m/c.D"),
         "fatal: the main class c.D is not in the module m (" + root +
             "/Contents/app/mods/m.jar)\n" + commandLine("-m m/c.D", mods) + notReady1,
         1},
        {"escape sequences in the command line",
         [&] {
             // Written in two pieces so that the digits 31 do not become part of the \x9b escape.
             // Both control bytes are expected as visible text such as \x1b, so that a terminal
             // showing the output does not act on them. The expected line is spelled out because
             // commandLine() has the usual title built in.
             writeCfg("app.mainjar=$APPDIR/app.jar\n", "\x1b[2J\x9b"
                                                       "31m");
         },
         "JVM command line: " + root + "/Contents/MacOS/Foo '-Dtitle=\\x1b[2J\\x9b31m' " +
             "-Dtarnwick.app-path=" + root + "/Contents/MacOS/Foo -jar " + root +
             "/Contents/app/app.jar\nverdict: ready\n",
         0},
        {"a link out of the bundle",
         [&] { fs::create_symlink("../../../secret", root + "/Contents/app/x"); },
         "fatal: 1 symbolic link leads out of the bundle (first: Contents/app/x -> "
         "../../../secret): signing refuses them\n@" +
             notReady1,
         1},
        {"a link that leads nowhere",
         [&] { fs::create_symlink("nothing-here", root + "/Contents/app/gone"); },
         "warning: 1 symbolic link leads nowhere (first: Contents/app/gone -> nothing-here)\n@"
         "verdict: ready, with 1 warning\n",
         0},
        {"a file others cannot read",
         [&] { fs::permissions(root + "/Contents/app/app.jar", fs::perms(0600)); },
         "warning: 1 file or folder others cannot read (first: Contents/app/app.jar): another "
         "user of the Mac cannot start the application\n@verdict: ready, with 1 warning\n",
         0},
        {"a folder others cannot search",
         [&] { fs::permissions(root + "/Contents/app", fs::perms(0754)); },
         "warning: 1 file or folder others cannot read (first: Contents/app/): another user of "
         "the Mac cannot start the application\n@verdict: ready, with 1 warning\n",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The tool refuses to make a bundle where one exists, and the test framework has already
        // run SetUp once before the first row, so out has to go before every call.
        testing_support::removeTree(tmp / "out");
        SetUp();
        c.spoil();
        std::string expected = c.out;
        // Only the first "@" is replaced, and no row has more than one. Rows with another command
        // line, or with none, leave it out and are compared as they stand.
        if (const size_t at = expected.find('@'); at != std::string::npos) {
            expected.replace(at, 1, commandLine());
        }
        const ProcessResult r = check();
        // Findings belong on the standard output. Anything here, such as a Python traceback, is a
        // failure even when the output matches.
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.status, c.status);
    }
}

// Files that would hang a reader, damaged or huge headers and values, and trees nested past any
// bundle's: each gets its line, the check ends, and nothing is read whole.
TEST_F(Check, HostileBundlesGetTheirLineWithoutAHangOrATraceback) {
    // The damage in these rows may cause more findings than the one of interest, so a row gives
    // just one line that must be there. The loop adds what holds for all of them: the exit status,
    // no error output and a verdict at the end.
    const std::string app = root + "/Contents/app";
    const auto fifo = [](const std::string& path) {
        // mkfifo fails when the path exists, as Info.plist does. Removing a path that is not there
        // does no harm, so the lambda also serves for new files.
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
    };
    const auto launcher = [&](const std::string& data) {
        testing_support::writeFile(root + "/Contents/MacOS/Foo", data);
    };
    // Eight bytes: the magic number and a count of 5. Each slice entry would take five 4-byte
    // words, 20 bytes, so the finding speaks of 0 of 100 bytes at offset 8.
    std::string fivePromised;
    putBe(fivePromised, 0xCAFEBABE);
    putBe(fivePromised, 5);
    // The header and the first 8 of LC_BUILD_VERSION's 24 bytes.
    const std::string cutBuildVersion = thinMachO(cpuArm64, 11, 0).substr(0, 40);
    // Puts n openings before n closings: ("<array>", "</array>", 2) gives
    // <array><array></array></array>, which is well formed at any depth, so the depth is its only
    // peculiarity.
    const auto nested = [](const std::string& open, const std::string& close, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += open;
        }
        for (int i = 0; i < n; ++i) {
            out += close;
        }
        return out;
    };
    // Needed apart from writePlist, which would wrap the arrays in a dict.
    const std::string plistHead =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    const struct {
        const char* what;
        std::function<void()> spoil;
        std::string line; // one line of the output, whole
    } cases[] = {
        {"a FIFO as Info.plist", [&] { fifo(root + "/Contents/Info.plist"); },
         "fatal: Contents/Info.plist is a FIFO: a bundle holds only files, folders and links; "
         "not opened"},
        {"a FIFO as a class-path jar",
         [&] {
             // Opening a FIFO to read waits until someone writes to it, which would hang the
             // check. It stands before app.jar so that a search ending at the first jar with the
             // main class still meets it.
             fifo(app + "/pipe.jar");
             writeCfg("app.mainclass=app.Main\napp.classpath=$APPDIR/pipe.jar\n"
                      "app.classpath=$APPDIR/app.jar\n");
         },
         "fatal: Contents/app/pipe.jar is a FIFO: a bundle holds only files, folders and links; "
         "not opened"},
        {"a device as a class-path jar, through a link",
         [&] {
             // Reading /dev/zero never comes to an end. The entry itself is a link, so its type
             // has to be judged by what it leads to.
             fs::create_symlink("/dev/zero", app + "/dev.jar");
             writeCfg("app.mainclass=app.Main\napp.classpath=$APPDIR/dev.jar\n"
                      "app.classpath=$APPDIR/app.jar\n");
         },
         "fatal: Contents/app/dev.jar is a character device: a bundle holds only files, folders "
         "and links; not opened"},
        {"a FIFO in a module-path folder",
         [&] {
             // The configuration names only the folder here, so the FIFO turns up when the
             // folder's entries are looked at, not as a path the configuration gives.
             testing_support::makeDirs(app + "/mods");
             fifo(app + "/mods/m.jar");
             writeCfg("app.modulepath=$APPDIR/mods\napp.mainmodule=m\n");
         },
         "fatal: Contents/app/mods/m.jar is a FIFO: a bundle holds only files, folders and links; "
         "not opened"},
        {"a socket in the bundle",
         [&] {
             // Binding is what creates the socket file, and it stays in the folder after the
             // descriptor is closed.
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             const std::string path = app + "/sock";
             // Strictly less, so that at least one zero byte of the cleared address remains after
             // the copy and ends the path.
             ASSERT_LT(path.size(), sizeof(addr.sun_path));
             std::copy(path.begin(), path.end(), addr.sun_path);
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
             ::close(fd);
         },
         "fatal: Contents/app/sock is a socket: a bundle holds only files, folders and links; "
         "not opened"},
        {"a Mach-O file of 4 bytes", [&] { launcher("\xcf\xfa\xed\xfe"); },
         "fatal: Contents/MacOS/Foo: a damaged Mach-O file: cut short in the Mach-O header (0 of 4 "
         "bytes at offset 4)"},
        {"a universal header promising 5 slices", [&] { launcher(fivePromised); },
         "fatal: Contents/MacOS/Foo: a damaged Mach-O file: cut short in the universal header's 5 "
         "slices (0 of 100 bytes at offset 8)"},
        {"a cut LC_BUILD_VERSION", [&] { launcher(cutBuildVersion); },
         "fatal: Contents/MacOS/Foo: a damaged Mach-O file: load commands of 24 bytes do not fit "
         "in the arm64 slice (40 bytes)"},
        {"3000 nested arrays in Info.plist",
         [&] {
             // The limit in the expected line is 256 levels, so 3000 is far past it and the file
             // as a whole is refused as a property list.
             testing_support::writeFile(root + "/Contents/Info.plist",
                                        plistHead + nested("<array>", "</array>", 3000) +
                                            "</plist>\n");
         },
         "fatal: Contents/Info.plist: not a property list (nested deeper than 256 levels)"},
        {"a deeply nested CFBundleVersion",
         [&] {
             // 200 levels stay below the limit of 256, so the file is read and the fault is the
             // type of one value. The finding names that type and does not print the nested value;
             // being a warning, it leaves the status at 0.
             writePlist("<key>CFBundleExecutable</key><string>Foo</string>"
                        "<key>CFBundleIdentifier</key><string>com.example.foo</string>"
                        "<key>CFBundlePackageType</key><string>APPL</string>"
                        "<key>CFBundleVersion</key>" +
                        nested("<array>", "</array>", 200) +
                        "<key>CFBundleShortVersionString</key><string>1.0</string>"
                        "<key>LSMinimumSystemVersion</key><string>11.0</string>");
         },
         "warning: Contents/Info.plist: CFBundleVersion is an array, not one to three numbers "
         "separated by '.', such as 1.2.3"},
        {"an Info.plist larger than any",
         [&] {
             const std::string path = root + "/Contents/Info.plist";
             // Makes the file 1 << 30 = 1073741824 bytes long by adding a hole of zeros, with
             // hardly any disk space used. The expected line gives this size next to the limit of
             // 16777216 bytes (16 MiB).
             ASSERT_EQ(::truncate(path.c_str(), 1 << 30), 0);
         },
         "fatal: Contents/Info.plist: 1073741824 bytes, more than the 16777216 read of it"},
        {"1100 nested folders",
         [&] {
             // Deep enough to pass the limit of 256 several times over, so a walk that calls
             // itself for each level without a limit would be put to the test too.
             std::string deep = app;
             for (int i = 0; i < 1100; ++i) {
                 deep += "/d";
             }
             testing_support::makeDirs(deep);
         },
         "fatal: folders nested deeper than 256 levels (at Contents/app" +
             [] {
                 std::string at;
                 // Contents and app are the first two levels below the bundle, and 255 more make
                 // 257: the first folder beyond 256 is the one named.
                 for (int i = 0; i < 255; ++i) {
                     at += "/d";
                 }
                 return at;
             }() +
             "): not looked into further"},
        {"a main jar that is a cut zip",
         [&] {
             const std::string jar = testing_support::readFile(app + "/app.jar");
             // A zip file is found by the record at its end, 22 bytes when it has no comment.
             // Cutting 30 bytes removes that record whole, though the entries before it are
             // intact.
             testing_support::writeFile(app + "/app.jar", jar.substr(0, jar.size() - 30));
         },
         "fatal: the main jar " + root +
             "/Contents/app/app.jar: not a jar (File is not a zip "
             "file)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::removeTree(tmp / "out");
        SetUp();
        c.spoil();
        ProcessOptions o = pythonOptions();
        // Turns a check that hangs into a failed row. This is also why the process is started here
        // directly: check() takes no options.
        o.timeoutSeconds = 60;
        const ProcessResult r =
            testing_support::runProcess({TARNWICK_LAY_OUT_BUNDLE, "--check", root,
                                         "--command-line-tool", TARNWICK_COMMAND_LINE_TOOL},
                                        o);
        // The status follows from the first word of the row's line: 1 for a fatal one, else 0. A
        // row with a warning therefore also requires that no fatal finding comes along with it.
        EXPECT_EQ(r.status, c.line.rfind("fatal", 0) == 0 ? 1 : 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        const Lines lines = harness::splitLines(r.out);
        // Compares whole lines, so the text within a longer line would not count.
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << r.out;
        // Stops here on empty output, since back() on an empty list is undefined.
        ASSERT_FALSE(lines.empty());
        // The verdict as the last line shows that the check went on to its end after meeting the
        // damage.
        EXPECT_EQ(lines.back().rfind("verdict: ", 0), 0u) << r.out;
    }
}

// A launcher of 3 GiB (sparse here) is read by its headers: the check's peak memory stays far
// below the file's size. Measured from the child's resource usage, not timed.
TEST_F(Check, AHugeLauncherIsNotReadWhole) {
    const std::string exe = root + "/Contents/MacOS/Foo";
    testing_support::writeFile(exe, universalLauncher());
    // The long long constant is needed, as 3 << 30 does not fit a 32-bit int. The headers at the
    // front stay valid, and the rest is a hole that reads as zeros.
    ASSERT_EQ(::truncate(exe.c_str(), 3LL << 30), 0);
    // Python stands in between because RUSAGE_CHILDREN covers only children that have been waited
    // for, as subprocess.run does. The check's own output is thrown away, which leaves one line:
    // its status and its peak memory, in kB on Linux.
    const ProcessResult r = testing_support::runProcess(
        {tool(BUNDLE_PYTHON, "python3"), "-c",
         "import resource, subprocess, sys\n"
         "done = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)\n"
         "print(done.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n",
         TARNWICK_LAY_OUT_BUNDLE, "--check", root, "--command-line-tool",
         TARNWICK_COMMAND_LINE_TOOL},
        pythonOptions());
    // This is the status of the measuring script. The status of the check itself is the first
    // number it printed, tested below.
    ASSERT_EQ(r.status, 0) << r.err;
    const Lines fields = harness::splitLines(r.out);
    ASSERT_EQ(fields.size(), 1u) << r.out;
    EXPECT_EQ(fields[0].substr(0, 2), "0 ") << r.out;
    // The limit is 409600 kB, 400 MiB, while the file has 3145728 kB. That leaves ample room for
    // Python itself, but reading the launcher whole would go over it. The number starts after the
    // two characters "0 ".
    EXPECT_LT(std::stol(fields[0].substr(2)), 400L * 1024) << "peak kB: " << fields[0];
}

// A checkout without build/bundle-command-line and without what builds it (here: a copy of the
// tool alone) cannot compute the command line: the check says it is incomplete and fails, and
// what it can read from the files, a Linux runtime, is still named.
TEST_F(Check, WithoutTheCommandLineToolTheCheckIsIncompleteAndFails) {
    const std::string repo = tmp / "repo";
    // The copy has no CMakeLists.txt, and that is the reason the expected output gives for not
    // building the missing tool.
    copyTool(repo);
    // A fault that can be seen from the files alone, without the launcher's configuration code.
    testing_support::writeFile(root + "/Contents/runtime/Contents/Home/bin/java", "\x7f"
                                                                                  "ELF\n");
    ProcessOptions o = pythonOptions();
    o.env["PATH"] = "/usr/bin:/bin";
    const ProcessResult r =
        testing_support::runProcess({repo + "/tools/make-bundle", "--check", root}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    // The order matters: findings first, then what could not be checked and why, then the verdict.
    // No command line is printed, and the verdict says incomplete rather than not ready although
    // there is a fatal finding.
    EXPECT_EQ(r.out, "fatal: the runtime " + root +
                         "/Contents/runtime: a Linux runtime (bin/java is an ELF file): a Mac "
                         "cannot start it; bundle a macOS runtime (see the README, \"A macOS "
                         "runtime\")\n"
                         "incomplete: no " +
                         repo +
                         "/build/make-bundle-helper/bundle-command-line to compute the JVM "
                         "command line, so the "
                         "configuration and its main class were not checked, nor a runtime it "
                         "names: no CMakeLists.txt in " +
                         repo +
                         " to build it from\n"
                         "verdict: the check is incomplete (1 fatal finding, 0 warnings)\n");
}

// A checkout without build/bundle-command-line builds it when asked to check, alone and without
// the tests, in a build folder of the tool's own, saying so on one line: configured unless it was
// (a folder configured only in part is made again), then built. A build that fails makes the
// check incomplete, naming the step. cmake here is a stand-in that "configures" by writing the
// files a configure step leaves, when it is given -DTARNWICK_TESTS=OFF, and "builds" by copying
// this build's helper, or fails.
TEST_F(Check, TheCommandLineToolIsBuiltWhenMissing) {
    const std::string repo = tmp / "repo";
    copyTool(repo);
    testing_support::writeFile(repo + "/CMakeLists.txt", "# the project\n");
    const std::string folder = repo + "/build/make-bundle-helper";
    const std::string cmake = tmp / "bin/cmake";
    // The configure step as the tool announces it. It ends in "&& " because the build command
    // follows on the same line.
    const std::string configure =
        cmake + " -S " + repo + " -B " + folder + " -DTARNWICK_TESTS=OFF && ";
    // The script goes by argument position. For -S REPO -B FOLDER -DTARNWICK_TESTS=OFF the folder
    // is the fourth and the option the fifth, and without that option it exits with 3. For --build
    // FOLDER the folder is the second, and the helper is copied into it under the name the tool
    // looks for.
    const std::string builds =
        "#!/bin/sh\ncase \"$1\" in\n"
        "-S) [ \"$5\" = -DTARNWICK_TESTS=OFF ] || exit 3\n"
        "    mkdir -p \"$4\" && touch \"$4/CMakeCache.txt\" \"$4/Makefile\" ;;\n"
        "--build) cp \"" +
        std::string(TARNWICK_COMMAND_LINE_TOOL) + "\" \"$2/bundle-command-line\" ;;\nesac\n";
    // A cache file without a Makefile counts as configured in part, both together as configured,
    // and an empty list means that no build folder exists. The bundle stays as SetUp made it, so a
    // successful build ends in the ordinary ready output.
    const struct {
        const char* what;
        Lines present;          // files of the helper's build folder before the check
        std::string script;     // the stand-in cmake
        std::string configured; // what the line says before the steps, and the configure step
        std::string tail;       // the output after the command line or the findings
        int status;
    } cases[] = {
        {"a build that makes it",
         {},
         builds,
         ": " + configure,
         commandLine() + "verdict: ready\n",
         0},
        {"a folder that a stopped configure step left",
         {"CMakeCache.txt", "CMakeFiles/stale"},
         builds,
         " (" + folder + " was configured only in part: configured again): " + configure,
         commandLine() + "verdict: ready\n",
         0},
        {"a folder configured before",
         {"CMakeCache.txt", "Makefile"},
         builds,
         ": ",
         commandLine() + "verdict: ready\n",
         0},
        {"a build that fails",
         {},
         "#!/bin/sh\n[ \"$1\" = -S ] && exit 0\necho 'gmake: *** No rule to make target' >&2\n"
         "exit 2\n",
         ": " + configure,
         "incomplete: no " + folder +
             "/bundle-command-line to compute the JVM command line, so the configuration and its "
             "main class were not checked, nor a runtime it names: cmake --build " +
             folder +
             " failed (status 2): gmake: *** No rule to make target\n"
             "verdict: the check is incomplete (0 fatal findings, 0 warnings)\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes away the helper that an earlier row built; with it in place there would be nothing
        // to build. SetUp is not repeated, since these rows do not touch the bundle.
        testing_support::removeTree(repo + "/build");
        for (const std::string& f : c.present) {
            testing_support::writeFile(folder + "/" + f, "");
        }
        testing_support::writeFile(cmake, c.script);
        // The file has to be executable to be found on the PATH and run as cmake.
        fs::permissions(cmake, fs::perms(0755));
        ProcessOptions o = pythonOptions();
        o.env["PATH"] = tmp / "bin" + ":/usr/bin:/bin";
        const ProcessResult r =
            testing_support::runProcess({repo + "/tools/make-bundle", "--check", root}, o);
        // Ends right after "-j ", and only the beginning of the error output is compared with it,
        // so what is given to -j is left open.
        const std::string building = "make-bundle: building " + folder +
                                     "/bundle-command-line to compute the JVM command line" +
                                     c.configured + cmake + " --build " + folder +
                                     " --target bundle-command-line -j ";
        EXPECT_EQ(r.err.rfind(building, 0), 0u) << r.err;
        // One line in all: what cmake prints must not get through to the error output. In the
        // failing row its message is expected in the finding on the standard output.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, c.tail);
        EXPECT_EQ(r.status, c.status);
        // Matters for the row that starts with a half-configured folder: the old content has to be
        // gone, not just configured over. In the other rows the file was never there.
        EXPECT_FALSE(fs::exists(folder + "/CMakeFiles/stale"));
    }
}

// The tool's functions, called as another script calls them: keywords in, the bundle's path, the
// warnings and the report out, nothing printed.
TEST_F(Check, TheApiMakesAndChecksABundle) {
    // With -c, sys.argv[0] is "-c", so the arguments after the script count from 1: the tools
    // folder, the destination, app.jar, lib.jar, the launcher, the runtime and the command line
    // tool. Bytecode is turned off so that importing the package leaves no cache folder beside its
    // sources. The second create_bundle aims at the same name to provoke a refusal.
    const ProcessResult r = testing_support::runProcess(
        {tool(BUNDLE_PYTHON, "python3"), "-c",
         "import sys\n"
         "sys.dont_write_bytecode = True\n"
         "sys.path.insert(0, sys.argv[1])\n"
         "import make_bundle\n"
         "said = []\n"
         "app = make_bundle.create_bundle(dest=sys.argv[2], name='Bar', main_jar=sys.argv[3],\n"
         "                                jars=[sys.argv[4]], launcher=sys.argv[5],\n"
         "                                runtime=sys.argv[6], on_warning=said.append)\n"
         "print(app, said)\n"
         "report = make_bundle.check_bundle(app, command_line_tool=sys.argv[7])\n"
         "print(report.status, report.findings, report.command_line[-1])\n"
         "try:\n"
         "    make_bundle.create_bundle(dest=sys.argv[2], name='Bar', main_jar=sys.argv[3],\n"
         "                              launcher=sys.argv[5])\n"
         "except make_bundle.Refusal as e:\n"
         "    print(e)\n",
         fs::path(TARNWICK_MAKE_BUNDLE).parent_path().string(), tmp / "api", tmp / "app.jar",
         tmp / "lib.jar", tmp / "applauncher", tmp / "rt", TARNWICK_COMMAND_LINE_TOOL},
        pythonOptions());
    EXPECT_EQ(r.err, "");
    // Three printed lines: the path with an empty warning list, then status 0 with no findings and
    // the last item of the command line, then the refusal. That last item is app.Main, not a jar
    // as in the fixture's bundle. No main class was passed, only app.jar, whose manifest names it.
    EXPECT_EQ(r.out, tmp / "api/Bar.app" + " []\n0 [] app.Main\n" + tmp / "api/Bar.app" +
                         " exists (use --force to replace it)\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Check, SomethingElseThanABundleIsBadInput) {
    const ProcessResult r = makeBundle({"--check", tmp / "rt"});
    // Status 2 sets a wrong argument apart from a bundle that was checked and found wanting, which
    // gives 1. The runtime folder exists but has no Contents, so no check takes place and no
    // verdict is printed.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "make-bundle: --check " + tmp / "rt" + ": not a bundle (no Contents folder)\n");
}

} // namespace
