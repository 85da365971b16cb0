"""Mach-O headers read from a file: what kind of executable it is, its slices, their load
commands. Only headers are read, never a whole file, and every count and offset is checked
against the file's size before it is followed."""

import os
import struct

from . import files

CPU_TYPES = {0x01000007: "x86_64", 0x0100000C: "arm64", 7: "i386", 12: "arm"}
LC_VERSION_MIN_MACOSX = 0x24
LC_BUILD_VERSION = 0x32

MH_MAGIC_64 = b"\xcf\xfa\xed\xfe"
MH_MAGIC = b"\xce\xfa\xed\xfe"
FAT_MAGIC = b"\xca\xfe\xba\xbe"
# No universal file holds more slices than there are kinds of Mac, give or take; the load
# commands of a launcher are a few kilobytes.
MAX_SLICES = 32
MAX_COMMANDS_SIZE = 16 << 20


class MachOError(Exception):
    """A Mach-O file that is cut short or contradicts itself; the text says where."""


def arch_name(cputype):
    return CPU_TYPES.get(cputype, "cputype 0x%x" % cputype)


def file_kind(path):
    """What an executable file is: "Mach-O", "an ELF file", "a PE file", "a script", "not a
    Mach-O file"; None when there is no regular file."""
    if not os.path.isfile(path):
        return None
    data = files.read_head(path, 8)
    if data[:4] in (MH_MAGIC_64, MH_MAGIC):
        return "Mach-O"
    # Java class files begin with the same magic; their version, past the magic, is 45 or more.
    if data[:4] == FAT_MAGIC and len(data) == 8:
        if 0 < struct.unpack(">I", data[4:])[0] < 45:
            return "Mach-O"
    if data[:4] == b"\x7fELF":
        return "an ELF file"
    if data[:2] == b"MZ":
        return "a PE file"
    if data[:2] == b"#!":
        return "a script"
    return "not a Mach-O file"


def read_at(f, offset, size, what):
    f.seek(offset)
    data = f.read(size)
    if len(data) != size:
        raise MachOError("cut short in %s (%d of %d bytes at offset %d)"
                         % (what, len(data), size, offset))
    return data


def slices(f):
    """[(cputype, offset, size)] of an open thin or universal Mach-O file."""
    end = os.fstat(f.fileno()).st_size
    magic = read_at(f, 0, 4, "its magic number")
    if magic == FAT_MAGIC:
        count = struct.unpack(">I", read_at(f, 4, 4, "the universal header"))[0]
        if count == 0 or count > MAX_SLICES:
            raise MachOError("a universal header promising %d slices" % count)
        table = read_at(f, 8, 20 * count, "the universal header's %d slices" % count)
        out = []
        for i in range(count):
            cpu, _sub, offset, size, _align = struct.unpack_from(">5I", table, 20 * i)
            if offset + size > end:
                raise MachOError("the %s slice (bytes %d to %d) lies past the file's end (%d)"
                                 % (arch_name(cpu), offset, offset + size, end))
            out.append((cpu, offset, size))
        return out
    if magic not in (MH_MAGIC_64, MH_MAGIC):
        raise MachOError("no Mach-O magic number")
    cpu = struct.unpack("<I", read_at(f, 4, 4, "the Mach-O header"))[0]
    return [(cpu, 0, end)]


def header(f, offset, size):
    """(magic, cputype, filetype, the bytes of the load commands) of the slice at offset."""
    magic = read_at(f, offset, 4, "the slice's magic number")
    if magic not in (MH_MAGIC_64, MH_MAGIC):
        raise MachOError("the slice at offset %d has no Mach-O magic number" % offset)
    length = 32 if magic == MH_MAGIC_64 else 28
    if size < length:
        raise MachOError("the slice at offset %d is %d bytes, shorter than its header"
                         % (offset, size))
    head = read_at(f, offset, length, "the Mach-O header")
    _m, cpu, _sub, filetype, _ncmds, sizeofcmds = struct.unpack_from("<6I", head)
    if sizeofcmds > MAX_COMMANDS_SIZE or length + sizeofcmds > size:
        raise MachOError("load commands of %d bytes do not fit in the %s slice (%d bytes)"
                         % (sizeofcmds, arch_name(cpu), size))
    return magic, cpu, filetype, head + read_at(f, offset + length, sizeofcmds, "the load commands")


