"""What a jar says about itself: its manifest's main section, and the module it is, read from
module-info.class. Every jar is read through a size-checked, non-blocking open; a member is read
only up to a bound."""

import os
import re
import struct
import zipfile

from . import files

MAX_MEMBER = 4 << 20  # a manifest or module-info.class is a few kilobytes


class JarError(Exception):
    """A jar that cannot be read as one; the text says why."""


class Jar:
    """The names, manifest and module of one jar file."""

    def __init__(self, path):
        try:
            with files.open_regular(path) as f, zipfile.ZipFile(f) as z:
                self.names = set(z.namelist())
                self.manifest = parse_manifest(member(z, "META-INF/MANIFEST.MF"))
                self.module = None
                info = module_info_name(self.names)
                if info is not None:
                    self.module = parse_module_info(member(z, info))
        except files.Unreadable as e:
            raise JarError(str(e))
        except JarError:
            raise
        except (zipfile.BadZipFile, zipfile.LargeZipFile) as e:
            raise JarError("not a jar (%s)" % e)
        except Exception as e:  # zipfile raises several kinds for a malformed archive
            raise JarError("not a jar (%s: %s)" % (type(e).__name__, e))

    def main_class(self):
        return self.manifest.get("main-class") or None

    def packages(self):
        """The packages of the module: as module-info lists them, else those holding classes."""
        if self.module and self.module["packages"]:
            return set(self.module["packages"])
        return {n.rpartition("/")[0].replace("/", ".") for n in self.names
                if n.endswith(".class") and "/" in n and not n.startswith("META-INF/")}

    def absolute_class_path(self):
        """The entries of the manifest's Class-Path that name an absolute place."""
        return [e for e in self.manifest.get("class-path", "").split()
                if e.startswith("/") or re.match(r"[A-Za-z][A-Za-z0-9+.-]*:", e)]


class Exploded(Jar):
    """A module laid out as a folder, module-info.class at its top."""

    def __init__(self, path):
        try:
            self.names = set()
            for folder, entries in files.walk(path):
                rel = os.path.relpath(folder, path)
                for n, st in entries:
                    if not os.path.isdir(os.path.join(folder, n)):
                        self.names.add(n if rel == "." else rel + "/" + n)
            manifest = os.path.join(path, "META-INF", "MANIFEST.MF")
            self.manifest = parse_manifest(files.read_whole(manifest, MAX_MEMBER)
                                           if os.path.isfile(manifest) else None)
            self.module = parse_module_info(
                files.read_whole(os.path.join(path, "module-info.class"), MAX_MEMBER))
        except files.Unreadable as e:
            raise JarError("module-info.class: %s" % e)
        except (OSError, files.TooDeep) as e:
            raise JarError("cannot be read (%s)" % e)


def member(z, name):
    try:
        info = z.getinfo(name)
    except KeyError:
        return None
    if info.file_size > MAX_MEMBER:
        raise JarError("%s is %d bytes unpacked, more than the %d read of it"
                       % (name, info.file_size, MAX_MEMBER))
    with z.open(info) as m:
        data = m.read(MAX_MEMBER + 1)
    if len(data) > MAX_MEMBER:
        raise JarError("%s unpacks to more than the %d bytes read of it" % (name, MAX_MEMBER))
    return data


def module_info_name(names):
    """module-info.class at the top, else that of the latest release of a multi-release jar."""
    if "module-info.class" in names:
        return "module-info.class"
    versioned = [n for n in names if re.fullmatch(r"META-INF/versions/[0-9]+/module-info\.class", n)]
    return max(versioned, key=lambda n: int(n.split("/")[2])) if versioned else None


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


def parse_module_info(data):
    """{"name", "main" (a class name or None), "packages"} of a module-info.class."""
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
    info = {"name": None, "main": None, "packages": []}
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


def module_problem(main_module, module_path, runtime_modules, on_unreadable):
    """The line about a main module MODULE[/CLASS] that java could not start, or None: a module
    neither on the module path nor in the runtime, one with no main class, a class outside it."""
    name, _, cls = main_module.partition("/")
    found = modules_on(module_path, on_unreadable)
    if name not in found:
        if name in runtime_modules:
            return None
        where = ":".join(module_path) if module_path else "no module path"
        return ("the main module %s is neither on the module path (%s) nor in the runtime"
                % (name, where))
    path, jar = found[name]
    if not cls:
        main = (jar.module or {}).get("main") if jar.module else jar.main_class()
        if not main:
            return ("the main module %s (%s) names no main class: give it as %s/CLASS"
                    % (name, path, name))
        cls = main
    package = cls.rpartition(".")[0]
    if package not in jar.packages() or cls.replace(".", "/") + ".class" not in jar.names:
        return "the main class %s is not in the module %s (%s)" % (cls, name, path)
    return None
