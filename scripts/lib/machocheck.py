#!/usr/bin/env python3
"""Checks of a Mach-O executable that a Mac needs and Linux tools do not make.

  machocheck.py unwind FILE --objdump LLVM-OBJDUMP [--arch ARCH]
      Every function that compact unwind sends to DWARF has an FDE in __eh_frame; every
      function with landing pads (it calls ___cxa_begin_catch, __Unwind_Resume or
      ___clang_call_terminate) has an LSDA in __gcc_except_tab and a personality routine.
  machocheck.py signature FILE [--arch ARCH]
      The code directory of the embedded signature hashes the file's pages as they are.

FILE may be a thin or a universal file (then --arch picks the slice). Prints one summary line
and, for each fault, a line starting with "FAIL"; exits 1 when there is any fault.
"""

import argparse
import bisect
import hashlib
import os
import re
import struct
import subprocess
import sys

# The Mach-O reader of the bundle tool: one table of CPU types, one way to find a slice.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.realpath(__file__)))), "tools"))
from make_bundle import macho  # noqa: E402

CPU_TYPES = macho.CPU_TYPES
LC_SEGMENT_64 = 0x19
LC_SYMTAB = 0x2
LC_DYSYMTAB = 0xB
LC_CODE_SIGNATURE = 0x1D
LC_FUNCTION_STARTS = 0x26

# Compact unwind encoding fields.
UNWIND_HAS_LSDA = 0x40000000
UNWIND_PERSONALITY_MASK = 0x30000000
UNWIND_MODE_MASK = 0x0F000000
DWARF_MODE = {"x86_64": 0x04000000, "arm64": 0x03000000}
FRAMELESS_MODES = {"x86_64": (0x02000000, 0x03000000), "arm64": (0x02000000,)}


class Fault(Exception):
    pass


