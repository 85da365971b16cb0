"""More launchers in one bundle: each is a copy of the launcher at Contents/MacOS/NAME with its own
Contents/app/NAME.cfg, sharing the bundle's jars and runtime. The launcher reads the configuration
named after its own executable, also through a link from elsewhere, so a command-line tool is a
link to Contents/MacOS/NAME.

A launcher file gives one launcher's start, one `key=value` a line (`;` or `#` starts a comment):
    main-class=com.example.foo.Tool        or main-jar=JAR or main-module=MODULE[/CLASS]
    java-option=-Xmx64m                     (repeatable, in order)
    argument=--verbose                      (repeatable, in order)
main-jar names one of the bundle's --main-jar or --jar jars by its file name. A main class has
every jar of the bundle on its class path; a main module has the bundle's module path."""

import dataclasses
import filecmp
import os

from . import files, keyfile, plan as planning, splash
from .files import Refusal

KEYS = ("main-jar", "main-class", "main-module", "java-option", "argument")


def parse_option(text):
    """(NAME, FILE) of one --add-launcher NAME=FILE."""
    name, sep, path = text.partition("=")
    if not sep or not name or not path:
        raise Refusal("--add-launcher %s: give NAME=FILE" % text)
    return (name, path)


def read_file(where, path):
    """{key: [values]} of a launcher file, with one main."""
    values = keyfile.read(where, path, KEYS, repeatable=("java-option", "argument"))
    mains = [k for k in ("main-jar", "main-class", "main-module") if k in values]
    if len(mains) != 1:
        raise Refusal("%s: give one of main-jar=, main-class= or main-module= (%s)"
                      % (where, "it gives " + " and ".join(mains) if mains else "it gives none"))
    return values


def own_options(o, where, values):
    """The Options of the bundle with this launcher's start in place of the main one's."""
    all_jars = ([o.main_jar] if o.main_jar else []) + list(o.jars)
    start = dict(main_jar=None, main_class=None, main_module=None, jars=tuple(all_jars),
                 java_options=tuple(values.get("java-option", ())),
                 arguments=tuple(values.get("argument", ())))
    if "main-jar" in values:
        wanted = values["main-jar"][0]
        match = [j for j in all_jars if os.path.basename(os.path.normpath(j)) == wanted]
        if not match:
            raise Refusal("%s: main-jar=%s is none of the bundle's jars (%s)"
                          % (where, wanted, ", ".join(os.path.basename(j) for j in all_jars)
                             or "it has none"))
        start["main_jar"] = match[0]
        start["jars"] = tuple(j for j in all_jars if j != match[0])
    elif "main-class" in values:
        start["main_class"] = values["main-class"][0]
    else:
        start["main_module"] = values["main-module"][0]
    return dataclasses.replace(o, **start)


def plan(o, name, runtime_modules, app_items):
    """((NAME, configuration bytes), ...) of every --add-launcher of Options o."""
    out = []
    taken = {name}
    app_names = {base for _opt, _src, base in app_items}
    for launcher, path in o.add_launchers:
        where = "--add-launcher %s=%s" % (launcher, path)
        try:
            planning.check_name(launcher)
        except Refusal as e:
            raise Refusal("%s: %s" % (where, str(e).replace("--name %s: " % launcher, "")))
        if launcher in taken:
            raise Refusal("%s: there is a launcher of that name already" % where)
        if launcher + ".cfg" in app_names or launcher + ".cfg" == ".package":
            raise Refusal("%s: %s.cfg is a jar's name in Contents/app" % (where, launcher))
        taken.add(launcher)
        own = own_options(o, where, read_file(where, path))
        try:
            # Its warnings are of the bundle's jars and module path, which the main start's
            # have named: not said again.
            config = planning.plan_start(own, runtime_modules, [])
        except Refusal as e:
            raise Refusal("%s: %s" % (where, e))
        out.append((launcher, config))
    return tuple(out)


def lay_out(p, contents):
    """Copies the bundle's launcher to each added name and writes its configuration."""
    main = os.path.join(contents, "MacOS", p.name)
    for launcher, config in p.launchers:
        exe = os.path.join(contents, "MacOS", launcher)
        files.copy(main, exe)
        files.write_bytes(os.path.join(contents, "app", launcher + ".cfg"), config)


def added(contents, main_name):
    """The names in Contents/MacOS, other than the main executable, with a Contents/app/NAME.cfg."""
    try:
        names = sorted(os.listdir(os.path.join(contents, "MacOS")))
    except OSError:
        return []
    return [n for n in names if n != main_name and
            os.path.lexists(os.path.join(contents, "app", n + ".cfg"))]


def check(checker, info, main_exe, main_runtime):
    """Checks each added launcher as the main one is checked; its findings name it. Without a
    main launcher to look at (its finding made) the others are not told apart from it."""
    if main_exe is None:
        return
    main_name = info.get("CFBundleExecutable")
    checked_runtimes = {os.path.realpath(main_runtime)} if main_runtime else set()
    for launcher in added(checker.contents, main_name):
        exe = os.path.join(checker.contents, "MacOS", launcher)
        rel = "Contents/MacOS/" + launcher
        if not files.inside(exe, checker.top):
            checker.fatal("%s leads out of the bundle: not looked at" % rel)
            continue
        if not checker.regular(exe) or not os.access(exe, os.X_OK):
            if os.path.abspath(exe) not in checker.named:
                checker.fatal("%s, which has a configuration Contents/app/%s.cfg, is no "
                              "executable file" % (rel, launcher))
            continue
        # A copy of the main launcher has the main launcher's findings: said once.
        if not filecmp.cmp(exe, main_exe, shallow=False):
            checker.launcher(exe, info.get("LSMinimumSystemVersion"))
        before = len(checker.report.findings)
        # A check already incomplete could not compute the main one's either.
        fields = None if checker.report.incomplete else checker.command_line(exe)
        if fields is not None:
            runtime = os.path.realpath(fields[0])
            home = checker.runtime(fields[0], named=True) if runtime not in checked_runtimes \
                else os.path.join(fields[0], "Contents", "Home")
            checked_runtimes.add(runtime)
            checker.main(fields[1:], home)
            splash.check(checker, fields[1:], os.path.join(checker.contents, "app",
                                                           launcher + ".cfg"))
            checker.report.launcher_command_lines.append((rel, fields[1:]))
        checker.report.findings[before:] = [(level, "%s: %s" % (rel, text)) for level, text
                                            in checker.report.findings[before:]]
