"""What a start of the bundle needs from its jars and modules, found the way java finds it: the
class path with its dir/* entries and the jars their manifests' Class-Path names, the main jar,
the main class in one of them, and the main module with every module it requires. The same
findings serve --check, on a bundle, and make-bundle, on the files it is about to copy."""

import dataclasses
import errno
import os
import stat
import urllib.parse

from . import java


@dataclasses.dataclass
class Sources:
    """Where a start takes its classes from, as the JVM is given them: paths inside the bundle."""
    class_path: list = dataclasses.field(default_factory=list)
    module_path: list = dataclasses.field(default_factory=list)
    main_jar: str = None
    main_class: str = None
    main_module: str = None


class Places:
    """Where the files a start names are read from: in the bundle itself, or, while a bundle is
    planned, in the files that will be copied to each place (bundle path -> source path)."""

    def __init__(self, copies=None):
        self.copies = dict(copies or {})

    def real(self, path):
        """The file that path inside the bundle is (or will be)."""
        for place, source in self.copies.items():
            if path == place:
                return source
            if path.startswith(place.rstrip("/") + "/"):
                return os.path.join(source, path[len(place.rstrip("/")) + 1:])
        return None if self.copies else path

    def shown(self, path):
        """path as the user knows it: the source to be copied there, while a bundle is planned."""
        real = self.real(path)
        return real if self.copies and real is not None else path


