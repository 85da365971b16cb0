"""Java files made byte by byte for the tool's tests: jars of given entries and manifests, and
module-info.class files of given requirements, packages and main class; and the few bytes of
a Mach-O header the tool takes for a launcher."""

import os
import struct
import zipfile


def jar(path, entries=(), manifest=None):
    """A jar at path holding these entry names (each a few bytes) and, if given, this manifest
    text; returns path."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        if manifest is not None:
            z.writestr("META-INF/MANIFEST.MF", manifest)
        for name in entries:
            z.writestr(name, b"\xca\xfe\xba\xbe" if name.endswith(".class") else b"data")
    return path


def class_entry(name):
    return name.replace(".", "/") + ".class"


def module_info(name, requires=(), static=(), packages=(), main=None):
    """The bytes of a module-info.class: module name, requires (and requires static), its
    ModulePackages and ModuleMainClass when given."""
    pool = []

    def add(entry):
        pool.append(entry)
        return len(pool)

    def utf8(text):
        data = text.encode()
        return add(b"\x01" + struct.pack(">H", len(data)) + data)

    def ref(tag, text):
        return add(bytes([tag]) + struct.pack(">H", utf8(text)))

    this = ref(7, "module-info")
    module = ref(19, name)
    needed = [(ref(19, r), 0) for r in requires] + [(ref(19, r), 0x0040) for r in static]
    body = struct.pack(">4H", module, 0, 0, len(needed))
    body += b"".join(struct.pack(">3H", index, flags, 0) for index, flags in needed)
    body += struct.pack(">4H", 0, 0, 0, 0)  # exports, opens, uses, provides
    attributes = [(utf8("Module"), body)]
    if packages:
        attributes.append((utf8("ModulePackages"), struct.pack(">H", len(packages)) + b"".join(
            struct.pack(">H", ref(20, p.replace(".", "/"))) for p in packages)))
    if main:
        attributes.append((utf8("ModuleMainClass"),
                           struct.pack(">H", ref(7, main.replace(".", "/")))))
    out = b"\xca\xfe\xba\xbe" + struct.pack(">HHH", 0, 53, len(pool) + 1) + b"".join(pool)
    out += struct.pack(">7H", 0x8000, this, 0, 0, 0, 0, len(attributes))
    return out + b"".join(struct.pack(">HI", n, len(b)) + b for n, b in attributes)


def modular_jar(path, name, requires=(), static=(), packages=(), main=None, classes=()):
    """A modular jar: its module-info.class and these classes."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("module-info.class", module_info(name, requires, static, packages, main))
        for cls in classes:
            z.writestr(class_entry(cls), b"\xca\xfe\xba\xbe")
    return path


def launcher(folder):
    """A file in folder that the tool takes for a Mach-O launcher; returns its path."""
    path = os.path.join(folder, "applauncher")
    with open(path, "wb") as f:
        f.write(b"\xcf\xfa\xed\xfe" + bytes(28))
    return path
