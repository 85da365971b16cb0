"""Checking a bundle: what a Mac would object to, read from the bundle's files, and the JVM
command line that the launcher's own code builds for it. A part that could not be looked at makes
the check incomplete, which is never a pass."""

import dataclasses
import os
import shlex
import shutil
import stat
import subprocess

from . import documents, files, java, launchers, macho, plan as planning, signing, splash, start
from .files import Refusal
from .plan import ROOT

# Built for this machine from the launcher's own sources: prints the JVM command line of a bundle.
# Taken from the checkout's build when it is there, else built alone in a folder of the tool's.
COMMAND_LINE_TOOL = "build/bundle-command-line"
HELPER_BUILD = "build/make-bundle-helper"
HELPER_TIMEOUT = 120  # seconds; the helper reads a few small files
# What the launcher calls in the runtime's launcher library.
ENTRY_POINT = "VEK_Launch"


@dataclasses.dataclass
class Report:
    """The findings of a check, in order: (level, text) with level "fatal" or "warning"; the JVM
    command line (None when it could not be computed); why the check is incomplete, or None."""
    bundle: str
    findings: list = dataclasses.field(default_factory=list)
    command_line: list = None
    incomplete: str = None
    launcher_command_lines: list = dataclasses.field(default_factory=list)  # (rel, argv)

    def count(self, level):
        return sum(1 for lv, _ in self.findings if lv == level)

    @property
    def status(self):
        """0 when the bundle is ready (warnings allowed), 1 for a fatal finding or an incomplete
        check."""
        return 1 if self.count("fatal") or self.incomplete else 0

    def lines(self):
        """What --check prints: one line per finding, the command line, the verdict."""
        out = ["%s: %s" % (lv, files.shown(text)) for lv, text in self.findings]
        if self.command_line is not None:
            out.append(files.shown("JVM command line: " +
                                   " ".join(shlex.quote(a) for a in self.command_line)))
        for rel, argv in self.launcher_command_lines:
            out.append(files.shown("JVM command line of %s: " % rel +
                                   " ".join(shlex.quote(a) for a in argv)))
        if self.incomplete:
            out.append("incomplete: " + files.shown(self.incomplete))
        fatal, warnings = self.count("fatal"), self.count("warning")
        counts = "%d fatal finding%s, %d warning%s" % (fatal, "s" * (fatal != 1), warnings,
                                                        "s" * (warnings != 1))
        if self.incomplete:
            out.append("verdict: the check is incomplete (%s)" % counts)
        elif fatal:
            out.append("verdict: not ready: %s" % counts)
        elif warnings:
            out.append("verdict: ready, with %d warning%s" % (warnings, "s" * (warnings != 1)))
        else:
            out.append("verdict: ready")
        return out