class Findings:
    """The findings of one start: fatal(text) and warning(text) hear them; special(path, mode)
    hears of a FIFO, device or socket, which is never opened."""

    def __init__(self, places, fatal, warning, special):
        self.places = places
        self.fatal, self.warning, self.special = fatal, warning, special
        self.jars = {}  # real path -> Jar, or None when it is not one

    def kind(self, path):
        """"file", "folder", "missing", "dangling" (a link to nothing), "loop" or "special"."""
        real = self.places.real(path)
        if real is None:
            return "missing"
        try:
            mode = os.stat(real).st_mode
        except OSError as e:
            if not os.path.islink(real):
                return "missing"
            return "loop" if e.errno == errno.ELOOP else "dangling"
        if stat.S_ISDIR(mode):
            return "folder"
        if stat.S_ISREG(mode):
            return "file"
        self.special(real, mode)
        return "special"

    def jar(self, path, what):
        """The Jar at path, or None (its finding made when it is damaged: fatal for the main jar;
        a warning on the class path, where java skips what it cannot open)."""
        real = self.places.real(path)
        if real not in self.jars:
            try:
                self.jars[real] = java.Jar(real)
            except java.JarError as e:
                if what == "the main jar":
                    self.fatal("%s %s: %s" % (what, self.places.shown(path), e))
                else:
                    self.warning("%s %s: %s: java skips it" % (what, self.places.shown(path), e))
                self.jars[real] = None
        return self.jars[real]

    def missing_line(self, what, path, kind):
        shown = self.places.shown(path)
        if kind == "dangling":
            return "%s %s is a symbolic link that leads nowhere" % (what, shown)
        if kind == "loop":
            return "%s %s is a loop of symbolic links" % (what, shown)
        if self.places.copies and self.places.real(path) is None:
            return "%s %s is not in the bundle (give it with --jar)" % (what, shown)
        return "%s %s is missing" % (what, shown)

    # ---- the class path -------------------------------------------------------------------

    def class_path(self, entries, what="the class path's"):
        """[(path, kind)] of the class path as java reads it: a dir/* entry becomes the jars in
        dir; each jar is followed by the jars its manifest's Class-Path names beside it, and so
        on. Each entry that is missing, and each named jar that is, gets its fatal finding."""
        out, seen = [], set()
        for entry in entries:
            if entry == "*" or entry.endswith("/*"):
                folder = entry[:-1] or "."
                real = self.places.real(folder)
                try:
                    names = sorted(os.listdir(real)) if real is not None else None
                except OSError:
                    names = None
                if names is None:
                    self.fatal("the class path's %s: there is no folder %s"
                               % (self.places.shown(entry), self.places.shown(folder.rstrip("/"))))
                    continue
                # As java expands it: the files ending in .jar or .JAR, not those in subfolders.
                for name in names:
                    if name.endswith((".jar", ".JAR")):
                        self.follow(os.path.join(folder, name), what, out, seen, None)
            else:
                self.follow(entry, what, out, seen, None)
        return out

    def follow(self, path, what, out, seen, named_by):
        """Adds path and the jars its manifest names to out; what: how the path is named, and
        named_by: (path, what) of the jar whose manifest names it, if one does."""
        key = os.path.normpath(path)
        if key in seen:
            return
        seen.add(key)
        kind = self.kind(path)
        if kind in ("missing", "dangling", "loop"):
            if named_by is None:
                self.fatal(self.missing_line(what, path, kind))
            else:
                by, by_what = named_by
                self.fatal("%s %s: its manifest's Class-Path names %s, and %s"
                           % (by_what, self.places.shown(by),
                              os.path.relpath(path, os.path.dirname(by)),
                              self.missing_line("", path, kind).strip()))
            return
        out.append((path, kind))
        if kind != "file":
            return
        jar = self.jar(path, what)
        if jar is None:
            return
        absolute, beside = [], []
        for entry in jar.class_path():
            if java.absolute(entry):
                absolute.append(entry)
            else:
                beside.append(os.path.normpath(os.path.join(os.path.dirname(path),
                                                            urllib.parse.unquote(entry))))
        for entry in beside:
            self.follow(entry, "the jar", out, seen, (path, what))
        if absolute:
            self.absolute.append((path, what, absolute))

    def absolute_lines(self, class_path):
        """One warning per jar whose manifest names absolute paths of jars not bundled, naming
        them; quiet once jars of those names are on the class path."""
        bundled = {os.path.basename(p) for p, kind in class_path if kind == "file"}
        for path, what, entries in self.absolute:
            missing = [e for e in entries if os.path.basename(urllib.parse.unquote(e))
                       not in bundled]
            if missing:
                self.warning("%s %s: its manifest's Class-Path names %d absolute path%s of jars "
                             "not in the bundle, which will not be there on the Mac: %s; bundle "
                             "them with --jar" % (what, self.places.shown(path), len(missing),
                                                  "s" * (len(missing) > 1), ", ".join(missing)))

    def holds(self, places, cls):
        """Whether one of places [(path, kind)] holds the class."""
        rel = cls.replace(".", "/") + ".class"
        for path, kind in places:
            if kind == "folder":
                if os.path.isfile(os.path.join(self.places.real(path), rel)):
                    return True
            elif kind == "file":
                jar = self.jar(path, "the class path's")
                if jar is not None and jar.contains(rel):
                    return True
        return False

    # ---- the start ------------------------------------------------------------------------

    def start(self, sources, runtime_modules, module_path_real=None):
        """Every finding about sources; runtime_modules: the modules the runtime holds.
        module_path_real: the module path's entries as they are read (by default, through
        the places)."""
        self.absolute = []
        if sources.main_module is not None:
            entries = module_path_real
            if entries is None:
                entries = [self.places.real(p) for p in sources.module_path]

            def unreadable(path, text):
                if os.path.lexists(path) and not os.path.isdir(path):
                    mode = os.stat(path).st_mode if os.path.exists(path) else 0
                    if mode and not stat.S_ISREG(mode):
                        self.special(path, mode)
                        return
                self.fatal("the module path's %s: %s" % (path, text))
            for line in java.module_problems(sources.main_module, entries, runtime_modules,
                                             unreadable):
                self.fatal(line)
            return
        if sources.main_jar is not None:
            path = sources.main_jar
            kind = self.kind(path)
            if kind in ("missing", "dangling", "loop"):
                self.fatal(self.missing_line("the main jar", path, kind))
                return
            if kind == "folder":
                self.fatal("the main jar %s is a folder, not a jar" % self.places.shown(path))
                return
            if kind != "file":
                return
            jar = self.jar(path, "the main jar")
            if jar is None:
                return
            # java ignores the class path of a -jar start: the jar and its Class-Path only.
            class_path = self.class_path([path], "the main jar")
            self.absolute_lines(class_path)
            main = jar.main_class()
            if main is None:
                self.fatal("the main jar %s names no Main-Class" % self.places.shown(path))
            elif not self.holds(class_path, main):
                self.fatal("the main jar %s names Main-Class %s, which is neither in it nor in a "
                           "jar its manifest's Class-Path names" % (self.places.shown(path), main))
            return
        if sources.main_class is None:
            self.fatal("the configuration names no main jar, class or module")
            return
        class_path = self.class_path(sources.class_path)
        self.absolute_lines(class_path)
        if not self.holds(class_path, sources.main_class):
            self.fatal("the main class %s is not on the class path (%s)"
                       % (sources.main_class,
                          ":".join(self.places.shown(p) for p in sources.class_path) or "empty"))


def findings(sources, runtime_modules, *, places=None, fatal, warning, special,
             module_path_real=None):
    """Makes every finding about the start of sources (see Findings)."""
    Findings(places or Places(), fatal, warning, special).start(sources, runtime_modules,
                                                                module_path_real)
