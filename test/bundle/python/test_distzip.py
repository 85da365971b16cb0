"""The distribution zip: the same bundle gives the same bytes; unpacked with Python's zipfile and
with Info-ZIP's unzip, every link is a link with its target, every mode is kept, the launcher's
arm64 slice is the same bytes, and the unpacked bundle's check is the original's."""

import os
import shutil
import stat
import subprocess
import sys
import unittest
import zipfile

from macbundle import MacBundle

import make_bundle
import toolpath
from make_bundle import distzip, macho


def unpack_with_zipfile(archive, folder):
    """Unpacks as a Mac's Archive Utility does: the Unix mode of each entry, links as links."""
    with zipfile.ZipFile(archive) as z:
        for info in z.infolist():
            mode = info.external_attr >> 16
            path = os.path.join(folder, info.filename)
            if stat.S_ISDIR(mode):
                os.makedirs(path, exist_ok=True)
            elif stat.S_ISLNK(mode):
                os.symlink(z.read(info), path)
            else:
                with open(path, "wb") as f:
                    f.write(z.read(info))
        for info in z.infolist():
            mode = info.external_attr >> 16
            if not stat.S_ISLNK(mode):
                os.chmod(os.path.join(folder, info.filename), stat.S_IMODE(mode))


def listing(top):
    """{path: (mode, link target or file bytes)} of everything below top, links not followed."""
    out = {}
    for folder, dirs, names in os.walk(top):
        for name in dirs + names:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                what = os.readlink(path)
            elif stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    what = f.read()
            else:
                what = None
            out[os.path.relpath(path, top)] = (st.st_mode, what)
    return out


def arm64_slice(path):
    with open(path, "rb") as f:
        for cpu, offset, size in macho.slices(f):
            if macho.arch_name(cpu) == "arm64":
                f.seek(offset)
                return f.read(size)
    return None


