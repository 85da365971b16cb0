"""The plan of a bundle: what the tool decides from the options before it writes anything."""

import os
import tempfile
import unittest
import zipfile

import toolpath  # noqa: F401
import machofiles
from machofiles import ARM64, X86_64

import make_bundle
from make_bundle import Options, Refusal


class PlanCase(unittest.TestCase):
    """A temporary folder with a main jar (app.Main) and a launcher; runtimes made on demand."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.tmp = folder.name
        self.jar = self.path("app.jar")
        self.make_jar(self.jar, {"app/Main.class": b"\xca\xfe\xba\xbe"}, main_class="app.Main")
        self.launcher = self.write("applauncher", machofiles.universal())

    def path(self, rel):
        return os.path.join(self.tmp, rel)

    def write(self, rel, data):
        path = self.path(rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def make_jar(self, path, entries, main_class=None):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        manifest = "Manifest-Version: 1.0\n"
        if main_class:
            manifest += "Main-Class: %s\n" % main_class
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("META-INF/MANIFEST.MF", manifest)
            for name, data in entries.items():
                z.writestr(name, data)
        return path

    def runtime(self, name, code):
        """A runtime whose files of code (path in its home: Mach-O bytes) are given."""
        self.write(name + "/lib/modules", b"class library\n")
        for rel, data in code.items():
            self.write(name + "/" + rel, data)
        return self.path(name)

    def plan(self, **options):
        o = dict(dest=self.path("out"), name="Foo", launcher=self.launcher, main_jar=self.jar)
        o.update(options)
        return make_bundle.plan_bundle(Options(**o))


def code(*, vek, jvm=None, java=None):
    """The runtime's three files of code, each of the given Mach-O bytes (jvm and java: vek's)."""
    return {"lib/libvek.dylib": vek, "lib/server/libjvm.dylib": jvm or vek,
            "bin/java": java or vek}


class LauncherSlices(PlanCase):
    def test_the_launcher_follows_the_runtime(self):
        intel, arm = machofiles.thin(X86_64), machofiles.thin(ARM64)
        universal = machofiles.universal()
        no_intel = ("--launcher {launcher}: no x86_64 slice: an Intel Mac cannot start it, "
                    "though the runtime has x86_64 code")
        cases = [
            # launcher, runtime code, the slice bundled (None: the whole file), warnings
            ("universal runtime", universal, code(vek=universal), None, []),
            ("x86_64 runtime: Rosetta runs it on Apple silicon", universal, code(vek=intel),
             "x86_64", []),
            ("arm64 runtime", universal, code(vek=arm), "arm64", []),
            ("a thin launcher that suits", intel, code(vek=intel), None, []),
            ("a thin launcher for half the runtime's Macs", arm, code(vek=universal), None,
             [no_intel]),
            # One file of another architecture decides: libjvm.dylib is loaded into the
            # launcher's process as the library is.
            ("a runtime whose libjvm.dylib is x86_64 only", universal,
             code(vek=universal, jvm=intel), "x86_64", []),
            # A Linux runtime has no Mach-O code to match: the launcher is taken whole (and
            # the runtime gets its own warning).
            ("no Mach-O code", universal, code(vek=b"\x7fELF\x02\x01\x01\x00"), None, None),
        ]
        for what, launcher, files, chosen, warnings in cases:
            with self.subTest(what):
                self.write("applauncher", launcher)
                p = self.plan(runtime=self.runtime(what, files), force=True)
                self.assertEqual(p.launcher_slice, chosen)
                if warnings is not None:
                    self.assertEqual(list(p.warnings),
                                     [w.format(launcher=self.launcher) for w in warnings])

    def test_the_bundle_holds_the_slice_as_it_lies_in_the_universal_file(self):
        arm = machofiles.thin(ARM64, body=b"the arm64 slice's signature" * 40)
        self.write("applauncher", machofiles.fat((X86_64, machofiles.thin(X86_64)), (ARM64, arm)))
        os.chmod(self.launcher, 0o755)
        bundle = make_bundle.create_bundle(
            dest=self.path("out"), name="Foo", launcher=self.launcher, main_jar=self.jar,
            runtime=self.runtime("rt", code(vek=machofiles.thin(ARM64))), on_warning=self.fail)
        exe = os.path.join(bundle, "Contents/MacOS/Foo")
        with open(exe, "rb") as f:
            self.assertEqual(f.read(), arm)
        self.assertEqual(os.stat(exe).st_mode & 0o777, 0o755)

    def test_a_launcher_without_a_slice_for_the_runtime_is_refused(self):
        self.write("applauncher", machofiles.thin(ARM64))
        with self.assertRaises(Refusal) as e:
            self.plan(runtime=self.runtime("rt", code(vek=machofiles.thin(X86_64))))
        self.assertEqual(str(e.exception),
                         "--launcher %s: an Apple silicon Mac starts its arm64 slice, which cannot "
                         "start the runtime, whose lib/libvek.dylib is x86_64, and no slice of it "
                         "starts that runtime on any Mac" % self.launcher)


if __name__ == "__main__":
    unittest.main()
