// make-bundle --check: a bundle as a Mac wants it gets no finding and the JVM command line the
// launcher's own code builds for it; each fault a Mac would object to gets its one line, fatal
// ones a status of 1.
#include "BundleTool.h"

#include <functional>

namespace {

using namespace bundle_tool;
using testing_support::TempDir;

class Check : public ::testing::Test {
protected:
    TempDir tmp;
    std::string root; // the bundle, canonical as the launcher derives it

    // Foo.app: a universal launcher, a runtime whose executables are Mach-O with its class-data
    // archive, and a main jar.
    void SetUp() override {
        testing_support::writeFile(tmp / "classes/app/Main.class", "not really a class\n");
        makeJar(tmp / "app.jar", tmp / "classes", "app.Main");
        testing_support::writeFile(tmp / "applauncher", universalLauncher());
        const std::string home = tmp / "rt";
        for (const char* rel : {"bin/java", "lib/libvek.dylib"}) {
            testing_support::writeFile(home + "/" + rel, thinMachO(cpuArm64, 11, 0));
        }
        testing_support::writeFile(home + "/lib/modules", "class library\n");
        testing_support::writeFile(home + "/lib/server/classes.jsa", "archive\n");
        const ProcessResult made =
            makeBundle({"--dest", tmp / "out", "--name", "Foo", "--launcher", tmp / "applauncher",
                        "--main-jar", tmp / "app.jar", "--runtime", home, "--identifier",
                        "com.example.foo", "--java-option", "-Dtitle=Foo for Mac"});
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(made.err, "");
        root = fs::canonical(tmp / "out/Foo.app").string();
    }

    ProcessResult check() {
        return layOut({"--check", root, "--command-line-tool", TARNWICK_COMMAND_LINE_TOOL});
    }

