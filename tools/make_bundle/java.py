"""What a jar says about itself: its manifest's main section, and the module it is, read from
module-info.class. Every jar is read through a size-checked, non-blocking open; a member is read
only up to a bound."""

import contextlib
import os
import re
import struct
import zlib

from . import files

MAX_MEMBER = 4 << 20  # a manifest or module-info.class is a few kilobytes


class JarError(Exception):
    """A jar that cannot be read as one; the text says why."""


class Jar:
    """The manifest and module of one jar file. Its central directory is read as a stream, so a
    jar of millions of entries costs no more memory than one of ten; contains() reads it again."""

    def __init__(self, path):
        self.path = path
        self.manifest, self.module = {}, None
        try:
            with files.open_regular(path) as f:
                archive = _Archive(f)
                found = archive.find(_WANTED)
                self.manifest = parse_manifest(archive.read(found[MANIFEST], "META-INF/MANIFEST.MF")
                                               if MANIFEST in found else None)
                info = found.get(MODULE_INFO)
                versioned = [n for n in _VERSIONED_INFOS if n in found]
                if info is None and versioned and self.multi_release():
                    info = found[versioned[-1]]
                if info is not None:
                    self.module = parse_module_info(archive.read(info, "module-info.class"))
        except files.Unreadable as e:
            raise JarError(str(e))
        except OSError as e:
            raise JarError("cannot be read (%s)" % (e.strerror or e))

    def multi_release(self):
        return self.manifest.get("multi-release", "").lower() == "true"

    def contains(self, name):
        """Whether the jar holds an entry of this name."""
        wanted = name.encode("utf-8", "surrogateescape")
        try:
            with files.open_regular(self.path) as f:
                return bool(_Archive(f).find({wanted}))
        except (files.Unreadable, OSError, JarError):
            return False

    def main_class(self):
        return self.manifest.get("main-class") or None

    def class_path(self):
        """The entries of the manifest's Class-Path, in order."""
        return self.manifest.get("class-path", "").split()

    def absolute_class_path(self):
        """The entries of the manifest's Class-Path that name an absolute place."""
        return [e for e in self.class_path() if absolute(e)]


@contextlib.contextmanager
def archive(path):
    """The central directory of the jar at path, open for select() and head(); raises JarError."""
    try:
        with files.open_regular(path) as f:
            yield _Archive(f)
    except files.Unreadable as e:
        raise JarError(str(e))
    except OSError as e:
        raise JarError("cannot be read (%s)" % (e.strerror or e))


def absolute(entry):
    """Whether a manifest Class-Path entry names an absolute place rather than one beside the
    jar."""
    return entry.startswith("/") or re.match(r"[A-Za-z][A-Za-z0-9+.-]*:", entry) is not None


class Exploded(Jar):
    """A module laid out as a folder, module-info.class at its top."""

    def __init__(self, path):
        self.path = path
        try:
            manifest = os.path.join(path, "META-INF", "MANIFEST.MF")
            self.manifest = parse_manifest(files.read_whole(manifest, MAX_MEMBER)
                                           if os.path.isfile(manifest) else None)
            self.module = parse_module_info(
                files.read_whole(os.path.join(path, "module-info.class"), MAX_MEMBER))
        except files.Unreadable as e:
            raise JarError("module-info.class: %s" % e)

    def contains(self, name):
        return os.path.isfile(os.path.join(self.path, *name.split("/")))


MANIFEST = b"META-INF/MANIFEST.MF"
MODULE_INFO = b"module-info.class"
# A multi-release jar's module-info of each release it may have, the latest last.
_VERSIONED_INFOS = tuple(b"META-INF/versions/%d/module-info.class" % v for v in range(9, 1000))
_WANTED = frozenset((MANIFEST, MODULE_INFO) + _VERSIONED_INFOS)

# Record layouts of the zip format: the end of the central directory, its 64-bit form and the
# locator of that, a central directory entry and a local header.
_END = struct.Struct("<4s4H2LH")
_END64_LOCATOR = struct.Struct("<4sLQL")
_END64 = struct.Struct("<4sQ2H2L4Q")
_ENTRY = struct.Struct("<4s4B4H3L5H2L")
_ENTRY_HEAD = struct.Struct("<I24x3H")  # its signature and the lengths of what follows it
_LOCAL = struct.Struct("<4s5H3L2H")
_CHUNK = 4 << 20
_MAX_ENTRY = 46 + 3 * 0xFFFF  # an entry with the longest name, extra field and comment


