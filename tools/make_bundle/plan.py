"""The plan of a bundle: every input checked and every byte to write decided, before anything is
written."""

import collections
import dataclasses
import os
import platform
import plistlib
import re
import shlex
import stat
import struct
import subprocess
import shutil

from . import documents, files, java, launchers, macho, splash
from .files import Failure, Refusal

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
UNIVERSAL_LAUNCHER = "build/macos-universal/applauncher"

# Where the launcher looks for the runtime's launcher library, inside the runtime's Contents/Home.
LIBRARY_PLACES = ("lib/libvek.dylib", "lib/vek/libvek.dylib")
# The launcher replaces these anywhere in a configuration value, so a name holding one cannot be
# written as itself.
_MACROS = ("$APPDIR", "$BINDIR", "$ROOTDIR")
VERSION_RULE = "one to three numbers separated by '.', such as 1.2.3"
_VERSION_RE = r"[0-9]+(\.[0-9]+){0,2}"
# The oldest macOS the launcher is built for, where the build reads it too.
_MINIMUM_FILE = os.path.join(ROOT, "cmake", "macos-minimum")


def _macos_minimum():
    """The first line of cmake/macos-minimum, or None when the checkout has no such version."""
    try:
        with open(_MINIMUM_FILE, encoding="utf-8") as f:
            line = f.readline().strip()
    except (OSError, UnicodeDecodeError):
        return None
    return line if re.fullmatch(_VERSION_RE, line) else None


MIN_MACOS = _macos_minimum()
_MODULE_NAME = r"[A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)*"
# The keys that tie Info.plist to the launcher and the per-user folder: a merged plist that
# changes them gets a warning (CFBundleExecutable: a refusal, the launcher has the bundle's name).
TIED_KEYS = ("CFBundleExecutable", "CFBundleIdentifier", "CFBundlePackageType")
CDS_ARCHIVE = "lib/server/classes.jsa"
# Bounds of what is read whole: a property list, an icon.
MAX_PLIST = 16 << 20
_MAX_ICON = 64 << 20
RUNTIME_SECTION = 'see the README, "A macOS runtime"'


@dataclasses.dataclass
class Options:
    """What a user asks for: the command-line options as keywords (see make-bundle --help)."""
    dest: str = None
    name: str = None
    force: bool = False
    launcher: str = None
    main_jar: str = None
    main_class: str = None
    main_module: str = None
    jars: tuple = ()
    module_paths: tuple = ()
    java_options: tuple = ()
    arguments: tuple = ()
    startup_cache: bool = False
    runtime: str = None
    add_modules: str = None
    jmods: str = None
    identifier: str = None
    version: str = None
    build_version: str = None
    icon: tuple = ()           # one path, or several PNG files
    info_plist: str = None
    add_launchers: tuple = ()  # (NAME, FILE) pairs: see launchers.py
    file_associations: tuple = ()  # files: see documents.py
    url_schemes: tuple = ()
    splash: str = None


@dataclasses.dataclass(frozen=True)
class Plan:
    """Everything checked, before anything is written."""
    name: str
    dest: str
    bundle: str
    force: bool
    launcher: str
    launcher_slice: str       # the architecture of the launcher's slice to bundle, or None: all
    config: bytes
    app_items: tuple          # (option, source, name in Contents/app)
    info: dict
    package: str = None       # Contents/app/.package
    icon: tuple = None        # (source, name in Contents/Resources, bytes to write or None)
    runtime_home: str = None  # the runtime folder to copy
    jlink: tuple = None       # (modules, jmods folder, jlink, its own options, module path)
    launchers: tuple = ()     # (NAME, configuration bytes) of each added launcher
    extra_files: tuple = ()   # (path in the bundle, source, bytes to write or None)
    warnings: tuple = ()
    notes: tuple = ()         # what the tool chose for the user, said on standard error


# ---- single values ------------------------------------------------------------------------------

def bad_character(text, allowed="\t\n\r"):
    """The first character that cannot stand in Info.plist (XML), or None."""
    for ch in text:
        code = ord(ch)
        if (code < 0x20 and ch not in allowed) or code == 0x7F:
            return "a control character"
        if 0xD800 <= code <= 0xDFFF:
            return "not UTF-8 text"
        if 0xFDD0 <= code <= 0xFDEF or (code & 0xFFFE) == 0xFFFE:
            return "a non-character (U+%04X)" % code
    return None


def check_name(name):
    if name == "":
        raise Refusal("--name must not be empty")
    if "/" in name:
        raise Refusal("--name %s: a bundle name cannot hold '/'" % name)
    if ":" in name:
        raise Refusal("--name %s: a bundle name cannot hold ':', which splits the JVM's path "
                      "lists" % name)
    if name in (".", ".."):
        raise Refusal("--name %s: not a bundle name" % name)
    what = bad_character(name, allowed="")
    if what == "not UTF-8 text":
        raise Refusal("--name %s: not UTF-8 text, which Info.plist needs" % name)
    if what:
        raise Refusal("--name %s: %s cannot stand in Info.plist" % (name, what))


