"""Small Mach-O files made in memory: a header with one LC_BUILD_VERSION, and universal files of
them, each slice at a page boundary as a linker lays them out."""

import struct

X86_64 = 0x01000007
ARM64 = 0x0100000C


def thin(cpu, major=11, minor=0, body=b""):
    """A 64-bit executable's header naming the minimum macOS major.minor, then body."""
    sub = 3 if cpu == X86_64 else 0
    head = struct.pack("<8I", 0xFEEDFACF, cpu, sub, 2, 1, 24, 0, 0)
    return head + struct.pack("<6I", 0x32, 24, 1, (major << 16) | (minor << 8), 0, 0) + body


def fat(*slices):
    """A universal file of (cpu, bytes) slices."""
    out = struct.pack(">2I", 0xCAFEBABE, len(slices))
    offset = 4096
    table = []
    for cpu, data in slices:
        table.append(struct.pack(">5I", cpu, 3 if cpu == X86_64 else 0, offset, len(data), 12))
        offset += -(-len(data) // 4096) * 4096
    out += b"".join(table)
    for _cpu, data in slices:
        out += bytes(-len(out) % 4096) + data
    return out


def universal(major=11, minor=0):
    return fat((X86_64, thin(X86_64, major, minor)), (ARM64, thin(ARM64, major, minor)))
