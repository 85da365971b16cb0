"""The Mach-O reader: what kind of file a header says it is."""

import os
import struct
import tempfile
import unittest

import toolpath  # noqa: F401
import machofiles
from machofiles import ARM64, X86_64

from make_bundle import macho


class FileKind(unittest.TestCase):
    def kind_of(self, head):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "file")
            with open(path, "wb") as f:
                f.write(head)
            return macho.file_kind(path)

    def test_the_magic_decides(self):
        cases = [
            (macho.MH_MAGIC_64 + bytes(28), "Mach-O"),
            (macho.FAT_MAGIC + struct.pack(">I", 2), "Mach-O"),
            # A class file shares the universal magic; its version (52 = Java 8) tells it apart.
            (macho.FAT_MAGIC + struct.pack(">HH", 0, 52), "not a Mach-O file"),
            (b"\x7fELF\x02\x01\x01\x00", "an ELF file"),
            (b"#!/bin/sh\n", "a script"),
            (b"", "not a Mach-O file"),
        ]
        for head, kind in cases:
            with self.subTest(head=head):
                self.assertEqual(self.kind_of(head), kind)

    def test_no_regular_file_has_no_kind(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assertIsNone(macho.file_kind(folder))
            self.assertIsNone(macho.file_kind(os.path.join(folder, "missing")))


class Slices(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def file(self, data, name="launcher"):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_the_architectures_of_thin_and_universal_files(self):
        self.assertEqual(macho.architectures(self.file(machofiles.thin(X86_64))), ["x86_64"])
        self.assertEqual(macho.architectures(self.file(machofiles.universal())),
                         ["x86_64", "arm64"])

    def test_a_slice_taken_out_is_its_bytes_exactly(self):
        # A slice that ends in bytes standing for its signature, and one of an odd length: a
        # thin file keeps every byte of its slice and nothing of the universal file around it.
        arm = machofiles.thin(ARM64, body=b"signature of the arm64 pages" * 50)
        intel = machofiles.thin(X86_64, body=b"x" * 4097)
        universal = self.file(machofiles.fat((X86_64, intel), (ARM64, arm)))
        for arch, data in (("arm64", arm), ("x86_64", intel)):
            with self.subTest(arch=arch):
                out = os.path.join(self.folder.name, arch)
                macho.copy_slice(universal, arch, out)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), data)
                self.assertEqual(macho.architectures(out), [arch])
        with self.assertRaisesRegex(macho.MachOError, "no i386 slice"):
            macho.copy_slice(universal, "i386", os.path.join(self.folder.name, "none"))

    def test_the_slice_each_mac_starts(self):
        intel, apple = (runs for _mac, runs in macho.MACS)
        cases = [
            (["x86_64", "arm64"], "x86_64", "arm64"),
            (["x86_64"], "x86_64", "x86_64"),  # Rosetta
            (["arm64"], None, "arm64"),
        ]
        for archs, on_intel, on_apple in cases:
            with self.subTest(archs=archs):
                self.assertEqual(macho.started_slice(intel, archs), on_intel)
                self.assertEqual(macho.started_slice(apple, archs), on_apple)


if __name__ == "__main__":
    unittest.main()