def plain_name(value):
    """Whether value names a file right inside one folder: not empty, no '/', not . or .."""
    return (isinstance(value, str) and value not in ("", ".", "..") and "/" not in value
            and "\0" not in value)


def check_value(option, value):
    """A value that becomes one configuration line and must come back from it unchanged."""
    if "\n" in value:
        raise Refusal("%s %s: a value with a line break cannot be written to the configuration"
                      % (option, value))
    if value.endswith("\r"):
        raise Refusal("%s %s: a value ending in a carriage return cannot be written to the "
                      "configuration (it would be read as part of the line end)" % (option, value))


def _check_macros(option, value, what):
    for macro in _MACROS:
        if macro in value:
            raise Refusal("%s %s: the launcher would read %s in the %s as its macro"
                          % (option, value, macro, what))


def check_file(option, path, folder_too=False):
    """path is a regular file (or, with folder_too, a folder); links followed."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        raise Refusal("%s %s: no such file%s" % (option, path, " or folder" if folder_too else ""))
    if stat.S_ISDIR(mode) and not folder_too:
        raise Refusal("%s %s: a folder, not a file" % (option, path))
    if not stat.S_ISREG(mode) and not stat.S_ISDIR(mode):
        # A pipe or a device would block the copy or mean nothing in a bundle.
        raise Refusal("%s %s: not a regular file" % (option, path))


def check_app_name(option, path):
    """The file name under which path is copied into Contents/app and named in a path list."""
    base = os.path.basename(os.path.normpath(path))
    if base in ("", ".", ".."):
        raise Refusal("%s %s: no file name to copy it under" % (option, path))
    if ":" in base:
        raise Refusal("%s %s: a file name with ':' cannot stand in a class or module path"
                      % (option, path))
    for macro in _MACROS:
        if macro in base:
            raise Refusal("%s %s: the launcher would read %s in the file name as its macro"
                          % (option, path, macro))
    check_value(option, base)
    return base


def check_word(option, value):
    """A class or module name: one word the JVM must not take for an option."""
    if value == "" or value.startswith("-") or any(c.isspace() for c in value):
        raise Refusal("%s %s: not a class or module name" % (option, value))
    _check_macros(option, value, "name")


def _check_version(option, value):
    if not re.fullmatch(_VERSION_RE, value):
        raise Refusal("%s %s: %s" % (option, value, VERSION_RULE))


def check_identifier(value):
    if not re.fullmatch(r"[A-Za-z0-9.-]+", value):
        raise Refusal("--identifier %s: only letters, digits, '-' and '.' may stand in a bundle "
                      "identifier" % value)
    if "" in value.split("."):
        raise Refusal("--identifier %s: an empty part between '.'s; a bundle identifier is parts "
                      "such as com.example.hello" % value)


def _default_identifier(name):
    parts = re.sub(r"[^A-Za-z0-9.-]", "-", name).split(".")
    return ".".join(part or "-" for part in parts)


def version_tuple(text):
    parts = [int(x) for x in text.split(".")] if re.fullmatch(_VERSION_RE, text or "") else None
    return tuple(parts + [0] * (3 - len(parts))) if parts else None


def described(value):
    """A property list value in a line: text as it is, anything else by its kind."""
    if isinstance(value, str):
        return value
    kinds = {dict: "a dictionary", list: "an array", bool: "a boolean", int: "a number",
             float: "a number", bytes: "data"}
    return next((k for t, k in kinds.items() if isinstance(value, t)), "a %s" % type(value).__name__)


# ---- what a file is -----------------------------------------------------------------------------

_SYSTEMS = {"an ELF file": "Linux", "a PE file": "Windows"}


def release(home):
    """The runtime's release file as a dict (values unquoted); empty when it has none."""
    values = {}
    try:
        data = files.read_whole(os.path.join(home, "release"), 1 << 20)
    except files.Unreadable:
        return values
    for line in data.decode("utf-8", "replace").splitlines():
        key, sep, value = line.strip().partition("=")
        if sep:
            values[key] = value.strip().strip('"')
    return values


def runtime_problem(where, home, remedy):
    """The one line about a runtime that cannot start on a Mac, or None; remedy says what to give
    instead."""
    lib = next((rel for rel in LIBRARY_PLACES if os.path.isfile(os.path.join(home, rel))), None)
    for rel in ("bin/java", lib):
        kind = macho.file_kind(os.path.join(home, rel)) if rel else None
        if kind not in (None, "Mach-O"):
            system = release(home).get("OS_NAME") or _SYSTEMS.get(kind)
            what = "a %s runtime" % system if system else "not a macOS runtime"
            return "%s: %s (%s is %s): a Mac cannot start it; %s" % (where, what, rel, kind, remedy)
    if lib is None:
        return ("%s: no launcher library (%s or %s) in it: the bundle cannot start with this "
                "runtime" % (where, LIBRARY_PLACES[0], LIBRARY_PLACES[1]))
    return None


