"""Making the bundle of a Plan: built in a hidden folder beside its destination and moved into
place only when it is complete, so a failed or interrupted call leaves nothing behind."""

import contextlib
import dataclasses
import os
import plistlib
import shlex
import shutil
import signal
import stat
import subprocess
import tempfile

from . import files, launchers, macho, output, plan as planning
from .files import Failure, Interrupted, calling, copy, make_dirs, write_bytes

STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def _lay_out(p, work, on_warning):
    """Builds the bundle's contents in work, which becomes NAME.app."""
    contents = os.path.join(work, "Contents")
    app_dir = os.path.join(contents, "app")
    make_dirs(os.path.join(contents, "MacOS"))
    make_dirs(app_dir)

    exe = os.path.join(contents, "MacOS", p.name)
    if p.launcher_slice is None:
        copy(p.launcher, exe)
    else:
        with calling("copy", p.launcher, exe):
            try:
                macho.copy_slice(p.launcher, p.launcher_slice, exe)
            except (macho.MachOError, files.Unreadable) as e:
                raise Failure("copy(%s, %s) failed. Error: %s" % (p.launcher, exe, e))
            shutil.copymode(p.launcher, exe)
    mode = os.stat(exe).st_mode
    with calling("chmod", exe):
        os.chmod(exe, mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    write_bytes(os.path.join(contents, "Info.plist"), plistlib.dumps(p.info, fmt=plistlib.FMT_XML))
    if p.icon is not None:
        src, rel, data = p.icon
        make_dirs(os.path.join(contents, "Resources"))
        if data is None:
            copy(src, os.path.join(contents, "Resources", rel))
        else:
            write_bytes(os.path.join(contents, "Resources", rel), data)

    for _option, src, base in p.app_items:
        copy(src, os.path.join(app_dir, base))
    write_bytes(os.path.join(app_dir, p.name + ".cfg"), p.config)
    launchers.lay_out(p, contents)
    for rel, src, data in p.extra_files:
        make_dirs(os.path.dirname(os.path.join(work, rel)))
        if data is None:
            copy(src, os.path.join(work, rel))
        else:
            write_bytes(os.path.join(work, rel), data)
    if p.package is not None:
        write_bytes(os.path.join(app_dir, ".package"), os.fsencode(p.package) + b"\n")

    home = os.path.join(contents, "runtime", "Contents", "Home")
    if p.runtime_home is not None:
        copy(p.runtime_home, home, keep_links=True)
    elif p.jlink is not None:
        modules, jmods, jlink, options, module_path = p.jlink
        make_dirs(os.path.dirname(home))
        argv = [jlink, "--module-path", os.pathsep.join((jmods,) + module_path),
                "--add-modules", ",".join(modules), *options, "--output", home]
        with calling("run", jlink):
            done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True)
        if done.returncode != 0:
            lines = (done.stderr or done.stdout).decode("utf-8", "replace").strip().splitlines()
            raise Failure("%s failed (status %d): %s" % (" ".join(shlex.quote(a) for a in argv),
                                                          done.returncode,
                                                          lines[0] if lines else "no message"))
        problem = planning.runtime_problem(
            "--jmods " + jmods, home, "give --jmods the jmods folder of a macOS JDK of jlink's "
            "own feature version (%s)" % planning.RUNTIME_SECTION)
        if problem:
            on_warning(problem)


@contextlib.contextmanager
def _signals_held():
    """Holds the stopping signals back until the block is done: a folder that is made and the
    name that records it for the clean-up happen together, or not at all."""
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


def _make(p, on_warning, extra_steps=None):
    """Makes the bundle of Plan p; extra_steps(p, work), when given, runs after the tool's own
    lay-out, on the hidden folder that becomes the bundle."""
    # The folders made for --dest are removed again when the bundle cannot be made.
    made_dirs = []
    d = p.dest
    while not os.path.exists(d):
        made_dirs.append(d)
        d = os.path.dirname(d)
    work = old = None
    try:
        make_dirs(p.dest)
        with calling("mkdtemp", p.dest), _signals_held():
            work = tempfile.mkdtemp(prefix=".make-bundle-", dir=p.dest)
        umask = os.umask(0)
        os.umask(umask)
        with calling("chmod", work):
            os.chmod(work, 0o777 & ~umask)  # mkdtemp makes it private; a bundle is not
        _lay_out(p, work, on_warning)
        if extra_steps is not None:
            extra_steps(p, work)
        if os.path.lexists(p.bundle):
            # Checked again: what is there may have changed while the bundle was laid out.
            planning.check_replaceable(p.bundle, p.force)
            with calling("mkdtemp", p.dest), _signals_held():
                old = tempfile.mkdtemp(prefix=".make-bundle-old-", dir=p.dest)
            with calling("rename", p.bundle, old):
                os.rename(p.bundle, os.path.join(old, "old.app"))
        with calling("rename", work, p.bundle), _signals_held():
            os.rename(work, p.bundle)
            work = None
    finally:
        # Run again when the first signal lands in it: each step may be repeated.
        while True:
            try:
                _clean_up(work, old, p.bundle, made_dirs)
                break
            except Interrupted:
                continue


def _clean_up(work, old, bundle, made_dirs):
    if old is not None:
        kept = os.path.join(old, "old.app")
        if work is not None and os.path.lexists(kept) and not os.path.lexists(bundle):
            # Stopped between the two renames: the old bundle goes back.
            with calling("rename", kept, bundle):
                os.rename(kept, bundle)
        with calling("rmtree", old):
            files.remove_tree(old)
    if work is not None:
        with contextlib.suppress(OSError):
            files.remove_tree(work)
        for d in made_dirs:
            try:
                os.rmdir(d)
            except FileNotFoundError:
                continue
            except OSError:
                break


def create_bundle(*, dest, name, config=None, allow_colon=False, extra_steps=None,
                  on_warning=None, on_note=None, **options):
    """Makes DEST/NAME.app and returns its path. options are those of make-bundle as keywords
    (main_jar=, jars=[...], module_paths=[...], java_options=[...], arguments=[...], runtime=,
    add_modules=, jmods=, identifier=, version=, build_version=, icon=, info_plist=, launcher=,
    startup_cache=, force=, add_launchers=[(NAME, FILE), ...], file_associations=[FILE, ...],
    url_schemes=[NAME, ...], splash=). Raises Refusal for bad input and Failure when a file
    operation fails; leaves nothing behind when it does.

    config: the configuration's bytes, written as they are instead of the ones made from the
    options (no main option is needed then). allow_colon: a destination whose path holds ':'.
    extra_steps(plan, folder): more to lay out, run before the bundle is moved into place.
    on_warning(text): hears each warning; by default it is written to standard error.
    on_note(text): hears what the tool chose (the modules of --add-modules auto); by default it
    is written to standard error."""
    on_warning = on_warning or output.warn
    on_note = on_note or output.say
    unknown = set(options) - {f.name for f in dataclasses.fields(planning.Options)}
    if unknown:
        raise TypeError("create_bundle() got unknown options: %s" % ", ".join(sorted(unknown)))
    for key in ("jars", "module_paths", "java_options", "arguments"):
        if isinstance(options.get(key), str):
            raise TypeError("create_bundle(): %s is a list of values, not one string" % key)
    p = planning.plan_bundle(planning.Options(dest=dest, name=name, **options), config=config,
                             allow_colon=allow_colon)
    for line in p.warnings:
        on_warning(line)
    for line in p.notes:
        on_note(line)
    _make(p, on_warning, extra_steps)
    return p.bundle


__all__ = ["create_bundle"]