class DistributionZip(MacBundle):
    def setUp(self):
        super().setUp()
        self.app = self.make()
        os.symlink("Hello", os.path.join(self.app, "Contents", "MacOS", "hello-link"))
        os.chmod(os.path.join(self.app, "Contents", "app", "app.jar"), 0o640 | stat.S_IROTH)
        self.environ = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(self.environ)))

    def test_the_same_bundle_gives_the_same_bytes(self):
        os.environ["SOURCE_DATE_EPOCH"] = "1700000000"
        first = distzip.make_zip(self.app, self.path("first.zip"), command_line_tool=self.tool)
        # Touched, the files' own times change; the fixed time does not.
        for folder, _dirs, names in os.walk(self.app):
            for name in names:
                os.utime(os.path.join(folder, name), follow_symlinks=False)
        second = distzip.make_zip(self.app, self.path("second.zip"), command_line_tool=self.tool)
        with open(first, "rb") as a, open(second, "rb") as b:
            self.assertEqual(a.read(), b.read())
        with zipfile.ZipFile(first) as z:
            names = z.namelist()
            times = {i.date_time for i in z.infolist()}
        self.assertEqual(names[:3], ["Hello.app/", "Hello.app/Contents/",
                                     "Hello.app/Contents/Info.plist"])
        self.assertEqual(times, {(2023, 11, 14, 22, 13, 20)})
        self.assertFalse([n for n in names if "__MACOSX" in n or "/._" in n])
        # Without SOURCE_DATE_EPOCH each entry has its file's time: still the same bytes.
        del os.environ["SOURCE_DATE_EPOCH"]
        third = distzip.make_zip(self.app, self.path("third.zip"), command_line_tool=self.tool)
        fourth = distzip.make_zip(self.app, self.path("fourth.zip"), command_line_tool=self.tool)
        with open(third, "rb") as a, open(fourth, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_source_date_epoch_is_kept_within_what_a_zip_can_date(self):
        cases = [("0", (1980, 1, 1, 0, 0, 0)), ("1700000001", (2023, 11, 14, 22, 13, 20)),
                 ("99999999999", (2107, 12, 31, 23, 59, 58))]
        for value, date in cases:
            with self.subTest(value):
                os.environ["SOURCE_DATE_EPOCH"] = value
                archive = distzip.make_zip(self.app, command_line_tool=self.tool)
                with zipfile.ZipFile(archive) as z:
                    self.assertEqual({i.date_time for i in z.infolist()}, {date})
        os.environ["SOURCE_DATE_EPOCH"] = "yesterday"
        with self.assertRaises(make_bundle.Refusal) as refused:
            distzip.make_zip(self.app, command_line_tool=self.tool)
        self.assertEqual(str(refused.exception),
                         "SOURCE_DATE_EPOCH=yesterday: not a number of seconds")

    def test_unpacked_it_is_the_same_bundle(self):
        archive = distzip.make_zip(self.app, command_line_tool=self.tool)
        self.assertEqual(archive, self.path("out/Hello.zip"))
        unpackers = [("zipfile", unpack_with_zipfile)]
        unzip = shutil.which("unzip")
        if unzip:
            unpackers.append(("unzip", lambda a, f: subprocess.run(
                [unzip, "-q", a, "-d", f], check=True)))
        elif os.environ.get("CI"):
            self.fail("no unzip: install Info-ZIP's unzip (Debian: unzip)")
        original = listing(self.app)
        links = [p for p, (mode, _) in original.items() if stat.S_ISLNK(mode)]
        self.assertEqual(sorted(links), ["Contents/MacOS/hello-link",
                                         "Contents/runtime/Contents/Home/bin/jre",
                                         "Contents/runtime/Contents/Home/lib/libjsig.dylib"])
        expected = [line.replace(self.app, "@") for line in self.check(self.app).lines()]
        for name, unpack in unpackers:
            with self.subTest(name):
                folder = self.path("unpacked-" + name)
                os.makedirs(folder)
                unpack(archive, folder)
                self.assertEqual(os.listdir(folder), ["Hello.app"])
                unpacked = os.path.join(folder, "Hello.app")
                self.assertEqual(listing(unpacked), original)
                launcher = os.path.join("Contents", "MacOS", "Hello")
                self.assertEqual(arm64_slice(os.path.join(unpacked, launcher)),
                                 arm64_slice(os.path.join(self.app, launcher)))
                self.assertIsNotNone(arm64_slice(os.path.join(self.app, launcher)))
                self.assertEqual([line.replace(unpacked, "@")
                                  for line in self.check(unpacked).lines()], expected)
        self.assertEqual(expected[-1], "verdict: ready")

    def test_a_bundle_whose_check_is_fatal_is_refused(self):
        launcher = os.path.join(self.app, "Contents", "MacOS", "Hello")
        with open(launcher, "wb") as f:
            f.write(b"\x7fELF a launcher of this machine")
        with self.assertRaises(make_bundle.Refusal) as refused:
            distzip.make_zip(self.app, self.path("Hello.zip"), command_line_tool=self.tool)
        self.assertEqual(str(refused.exception), (
            "--zip {0}: the check finds 1 fatal finding (first: Contents/MacOS/Hello is an ELF "
            "file, not a Mach-O executable: a Mac cannot start it); make-bundle --check {0} "
            "lists them").format(self.app))
        self.assertEqual(os.listdir(self.folder).count("Hello.zip"), 0)


    def test_the_command_line_prints_the_zip_or_refuses_in_one_line(self):
        tool = [sys.executable, "-B", os.path.join(toolpath.TOOLS, "make-bundle")]
        # The check's helper from this build, found on PATH as in a checkout without build/.
        env = dict(os.environ, PATH=os.path.dirname(self.tool) + os.pathsep + os.environ["PATH"])
        cases = [(["--zip", self.app], 0, self.path("out/Hello.zip") + "\n", ""),
                 (["--zip", self.app, "dist/Hello-1.0.zip"], 0,
                  self.path("dist/Hello-1.0.zip") + "\n", ""),
                 (["--zip", self.app, "a.zip", "b.zip"], 2, "",
                  "make-bundle: --zip takes BUNDLE and at most OUT.zip, not b.zip\n"),
                 (["--zip", self.app, self.app + "/Contents/Hello.zip"], 2, "",
                  "make-bundle: --zip %s: the zip %s/Contents/Hello.zip would be inside the "
                  "bundle\n" % (self.app, self.app))]
        for argv, status, out, err in cases:
            with self.subTest(argv[2:]):
                done = subprocess.run(tool + argv, capture_output=True, text=True, env=env,
                                      cwd=self.folder)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (status, out, err))
                if status == 0:
                    with zipfile.ZipFile(out.strip()) as z:
                        self.assertEqual(z.namelist()[0], "Hello.app/")


if __name__ == "__main__":
    unittest.main()