# The runtime's code that the launcher's slice must match: the library it loads, the JVM that
# library loads into the same process, and bin/java, which the start-up cache runs.
_RUNTIME_CODE = LIBRARY_PLACES + ("lib/server/libjvm.dylib", "bin/java")


def runtime_architectures(home):
    """[(path in home, [arch...])] of the runtime's Mach-O code files; those missing or not
    Mach-O are left out (other lines name them). Raises macho.MachOError, naming the file, for
    one whose header is damaged."""
    out = []
    for rel in _RUNTIME_CODE:
        path = os.path.join(home, rel)
        if macho.file_kind(path) != "Mach-O":
            continue
        try:
            out.append((rel, macho.architectures(path)))
        except (macho.MachOError, files.Unreadable) as e:
            raise macho.MachOError("%s: a damaged Mach-O file: %s" % (rel, e))
    return out


def slice_lines(launcher_archs, runtime_archs):
    """(fatal, missed) for a launcher of these slices with a runtime of runtime_architectures:
    a line for each kind of Mac that would start a slice the runtime cannot be loaded into, and
    one for each kind that starts no slice though the runtime has code it runs."""
    fatal, missed = [], []
    if not runtime_archs:
        return fatal, missed
    shared = [a for a in runtime_archs[0][1] if all(a in archs for _rel, archs in runtime_archs)]
    for mac, runs in macho.MACS:
        started = macho.started_slice(runs, launcher_archs)
        if started is None:
            could = macho.started_slice(runs, shared)
            if could is not None:
                missed.append("no %s slice: %s cannot start it, though the runtime has %s code"
                              % (could, mac, could))
            continue
        lacking = [(rel, archs) for rel, archs in runtime_archs if started not in archs]
        if lacking:
            rel, archs = lacking[0]
            fatal.append("%s starts its %s slice, which cannot start the runtime, whose %s is %s"
                         % (mac, started, rel, " and ".join(archs)))
    return fatal, missed


def _code_of(where, home, warnings):
    """runtime_architectures(home), or none with a warning when a file of it is damaged."""
    try:
        return runtime_architectures(home)
    except macho.MachOError as e:
        warnings.append("%s: %s" % (where, e))
        return []


def _plan_slice(launcher, runtime_archs, warnings):
    """The one slice of the launcher to bundle, or None for the whole file: of the file and its
    slices, the one that starts the runtime on the most kinds of Mac and fails on none."""
    if not runtime_archs or macho.file_kind(launcher) != "Mach-O":
        return None
    try:
        archs = macho.architectures(launcher)
    except (macho.MachOError, files.Unreadable) as e:
        raise Refusal("--launcher %s: a damaged Mach-O file: %s" % (launcher, e))
    best = None
    for keep in [None] + (archs if len(archs) > 1 else []):
        kept = archs if keep is None else [keep]
        fatal, missed = slice_lines(kept, runtime_archs)
        started = sum(1 for _mac, runs in macho.MACS if macho.started_slice(runs, kept))
        if not fatal and (best is None or started > best[0]):
            best = (started, keep, missed)
    if best is None:
        raise Refusal("--launcher %s: %s, and no slice of it starts that runtime on any Mac"
                      % (launcher, slice_lines(archs, runtime_archs)[0][0]))
    warnings.extend("--launcher %s: %s" % (launcher, line) for line in best[2])
    return best[1]


def _launcher_problem(path):
    kind = macho.file_kind(path)
    if kind == "Mach-O":
        return None
    this = platform.system() or "this system"
    return ("--launcher %s: not a Mach-O executable (%s): the bundle starts only on this kind of "
            "machine (%s %s), not on a Mac" % (path, kind, this, platform.machine()))


def _is_app_bundle(path):
    """Whether path is a folder (not a link) with a Contents/Info.plist of package type APPL."""
    try:
        if not stat.S_ISDIR(os.lstat(path).st_mode):
            return False
        info = plistlib.loads(files.read_whole(os.path.join(path, "Contents", "Info.plist"),
                                               MAX_PLIST))
    except (OSError, files.Unreadable):
        return False
    except Exception:  # a malformed list, in any of the ways plistlib reports one
        return False
    return isinstance(info, dict) and info.get("CFBundlePackageType") == "APPL"


def check_replaceable(bundle, force):
    if not os.path.lexists(bundle):
        return
    if not force:
        raise Refusal("%s exists (use --force to replace it)" % bundle)
    if not _is_app_bundle(bundle):
        raise Refusal("%s exists and is no application bundle (no Contents/Info.plist with "
                      "CFBundlePackageType APPL): --force replaces only a bundle" % bundle)


# ---- the trees to copy --------------------------------------------------------------------------