    std::string commandLine(const std::string& main = "") const {
        const std::string exe = root + "/Contents/MacOS/Foo";
        return "JVM command line: " + exe + " '-Dtitle=Foo for Mac' -Dtarnwick.app-path=" + exe +
               " " + (main.empty() ? "-jar " + root + "/Contents/app/app.jar" : main) + "\n";
    }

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
    EXPECT_EQ(r.out, commandLine());
    EXPECT_EQ(r.status, 0);
}

TEST_F(Check, EachFaultGetsItsLine) {
    const std::string cfg = root + "/Contents/app/Foo.cfg";
    const std::string home = root + "/Contents/runtime/Contents/Home";
    const std::string linuxLine = "fatal: the runtime " + root +
                                  "/Contents/runtime: a Linux runtime (bin/java is an ELF file): "
                                  "a Mac cannot start it; make a macOS one with --add-modules and "
                                  "--jmods\n";
    const struct {
        const char* what;
        std::function<void()> spoil;
        std::string out; // "@" stands for the command line of the bundle as made
        int status;
    } cases[] = {
        {"the launcher of this machine",
         [&] {
             fs::copy_file(TARNWICK_LAUNCHER, root + "/Contents/MacOS/Foo",
                           fs::copy_options::overwrite_existing);
         },
         "fatal: Contents/MacOS/Foo is an ELF file, not a Mach-O executable: a Mac cannot start "
         "it\n@",
         1},
        {"one slice only",
         [&] {
             testing_support::writeFile(root + "/Contents/MacOS/Foo", thinMachO(cpuX86_64, 11, 0));
         },
         "warning: Contents/MacOS/Foo has no arm64 slice (it has x86_64): it does not start on "
         "every Mac\n@",
         0},
        {"slices for a later macOS than Info.plist names",
         [&] {
             testing_support::writeFile(root + "/Contents/MacOS/Foo", universalLauncher(13, 1));
         },
         "fatal: Contents/MacOS/Foo: the x86_64 slice needs macOS 13.1, later than "
         "LSMinimumSystemVersion 11.0\n"
         "fatal: Contents/MacOS/Foo: the arm64 slice needs macOS 13.1, later than "
         "LSMinimumSystemVersion 11.0\n@",
         1},
        {"a launcher that cannot be executed",
         [&] { fs::permissions(root + "/Contents/MacOS/Foo", fs::perms(0644)); },
         "fatal: Contents/MacOS/Foo, which CFBundleExecutable names, is no executable file\n", 1},
        {"an Info.plist without identifier and type, naming another executable",
         [&] {
             writePlist("<key>CFBundleExecutable</key><string>Bar</string>"
                        "<key>CFBundleShortVersionString</key><string>1.0</string>"
                        "<key>CFBundleVersion</key><string>1</string>"
                        "<key>LSMinimumSystemVersion</key><string>11.0</string>");
         },
         "fatal: Contents/Info.plist: no CFBundleIdentifier\n"
         "fatal: Contents/Info.plist: no CFBundlePackageType\n"
         "fatal: Contents/MacOS/Bar, which CFBundleExecutable names, is no executable file\n",
         1},
        {"an identifier that leaves Application Support, and a version of four numbers",
         [&] {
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
         "numbers separated by '.', such as 1.2.3\n@",
         1},
        {"a Linux runtime",
         [&] {
             testing_support::writeFile(home + "/bin/java", "\x7f"
                                                            "ELF\n");
         },
         linuxLine + "@", 1},
        {"a runtime without the launcher library", [&] { fs::remove(home + "/lib/libvek.dylib"); },
         "fatal: the runtime " + root +
             "/Contents/runtime: no launcher library (lib/libvek.dylib "
             "or lib/vek/libvek.dylib) in it: the bundle cannot start with this runtime\n@",
         1},
        {"a runtime without its class-data archive",
         [&] { fs::remove(home + "/lib/server/classes.jsa"); },
         "warning: the runtime " + root +
             "/Contents/runtime has no lib/server/classes.jsa: the "
             "JVM starts without its class-data archive (see the README on making it)\n@",
         0},
        {"no runtime where the configuration says",
         [&] {
             testing_support::writeFile(cfg, "[Application]\napp.runtime=Contents/rt\n"
                                             "app.mainjar=$APPDIR/app.jar\n[JavaOptions]\n"
                                             "java-options=-Dtitle=Foo for Mac\n");
         },
         "fatal: no runtime at " + root + "/Contents/rt/Contents/Home\n@", 1},
        {"a configuration that does not parse",
         [&] { testing_support::writeFile(cfg, "[Application\n"); },
         "fatal: the launcher refuses the configuration: Error parsing [" + cfg +
             "] file at 1: Missing ']' character\n",
         1},
        {"a missing main jar", [&] { fs::remove(root + "/Contents/app/app.jar"); },
         "fatal: the main jar " + root + "/Contents/app/app.jar is missing\n@", 1},
        {"a main class that is not in its jar",
         [&] {
             testing_support::writeFile(cfg, "[Application]\napp.mainclass=app.Other\n"
                                             "app.classpath=$APPDIR/app.jar\n[JavaOptions]\n"
                                             "java-options=-Dtitle=Foo for Mac\n");
         },
         "fatal: the main class app.Other is not on the class path (" + root +
             "/Contents/app/app.jar)\n"
             "JVM command line: " +
             root + "/Contents/MacOS/Foo -classpath " + root +
             "/Contents/app/app.jar '-Dtitle=Foo for Mac' -Dtarnwick.app-path=" + root +
             "/Contents/MacOS/Foo app.Other\n",
         1},
        {"a link out of the bundle",
         [&] { fs::create_symlink("../../../secret", root + "/Contents/app/x"); },
         "fatal: 1 symbolic link leads out of the bundle (first: Contents/app/x -> "
         "../../../secret): signing refuses them\n@",
         1},
        {"a file others cannot read",
         [&] { fs::permissions(root + "/Contents/app/app.jar", fs::perms(0600)); },
         "warning: 1 file or folder others cannot read (first: Contents/app/app.jar): another "
         "user of the Mac cannot start the application\n@",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::removeTree(tmp / "out");
        SetUp();
        c.spoil();
        std::string expected = c.out;
        if (const size_t at = expected.find('@'); at != std::string::npos) {
            expected.replace(at, 1, commandLine());
        }
        const ProcessResult r = check();
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST_F(Check, SomethingElseThanABundleIsBadInput) {
    const ProcessResult r = makeBundle({"--check", tmp / "rt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "make-bundle: --check " + tmp / "rt" + ": not a bundle (no Contents folder)\n");
}

} // namespace