class _Archive:
    """The central directory of an open zip file, read entry by entry; a member read up to a
    bound."""

    def __init__(self, f):
        self.f = f
        size = os.fstat(f.fileno()).st_size
        tail_size = min(size, _END.size + 0xFFFF)
        f.seek(size - tail_size)
        tail = f.read(tail_size)
        at = tail.rfind(b"PK\x05\x06")
        if at < 0 or len(tail) - at < _END.size:
            raise JarError("not a jar (no zip central directory at its end)")
        end_at = size - tail_size + at
        fields = _END.unpack_from(tail, at)
        count, cd_size, cd_offset = fields[4], fields[5], fields[6]
        if 0xFFFF in fields[1:5] or 0xFFFFFFFF in (cd_size, cd_offset):
            if at < _END64_LOCATOR.size:
                raise JarError("not a jar (a 64-bit zip without its locator)")
            sig, _disk, end64_at, _disks = _END64_LOCATOR.unpack_from(tail,
                                                                       at - _END64_LOCATOR.size)
            if sig != b"PK\x06\x07" or end64_at + _END64.size > end_at:
                raise JarError("not a jar (a damaged 64-bit zip locator)")
            f.seek(end64_at)
            end64 = f.read(_END64.size)
            if len(end64) != _END64.size or end64[:4] != b"PK\x06\x06":
                raise JarError("not a jar (a damaged 64-bit end of central directory)")
            count, cd_size, cd_offset = _END64.unpack(end64)[7:10]
            end_at = end64_at
        # Bytes before the archive (a launcher script, say) shift every offset alike.
        self.shift = end_at - cd_size - cd_offset
        if self.shift < 0:
            raise JarError("not a jar (its central directory lies past its end)")
        self.start, self.size, self.count = cd_offset + self.shift, cd_size, count

    def find(self, wanted):
        """{name: (local header offset, method, compressed size, size, flags)} of the entries
        whose names (bytes) are in the set wanted, the first of each name."""
        found = {}
        for name, entry in self.select(wanted.__contains__):
            found.setdefault(name, entry)
        return found

    def select(self, keep):
        """(name, (local header offset, method, compressed size, size, flags)) of each entry
        whose name (bytes) keep(name) is true of, in order. The central directory is read in
        chunks, and on the way only each entry's signature and lengths are unpacked: a jar of
        millions of entries costs a chunk of memory and a second or so."""
        head = _ENTRY_HEAD.unpack_from
        self.f.seek(self.start)
        left = self.size
        buf, pos = b"", 0
        while True:
            if left:
                data = self.f.read(min(_CHUNK, left))
                if not data:
                    raise JarError("not a jar (its central directory is cut short)")
                left -= len(data)
                buf, pos = buf[pos:] + data, 0
            end = len(buf)
            # Entries that begin before safe end inside the chunk; past it, each is checked.
            safe = end - _MAX_ENTRY if left else 0
            while pos < safe or (not left and pos < end):
                if pos >= safe and pos + _ENTRY.size > end:
                    raise JarError("not a jar (its central directory is cut short)")
                sig, nlen, elen, clen = head(buf, pos)
                if sig != 0x02014B50:
                    raise JarError("not a jar (a damaged central directory entry)")
                name = buf[pos + 46:pos + 46 + nlen]
                if keep(name):
                    if pos + 46 + nlen + elen > end:
                        raise JarError("not a jar (its central directory is cut short)")
                    yield name, self._entry(buf, pos, nlen, elen)
                pos += 46 + nlen + elen + clen
            if not left:
                if pos > end:
                    raise JarError("not a jar (its central directory is cut short)")
                return

    def _entry(self, buf, pos, nlen, elen):
        fields = _ENTRY.unpack_from(buf, pos)
        flags, method, csize, usize, offset = fields[5], fields[6], fields[10], fields[11], fields[18]
        if 0xFFFFFFFF in (csize, usize, offset):
            extra = buf[pos + _ENTRY.size + nlen:pos + _ENTRY.size + nlen + elen]
            usize, csize, offset = _zip64(extra, usize, csize, offset)
        return (offset + self.shift, method, csize, usize, flags)

    def head(self, entry, size):
        """Up to size bytes from the start of the member of entry; b"" when it cannot be read."""
        offset, method, csize, _usize, _flags = entry
        self.f.seek(offset)
        local = self.f.read(_LOCAL.size)
        if len(local) != _LOCAL.size or local[:4] != b"PK\x03\x04" or method not in (0, 8):
            return b""
        name_length, extra_length = _LOCAL.unpack(local)[9:11]
        self.f.seek(offset + _LOCAL.size + name_length + extra_length)
        data = self.f.read(min(csize, size if method == 0 else 1 << 16))
        try:
            return data if method == 0 else zlib.decompressobj(-15).decompress(data, size)
        except zlib.error:
            return b""

    def read(self, entry, what):
        offset, method, csize, usize, flags = entry
        if flags & 1:
            raise JarError("%s is encrypted" % what)
        if usize > MAX_MEMBER:
            raise JarError("%s is %d bytes unpacked, more than the %d read of it"
                           % (what, usize, MAX_MEMBER))
        self.f.seek(offset)
        local = self.f.read(_LOCAL.size)
        if len(local) != _LOCAL.size or local[:4] != b"PK\x03\x04":
            raise JarError("not a jar (%s has no local header)" % what)
        name_length, extra_length = _LOCAL.unpack(local)[9:11]
        self.f.seek(offset + _LOCAL.size + name_length + extra_length)
        # Packed data is read up to a bound too: what it unpacks to is bounded below.
        data = self.f.read(min(csize, MAX_MEMBER + 1 if method == 0 else 4 * MAX_MEMBER))
        if method == 0:
            out = data
        elif method == 8:
            try:
                out = zlib.decompressobj(-15).decompress(data, MAX_MEMBER + 1)
            except zlib.error as e:
                raise JarError("%s cannot be unpacked (%s)" % (what, e))
        else:
            raise JarError("%s is packed with method %d, which java does not read"
                           % (what, method))
        if len(out) > MAX_MEMBER:
            raise JarError("%s unpacks to more than the %d bytes read of it" % (what, MAX_MEMBER))
        return out