class Checker:
    def __init__(self, bundle, command_line_tool, build_helper, on_progress):
        self.bundle = bundle
        self.top = os.path.realpath(bundle)
        self.contents = os.path.join(bundle, "Contents")
        self.report = Report(bundle)
        self.tool = command_line_tool
        self.build_helper = build_helper
        self.on_progress = on_progress
        self.named = set()  # special files already reported
        self.slices = None  # (the launcher as named in lines, its slices' architectures)

    def fatal(self, text):
        self.report.findings.append(("fatal", text))

    def warning(self, text):
        self.report.findings.append(("warning", text))

    def rel(self, path):
        """path as the user knows it: inside the bundle, relative to it."""
        r = os.path.relpath(os.path.abspath(path), os.path.abspath(self.bundle))
        return path if r.startswith("..") else r

    def special(self, path, mode):
        """A FIFO, device or socket: named once, never opened."""
        key = os.path.abspath(path)
        if key not in self.named:
            self.named.add(key)
            self.fatal("%s is %s: a bundle holds only files, folders and links; not opened"
                       % (self.rel(path), files.kind_of(mode)))

    def regular(self, path):
        """Whether path (links followed) is a regular file; a special file is reported."""
        try:
            mode = os.stat(path).st_mode
        except OSError:
            return False
        if files.special(mode):
            self.special(path, mode)
        return stat.S_ISREG(mode)

    # ---- Info.plist -------------------------------------------------------------------------

    def info(self):
        path = os.path.join(self.contents, "Info.plist")
        if not os.path.lexists(path):
            self.fatal("no Contents/Info.plist")
            return {}
        if not self.regular(path):
            if os.path.abspath(path) not in self.named:
                self.fatal("Contents/Info.plist is not a file")
            return {}
        try:
            info = planning.parse_plist(files.read_whole(path, planning.MAX_PLIST))
        except files.Unreadable as e:
            self.fatal("Contents/Info.plist: %s" % e)
            return {}
        except ValueError as e:
            self.fatal("Contents/Info.plist: not a property list (%s)" % e)
            return {}
        if not isinstance(info, dict):
            self.fatal("Contents/Info.plist: not a dictionary of keys")
            return {}
        for key in ("CFBundleExecutable", "CFBundleIdentifier"):
            if not isinstance(info.get(key), str) or not info[key]:
                self.fatal("Contents/Info.plist: no %s" % key)
        exe = info.get("CFBundleExecutable")
        if isinstance(exe, str) and exe and not planning.plain_name(exe):
            self.fatal("Contents/Info.plist: CFBundleExecutable %s is not a plain name inside "
                       "Contents/MacOS: not looked at" % exe)
        if "CFBundlePackageType" not in info:
            self.fatal("Contents/Info.plist: no CFBundlePackageType")
        elif info["CFBundlePackageType"] != "APPL":
            self.fatal("Contents/Info.plist: CFBundlePackageType is %s, not APPL"
                       % planning.described(info["CFBundlePackageType"]))
        ident = info.get("CFBundleIdentifier")
        if isinstance(ident, str) and ident:
            try:
                planning.check_identifier(ident)
            except Refusal as e:
                self.fatal("Contents/Info.plist: CFBundleIdentifier" +
                           str(e)[len("--identifier"):])
        for key in ("CFBundleShortVersionString", "CFBundleVersion", "LSMinimumSystemVersion"):
            value = info.get(key)
            if not isinstance(value, str) or planning.version_tuple(value) is None:
                self.warning("Contents/Info.plist: %s is %s, not %s"
                             % (key, planning.described(value) if key in info else "missing",
                                planning.VERSION_RULE))
        return info

    # ---- the launcher -----------------------------------------------------------------------

    def executable(self, info):
        """The launcher's path when it can be looked at, else None (its finding made)."""
        name = info.get("CFBundleExecutable")
        if not planning.plain_name(name):
            return None
        exe = os.path.join(self.contents, "MacOS", name)
        rel = "Contents/MacOS/" + name
        if os.path.lexists(exe) and not files.inside(exe, self.top):
            self.fatal("%s, which CFBundleExecutable names, leads out of the bundle: not looked at"
                       % rel)
            return None
        if not self.regular(exe) or not os.access(exe, os.X_OK):
            if os.path.abspath(exe) not in self.named:
                self.fatal("%s, which CFBundleExecutable names, is no executable file" % rel)
            return None
        return exe

    def launcher(self, exe, minimum):
        rel = self.rel(exe)
        kind = macho.file_kind(exe)
        if kind != "Mach-O":
            self.fatal("%s is %s, not a Mach-O executable: a Mac cannot start it" % (rel, kind))
            return
        try:
            slices = macho.slice_minimums(exe)
        except (macho.MachOError, files.Unreadable) as e:
            self.fatal("%s: a damaged Mach-O file: %s" % (rel, e))
            return
        # Whether they suit the runtime is known once the runtime is.
        self.slices = (rel, [arch for arch, _ in slices])
        allowed = planning.version_tuple(minimum) if isinstance(minimum, str) else None
        problem = planning.minimum_problem(minimum)
        if problem:
            # One rule for make-bundle and the check: a warning, and the slices are held to
            # the launcher's own minimum.
            self.warning("Contents/Info.plist: " + problem)
            allowed = planning.version_tuple(planning.MIN_MACOS)
        for arch, needs in slices:
            if needs is None:
                self.warning("%s: the %s slice names no minimum macOS version" % (rel, arch))
            elif allowed is not None and needs > allowed:
                shown_needs = "%d.%d" % needs[:2] + (".%d" % needs[2] if needs[2] else "")
                self.fatal("%s: the %s slice needs macOS %s, later than LSMinimumSystemVersion %s"
                           % (rel, arch, shown_needs, minimum))

    # ---- the tree ---------------------------------------------------------------------------

    def tree(self):
        """Links that leave the bundle or lead nowhere, special files, and files and folders
        that others cannot read."""
        leaving, dangling, unreadable = [], [], []
        try:
            for folder, entries in files.walk(self.bundle):
                for entry, st in entries:
                    path = os.path.join(folder, entry)
                    rel = os.path.relpath(path, self.bundle)
                    mode = st.st_mode
                    if stat.S_ISLNK(mode):
                        target = os.readlink(path)
                        if os.path.isabs(target) or not files.inside(path, self.top):
                            leaving.append("%s -> %s" % (rel, target))
                        elif not os.path.exists(path):
                            dangling.append("%s -> %s" % (rel, target))
                    elif stat.S_ISDIR(mode):
                        if mode & (stat.S_IROTH | stat.S_IXOTH) != stat.S_IROTH | stat.S_IXOTH:
                            unreadable.append(rel + "/")
                    elif files.special(mode):
                        self.special(path, mode)
                    elif not mode & (stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH) and \
                            configuration(rel):
                        self.fatal("%s is readable by no user (mode %03o): the launcher cannot "
                                   "read it when a user opens the application"
                                   % (rel, stat.S_IMODE(mode)))
                    elif not mode & stat.S_IROTH:
                        unreadable.append(rel)
        except files.TooDeep as e:
            self.fatal("folders nested deeper than %d levels (at %s): not looked into further"
                       % (files.MAX_DEPTH, self.rel(e.args[0])))
        except OSError as e:
            self.fatal("%s cannot be read (%s): not looked into further"
                       % (self.rel(e.filename or self.bundle), e.strerror or e))

        def plural(items):
            return "s" if len(items) > 1 else ""
        if leaving:
            self.fatal("%d symbolic link%s lead%s out of the bundle (first: %s): signing refuses "
                       "them" % (len(leaving), plural(leaving), "" if len(leaving) > 1 else "s",
                                 leaving[0]))
        if dangling:
            self.warning("%d symbolic link%s lead%s nowhere (first: %s)"
                         % (len(dangling), plural(dangling), "" if len(dangling) > 1 else "s",
                            dangling[0]))
        if unreadable:
            self.warning("%d file%s or folder%s others cannot read (first: %s): another user of "
                         "the Mac cannot start the application"
                         % (len(unreadable), plural(unreadable), plural(unreadable),
                            unreadable[0]))

    # ---- the command line -------------------------------------------------------------------

    def helper(self):
        """The bundle-command-line to run, built when it is missing; None with report.incomplete
        set when there is none."""
        if self.tool is not None:
            if os.access(self.tool, os.X_OK):
                return self.tool
            self.report.incomplete = "no %s to compute the JVM command line" % self.tool
            return None
        folder = os.path.join(ROOT, HELPER_BUILD)
        tool = os.path.join(folder, "bundle-command-line")
        found = next((t for t in (os.path.join(ROOT, COMMAND_LINE_TOOL), tool)
                      if os.access(t, os.X_OK)), None) or shutil.which("bundle-command-line")
        if found:
            return found
        why = self.build(folder, tool) if self.build_helper else "building it was not asked for"
        if why is None and not os.access(tool, os.X_OK):
            why = "the build made no %s" % tool
        if why:
            self.report.incomplete = ("no %s to compute the JVM command line, so the "
                                      "configuration and its main class were not checked, nor a "
                                      "runtime it names: %s" % (tool, why))
            return None
        return tool

    def build(self, folder, tool):
        """Builds the helper alone, without the tests (and so without GoogleTest), in a build
        folder of its own; why it could not, or None."""
        cmake = shutil.which("cmake")
        if not os.path.isfile(os.path.join(ROOT, "CMakeLists.txt")):
            return "no CMakeLists.txt in %s to build it from" % ROOT
        if cmake is None:
            return "no cmake to build it with (install cmake)"
        jobs = str(min(os.cpu_count() or 2, 6))
        steps = [[cmake, "--build", folder, "--target", "bundle-command-line", "-j", jobs]]
        configured = os.path.isfile(os.path.join(folder, "CMakeCache.txt"))
        generated = any(os.path.isfile(os.path.join(folder, f)) for f in ("Makefile", "build.ninja"))
        redone = ""
        if not (configured and generated):
            if os.path.lexists(folder):
                # A configure step that stopped half-way leaves a cache that the build step
                # cannot use: the folder is the tool's own, made again from nothing.
                redone = " (%s was configured only in part: configured again)" % folder
                try:
                    files.remove_tree(folder)
                except OSError as e:
                    return "rmtree(%s) failed. Error: %s" % (folder, e.strerror or e)
            steps.insert(0, [cmake, "-S", ROOT, "-B", folder, "-DTARNWICK_TESTS=OFF"])
        self.on_progress("building %s to compute the JVM command line%s: %s"
                         % (tool, redone, " && ".join(" ".join(shlex.quote(a) for a in s)
                                                      for s in steps)))
        for step in steps:
            try:
                done = subprocess.run(step, stdin=subprocess.DEVNULL, capture_output=True)
            except OSError as e:
                return "%s failed: %s" % (step[0], e.strerror or e)
            if done.returncode != 0:
                text = (done.stderr or done.stdout).decode("utf-8", "replace").strip()
                lines = [line for line in text.splitlines() if line.strip()]
                return "cmake %s %s failed (status %d): %s" % (
                    step[1], step[2], done.returncode, lines[0] if lines else "no message")
        return None

    def command_line(self, exe):
        """[runtime directory, JVM argument...] from the launcher's own code, or None."""
        tool = self.helper()
        if tool is None:
            return None
        env = {k: v for k, v in os.environ.items() if k != "TARNWICK_DEBUG"}
        try:
            done = subprocess.run([tool, exe], stdin=subprocess.DEVNULL, capture_output=True,
                                  env=env, timeout=HELPER_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.report.incomplete = "%s did not finish in %d seconds" % (tool, HELPER_TIMEOUT)
            return None
        except OSError as e:
            self.report.incomplete = "%s could not be run: %s" % (tool, e.strerror or e)
            return None
        if done.returncode != 0:
            lines = done.stderr.decode("utf-8", "replace").strip().splitlines()
            line = lines[-1] if lines else "no line"
            # A special file the launcher would not open is named once already.
            if not any('"%s"' % p in line for n in self.named for p in (n, os.path.realpath(n))):
                self.fatal("the launcher refuses the configuration: %s" % line)
            return None
        fields = [os.fsdecode(x) for x in done.stdout.split(b"\0")[:-1]]
        if len(fields) < 2:
            self.report.incomplete = "%s printed no command line" % tool
            return None
        return fields

    def runtime(self, runtime, named):
        """The runtime's own files: Mach-O executables, the launcher library, the archive."""
        home = os.path.join(runtime, "Contents", "Home")
        if not os.path.isdir(home):
            if named:
                self.fatal("no runtime at %s" % home)
            return home
        problem = planning.runtime_problem(
            "the runtime " + runtime, home, "bundle a macOS runtime (%s)" % planning.RUNTIME_SECTION)
        if problem:
            self.fatal(problem)
        else:
            self.runtime_files(runtime, home)
            if self.slices is not None:
                self.architectures(runtime, home)
        if not os.path.isfile(os.path.join(home, planning.CDS_ARCHIVE)):
            self.warning("the runtime %s has no %s: the JVM starts without its class-data archive "
                         "(see the README on making it)" % (runtime, planning.CDS_ARCHIVE))
        return home

    def architectures(self, runtime, home):
        """Each kind of Mac that starts a slice of the launcher can start the runtime with it."""
        try:
            code = planning.runtime_architectures(home)
        except macho.MachOError as e:
            self.fatal("the runtime %s: %s" % (runtime, e))
            return
        rel, archs = self.slices
        fatal, missed = planning.slice_lines(archs, code)
        for line in fatal:
            self.fatal("%s: %s" % (rel, line))
        for line in missed:
            self.warning("%s: %s" % (rel, line))

    def runtime_files(self, runtime, home):
        """What a start loads from a macOS runtime: the launcher library, a Mach-O library that
        exports VEK_Launch in every slice; the JVM; the class library. bin/java starts no
        bundle, but what the application starts (a ProcessBuilder of java, jshell) needs it."""
        lib = next(rel for rel in planning.LIBRARY_PLACES if os.path.isfile(os.path.join(home, rel)))
        where = "the runtime %s: %s" % (runtime, lib)
        try:
            for arch, filetype, exports in macho.exported(os.path.join(home, lib), ENTRY_POINT):
                if filetype != macho.MH_DYLIB:
                    self.fatal("%s: its %s slice is %s, not a library: the launcher cannot load "
                               "it" % (where, arch, macho.file_type_name(filetype)))
                elif not exports:
                    self.fatal("%s: its %s slice exports no %s: the launcher cannot start the "
                               "JVM with it" % (where, arch, ENTRY_POINT))
        except (macho.MachOError, files.Unreadable) as e:
            self.fatal("%s: a damaged Mach-O file: %s" % (where, e))
        for rel, why in (("lib/modules", "the class library"),
                         ("lib/server/libjvm.dylib", "the JVM that the launcher library loads")):
            if not os.path.isfile(os.path.join(home, rel)):
                self.fatal("the runtime %s has no %s, %s: the bundle cannot start"
                           % (runtime, rel, why))
        if not os.path.isfile(os.path.join(home, "bin", "java")):
            self.warning("the runtime %s has no bin/java: the bundle starts, but the application "
                         "cannot start another java" % runtime)

    def class_sources(self, exe, required=True):
        """The start.Sources and --add-modules of the launcher's start, from the launcher's own
        code (bundle-command-line --class-sources); None without them, the check incomplete
        when they were required (not when the launcher refused the start, which is said)."""
        tool = self.helper()
        if tool is None:
            return None
        env = {k: v for k, v in os.environ.items() if k != "TARNWICK_DEBUG"}
        try:
            done = subprocess.run([tool, "--class-sources", exe], stdin=subprocess.DEVNULL,
                                  capture_output=True, env=env, timeout=HELPER_TIMEOUT)
        except (subprocess.TimeoutExpired, OSError) as e:
            self.report.incomplete = "%s --class-sources could not be run: %s" % (tool, e)
            return None
        fields = [os.fsdecode(x) for x in done.stdout.split(b"\0")[:-1]]
        if (done.returncode != 0 or len(fields) % 2) and not required:
            return None
        if done.returncode != 0 or len(fields) % 2:
            self.report.incomplete = ("%s --class-sources gave no class sources (status %d)"
                                      % (tool, done.returncode))
            return None
        values = {}
        for name, value in zip(fields[0::2], fields[1::2]):
            values.setdefault(name, []).append(value)
        sources = start.Sources(module_path=values.get("module-path", []))
        if "main-module" in values:
            sources.main_module = values["main-module"][0]
        elif values.get("class-path-origin") == ["app.mainjar"]:
            sources.main_jar = values["class-path"][0]
        else:
            sources.class_path = values.get("class-path", [])
            sources.main_class = (values.get("main-class") or [None])[0]
        return sources, values.get("add-module", [])

    def main(self, exe, home, required=True):
        """The main jar, class or module of the start, and what it needs, exist: read as the
        launcher's code reads the configuration and its java options."""
        got = self.class_sources(exe, required)
        if got is None:
            return
        sources, added = got
        listed = planning.release(home).get("MODULES")
        modules = listed.split() if listed is not None else []
        start.findings(sources, modules, fatal=self.fatal, warning=self.warning,
                       special=lambda path, mode: self.special(path, mode))
        on_path = java.modules_on(sources.module_path, lambda _path, _text: None)
        for module in added:
            if module not in ("ALL-DEFAULT", "ALL-SYSTEM", "ALL-MODULE-PATH") and \
                    module not in modules and module not in on_path:
                self.fatal("--add-modules names %s, which is neither on the module path (%s) nor "
                           "in the runtime" % (module, ":".join(sources.module_path) or
                                               "no module path"))

    def run(self):
        info = self.info()
        documents.check(self, info)
        exe = self.executable(info)
        if exe is not None:
            self.launcher(exe, info.get("LSMinimumSystemVersion"))
        self.tree()
        signing.check_jars(self)
        # Without a launcher to look at there is a fatal finding already.
        fields = self.command_line(exe) if exe is not None else None
        if fields is not None:
            home = self.runtime(fields[0], named=True)
            self.main(exe, home)
            splash.check(self, fields[1:], os.path.join(self.contents, "app", info.get(
                "CFBundleExecutable") + ".cfg"))
            self.report.command_line = fields[1:]
        else:
            # Without the command line (the launcher refused it, or it could not be computed),
            # the runtime where the launcher looks by default, from its files.
            home = self.runtime(os.path.join(self.bundle, "Contents", "runtime"), named=False)
            # A launcher that refused the start (a runtime without its library, say) still
            # reads its classes from somewhere: what is missing there is said too.
            if exe is not None and self.report.incomplete is None:
                self.main(exe, home, required=False)
        launchers.check(self, info, exe, fields[0] if fields else
                        os.path.join(self.bundle, "Contents", "runtime"))
        return self.report


def configuration(rel):
    """Whether rel, inside the bundle, is a file the launcher reads at every start."""
    folder, name = os.path.split(rel)
    return folder == os.path.join("Contents", "app") and (name.endswith(".cfg") or
                                                          name == ".package")


def check_bundle(path, *, command_line_tool=None, build_helper=True, on_progress=None):
    """Checks the bundle at path; returns its Report. command_line_tool: the bundle-command-line
    to use, instead of build/bundle-command-line of the tool's checkout, or the one built in
    build/make-bundle-helper when that is missing and build_helper is true. on_progress(text)
    hears of a build. Raises Refusal when path is no bundle."""
    try:
        st = os.stat(os.path.join(path, "Contents"))
    except OSError:
        st = None
    if st is None or not stat.S_ISDIR(st.st_mode):
        raise Refusal("--check %s: not a bundle (no Contents folder)" % path)
    checker = Checker(path, command_line_tool, build_helper, on_progress or (lambda _text: None))
    return checker.run()
