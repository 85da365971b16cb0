"""What the tool's shipping tests share: a bundle as a Mac wants it, made in a temporary folder
(a universal launcher whose slices can be told apart, a runtime of Mach-O headers with its
symbolic links and executable bits, a main jar), valid PNG images, and the bundle-command-line
the check computes the JVM command line with."""

import os
import struct
import tempfile
import unittest
import zipfile
import zlib

import toolpath

import make_bundle

CPU_X86_64, CPU_ARM64 = 0x01000007, 0x0100000C
MH_EXECUTE, MH_DYLIB = 2, 6


def thin(cpu, filetype=MH_EXECUTE, tail=b""):
    """A 64-bit Mach-O header with one LC_BUILD_VERSION (macOS 11.0), then tail."""
    head = struct.pack("<8I", 0xFEEDFACF, cpu, 0, filetype, 1, 24, 0, 0)
    return head + struct.pack("<6I", 0x32, 24, 1, 11 << 16, 0, 0) + tail


def universal(slices):
    """A universal file of these thin ones, each at a page boundary."""
    out = struct.pack(">2I", 0xCAFEBABE, len(slices))
    offset = 4096
    table, body = b"", b""
    for cpu, data in slices:
        table += struct.pack(">5I", cpu, 0, offset, len(data), 12)
        body += data + bytes(-len(data) % 4096)
        offset += len(data) + (-len(data) % 4096)
    return out + table + bytes(4096 - len(out) - len(table)) + body


def png(size):
    """A valid PNG of size x size grey pixels."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + bytes(size) for _ in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) +
            chunk(b"IEND", b""))


# The runtime's Mach-O files (path in Contents/Home, file type) and its other files.
RUNTIME_MACHO = [("bin/java", MH_EXECUTE), ("bin/keytool", MH_EXECUTE),
                 ("lib/jspawnhelper", MH_EXECUTE), ("lib/libjava.dylib", MH_DYLIB),
                 ("lib/libvek.dylib", MH_DYLIB), ("lib/server/libjvm.dylib", MH_DYLIB)]
RUNTIME_LINKS = [("lib/libjsig.dylib", "server/libjvm.dylib"), ("bin/jre", "../lib")]


def command_line_tool():
    """The bundle-command-line of this build (CTest names it), else of the checkout's build."""
    tool = os.environ.get("TARNWICK_COMMAND_LINE_TOOL") or os.path.join(
        os.path.dirname(toolpath.TOOLS), "build", "bundle-command-line")
    return tool if os.access(tool, os.X_OK) else None


class MacBundle(unittest.TestCase):
    """self.folder: a temporary folder; self.make(**options): Hello.app in it."""

    def setUp(self):
        self.tool = command_line_tool()
        if self.tool is None:
            self.skipTest("no bundle-command-line: build the target bundle-command-line, or run "
                          "under CTest")
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)
        self.folder = os.path.realpath(self._tmp.name)
        self.warnings = []
        self.launcher = self.write("applauncher", universal(
            [(CPU_X86_64, thin(CPU_X86_64, tail=b"x86_64 code" * 50)),
             (CPU_ARM64, thin(CPU_ARM64, tail=b"arm64 code" * 50))]))
        home = self.path("runtime")
        for rel, kind in RUNTIME_MACHO:
            self.write("runtime/" + rel, thin(CPU_ARM64, kind, rel.encode()), 0o755
                       if kind == MH_EXECUTE else 0o644)
        self.write("runtime/lib/modules", b"class library")
        self.write("runtime/lib/server/classes.jsa", b"archive")
        self.write("runtime/release", b'JAVA_VERSION="17.0.9"\nOS_NAME="Darwin"\n')
        self.write("runtime/bin/script", b"#!/bin/sh\n", 0o755)
        for rel, target in RUNTIME_LINKS:
            os.symlink(target, os.path.join(home, rel))
        self.runtime = home
        with zipfile.ZipFile(self.path("app.jar"), "w") as z:
            z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: app.Main\n")
            z.writestr("app/Main.class", "not really a class")

    def path(self, rel):
        return os.path.join(self.folder, rel)

    def write(self, rel, data, mode=0o644):
        path = self.path(rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        os.chmod(path, mode)
        return path

    def make(self, **options):
        return make_bundle.create_bundle(dest=self.path("out"), name="Hello",
                                         launcher=self.launcher, main_jar=self.path("app.jar"),
                                         runtime=self.runtime, identifier="com.example.hello",
                                         force=True, on_warning=self.warnings.append, **options)

    def check(self, bundle):
        return make_bundle.check_bundle(bundle, command_line_tool=self.tool)
