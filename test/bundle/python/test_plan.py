"""The plan of a bundle: what the tool decides from the options before it writes anything."""

import os
import struct
import tempfile
import unittest
import zipfile
import zlib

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


class MinimumMacos(PlanCase):
    def test_info_plist_names_the_minimum_macos_the_build_reads(self):
        with open(os.path.join(toolpath.TOOLS, "..", "cmake", "macos-minimum")) as f:
            minimum = f.readline().strip()
        self.assertRegex(minimum, r"^[0-9]+\.[0-9]+$")
        self.assertEqual(self.plan().info["LSMinimumSystemVersion"], minimum)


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


def png(width, height=None):
    """A valid PNG of width x height pixels, RGBA, all transparent."""
    height = width if height is None else height

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body)))
    rows = b"".join(b"\0" + bytes(4 * width) for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def icns_elements(data):
    """[(type, data)] of an icns file's elements; fails on a malformed one."""
    assert data[:4] == b"icns" and struct.unpack(">I", data[4:8])[0] == len(data), data[:8]
    out, at = [], 8
    while at < len(data):
        kind, length = data[at:at + 4], struct.unpack(">I", data[at + 4:at + 8])[0]
        assert length >= 8 and at + length <= len(data), (kind, length)
        out.append((kind.decode(), data[at + 8:at + length]))
        at += length
    return out


class Icons(PlanCase):
    def test_each_png_is_an_element_of_its_size(self):
        sizes = [1024, 16, 32, 64, 128, 256, 512]
        paths = [self.write("icon-%d.png" % n, png(n)) for n in sizes]
        p = self.plan(icon=paths)
        src, rel, data = p.icon
        self.assertEqual((src, rel, p.info["CFBundleIconFile"]), (paths[0], "Foo.icns", "Foo.icns"))
        # Each image at its own size and, where it is twice a smaller icon's, as that one on a
        # Retina screen.
        elements = icns_elements(data)
        self.assertEqual([kind for kind, _ in elements],
                         ["icp4", "icp5", "ic11", "icp6", "ic12", "ic07", "ic08", "ic13", "ic09",
                          "ic14", "ic10"])
        for kind, image in elements:
            with self.subTest(kind=kind):
                self.assertEqual(image, png(struct.unpack(">I", image[16:20])[0]))

    def test_what_is_refused(self):
        square = self.write("a.png", png(128))
        cases = [
            ([self.write("b.png", png(100))], "--icon {tmp}/b.png: 100x100 pixels; a PNG icon is "
             "square, of 16, 32, 64, 128, 256, 512 or 1024 pixels"),
            ([self.write("c.png", png(128, 64))], "--icon {tmp}/c.png: 128x64 pixels; a PNG icon "
             "is square, of 16, 32, 64, 128, 256, 512 or 1024 pixels"),
            ([square, self.write("d.png", png(128))], "--icon {tmp}/d.png: {tmp}/a.png is 128 "
             "pixels too; an icon holds one image of each size"),
            ([square, self.write("e.icns", b"icns\0\0\0\x08")], "--icon {tmp}/e.icns: an .icns "
             "file is a whole icon: give it alone, or PNG files only"),
            ([self.write("f.png", b"GIF89a")], "--icon {tmp}/f.png: not a PNG file"),
        ]
        for icons, line in cases:
            with self.subTest(line):
                with self.assertRaises(Refusal) as e:
                    self.plan(icon=icons)
                self.assertEqual(str(e.exception), line.format(tmp=self.tmp))


class TakenOnce(PlanCase):
    def test_a_file_given_again_is_taken_at_its_first_place(self):
        lib = self.make_jar(self.path("lib/lib.jar"), {"lib/Util.class": b"\xca\xfe\xba\xbe"})
        os.symlink(lib, self.path("link.jar"))
        mods = os.path.join(self.tmp, "mods")
        os.makedirs(mods)
        icon = self.write("icon.png", png(512))
        p = self.plan(jars=[lib, self.jar, self.path("lib/../lib/lib.jar"), self.path("link.jar")],
                      module_paths=[mods, mods + "/"], icon=[icon, icon],
                      main_class="app.Main")
        self.assertEqual([(option, src) for option, src, _name in p.app_items],
                         [("--main-jar", self.jar), ("--jar", lib), ("--module-path", mods)])
        self.assertIn(b"app.classpath=$APPDIR/app.jar\napp.classpath=$APPDIR/lib.jar\n"
                      b"app.mainclass=app.Main\n", p.config)
        self.assertEqual([kind for kind, _ in icns_elements(p.icon[2])], ["ic09", "ic14"])


if __name__ == "__main__":
    unittest.main()