def _survey(option, src, keep_links):
    """Walks src before it is copied. Refuses a pipe, device or socket, a tree nested too deep,
    and a link loop when links are followed; returns the links that resolve outside src and
    those that lead nowhere, each as [(path inside src, target)]."""
    outside, dangling = [], []
    seen = set()
    top = os.path.realpath(src)
    try:
        for folder, entries in files.walk(src, follow_links=not keep_links):
            if not keep_links:
                real = os.path.realpath(folder)
                if real in seen:
                    raise Refusal("%s: %s leads back to a folder above it" % (option, folder))
                seen.add(real)
            for entry, st in entries:
                path = os.path.join(folder, entry)
                if os.path.islink(path):
                    with files.calling("readlink", path):
                        target = os.readlink(path)
                    rel = os.path.relpath(path, src)
                    if keep_links and (os.path.isabs(target) or not files.inside(path, top)):
                        outside.append((rel, target))
                    elif not os.path.exists(path):
                        dangling.append((rel, target))
                    continue
                if files.special(st.st_mode):
                    raise Refusal("%s: %s is neither a file, a folder nor a link" % (option, path))
    except files.TooDeep as e:
        raise Refusal("%s %s: folders nested deeper than %d levels (at %s)"
                      % (option, src, files.MAX_DEPTH, e.args[0]))
    except OSError as e:
        raise Refusal("%s %s: %s: %s" % (option, src, e.filename, e.strerror or e))
    return outside, dangling


def _links_line(option, src, links, what):
    n = len(links)
    return ("%s %s: %d symbolic link%s lead%s %s (first: %s -> %s)"
            % (option, src, n, "s" if n > 1 else "", "" if n > 1 else "s", what, links[0][0],
               links[0][1]))


# ---- the plan -----------------------------------------------------------------------------------

def plan_bundle(o, *, config=None, allow_colon=False):
    """The Plan of Options o. config, when given, is the configuration to write as it is, and
    no main option is needed; allow_colon lets the destination's path hold ':' (which the
    launcher's path lists cannot carry: only for bundles whose configuration names no path)."""
    o = _taken_once(o)
    warnings, notes = [], []
    name, dest, bundle = _destination(o, allow_colon)
    launcher = _launcher(o, warnings)
    runtime = _runtime(o, launcher, warnings, notes)
    app = _app(o, name, dest, config, runtime.modules, warnings)
    info, package, icon, extra_files = _info_plist(o, name, app.splash_file, warnings)
    return Plan(name=name, dest=dest, bundle=bundle, force=o.force, launcher=launcher,
                launcher_slice=runtime.launcher_slice, config=app.config, app_items=app.items,
                info=info, package=package, icon=icon, runtime_home=runtime.home,
                jlink=runtime.jlink, launchers=app.launchers, extra_files=extra_files,
                warnings=tuple(warnings), notes=tuple(notes))


# What the steps of a plan hand on.
_Runtime = collections.namedtuple("_Runtime", "home jlink modules launcher_slice")
_App = collections.namedtuple("_App", "items config launchers splash_file")


def _destination(o, allow_colon):
    """(name, destination folder, bundle path) of NAME.app, which --force alone replaces."""
    if o.dest is None:
        raise Refusal("--dest is required")
    if o.name is None:
        raise Refusal("--name is required")
    name = o.name
    check_name(name)
    dest = os.path.abspath(o.dest)
    if not allow_colon and (":" in dest or ":" in os.path.realpath(dest)):
        raise Refusal("--dest %s: a folder path with ':' cannot stand in the class and module "
                      "paths the launcher builds" % o.dest)
    if os.path.exists(dest) and not os.path.isdir(dest):
        raise Refusal("--dest %s: not a folder" % o.dest)
    bundle = os.path.join(dest, name + ".app")
    check_replaceable(bundle, o.force)
    return name, dest, bundle


def _launcher(o, warnings):
    """The launcher file to copy: --launcher, or the checkout's universal one."""
    launcher = o.launcher
    if launcher is None:
        launcher = os.path.join(ROOT, UNIVERSAL_LAUNCHER)
        if not os.path.isfile(launcher):
            raise Refusal("no universal macOS launcher at %s: make it with %s, or give "
                          "--launcher FILE" % (launcher, os.path.join(ROOT, "scripts/build-macos")))
    check_file("--launcher", launcher)
    problem = _launcher_problem(launcher)
    if problem:
        warnings.append(problem)
    return launcher