def load_commands(data):
    """(cmd, offset in data, the command's bytes) of each load command of a slice whose header
    and load commands are data."""
    magic = data[:4]
    if magic not in (MH_MAGIC_64, MH_MAGIC) or len(data) < 28:
        raise MachOError("no Mach-O header")
    ncmds, sizeofcmds = struct.unpack_from("<2I", data, 16)
    off = 32 if magic == MH_MAGIC_64 else 28
    end = min(len(data), off + sizeofcmds)
    for i in range(ncmds):
        if off + 8 > end:
            raise MachOError("load command %d of %d lies past the load commands' end" % (i + 1, ncmds))
        cmd, size = struct.unpack_from("<2I", data, off)
        if size < 8 or off + size > end:
            raise MachOError("load command %d (0x%x) claims %d bytes, past the load commands' end"
                             % (i + 1, cmd, size))
        yield cmd, off, data[off:off + size]
        off += size


def minimum(data):
    """The minimum macOS version (major, minor, patch) a slice names, or None."""
    for cmd, _off, body in load_commands(data):
        if cmd == LC_BUILD_VERSION:
            if len(body) < 16:
                raise MachOError("LC_BUILD_VERSION cut short (%d bytes)" % len(body))
            return unpack_version(struct.unpack_from("<I", body, 12)[0])
        if cmd == LC_VERSION_MIN_MACOSX:
            if len(body) < 12:
                raise MachOError("LC_VERSION_MIN_MACOSX cut short (%d bytes)" % len(body))
            return unpack_version(struct.unpack_from("<I", body, 8)[0])
    return None


def unpack_version(v):
    return (v >> 16, (v >> 8) & 0xFF, v & 0xFF)


def architectures(path):
    """The architectures of a thin or universal Mach-O file's slices, in the file's order; raises
    MachOError or files.Unreadable."""
    with files.open_regular(path) as f:
        return [arch_name(cpu) for cpu, _offset, _size in slices(f)]


def copy_slice(path, arch, dst):
    """Writes the slice of one architecture of a universal file to dst as a thin file: its bytes
    as they lie at their offset, so that a signature made for the slice still holds."""
    with files.open_regular(path) as f:
        found = [(offset, size) for cpu, offset, size in slices(f) if arch_name(cpu) == arch]
        if not found:
            raise MachOError("no %s slice" % arch)
        offset, left = found[0]
        f.seek(offset)
        with open(dst, "wb") as out:
            while left:
                chunk = f.read(min(left, 1 << 20))
                if not chunk:
                    raise MachOError("the %s slice is cut short" % arch)
                out.write(chunk)
                left -= len(chunk)


# The kinds of Mac, each with the slices it runs in the order it picks them: an Apple silicon
# Mac runs an x86_64 slice with Rosetta only when there is no arm64 one. (LSArchitecturePriority
# would change that order, but only for a start through Launch Services: a start from a shell or
# through a link to the launcher execs it and takes the arm64 slice.)
MACS = (("an Intel Mac", ("x86_64",)), ("an Apple silicon Mac", ("arm64", "x86_64")))


def started_slice(runs, archs):
    """The slice a Mac that runs these architectures starts from a file of archs, or None."""
    return next((a for a in runs if a in archs), None)


def slice_minimums(path):
    """[(arch, minimum macOS version or None)] of a thin or universal Mach-O file; raises
    MachOError or files.Unreadable."""
    with files.open_regular(path) as f:
        out = []
        for cpu, offset, size in slices(f):
            _magic, _cpu, _type, data = header(f, offset, size)
            out.append((arch_name(cpu), minimum(data)))
        return out
