"""The check's verdict against what a start does. Each row is a bundle made the way real ones
fail (or work), checked as a Mac bundle, and started on this machine: a copy with this machine's
launcher, the stand-in launcher library that runs the bundle's runtime's java, and a runtime
linked here with the same modules. The verdict is ready exactly when the start succeeds. What
only a Mac decides (a slice's minimum macOS) is the rule's expectation, stated in the row."""

import dataclasses
import os
import shutil
import subprocess
import tempfile
import unittest

import toolpath
from macbundle import CPU_ARM64, CPU_X86_64, dylib, thin, universal

import make_bundle

DEMO = os.path.join(os.path.dirname(toolpath.TOOLS), "demo", "src")


def needed(variable):
    """The file the environment names (CTest sets each), or None."""
    value = os.environ.get(variable)
    return value if value and os.path.exists(value) else None


def build_version(cpu, major, minor):
    data = thin(cpu)
    return data[:32 + 12] + ((major << 16) | (minor << 8)).to_bytes(4, "little") + data[48:]


@dataclasses.dataclass
class Row:
    what: str
    options: dict = dataclasses.field(default_factory=dict)  # create_bundle's, over the base
    spoil: object = None            # spoil(bundle, here): here is True for the copy started here
    line: str = None                # a line the check prints ({bundle}: the bundle's path)
    ready: bool = True
    mac_only: str = None            # the rule's expectation, when only a Mac decides the start


class StartsAgreeWithTheCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tool = needed("TARNWICK_COMMAND_LINE_TOOL")
        cls.launcher = needed("TARNWICK_LAUNCHER")
        cls.vek = needed("STANDIN_JAVA_VEK")
        cls.noentry = needed("STANDIN_NOENTRY_VEK")
        jdk = os.environ.get("TARNWICK_JDK17") or "/usr/lib/jvm/java-17-openjdk-amd64"
        missing = [n for n, v in (("the build's bundle-command-line, applauncher and stand-in "
                                   "libraries (run under CTest)", cls.tool and cls.launcher and
                                   cls.vek and cls.noentry),
                                  ("JDK 17 (openjdk-17-jdk-headless, or TARNWICK_JDK17)",
                                   os.access(os.path.join(jdk, "bin", "jlink"), os.X_OK)))
                   if not v]
        if missing:
            if os.environ.get("CI"):
                raise AssertionError("missing: " + "; ".join(missing))
            raise unittest.SkipTest("needs " + "; ".join(missing))
        cls._tmp = tempfile.TemporaryDirectory()
        cls.top = os.path.realpath(cls._tmp.name)
        bin_ = os.path.join(jdk, "bin")

        def run(*argv):
            subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        def at(*rel):
            return os.path.join(cls.top, *rel)
        # The demo's two jars: app.Main in hello-app.jar needs hello.Hello in hello.jar.
        run(os.path.join(bin_, "javac"), "-d", at("classes"),
            os.path.join(DEMO, "hello", "Hello.java"), os.path.join(DEMO, "app", "Main.java"))
        run(os.path.join(bin_, "jar"), "--create", "--file", at("hello.jar"), "-C",
            at("classes"), "hello")
        run(os.path.join(bin_, "jar"), "--create", "--file", at("hello-app.jar"),
            "--main-class", "app.Main", "-C", at("classes"), "app")
        with open(at("manifest.txt"), "w") as f:
            f.write("Class-Path: hello.jar\n")
        run(os.path.join(bin_, "jar"), "--create", "--file", at("maven-app.jar"), "--manifest",
            at("manifest.txt"), "--main-class", "app.Main", "-C", at("classes"), "app")
        run(os.path.join(bin_, "jar"), "--create", "--file", at("nope.jar"),
            "--main-class", "app.Nope", "-C", at("classes"), "app")
        # Modules: gui needs java.desktop; tool needs lib.
        sources = {"gui": ("module gui { requires java.desktop; }", "gui"),
                   "lib": ("module lib { exports lib; }", "lib"),
                   "tool": ("module tool { requires lib; }", "tool")}
        for name, (info, package) in sources.items():
            os.makedirs(at("src", name, package))
            with open(at("src", name, "module-info.java"), "w") as f:
                f.write(info + "\n")
            with open(at("src", name, package, "Main.java"), "w") as f:
                f.write("package %s; public class Main { public static void main(String[] a) "
                        "{ System.out.println(\"%s\"); } }\n" % (package, name))
        run(os.path.join(bin_, "javac"), "-d", at("mods"), "--module-source-path", at("src"),
            "--module", "gui,lib,tool")
        os.makedirs(at("modjars"))
        for name in sources:
            run(os.path.join(bin_, "jar"), "--create", "--file", at("modjars", name + ".jar"),
                "--main-class", "%s.Main" % name, "-C", at("mods", name), ".")
        # The runtime a start here uses, and a Mac's of the same modules for the check.
        run(os.path.join(bin_, "jlink"), "--add-modules", "java.base,java.management",
            "--output", at("linux-rt"))
        with open(at("linux-rt", "release")) as f:
            release = f.read()
        mac = at("mac-rt")
        def both(make, *args):
            return universal([(CPU_X86_64, make(CPU_X86_64, *args)),
                              (CPU_ARM64, make(CPU_ARM64, *args))])
        # Universal, as the launcher is: every Mac starts a slice that the runtime matches.
        for rel, data in (("bin/java", both(thin)), ("lib/libvek.dylib", both(dylib)),
                          ("lib/server/libjvm.dylib", both(dylib, ())),
                          ("lib/modules", b"class library"),
                          ("lib/server/classes.jsa", b"archive"), ("release", release.encode())):
            os.makedirs(os.path.dirname(os.path.join(mac, rel)), exist_ok=True)
            with open(os.path.join(mac, rel), "wb") as f:
                f.write(data)
        os.chmod(os.path.join(mac, "bin/java"), 0o755)
        cls.mac_runtime = mac
        with open(at("applauncher"), "wb") as f:
            f.write(universal([(CPU_X86_64, thin(CPU_X86_64)), (CPU_ARM64, thin(CPU_ARM64))]))
        cls.mac_launcher = at("applauncher")
        cls.at = staticmethod(at)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    # ---- one row ----------------------------------------------------------------------------

    def make(self, row, dest):
        options = dict(main_jar=self.at("hello-app.jar"), jars=[self.at("hello.jar")])
        options.update(row.options)
        return make_bundle.create_bundle(dest=dest, name="Foo", launcher=self.mac_launcher,
                                         runtime=self.mac_runtime, identifier="com.example.foo",
                                         force=True, on_warning=lambda _text: None, **options)

    def here(self, bundle, row):
        """A copy of bundle that starts on this machine (launcher, runtime and library of it),
        spoiled as the row says."""
        copy = bundle + "-here/Foo.app"
        shutil.copytree(bundle, copy, symlinks=True)
        shutil.copy(self.launcher, os.path.join(copy, "Contents", "MacOS", "Foo"))
        home = os.path.join(copy, "Contents", "runtime", "Contents", "Home")
        shutil.rmtree(home)
        shutil.copytree(self.at("linux-rt"), home, symlinks=True)
        shutil.copy(self.vek, os.path.join(home, "lib", "libvek.dylib"))
        if row.spoil:
            row.spoil(copy, True)
        return copy

    def start(self, copy):
        home = os.path.join(os.path.dirname(copy), "home")
        os.makedirs(home, exist_ok=True)
        java = os.path.join(copy, "Contents", "runtime", "Contents", "Home", "bin", "java")
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "STANDIN_JAVA": java}
        done = subprocess.run([os.path.join(copy, "Contents", "MacOS", "Foo")], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        return done.returncode, (done.stdout + done.stderr).decode("utf-8", "replace")

    def test_every_row(self):
        for row in self.rows():
            with self.subTest(row.what):
                dest = os.path.join(self.top, "bundles", row.what.replace(" ", "-")[:60])
                bundle = self.make(row, dest)
                copy = None if row.mac_only else self.here(bundle, row)
                if row.spoil:
                    row.spoil(bundle, False)
                report = make_bundle.check_bundle(bundle, command_line_tool=self.tool)
                lines = report.lines()
                self.assertEqual(report.status == 0, row.ready, "\n".join(lines))
                if row.line:
                    self.assertIn(row.line.format(bundle=bundle), lines)
                    same = [x for x in lines if x.split(":")[0] in ("fatal", "warning")]
                    self.assertEqual(len(same), len(set(same)), "a line repeated")
                if row.mac_only:
                    continue  # the row states what a Mac does
                status, out = self.start(copy)
                self.assertEqual(status == 0, row.ready, out)

    # ---- the rows -----------------------------------------------------------------------------

    def rows(self):
        at = self.at
        app = lambda b: os.path.join(b, "Contents", "app")  # noqa: E731
        home = lambda b: os.path.join(b, "Contents", "runtime", "Contents", "Home")  # noqa: E731

        def remove(rel):
            return lambda b, _here: os.remove(os.path.join(b, rel))

        def cfg(text):
            def spoil(b, _here):
                with open(os.path.join(app(b), "Foo.cfg"), "w") as f:
                    f.write(text)
            return spoil

        def link_main(target):
            def spoil(b, _here):
                os.remove(os.path.join(app(b), "hello-app.jar"))
                os.symlink(target, os.path.join(app(b), "hello-app.jar"))
            return spoil

        def runtime(mac_rel, here_rel):
            return lambda b, here: os.remove(os.path.join(home(b), here_rel if here else mac_rel))

        def library(mac_data, here_file):
            def spoil(b, here):
                path = os.path.join(home(b), "lib", "libvek.dylib")
                if here:
                    shutil.copy(here_file, path)
                else:
                    with open(path, "wb") as f:
                        f.write(mac_data)
            return spoil

        def linux_runtime(b, here):
            os.remove(os.path.join(app(b), "hello.jar"))
            if not here:
                shutil.rmtree(home(b))
                shutil.copytree(at("linux-rt"), home(b), symlinks=True)

        def fifo_package(b, _here):
            path = os.path.join(app(b), ".package")
            os.remove(path)
            os.mkfifo(path)

        def shared_arrays_plist():
            import plistlib
            top = inner = []
            for _ in range(60):
                nxt = []
                inner += [nxt, nxt]
                inner = nxt
            return plistlib.dumps({"CFBundleExecutable": "Foo", "X": top},
                                  fmt=plistlib.FMT_BINARY)

        def plist(data):
            def spoil(b, _here):
                with open(os.path.join(b, "Contents", "Info.plist"), "wb") as f:
                    f.write(data)
            return spoil

        def slices(major, minor):
            def spoil(b, _here):
                with open(os.path.join(b, "Contents", "MacOS", "Foo"), "wb") as f:
                    f.write(universal([(CPU_X86_64, build_version(CPU_X86_64, major, minor)),
                                       (CPU_ARM64, build_version(CPU_ARM64, major, minor))]))
            return spoil

        with open(at("old.plist"), "wb") as f:
            import plistlib
            f.write(plistlib.dumps({"LSMinimumSystemVersion": "10.9"}))
        libs = dict(config=b"[Application]\napp.classpath=$APPDIR/libs/*\n"
                           b"app.mainclass=app.Main\n", main_jar=None,
                    module_paths=[at("libs")])
        os.makedirs(at("libs"), exist_ok=True)
        for jar in ("hello.jar", "hello-app.jar"):
            shutil.copy(at(jar), at("libs", jar))
        return [
            Row("the demo as make-bundle makes it"),
            # Ready for bundles that could not start: now each is not.
            Row("a class-path jar missing from Contents/app", spoil=remove(
                "Contents/app/hello.jar"), ready=False),
            Row("a manifest Class-Path jar not bundled",
                options=dict(main_jar=at("maven-app.jar"), jars=[],
                             config=b"[Application]\napp.mainjar=$APPDIR/maven-app.jar\n"),
                ready=False),
            Row("the main jar a link that leads nowhere", spoil=link_main("gone.jar"),
                ready=False),
            Row("the main jar a link to itself", spoil=link_main("hello-app.jar"), ready=False),
            Row("a Main-Class that is not in the main jar",
                options=dict(main_jar=at("nope.jar"), jars=[],
                             config=b"[Application]\napp.mainjar=$APPDIR/nope.jar\n"),
                ready=False),
            Row("a main module that requires java.desktop, a runtime without it",
                options=dict(main_jar=None, jars=[], module_paths=[at("modjars/gui.jar")],
                             config=b"[Application]\napp.modulepath=$APPDIR/gui.jar\n"
                                    b"app.mainmodule=gui\n"),
                line="fatal: the module java.desktop, which gui requires, is neither on the "
                     "module path ({bundle}/Contents/app/gui.jar) nor in the runtime",
                ready=False),
            Row("a module path without the module another requires",
                options=dict(main_jar=None, jars=[], main_module="tool",
                             module_paths=[at("modjars/tool.jar"), at("modjars/lib.jar")]),
                spoil=remove("Contents/app/lib.jar"), ready=False),
            Row("a runtime without lib/modules", spoil=runtime("lib/modules", "lib/modules"),
                ready=False),
            Row("a runtime without its JVM", spoil=runtime("lib/server/libjvm.dylib",
                                                          "lib/server/libjvm.so"), ready=False),
            Row("a launcher library without VEK_Launch",
                spoil=library(universal([(CPU_X86_64, dylib(CPU_X86_64, ("Other",))),
                                         (CPU_ARM64, dylib(CPU_ARM64, ("Other",)))]),
                              self.noentry), ready=False),
            Row("a launcher library that is an executable",
                spoil=library(universal([(CPU_X86_64, thin(CPU_X86_64)),
                                         (CPU_ARM64, thin(CPU_ARM64))]), self.launcher),
                ready=False),
            Row("--add-modules of a module the runtime lacks",
                options=dict(java_options=["--add-modules", "java.desktop"]),
                line="fatal: --add-modules names java.desktop, which is neither on the module "
                     "path (no module path) nor in the runtime", ready=False),
            # Every finding shown: a Linux runtime (no launcher library) hides no other one.
            Row("a Linux runtime and a class-path jar missing", spoil=linux_runtime,
                line="fatal: the class path's {bundle}/Contents/app/hello.jar is missing",
                ready=False),
            Row("a FIFO as .package", spoil=fifo_package,
                line="fatal: Contents/app/.package is a FIFO: a bundle holds only files, "
                     "folders and links; not opened", ready=False),
            # Not ready for bundles that start: now each is ready.
            Row("a class path of a folder's jars", options=libs),
            Row("--add-opens and its value on two lines",
                options=dict(java_options=["--add-opens", "java.base/java.lang=ALL-UNNAMED"])),
            Row("--add-modules and its value on two lines",
                options=dict(java_options=["--add-modules", "java.management"])),
            Row("LSMinimumSystemVersion 10.9 through --info-plist",
                options=dict(info_plist=at("old.plist")),
                line="warning: Contents/Info.plist: LSMinimumSystemVersion 10.9 is below macOS "
                     "11.0, the oldest the launcher starts on: a Mac with an older macOS would "
                     "offer the application and fail to start it; give 11.0 or later"),
            # Hostile: a graph of shared arrays is read at once, and the start fails with it.
            Row("an Info.plist of arrays that hold the next one twice, 60 deep",
                spoil=plist(shared_arrays_plist()),
                line="fatal: Contents/Info.plist: no CFBundleIdentifier", ready=False,
                mac_only="without CFBundleIdentifier and CFBundlePackageType macOS does not "
                         "take it for an application"),
            # What only a Mac decides: which macOS starts a slice.
            Row("slices needing macOS 11.3 with LSMinimumSystemVersion 11.0",
                spoil=slices(11, 3), ready=False,
                line="fatal: Contents/MacOS/Foo: the arm64 slice needs macOS 11.3, later than "
                     "LSMinimumSystemVersion 11.0",
                mac_only="macOS 11.0 to 11.2 offers the application and refuses its launcher"),
            Row("slices needing macOS 11.0 exactly", spoil=slices(11, 0),
                mac_only="every macOS from 11.0 starts it"),
        ]


if __name__ == "__main__":
    unittest.main()