def _runtime(o, launcher, warnings, notes):
    """The runtime to copy or to link, the modules it holds, and the launcher's slice for it."""
    if o.runtime is not None and (o.add_modules is not None or o.jmods is not None):
        raise Refusal("give --runtime or --add-modules with --jmods, not both")
    if o.runtime is not None:
        home = _find_runtime_home(o.runtime)
        outside, dangling = _survey("--runtime", home, keep_links=True)
        if outside:
            warnings.append(_links_line("--runtime", o.runtime, outside, "out of the runtime") +
                            ": they break when the bundle is copied elsewhere, and signing "
                            "refuses them")
        if dangling:
            warnings.append(_links_line("--runtime", o.runtime, dangling, "nowhere") +
                            ": they are copied as they are and lead nowhere in the bundle too")
        problem = runtime_problem("--runtime " + o.runtime, home,
                                  "give --runtime a macOS runtime, or link one with --add-modules "
                                  "and the --jmods of a macOS JDK (%s)" % RUNTIME_SECTION)
        if problem:
            warnings.append(problem)
        launcher_slice = _plan_slice(launcher, _code_of("--runtime " + o.runtime, home,
                                                        warnings), warnings)
        return _Runtime(home, None, release(home).get("MODULES", "").split(), launcher_slice)
    if o.add_modules is not None or o.jmods is not None:
        jlink = _plan_jlink(o, notes)
        # jlink links the code of the jmods' own JDK.
        code = _code_of("--jmods " + jlink[1], os.path.dirname(os.path.abspath(jlink[1])),
                        warnings)
        return _Runtime(None, jlink, list(jlink[0]), _plan_slice(launcher, code, warnings))
    warnings.append("no --runtime given: the bundle has no Java runtime to start")
    return _Runtime(None, None, [], None)


def _app(o, name, dest, config, runtime_modules, warnings):
    """What goes into Contents/app: the jars and module paths, the configuration, the added
    launchers' configurations and the splash image."""
    items = _plan_app_items(o, name)
    if config is None:
        config = plan_start(o, runtime_modules, warnings)
    added_launchers = launchers.plan(o, name, runtime_modules, items)
    config, splash_file = splash.plan(o, config, items)
    sources = [(opt, s) for opt, s, _ in items if os.path.isdir(s)]
    if o.runtime is not None:
        sources.append(("--runtime", o.runtime))
    for option, src in sources:
        if files.inside(dest, src):
            raise Refusal("--dest %s: inside %s %s, which would be copied into itself"
                          % (o.dest, option, src))
    for option, src in sources:
        if option != "--runtime":
            _outside, dangling = _survey(option, src, keep_links=False)
            if dangling:
                warnings.append(_links_line(option, src, dangling, "nowhere") +
                                ": they are left out of the bundle")
    return _App(tuple(items), config, added_launchers, splash_file)


def _info_plist(o, name, splash_file, warnings):
    """(Info.plist's keys, the package name or None, the icon or None, the other files the
    keys name: document icons, the splash image)."""
    package = None
    if o.identifier is not None:
        check_identifier(o.identifier)
        identifier = package = o.identifier
    else:
        identifier = _default_identifier(name)
    if o.startup_cache:
        # The cache lives in the folder the package names: without one it stays off.
        package = identifier
    version = o.version if o.version is not None else "1.0"
    _check_version("--version", version)
    build_version = o.build_version if o.build_version is not None else version
    _check_version("--build-version", build_version)
    icon = plan_icon(o.icon, name) if o.icon else None
    if MIN_MACOS is None:
        raise Failure("%s: missing, or its first line no version: the tool writes the launcher's "
                      "minimum macOS from it" % _MINIMUM_FILE)

    info = {
        "CFBundleDevelopmentRegion": "en",
        "CFBundleDisplayName": name,
        "CFBundleExecutable": name,
        "CFBundleIdentifier": identifier,
        "CFBundleInfoDictionaryVersion": "6.0",
        "CFBundleName": name,
        "CFBundlePackageType": "APPL",
        "CFBundleShortVersionString": version,
        "CFBundleVersion": build_version,
        "LSMinimumSystemVersion": MIN_MACOS,
        "NSHighResolutionCapable": True,
    }
    if icon is not None:
        info["CFBundleIconFile"] = icon[1]
    extra_files = documents.plan(o, info, name) + ((splash_file,) if splash_file else ())
    if o.info_plist is not None:
        extra = load_info_plist(o.info_plist)
        exe = extra.get("CFBundleExecutable", name)
        if not plain_name(exe):
            raise Refusal("--info-plist %s: CFBundleExecutable %s is not a plain name inside "
                          "Contents/MacOS" % (o.info_plist, described(exe)))
        if exe != name:
            raise Refusal("--info-plist %s: CFBundleExecutable %s, but the launcher is "
                          "Contents/MacOS/%s (give --name to name it)" % (o.info_plist, exe, name))
        for key in TIED_KEYS[1:]:
            if key in extra and extra[key] != info[key]:
                warnings.append("--info-plist %s: it changes %s from %s to %s, which the bundle's "
                                "launcher and folders are made for"
                                % (o.info_plist, key, info[key], described(extra[key])))
        info.update(extra)
    documents.refuse_problems(info, {rel.rpartition("/")[2] for rel, _s, _d in extra_files} |
                              ({icon[1]} if icon else set()))
    return info, package, icon, extra_files


