"""What the tool reads from jars: manifests as java reads them, module-info.class (name,
requirements, packages, main class), and a jar's entries from its central directory, streamed."""

import os
import struct
import tempfile
import unittest
import zipfile
import zlib

import toolpath  # noqa: F401
from javafiles import jar, modular_jar, module_info

from make_bundle import java


class Manifests(unittest.TestCase):
    def test_the_main_section_as_java_reads_it(self):
        cases = [
            (b"Main-Class: app.Main\r\n", {"main-class": "app.Main"}),
            # A line beginning with one blank continues the one before; keys in any case.
            (b"CLASS-PATH: a.jar\n  b.jar\n c.jar\n", {"class-path": "a.jar b.jarc.jar"}),
            (b"Main-Class: a.B\rClass-Path: x.jar\r", {"main-class": "a.B", "class-path": "x.jar"}),
            # The main section ends at the first empty line; the first of a key wins.
            (b"Main-Class: a.B\nMain-Class: c.D\n\nClass-Path: x.jar\n", {"main-class": "a.B"}),
            (None, {}),
        ]
        for data, attributes in cases:
            with self.subTest(data=data):
                self.assertEqual(java.parse_manifest(data), attributes)

    def test_absolute_class_path_entries(self):
        self.assertEqual([e for e in ["lib/a.jar", "/usr/share/java/b.jar", "file:/c.jar",
                                      "d%20e.jar"] if java.absolute(e)],
                         ["/usr/share/java/b.jar", "file:/c.jar"])


class ModuleInfo(unittest.TestCase):
    def test_name_requirements_packages_and_main_class(self):
        info = java.parse_module_info(module_info(
            "com.example.app", requires=["java.desktop", "com.example.lib"], static=["lombok"],
            packages=["com.example.app", "com.example.app.ui"], main="com.example.app.Main"))
        # A static requirement is for compiling only: the start does not need it.
        self.assertEqual(info, {"name": "com.example.app", "main": "com.example.app.Main",
                                "packages": ["com.example.app", "com.example.app.ui"],
                                "requires": ["java.desktop", "com.example.lib"]})

    def test_damaged_ones_are_one_error(self):
        whole = module_info("m", requires=["n"])
        for data in (b"", b"\xca\xfe\xba\xbe", whole[:len(whole) // 2], b"PK" + whole[2:]):
            with self.subTest(data=data[:12]):
                with self.assertRaises(java.JarError):
                    java.parse_module_info(data)


class Jars(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)
        self.folder = self._tmp.name

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_manifest_module_and_entries(self):
        path = modular_jar(self.path("m.jar"), "m", requires=["n"], packages=["a"],
                           classes=["a.B"])
        j = java.Jar(path)
        self.assertEqual(j.module["requires"], ["n"])
        self.assertTrue(j.contains("a/B.class"))
        self.assertFalse(j.contains("a/C.class"))
        self.assertIsNone(j.main_class())

    def test_a_multi_release_module_info_counts_only_in_a_multi_release_jar(self):
        for manifest, name in (("Multi-Release: true\n", "m11"), ("", None)):
            with self.subTest(manifest=manifest):
                path = self.path("mr.jar")
                with zipfile.ZipFile(path, "w") as z:
                    z.writestr("META-INF/MANIFEST.MF", manifest)
                    z.writestr("META-INF/versions/9/module-info.class", module_info("m9"))
                    z.writestr("META-INF/versions/11/module-info.class", module_info("m11"))
                module = java.Jar(path).module
                self.assertEqual(module and module["name"], name)

    def test_a_script_before_the_archive_shifts_nothing(self):
        inner = jar(self.path("inner.jar"), ["app/Main.class"], "Main-Class: app.Main\n")
        with open(inner, "rb") as f:
            data = f.read()
        with open(self.path("run.jar"), "wb") as f:
            f.write(b"#!/bin/sh\nexec java -jar \"$0\" \"$@\"\n" + data)
        j = java.Jar(self.path("run.jar"))
        self.assertEqual(j.main_class(), "app.Main")
        self.assertTrue(j.contains("app/Main.class"))

    def test_damaged_or_hostile_jars_are_one_error(self):
        good = jar(self.path("good.jar"), ["a/B.class"], "Main-Class: a.B\n")
        with open(good, "rb") as f:
            data = f.read()
        # A manifest of 4 MiB + 1 zero bytes packed into a few kilobytes, its sizes lying.
        bomb = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed = bomb.compress(bytes(java.MAX_MEMBER + 1)) + bomb.flush()
        local = struct.pack("<4s5H3L2H", b"PK\x03\x04", 20, 0, 8, 0, 0, 0, len(packed), 10, 20, 0)
        name = b"META-INF/MANIFEST.MF"
        central = struct.pack("<4s4B4H3L5H2L", b"PK\x01\x02", 20, 3, 20, 0, 0, 8, 0, 0, 0,
                              len(packed), 10, len(name), 0, 0, 0, 0, 0, 0)
        body = local + name + packed
        end = struct.pack("<4s4H2LH", b"PK\x05\x06", 0, 0, 1, 1, len(central) + len(name),
                          len(body), 0)
        cases = {
            "cut short": (data[:-30], "no zip central directory at its end"),
            "a central directory cut short": (data[:data.rfind(b"PK\x01\x02") + 20] +
                                              data[data.rfind(b"PK\x05\x06"):],
                                              "central directory"),
            "a manifest that unpacks past its bound": (body + central + name + end,
                                                       "unpacks to more than"),
        }
        for what, (content, text) in cases.items():
            with self.subTest(what):
                with open(self.path("bad.jar"), "wb") as f:
                    f.write(content)
                with self.assertRaises(java.JarError) as raised:
                    java.Jar(self.path("bad.jar"))
                self.assertIn(text, str(raised.exception))


if __name__ == "__main__":
    unittest.main()
