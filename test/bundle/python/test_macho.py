"""The Mach-O reader: what kind of file a header says it is."""

import os
import struct
import tempfile
import unittest

import toolpath  # noqa: F401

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


if __name__ == "__main__":
    unittest.main()