def _taken_once(o):
    """Options o with a file given again taken at its first place only: the main jar as a --jar
    too, a jar, module path or icon named twice, also under another path or through a link."""
    def identity(path):
        try:
            st = os.stat(path)
        except OSError:
            return os.path.abspath(path)  # refused later, once
        return (st.st_dev, st.st_ino)

    def once(paths, seen):
        out = []
        for path in paths:
            key = identity(path)
            if key not in seen:
                seen.add(key)
                out.append(path)
        return tuple(out)
    icons = (o.icon,) if isinstance(o.icon, str) else tuple(o.icon or ())
    return dataclasses.replace(
        o, jars=once(o.jars, {identity(o.main_jar)} if o.main_jar is not None else set()),
        module_paths=once(o.module_paths, set()), icon=once(icons, set()))


def _find_runtime_home(folder):
    """The runtime's home inside folder (itself, or its Contents/Home)."""
    if not os.path.isdir(folder):
        raise Refusal("--runtime %s: no such folder" % folder)
    bundled = os.path.join(folder, "Contents", "Home")
    home = bundled if os.path.isdir(bundled) else folder
    # Every runtime of Java 9 or later, JDK or jlink image, has its class library in lib/modules.
    if not os.path.isfile(os.path.join(home, "lib", "modules")):
        raise Refusal("--runtime %s: not a Java runtime (no lib/modules in %s)" % (folder, home))
    return home


def _jlink_tool():
    home = os.environ.get("JAVA_HOME")
    if home and os.access(os.path.join(home, "bin", "jlink"), os.X_OK):
        return os.path.join(home, "bin", "jlink")
    return shutil.which("jlink")


def _feature(version):
    match = re.match(r"(?:1\.)?([0-9]+)", version or "")
    return match.group(1) if match else None


def _plan_jlink(o, notes):
    """(modules, jmods folder, jlink, jlink's own options, the application's module path);
    notes gets the modules that --add-modules auto stands for."""
    if o.add_modules is None or o.jmods is None:
        raise Refusal("--add-modules and --jmods make the runtime together: give both")
    modules = o.add_modules.split(",")
    for m in modules:
        if m != "auto" and not re.fullmatch(_MODULE_NAME, m):
            raise Refusal("--add-modules %s: %r is not a module name" % (o.add_modules, m))
    jmods = o.jmods
    if not os.path.isfile(os.path.join(jmods, "java.base.jmod")):
        raise Refusal("--jmods %s: no java.base.jmod in it (give the jmods folder of a JDK)"
                      % jmods)
    jlink = _jlink_tool()
    if jlink is None:
        raise Refusal("--add-modules: no jlink found (install a JDK, or set JAVA_HOME)")
    with files.calling("run", jlink, "--version"):
        mine = subprocess.run([jlink, "--version"], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True).stdout.strip()
    target = release(os.path.dirname(os.path.abspath(jmods)))
    theirs = target.get("JAVA_VERSION")
    if theirs and _feature(theirs) != _feature(mine):
        raise Refusal("--jmods %s: Java %s, but %s is %s: jlink links only jmods of its own "
                      "feature version" % (jmods, theirs, jlink, mine))
    if "auto" in modules:
        found = _jdeps_modules(o, jlink, _feature(mine))
        notes.append("--add-modules auto: jdeps finds that the application needs %s"
                     % ",".join(found))
        at = modules.index("auto")
        modules[at:at + 1] = found
        modules = [m for i, m in enumerate(modules) if m != "auto" and m not in modules[:i]]
    options = ["--strip-debug", "--no-man-pages", "--no-header-files"]
    # The class-data archive is made by running the new runtime, which only this kind of machine
    # can do; a Mac runtime gets it on a Mac (see the README).
    if _runs_here(target):
        options.append("--generate-cds-archive")
    # The application's modules named in --add-modules are linked from its module path.
    return (tuple(modules), jmods, jlink, tuple(options), tuple(o.module_paths))


def _jdeps_modules(o, jlink, version):
    """The runtime's modules that jdeps, of jlink's JDK, finds the application's jars to need."""
    class_path = ([("--main-jar", o.main_jar)] if o.main_jar else []) + \
        [("--jar", j) for j in o.jars]
    if not class_path and not o.module_paths:
        raise Refusal("--add-modules auto: no jars to read: give --main-jar, --jar or "
                      "--module-path")
    for option, path in class_path:
        check_file(option, path)
    for path in o.module_paths:
        check_file("--module-path", path, folder_too=True)
    jdeps = os.path.join(os.path.dirname(jlink), "jdeps")
    if not os.access(jdeps, os.X_OK):
        jdeps = shutil.which("jdeps")
    if jdeps is None:
        raise Refusal("--add-modules auto: no jdeps beside %s nor on PATH (install a JDK)" % jlink)
    argv = [jdeps, "--print-module-deps", "--ignore-missing-deps",
            "--multi-release", version or "base"]
    if o.module_paths:
        argv += ["--module-path", os.pathsep.join(o.module_paths), "--add-modules",
                 "ALL-MODULE-PATH"]
    argv += [path for _option, path in class_path]
    with files.calling("run", jdeps):
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True)
    out = [line.strip() for line in done.stdout.decode("utf-8", "replace").splitlines()
           if line.strip()]
    if done.returncode != 0 or (out and not all(re.fullmatch(_MODULE_NAME, m)
                                                for m in out[-1].split(","))):
        lines = (done.stderr or done.stdout).decode("utf-8", "replace").strip().splitlines()
        raise Failure("%s failed (status %d): %s" % (" ".join(shlex.quote(a) for a in argv),
                                                     done.returncode,
                                                     lines[0] if lines else "no message"))
    # An application that needs nothing beyond the base module gets an empty line.
    return out[-1].split(",") if out else ["java.base"]


