"""Hostile input stays bounded: a jar of 2 million entries and a property list of arrays that each
hold the next one twice, 60 deep, are each checked in under 5 s of processor time and 200 MB,
measured with getrusage of the process that checks; a PNG whose data would unpack to 4 GiB is
refused after unpacking no more than its header allows."""

import os
import plistlib
import resource
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

import toolpath
from macbundle import MacBundle, png

from make_bundle import png as pngs

SECONDS, MEGABYTES = 5, 200


def measured(argv):
    """(status, standard output, processor seconds, peak kilobytes) of argv run in a process of
    its own, whose children's usage is all it measures."""
    probe = ("import resource, subprocess, sys\n"
             "done = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)\n"
             "u = resource.getrusage(resource.RUSAGE_CHILDREN)\n"
             "sys.stdout.buffer.write(b'%d %f %d\\n' % (done.returncode, u.ru_utime + u.ru_stime,"
             " u.ru_maxrss) + done.stdout)\n")
    # A hang is a failure of its own, well before the suite's time runs out.
    out = subprocess.run([sys.executable, "-c", probe] + argv, stdout=subprocess.PIPE,
                         check=True, timeout=10 * SECONDS).stdout.decode()
    head, _, text = out.partition("\n")
    status, seconds, kilobytes = head.split()
    return int(status), text, float(seconds), int(kilobytes)


def tool(*args):
    return [sys.executable, "-B", os.path.join(toolpath.TOOLS, "make-bundle")] + list(args)


def check(bundle, helper):
    """--check of bundle, as the command line prints it, with this build's helper."""
    return [sys.executable, "-B", "-c",
            "import sys; sys.path.insert(0, sys.argv[1]); import make_bundle\n"
            "report = make_bundle.check_bundle(sys.argv[2], command_line_tool=sys.argv[3])\n"
            "print('\\n'.join(report.lines())); sys.exit(report.status)\n",
            toolpath.TOOLS, bundle, helper]


def big_jar(path, entries):
    """A zip64 jar of this many entries, its manifest naming app.Main, which is the last one;
    every entry's header points at the manifest's data, so the file is its central directory."""
    manifest = b"Manifest-Version: 1.0\r\nMain-Class: app.Main\r\n\r\n"
    record = struct.Struct("<4s4B4H3L5H2L")
    with open(path, "wb") as f:
        name = b"META-INF/MANIFEST.MF"
        f.write(struct.pack("<4s5H3L2H", b"PK\x03\x04", 20, 0, 0, 0, 0, zlib.crc32(manifest),
                            len(manifest), len(manifest), len(name), 0) + name + manifest)
        start = f.tell()

        def entry(n, size):
            return record.pack(b"PK\x01\x02", 20, 3, 20, 0, 0, 0, 0, 0, 0, size, size, len(n), 0,
                               0, 0, 0, 0, 0) + n
        f.write(entry(name, len(manifest)))
        for first in range(1, entries - 1, 100000):
            f.write(b"".join(entry(b"p%d/C.class" % i, 0)
                             for i in range(first, min(first + 100000, entries - 1))))
        f.write(entry(b"app/Main.class", 0))
        end = f.tell()
        f.write(struct.pack("<4sQ2H2L4Q", b"PK\x06\x06", 44, 45, 45, 0, 0, entries, entries,
                            end - start, start))
        f.write(struct.pack("<4sLQL", b"PK\x06\x07", 0, end, 1))
        f.write(struct.pack("<4s4H2LH", b"PK\x05\x06", 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                            0xFFFFFFFF, 0))


def shared_arrays(depth):
    """A binary property list whose arrays each hold the next one twice: a graph of depth
    arrays, 2^depth paths through it."""
    top = inner = []
    for _ in range(depth):
        nxt = []
        inner += [nxt, nxt]
        inner = nxt
    return plistlib.dumps({"LSApplicationCategoryType": top}, fmt=plistlib.FMT_BINARY)


class BoundedChecks(MacBundle):
    def assertBounded(self, seconds, kilobytes):
        self.assertLess(seconds, SECONDS)
        self.assertLess(kilobytes, MEGABYTES * 1024)

    def test_a_jar_of_two_million_entries(self):
        bundle = self.make()
        big_jar(os.path.join(bundle, "Contents", "app", "app.jar"), 2000000)
        status, out, seconds, kilobytes = measured(check(bundle, self.tool))
        self.assertEqual((status, out.splitlines()[-1]), (0, "verdict: ready"), out)
        self.assertBounded(seconds, kilobytes)

    def test_a_property_list_of_shared_arrays(self):
        data = shared_arrays(60)
        self.assertLess(len(data), 400)
        plist = self.write("shared.plist", data)
        bundle = self.make()
        status, out, seconds, kilobytes = measured(
            tool("--dest", self.path("out"), "--name", "Hello", "--force", "--launcher",
                 self.launcher, "--main-jar", self.path("app.jar"), "--runtime", self.runtime,
                 "--info-plist", plist))
        self.assertEqual(status, 2)
        self.assertIn("--info-plist %s: it holds the same arrays or dictionaries so many times "
                      "that Info.plist would hold more than" % plist, out)
        self.assertBounded(seconds, kilobytes)
        shutil.copy(plist, os.path.join(bundle, "Contents", "Info.plist"))
        status, out, seconds, kilobytes = measured(check(bundle, self.tool))
        self.assertEqual(status, 1)
        self.assertIn("fatal: Contents/Info.plist: no CFBundleExecutable\n", out)
        self.assertBounded(seconds, kilobytes)


class Pngs(unittest.TestCase):
    def chunk(self, kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))

    def test_a_png_is_read_chunk_by_chunk_and_unpacked_only_as_far_as_its_header_allows(self):
        good = png(16)
        self.assertEqual(pngs.size(good), (16, 16))
        # 4 GiB of zeros: one flushed block of 1 MiB, repeated; each unpacks alike.
        packer = zlib.compressobj(9)
        first = packer.compress(bytes(1 << 20)) + packer.flush(zlib.Z_FULL_FLUSH)
        block = packer.compress(bytes(1 << 20)) + packer.flush(zlib.Z_FULL_FLUSH)
        bomb = first + block * 4095 + packer.flush()
        header = struct.pack(">IIBBBBB", 512, 512, 8, 6, 0, 0, 0)
        bad_crc = bytearray(good)
        bad_crc[29] ^= 1
        cases = [
            (b"\x89PNG\r\n\x1a\n" + self.chunk(b"IHDR", header) + self.chunk(b"IDAT", bomb) +
             self.chunk(b"IEND", b""), "image data that unpacks to more than the 1049088 bytes "
                                       "its IHDR gives"),
            (bytes(bad_crc), "its IHDR chunk at byte 8 has a wrong checksum"),
            (good[:8] + self.chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 3, 2, 0, 0, 0)) +
             good[33:], "an IHDR of colour type 2 with bit depth 3"),
            (good[:33] + good[-12:], "no image data (IDAT)"),
            (good[:-12], "cut short"),
        ]
        for data, text in cases:
            with self.subTest(text):
                with self.assertRaises(ValueError) as raised:
                    pngs.size(data)
                self.assertIn(text, str(raised.exception))


if __name__ == "__main__":
    unittest.main()
