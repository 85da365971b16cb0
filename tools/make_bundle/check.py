"""Checking a bundle: what a Mac would object to, read from the bundle's files, and the JVM
command line that the launcher's own code builds for it. A part that could not be looked at makes
the check incomplete, which is never a pass."""

import dataclasses
import os
import shlex
import shutil
import stat
import subprocess

from . import documents, files, java, launchers, macho, plan as planning, signing, splash
from .files import Refusal
from .plan import ROOT

# Built for this machine from the launcher's own sources: prints the JVM command line of a bundle.
# Taken from the checkout's build when it is there, else built alone in a folder of the tool's.
COMMAND_LINE_TOOL = "build/bundle-command-line"
HELPER_BUILD = "build/make-bundle-helper"
HELPER_TIMEOUT = 120  # seconds; the helper reads a few small files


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
            line = done.stderr.decode("utf-8", "replace").strip().splitlines()
            self.fatal("the launcher refuses the configuration: %s"
                       % (line[-1] if line else "no line"))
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
        elif self.slices is not None:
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

    def jar(self, path, what):
        """The Jar at path, or None with its finding made."""
        if not os.path.lexists(path):
            return None
        if not self.regular(path):
            return None
        try:
            jar = java.Jar(path)
        except java.JarError as e:
            self.fatal("%s %s: %s" % (what, path, e))
            return None
        absolute = jar.absolute_class_path()
        if absolute:
            self.warning("%s %s: its manifest's Class-Path names %d absolute path%s (first: %s), "
                         "which will not be there on the Mac" % (what, path, len(absolute),
                                                                 "s" * (len(absolute) > 1),
                                                                 absolute[0]))
        return jar

    def main(self, args, home):
        """The main jar, class or module of the command line exists."""
        class_path, module_path, main = [], [], None
        i = 1
        while i < len(args):
            a = args[i]
            if a in ("-classpath", "-cp", "--class-path", "--module-path", "-p", "-jar", "-m",
                     "--module") and i + 1 < len(args):
                value = args[i + 1]
                if a in ("-classpath", "-cp", "--class-path"):
                    class_path += value.split(":")
                elif a in ("--module-path", "-p"):
                    module_path += value.split(":")
                else:
                    main = ("-jar" if a == "-jar" else "-m", value)
                    break
                i += 2
            elif a.startswith("-"):
                i += 1
            else:
                main = ("class", a)
                break
        if main is None:
            self.fatal("the configuration names no main jar, class or module")
        elif main[0] == "-jar":
            if not os.path.lexists(main[1]):
                self.fatal("the main jar %s is missing" % main[1])
                return
            if os.path.isdir(main[1]):
                self.fatal("the main jar %s is a folder, not a jar" % main[1])
                return
            jar = self.jar(main[1], "the main jar")
            if jar is not None and jar.main_class() is None:
                self.fatal("the main jar %s names no Main-Class" % main[1])
        elif main[0] == "class":
            self.main_class(main[1], class_path)
        else:
            def unreadable(path, text):
                if not self.regular(path) and os.path.lexists(path) and not os.path.isdir(path):
                    return  # a special file, named
                self.fatal("the module path's %s: %s" % (path, text))
            problem = java.module_problem(main[1], module_path,
                                          planning.release(home).get("MODULES", "").split(),
                                          unreadable)
            if problem:
                self.fatal(problem)

    def main_class(self, name, places):
        rel = name.replace(".", "/") + ".class"
        found = False
        for place in places:
            if os.path.isdir(place):
                found = found or os.path.isfile(os.path.join(place, rel))
                continue
            jar = self.jar(place, "the class path's")
            found = found or (jar is not None and rel in jar.names)
        if not found:
            self.fatal("the main class %s is not on the class path (%s)"
                       % (name, ":".join(places) or "empty"))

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
            self.main(fields[1:], home)
            splash.check(self, fields[1:], os.path.join(self.contents, "app", info.get(
                "CFBundleExecutable") + ".cfg"))
            self.report.command_line = fields[1:]
        else:
            # Without the command line (the launcher refused it, or it could not be computed),
            # the runtime where the launcher looks by default, from its files.
            self.runtime(os.path.join(self.bundle, "Contents", "runtime"), named=False)
        launchers.check(self, info, exe, fields[0] if fields else
                        os.path.join(self.bundle, "Contents", "runtime"))
        return self.report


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