def _zip64(extra, usize, csize, offset):
    """The 64-bit sizes and offset from an entry's extra field, where its 32-bit ones say so."""
    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<2H", extra, at)
        if tag == 1:
            body = extra[at + 4:at + 4 + size]
            values = [v for (v,) in struct.iter_unpack("<Q", body[:len(body) // 8 * 8])]
            out = []
            for v in (usize, csize, offset):
                out.append(values.pop(0) if v == 0xFFFFFFFF and values else v)
            return tuple(out)
        at += 4 + size
    return usize, csize, offset


def parse_manifest(data):
    """The main section's attributes, keys in lower case."""
    if data is None:
        return {}
    # Lines end in CR LF, LF or CR; a line starting with one blank continues the one before.
    lines = []
    for line in re.split(r"\r\n|\r|\n", data.decode("utf-8", "replace")):
        if line == "":
            break  # the main section ends at the first empty line
        if line.startswith(" ") and lines:
            lines[-1] += line[1:]
        else:
            lines.append(line)
    out = {}
    for line in lines:
        key, sep, value = line.partition(":")
        if sep:
            out.setdefault(key.strip().lower(), value.strip())
    return out


ACC_STATIC_PHASE = 0x0040


def parse_module_info(data):
    """{"name", "main" (a class name or None), "packages", "requires" (the modules it needs at
    run time)} of a module-info.class."""
    try:
        return _module_info(data)
    except (struct.error, IndexError, KeyError, UnicodeDecodeError, ValueError) as e:
        raise JarError("module-info.class cannot be read (%s: %s)" % (type(e).__name__, e))


def _module_info(data):
    if data[:4] != b"\xca\xfe\xba\xbe":
        raise ValueError("no class file magic number")
    count = struct.unpack_from(">H", data, 8)[0]
    pool = [None] * count
    off = 10
    i = 1
    # Entry sizes after the tag; 1 (UTF-8) has its own length.
    sizes = {3: 4, 4: 4, 5: 8, 6: 8, 7: 2, 8: 2, 9: 4, 10: 4, 11: 4, 12: 4, 15: 3, 16: 2, 17: 4,
             18: 4, 19: 2, 20: 2}
    while i < count:
        tag = data[off]
        if tag == 1:
            length = struct.unpack_from(">H", data, off + 1)[0]
            pool[i] = (1, data[off + 3:off + 3 + length].decode("utf-8", "replace"))
            off += 3 + length
        elif tag in sizes:
            body = data[off + 1:off + 1 + sizes[tag]]
            pool[i] = (tag, struct.unpack(">H", body[:2])[0] if len(body) >= 2 else None)
            off += 1 + sizes[tag]
        else:
            raise ValueError("constant pool tag %d" % tag)
        i += 2 if tag in (5, 6) else 1

    def utf8(index):
        entry = pool[index]
        if entry is None or entry[0] != 1:
            raise ValueError("constant %d is no UTF-8 text" % index)
        return entry[1]

    def named(index, tag):
        entry = pool[index]
        if entry is None or entry[0] != tag:
            raise ValueError("constant %d is not of kind %d" % (index, tag))
        return utf8(entry[1])

    off += 6  # access flags, this class, super class
    interfaces = struct.unpack_from(">H", data, off)[0]
    off += 2 + 2 * interfaces
    for _ in range(2):  # fields, then methods: a module-info has none, but skip them soundly
        n = struct.unpack_from(">H", data, off)[0]
        off += 2
        for _ in range(n):
            attrs = struct.unpack_from(">H", data, off + 6)[0]
            off += 8
            for _ in range(attrs):
                off += 6 + struct.unpack_from(">I", data, off + 2)[0]
    info = {"name": None, "main": None, "packages": [], "requires": []}
    attrs = struct.unpack_from(">H", data, off)[0]
    off += 2
    for _ in range(attrs):
        name_index, length = struct.unpack_from(">HI", data, off)
        body = data[off + 6:off + 6 + length]
        if len(body) != length:
            raise ValueError("an attribute cut short")
        kind = utf8(name_index)
        if kind == "Module":
            info["name"] = named(struct.unpack_from(">H", body, 0)[0], 19)
            count = struct.unpack_from(">H", body, 6)[0]
            for k in range(count):
                index, flags = struct.unpack_from(">HH", body, 8 + 6 * k)
                # A static requirement is needed at compile time only.
                if not flags & ACC_STATIC_PHASE:
                    info["requires"].append(named(index, 19))
        elif kind == "ModuleMainClass":
            info["main"] = named(struct.unpack_from(">H", body, 0)[0], 7).replace("/", ".")
        elif kind == "ModulePackages":
            n = struct.unpack_from(">H", body, 0)[0]
            info["packages"] = [named(struct.unpack_from(">H", body, 2 + 2 * k)[0], 20)
                                .replace("/", ".") for k in range(n)]
        off += 6 + length
    if info["name"] is None:
        raise ValueError("no Module attribute")
    return info


def automatic_name(jar_path, jar):
    """The name of a jar without module-info on the module path, as java derives it."""
    given = jar.manifest.get("automatic-module-name")
    if given:
        return given
    base = os.path.basename(jar_path)
    base = base[:-4] if base.endswith(".jar") else base
    base = re.split(r"-(?=[0-9])", base, maxsplit=1)[0]
    base = re.sub(r"[^A-Za-z0-9]", ".", base)
    return re.sub(r"\.+", ".", base).strip(".")


def modules_on(entries, on_unreadable):
    """{module name: (jar path, Jar)} of the jars of a module path: each entry a jar or a folder
    of them. on_unreadable(path, text) hears of each entry that cannot be read; the first of a
    name wins, as for java."""
    found = {}
    for entry in entries:
        if os.path.isfile(os.path.join(entry, "module-info.class")):
            candidates = [entry]
        elif os.path.isdir(entry):
            try:
                names = sorted(os.listdir(entry))
            except OSError as e:
                on_unreadable(entry, e.strerror or str(e))
                continue
            candidates = [os.path.join(entry, n) for n in names
                          if n.endswith(".jar") or
                          os.path.isfile(os.path.join(entry, n, "module-info.class"))]
        else:
            candidates = [entry]
        for path in candidates:
            try:
                jar = Exploded(path) if os.path.isdir(path) else Jar(path)
            except JarError as e:
                on_unreadable(path, str(e))
                continue
            name = jar.module["name"] if jar.module else automatic_name(path, jar)
            found.setdefault(name, (path, jar))
    return found


def module_problems(main_module, module_path, runtime_modules, on_unreadable):
    """The lines about a main module MODULE[/CLASS] that java could not start: a module neither
    on the module path nor in the runtime, one with no main class, a class outside it, and each
    module that one of them requires, read through the graph, that is in neither place."""
    name, _, cls = main_module.partition("/")
    found = modules_on(module_path, on_unreadable)
    where = ":".join(module_path) if module_path else "no module path"
    if name not in found:
        if name in runtime_modules:
            return []
        return ["the main module %s is neither on the module path (%s) nor in the runtime"
                % (name, where)]
    path, jar = found[name]
    problems = []
    if not cls:
        cls = (jar.module or {}).get("main") if jar.module else jar.main_class()
        if not cls:
            problems.append("the main module %s (%s) names no main class: give it as %s/CLASS"
                            % (name, path, name))
    if cls:
        package = cls.rpartition(".")[0]
        listed = (jar.module or {}).get("packages")
        if (listed and package not in listed) or not jar.contains(cls.replace(".", "/") +
                                                                  ".class"):
            problems.append("the main class %s is not in the module %s (%s)" % (cls, name, path))
    # Modules of the runtime are linked whole: only those of the module path are followed.
    queue, seen = [name], {name}
    while queue:
        module = found[queue.pop(0)][1].module
        for needed in (module or {}).get("requires", ()):
            if needed in seen:
                continue
            seen.add(needed)
            if needed in found:
                queue.append(needed)
            elif needed not in runtime_modules and needed != "java.base":
                problems.append("the module %s, which %s requires, is neither on the module path "
                                "(%s) nor in the runtime" % (needed, module["name"], where))
    return problems


def module_problem(main_module, module_path, runtime_modules, on_unreadable):
    """The first of module_problems, or None."""
    problems = module_problems(main_module, module_path, runtime_modules, on_unreadable)
    return problems[0] if problems else None