def _runs_here(release_values):
    arch = {"amd64": "x86_64", "aarch64": "arm64"}
    this = (platform.system(), arch.get(platform.machine(), platform.machine()))
    their = (release_values.get("OS_NAME"),
             arch.get(release_values.get("OS_ARCH"), release_values.get("OS_ARCH")))
    return this == their


def _plan_app_items(o, name):
    """(option, source, name in Contents/app) of every jar and module path."""
    app_items = []
    for option, paths, folder_too in (("--main-jar", [o.main_jar] if o.main_jar else [], False),
                                      ("--jar", o.jars, False),
                                      ("--module-path", o.module_paths, True)):
        for path in paths:
            check_file(option, path, folder_too)
            app_items.append((option, path, check_app_name(option, path)))
    seen = {}
    for option, path, base in app_items:
        if base in (name + ".cfg", ".package"):
            raise Refusal("%s %s: %s is the launcher's own file in Contents/app"
                          % (option, path, base))
        if base in seen:
            raise Refusal("%s %s: %s has that file name too; both cannot be in Contents/app"
                          % (option, path, seen[base]))
        seen[base] = path
    return app_items


def read_jar(option, path):
    try:
        return java.Jar(path)
    except java.JarError as e:
        raise Refusal("%s %s: %s" % (option, path, e))


def plan_start(o, runtime_modules, warnings):
    """The configuration's bytes; warnings gets the lines about the jars' manifests."""
    main_jar, main_class, main_module = o.main_jar, o.main_class, o.main_module
    jars, module_paths = list(o.jars), list(o.module_paths)
    if main_jar is None and main_class is None and main_module is None:
        raise Refusal("no main given: use --main-jar, --main-class or --main-module")
    if main_module is not None and (main_jar is not None or main_class is not None):
        raise Refusal("give --main-module or --main-jar/--main-class, not both")
    if main_class is not None and main_jar is None and not jars:
        raise Refusal("--main-class needs the jar that holds it: give --main-jar or --jar")
    if main_module is not None and not module_paths:
        module = main_module.partition("/")[0]
        if module not in runtime_modules:
            raise Refusal("--main-module %s needs --module-path, or a runtime that holds %s "
                          "(its release file lists its modules)" % (main_module, module))

    if main_class is not None:
        check_word("--main-class", main_class)
    if main_module is not None:
        check_word("--main-module", main_module)
    read = {}
    for option, path in ([("--main-jar", main_jar)] if main_jar else []) + \
            [("--jar", j) for j in jars]:
        jar = read[path] = read_jar(option, path) if option == "--main-jar" else _maybe_jar(path)
        absolute = jar.absolute_class_path() if jar else []
        if absolute:
            warnings.append("%s %s: its manifest's Class-Path names %d absolute path%s (first: "
                            "%s), which will not be there on the Mac: bundle what it needs with "
                            "--jar" % (option, path, len(absolute), "s" * (len(absolute) > 1),
                                       absolute[0]))
    if main_jar is not None and main_class is None:
        main_class = read[main_jar].main_class()
        if main_class is None:
            raise Refusal("--main-jar %s: its manifest names no Main-Class (give --main-class)"
                          % main_jar)
        check_word("--main-jar %s: Main-Class" % main_jar, main_class)
        if not jars:
            main_class = None  # started with -jar, which reads the manifest itself
    if main_module is not None and module_paths:
        unreadable = []
        problem = java.module_problem(main_module, module_paths, runtime_modules,
                                      lambda p, text: unreadable.append((p, text)))
        for path, text in unreadable:
            warnings.append("--module-path %s: %s: java cannot read it" % (path, text))
        if problem:
            raise Refusal("--main-module %s: %s" % (main_module, problem))
    for value in o.java_options:
        check_value("--java-option", value)
    for value in o.arguments:
        check_value("--argument", value)

    def placed(path):
        return "$APPDIR/" + os.path.basename(os.path.normpath(path))

    # Values are written as they are: a property line is split at its first '=', which follows
    # the property name, and nothing after it is unescaped.
    app = []
    if module_paths:
        # java keeps only the last --module-path it is given: one value holds them all.
        app.append(("app.modulepath", ":".join(placed(p) for p in module_paths)))
    class_path = ([main_jar] if main_jar is not None and main_class is not None else []) + jars
    for path in class_path:
        app.append(("app.classpath", placed(path)))
    if main_module is not None:
        app.append(("app.mainmodule", main_module))
    elif main_class is not None:
        app.append(("app.mainclass", main_class))
    else:
        app.append(("app.mainjar", placed(main_jar)))
    if o.startup_cache:
        app.append(("app.startupcache", "true"))
    lines = ["; Written by make-bundle: the launcher reads it at every start.", "[Application]"]
    lines += ["%s=%s" % kv for kv in app]
    if o.java_options:
        lines += ["", "[JavaOptions]"] + ["java-options=" + v for v in o.java_options]
    if o.arguments:
        lines += ["", "[ArgOptions]"] + ["arguments=" + v for v in o.arguments]
    return b"".join(os.fsencode(line) + b"\n" for line in lines)