class MachO:
    """One thin slice: its bytes, sections, symbols and stubs."""

    def __init__(self, data, arch):
        self.data = data
        magic, cputype, _sub, filetype, _ncmds, _size, _flags, _res = struct.unpack_from("<8I", data, 0)
        if magic != 0xFEEDFACF:
            raise Fault("not a 64-bit Mach-O file (magic 0x%08x)" % magic)
        self.arch = macho.arch_name(cputype)
        if arch and self.arch != arch:
            raise Fault("slice is %s, want %s" % (self.arch, arch))
        self.sections = {}
        self.segments = {}
        self.symbols = []
        self.code_signature = None
        function_starts = None
        symtab = dysymtab = None
        for cmd, off, _body in macho.load_commands(data):
            if cmd == LC_SEGMENT_64:
                segname = data[off + 8:off + 24].rstrip(b"\0").decode()
                vmaddr, vmsize, fileoff, filesize = struct.unpack_from("<4Q", data, off + 24)
                self.segments[segname] = (vmaddr, vmsize, fileoff, filesize)
                nsects = struct.unpack_from("<I", data, off + 64)[0]
                for i in range(nsects):
                    s = off + 72 + i * 80
                    sectname = data[s:s + 16].rstrip(b"\0").decode()
                    addr, size = struct.unpack_from("<2Q", data, s + 32)
                    offset = struct.unpack_from("<I", data, s + 48)[0]
                    reserved1, reserved2 = struct.unpack_from("<2I", data, s + 68)
                    self.sections.setdefault(sectname, (addr, size, offset, reserved1, reserved2))
            elif cmd == LC_SYMTAB:
                symtab = struct.unpack_from("<4I", data, off + 8)
            elif cmd == LC_DYSYMTAB:
                dysymtab = struct.unpack_from("<18I", data, off + 8)
            elif cmd == LC_CODE_SIGNATURE:
                self.code_signature = struct.unpack_from("<2I", data, off + 8)
            elif cmd == LC_FUNCTION_STARTS:
                function_starts = struct.unpack_from("<2I", data, off + 8)
        self.base = self.segments.get("__TEXT", (0,))[0]
        self.names = {}  # address -> name, functions defined in a section
        all_names = []
        if symtab:
            symoff, nsyms, stroff, _strsize = symtab
            for i in range(nsyms):
                strx, ntype, nsect, _desc, value = struct.unpack_from("<IBBHQ", data, symoff + 16 * i)
                end = data.index(b"\0", stroff + strx)
                name = data[stroff + strx:end].decode(errors="replace")
                all_names.append(name)
                if ntype & 0xE0 == 0 and ntype & 0x0E == 0x0E and nsect:
                    self.names.setdefault(value, name)
        # Calls into __stubs reach imported functions; the indirect symbol table names them.
        self.stubs = {}
        if "__stubs" in self.sections and symtab and dysymtab:
            addr, size, _off, first, stub_size = self.sections["__stubs"]
            indirectsymoff = dysymtab[12]
            for i in range(size // stub_size if stub_size else 0):
                idx = struct.unpack_from("<I", data, indirectsymoff + 4 * (first + i))[0]
                if idx < len(all_names):
                    self.stubs[addr + i * stub_size] = all_names[idx]
        self.sorted_names = sorted(self.names)
        # Function starts: ULEB128 deltas from the start of __TEXT.
        self.functions = []
        if function_starts:
            o, end = function_starts[0], function_starts[0] + function_starts[1]
            a = self.base
            while o < end:
                d, o = uleb(data, o)
                if d == 0:
                    break
                a += d
                self.functions.append(a)
        else:
            text = self.sections.get("__text")
            self.functions = sorted(a for a in self.names if text and text[0] <= a < text[0] + text[1])

    def section(self, name):
        s = self.sections.get(name)
        if not s:
            return None, None
        addr, size, offset = s[:3]
        return addr, self.data[offset:offset + size]

    def name_of(self, addr):
        if addr in self.stubs:
            return self.stubs[addr]
        if addr in self.names:
            return self.names[addr]
        i = bisect.bisect_right(self.sorted_names, addr) - 1
        if i >= 0:
            return "%s+0x%x" % (self.names[self.sorted_names[i]], addr - self.sorted_names[i])
        return "0x%x" % addr


def open_slice(path, arch):
    with open(path, "rb") as f:
        if f.read(4) != macho.FAT_MAGIC:
            f.seek(0)
            return MachO(f.read(), arch)
        found = []
        slices = macho.slices(f)
        for cputype, offset, size in slices:
            name = macho.arch_name(cputype)
            found.append(name)
            if name == arch:
                f.seek(offset)
                return MachO(f.read(size), arch)
    raise Fault("universal file has %s, no %s slice" % (" ".join(found), arch or "(--arch needed)"))


# --- unwind ------------------------------------------------------------------


def parse_unwind_info(m):
    """[(function address, encoding, lsda address or None)], personality count."""
    addr, sec = m.section("__unwind_info")
    if sec is None:
        raise Fault("no __unwind_info section")
    (version, common_off, common_n, pers_off, pers_n, index_off, index_n) = struct.unpack_from("<7I", sec, 0)
    if version != 1:
        raise Fault("__unwind_info version %d" % version)
    common = list(struct.unpack_from("<%dI" % common_n, sec, common_off))
    index = [struct.unpack_from("<3I", sec, index_off + 12 * i) for i in range(index_n)]
    lsdas = {}
    if index:
        for o in range(index[0][2], index[-1][2], 8):
            func, lsda = struct.unpack_from("<2I", sec, o)
            lsdas[m.base + func] = m.base + lsda
    entries = []
    for func_base, page_off, _lsda_off in index[:-1]:
        kind = struct.unpack_from("<I", sec, page_off)[0]
        if kind == 2:  # regular page: (function offset, encoding) pairs
            entry_off, entry_n = struct.unpack_from("<2H", sec, page_off + 4)
            for i in range(entry_n):
                func, enc = struct.unpack_from("<2I", sec, page_off + entry_off + 8 * i)
                entries.append((m.base + func, enc))
        elif kind == 3:  # compressed page: 24-bit offset from the index entry, 8-bit encoding index
            entry_off, entry_n, enc_off, enc_n = struct.unpack_from("<4H", sec, page_off + 4)
            local = list(struct.unpack_from("<%dI" % enc_n, sec, page_off + enc_off))
            for i in range(entry_n):
                e = struct.unpack_from("<I", sec, page_off + entry_off + 4 * i)[0]
                ei = e >> 24
                enc = common[ei] if ei < len(common) else local[ei - len(common)]
                entries.append((m.base + func_base + (e & 0xFFFFFF), enc))
        else:
            raise Fault("__unwind_info second-level page of kind %d" % kind)
    entries.sort()
    return [(f, e, lsdas.get(f)) for f, e in entries], pers_n


def uleb(b, o):
    v = shift = 0
    while True:
        c = b[o]
        o += 1
        v |= (c & 0x7F) << shift
        shift += 7
        if c < 0x80:
            return v, o


def sleb(b, o):
    v = shift = 0
    while True:
        c = b[o]
        o += 1
        v |= (c & 0x7F) << shift
        shift += 7
        if c < 0x80:
            if c & 0x40:
                v -= 1 << shift
            return v, o


def read_pointer(b, o, enc, field_addr):
    """A DWARF EH pointer; the value as stored plus pc-relative base, not dereferenced."""
    fmt = enc & 0x0F
    if fmt == 0x01:
        v, n = uleb(b, o)
    elif fmt == 0x09:
        v, n = sleb(b, o)
    else:
        code, size = {0x00: ("<Q", 8), 0x02: ("<H", 2), 0x03: ("<I", 4), 0x04: ("<Q", 8),
                      0x0A: ("<h", 2), 0x0B: ("<i", 4), 0x0C: ("<q", 8)}[fmt]
        v = struct.unpack_from(code, b, o)[0]
        n = o + size
    if enc & 0x70 == 0x10:
        v += field_addr
    return v & 0xFFFFFFFFFFFFFFFF, n


def parse_eh_frame(m):
    """[(start, end, lsda or None, personality recorded)] for each FDE."""
    addr, sec = m.section("__eh_frame")
    if sec is None:
        return []
    cies = {}
    fdes = []
    o = 0
    while o + 4 <= len(sec):
        length = struct.unpack_from("<I", sec, o)[0]
        if length == 0:
            break
        start = o + 4
        if length == 0xFFFFFFFF:
            length = struct.unpack_from("<Q", sec, start)[0]
            start += 8
        end = start + length
        cie_id = struct.unpack_from("<I", sec, start)[0]
        p = start + 4
        if cie_id == 0:
            version = sec[p]
            p += 1
            aug_end = sec.index(b"\0", p)
            aug = sec[p:aug_end].decode()
            p = aug_end + 1
            _, p = uleb(sec, p)  # code alignment
            _, p = sleb(sec, p)  # data alignment
            if version == 1:
                p += 1
            else:
                _, p = uleb(sec, p)
            cie = {"fde_enc": 0, "lsda_enc": 0xFF, "personality": False, "z": aug.startswith("z")}
            if cie["z"]:
                _, p = uleb(sec, p)
                for c in aug[1:]:
                    if c == "P":
                        penc = sec[p]
                        _, p = read_pointer(sec, p + 1, penc, addr + p + 1)
                        cie["personality"] = True
                    elif c == "L":
                        cie["lsda_enc"] = sec[p]
                        p += 1
                    elif c == "R":
                        cie["fde_enc"] = sec[p]
                        p += 1
            cies[o] = cie
        else:
            cie = cies.get(start - cie_id)
            if cie is None:
                raise Fault("FDE at __eh_frame+0x%x points to no CIE" % o)
            pc, p = read_pointer(sec, p, cie["fde_enc"], addr + p)
            rng, p = read_pointer(sec, p, cie["fde_enc"] & 0x0F, 0)
            lsda = None
            if cie["z"]:
                _, p = uleb(sec, p)
                if cie["lsda_enc"] != 0xFF:
                    lsda, p = read_pointer(sec, p, cie["lsda_enc"], addr + p)
                    lsda = lsda or None
            fdes.append((pc, pc + rng, lsda, cie["personality"]))
        o = end
    return fdes


CALL = re.compile(r"^\s*([0-9a-f]+):\s+(?:bl|callq?)\s+0x([0-9a-f]+)\b")


def calls(path, arch, objdump):
    """[(call site, target)] of every direct call in __text."""
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", "--arch=" + arch, path],
                         check=True, capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        c = CALL.match(line)
        if c:
            found.append((int(c.group(1), 16), int(c.group(2), 16)))
    return found


def check_unwind(path, arch, objdump):
    m = open_slice(path, arch)
    faults = []
    entries, personalities = parse_unwind_info(m)
    fdes = parse_eh_frame(m)
    starts = [e[0] for e in entries]
    fde_starts = sorted(fdes)
    fde_keys = [f[0] for f in fde_starts]

    def fde_for(addr):
        i = bisect.bisect_right(fde_keys, addr) - 1
        if i >= 0 and fde_starts[i][0] <= addr < fde_starts[i][1]:
            return fde_starts[i]
        return None

    tab_addr, tab = m.section("__gcc_except_tab")
    if not tab:
        faults.append("no __gcc_except_tab section: no function can catch an exception")

    def in_tab(a):
        return tab is not None and tab_addr <= a < tab_addr + len(tab)

    dwarf = DWARF_MODE[m.arch]
    modes = {"frame": 0, "frameless": 0, "dwarf": 0, "none": 0}
    uncovered = []
    for f, enc, _lsda in entries:
        mode = enc & UNWIND_MODE_MASK
        if enc == 0:
            modes["none"] += 1
        elif mode == dwarf:
            modes["dwarf"] += 1
            if not fde_for(f):
                uncovered.append(m.name_of(f))
        elif mode in FRAMELESS_MODES[m.arch]:
            modes["frameless"] += 1
        else:
            modes["frame"] += 1
    if uncovered:
        faults.append("%d function(s) unwind with DWARF but no FDE in __eh_frame covers them: %s"
                      % (len(uncovered), brief(uncovered)))

    # Which functions have landing pads, from what their code calls.
    funcs = m.functions
    kinds = {}  # function start -> set of "catch", "cleanup", "terminate"
    by_func = {}
    for site, target in sorted(calls(path, m.arch, objdump)):
        i = bisect.bisect_right(funcs, site) - 1
        if i >= 0:
            by_func.setdefault(funcs[i], []).append(m.name_of(target))
    for f, targets in by_func.items():
        for i, t in enumerate(targets):
            if t == "___cxa_begin_catch":
                # Beginning a catch only to call terminate right away is how the runtime and
                # the compiler's terminate helper end a failed throw; that is no handler.
                nxt = targets[i + 1] if i + 1 < len(targets) else ""
                if "terminate" not in nxt:
                    kinds.setdefault(f, set()).add("catch")
            elif t == "__Unwind_Resume":
                kinds.setdefault(f, set()).add("cleanup")
            elif t == "___clang_call_terminate":
                kinds.setdefault(f, set()).add("terminate")

    lsdas = {f: l for f, e, l in entries if l is not None and e & UNWIND_HAS_LSDA}
    no_lsda, no_pers, bad_lsda = [], [], []
    for f in sorted(kinds):
        i = bisect.bisect_right(starts, f) - 1
        enc = entries[i][1] if i >= 0 else 0
        if enc == 0 or enc & UNWIND_MODE_MASK == dwarf:
            # Described by __eh_frame alone: the FDE carries the LSDA, its CIE the personality.
            fde = fde_for(f)
            lsda = fde[2] if fde else None
            has_pers = bool(fde and fde[3])
        else:
            lsda = lsdas.get(f)
            pers = (enc & UNWIND_PERSONALITY_MASK) >> 28
            has_pers = 0 < pers <= personalities
        name = m.name_of(f)
        if lsda is None:
            no_lsda.append(name)
        elif not in_tab(lsda):
            bad_lsda.append(name)
        if not has_pers:
            no_pers.append(name)
    if no_lsda:
        faults.append("%d function(s) with landing pads have no LSDA: %s" % (len(no_lsda), brief(no_lsda)))
    if bad_lsda:
        faults.append("%d function(s) have an LSDA outside __gcc_except_tab: %s"
                      % (len(bad_lsda), brief(bad_lsda)))
    if no_pers:
        faults.append("%d function(s) with landing pads have no personality routine: %s"
                      % (len(no_pers), brief(no_pers)))

    fde_lsdas = sum(1 for f in fdes if f[2] is not None)
    catch = sum(1 for k in kinds.values() if "catch" in k)
    print("unwind: %d functions, %d compact entries (%d frame, %d frameless, %d DWARF, %d none); "
          "%d FDEs (%d with LSDA); %d personality, %d compact LSDAs; __gcc_except_tab %d bytes; "
          "%d functions with landing pads (%d catch)%s"
          % (len(funcs), len(entries), modes["frame"], modes["frameless"], modes["dwarf"], modes["none"],
             len(fdes), fde_lsdas, personalities, len(lsdas), len(tab or b""), len(kinds), catch,
             "" if faults else ", each with its LSDA and personality"))
    return faults


def brief(names, n=6):
    shown = ", ".join(names[:n])
    return shown + (" ... (%d more)" % (len(names) - n) if len(names) > n else "")


# --- signature ---------------------------------------------------------------

CS_HASHES = {1: hashlib.sha1, 2: hashlib.sha256, 3: lambda b: TruncatedSha256(b), 4: hashlib.sha384}
CS_ADHOC = 0x2


class TruncatedSha256:
    def __init__(self, b):
        self.h = hashlib.sha256(b)

    def digest(self):
        return self.h.digest()[:20]


def check_signature(path, arch):
    m = open_slice(path, arch)
    if not m.code_signature:
        return ["no LC_CODE_SIGNATURE"]
    dataoff, datasize = m.code_signature
    blob = m.data[dataoff:dataoff + datasize]
    magic, _length, count = struct.unpack_from(">3I", blob, 0)
    if magic != 0xFADE0CC0:
        return ["code signature is not an embedded signature (magic 0x%08x)" % magic]
    slots = {}
    for i in range(count):
        stype, off = struct.unpack_from(">2I", blob, 12 + 8 * i)
        slots[stype] = off
    if 0 not in slots:
        return ["code signature has no code directory"]
    cd = blob[slots[0]:]
    (cmagic, clen, version, flags, hash_off, ident_off, n_special, n_code, code_limit, hash_size,
     hash_type, _platform, page_log) = struct.unpack_from(">9I4B", cd, 0)
    if cmagic != 0xFADE0C02:
        return ["code directory magic 0x%08x" % cmagic]
    if hash_type not in CS_HASHES:
        return ["code directory hash type %d" % hash_type]
    faults = []
    ident = cd[ident_off:cd.index(b"\0", ident_off)].decode(errors="replace")
    page = 1 << page_log
    if code_limit != dataoff:
        faults.append("code limit %d, but the signature starts at %d" % (code_limit, dataoff))
    want = (code_limit + page - 1) // page
    if n_code != want:
        faults.append("%d code slots for %d pages" % (n_code, want))
    bad = []
    for i in range(min(n_code, want)):
        h = CS_HASHES[hash_type](m.data[i * page:min((i + 1) * page, code_limit)]).digest()
        if h != cd[hash_off + i * hash_size:hash_off + (i + 1) * hash_size]:
            bad.append(i)
    if bad:
        faults.append("%d of %d pages do not match their hash (first: page %d)" % (len(bad), n_code, bad[0]))
    # Special slots: -N holds the hash of the blob of type N, or zeros when there is none.
    for n in range(1, n_special + 1):
        h = cd[hash_off - n * hash_size:hash_off - (n - 1) * hash_size]
        if n in slots:
            sub = blob[slots[n]:]
            sub = sub[:struct.unpack_from(">I", sub, 4)[0]]
            if CS_HASHES[hash_type](sub).digest() != h:
                faults.append("special slot -%d does not match its blob" % n)
        elif n != 1 and any(h):
            faults.append("special slot -%d names a blob the signature lacks" % n)
    if not flags & CS_ADHOC:
        faults.append("code directory flags 0x%x: not ad-hoc" % flags)
    if not faults:
        print("signature: ad-hoc, identifier %s, %d pages of %d bytes hash to the code directory "
              "(hash type %d, flags 0x%x, version 0x%x)" % (ident, n_code, page, hash_type, flags, version))
    return faults


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("what", choices=["unwind", "signature"])
    ap.add_argument("file")
    ap.add_argument("--arch")
    ap.add_argument("--objdump", default="llvm-objdump")
    a = ap.parse_args()
    try:
        if a.what == "unwind":
            faults = check_unwind(a.file, a.arch, a.objdump)
        else:
            faults = check_signature(a.file, a.arch)
    except (Fault, macho.MachOError, OSError, struct.error, IndexError, ValueError) as e:
        faults = ["%s: %s" % (a.file, e)]
    for f in faults:
        print("FAIL %s" % f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