def _maybe_jar(path):
    """A --jar that is a jar, or None: a jar only java reads (say, of resources) is not refused."""
    try:
        return java.Jar(path)
    except java.JarError:
        return None


def png_size(data):
    if len(data) < 24 or data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


# The icns element types of a PNG of each size the tool takes: the image at its own size and,
# for a size that is twice a smaller icon's, as that icon on a Retina screen (ic11 is 16 points
# at twice the density, 32 pixels; ic10 is 1024 pixels, 512 points at 2x).
_ICNS_PNG_TYPES = {16: (b"icp4",), 32: (b"icp5", b"ic11"), 64: (b"icp6", b"ic12"),
                  128: (b"ic07",), 256: (b"ic08", b"ic13"), 512: (b"ic09", b"ic14"),
                  1024: (b"ic10",)}


def plan_icon(paths, name):
    """(source, name in Contents/Resources, bytes to write or None) of the icon made of paths
    (one path, or several): one .icns file, copied, or PNG files of different sizes, each an
    element of NAME.icns."""
    paths = [paths] if isinstance(paths, str) else list(paths)
    images = {}
    for path in paths:
        check_file("--icon", path)
        try:
            data = files.read_whole(path, _MAX_ICON)
        except files.Unreadable as e:
            raise Refusal("--icon %s: %s" % (path, e))
        if path.endswith(".icns"):
            if len(paths) > 1:
                raise Refusal("--icon %s: an .icns file is a whole icon: give it alone, or PNG "
                              "files only" % path)
            if data[:4] != b"icns":
                raise Refusal("--icon %s: not an icns file" % path)
            return (path, os.path.basename(path), None)
        if not path.lower().endswith(".png"):
            raise Refusal("--icon %s: an icon is an .icns file or a .png" % path)
        size = png_size(data)
        if size is None:
            raise Refusal("--icon %s: not a PNG file" % path)
        if size[0] != size[1] or size[0] not in _ICNS_PNG_TYPES:
            sizes = [str(n) for n in _ICNS_PNG_TYPES]
            raise Refusal("--icon %s: %dx%d pixels; a PNG icon is square, of %s or %s pixels"
                          % (path, size[0], size[1], ", ".join(sizes[:-1]), sizes[-1]))
        if size[0] in images:
            raise Refusal("--icon %s: %s is %d pixels too; an icon holds one image of each size"
                          % (path, images[size[0]][0], size[0]))
        images[size[0]] = (path, data)
    # An icns file is its header and one element per image; an element may hold PNG data.
    elements = b"".join(kind + struct.pack(">I", 8 + len(data)) + data
                        for size, (_path, data) in sorted(images.items())
                        for kind in _ICNS_PNG_TYPES[size])
    return (paths[0], name + ".icns", b"icns" + struct.pack(">I", 8 + len(elements)) + elements)


def parse_plist(data):
    """The value of a property list's bytes; ValueError with the reason when it is none, or
    nested deeper than files.MAX_DEPTH."""
    try:
        value = plistlib.loads(data)
    except RecursionError:
        raise ValueError("nested deeper than %d levels" % files.MAX_DEPTH)
    except Exception as e:  # plistlib raises several kinds for a malformed list
        raise ValueError(str(e) or type(e).__name__)
    if files.depth_of(value) > files.MAX_DEPTH:
        raise ValueError("nested deeper than %d levels" % files.MAX_DEPTH)
    return value


def load_info_plist(path):
    check_file("--info-plist", path)
    try:
        extra = parse_plist(files.read_whole(path, MAX_PLIST))
    except files.Unreadable as e:
        raise Refusal("--info-plist %s: %s" % (path, e))
    except ValueError as e:
        raise Refusal("--info-plist %s: not a property list (%s)" % (path, e))
    if not isinstance(extra, dict):
        raise Refusal("--info-plist %s: not a dictionary of keys" % path)

    def visit(value, where):
        if isinstance(value, str):
            what = bad_character(value)
            if what:
                raise Refusal("--info-plist %s: %s: %s cannot stand in Info.plist"
                              % (path, where, what))
        elif isinstance(value, dict):
            for k, v in value.items():
                visit(k, where)
                visit(v, "%s/%s" % (where, k) if where else k)
        elif isinstance(value, list):
            for i, v in enumerate(value):
                visit(v, "%s[%d]" % (where, i))
    visit(extra, "")
    return extra
