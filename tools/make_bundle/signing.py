"""Signing and notarizing a bundle on a Mac, in the order a bundled JVM needs: every Mach-O file of
the runtime (and of Contents/app) once, libraries first, then executables; then the launchers and
last the bundle, which seals the rest; each with the hardened runtime and a timestamp, the
entitlements on what starts a JVM. Then the signature is verified and, with a notary profile,
the bundle's zip is notarized, the ticket stapled to the bundle and the zip made again, since
stapling changed the bundle. Also the check's warning about Mach-O files packed in jars, which
the notary service rejects unsigned."""

import os
import shutil
import stat
import subprocess
import zipfile

from . import distzip, files, macho, plan as planning
from .files import Failure, Refusal

ENTITLEMENTS = "packaging/entitlements.plist"
MH_EXECUTE = 2
# Mach-O files packed in a jar: told by name, or by their first bytes for a bounded number of
# other members (a jar's classes are never Mach-O and are not read).
NATIVE_SUFFIXES = (".dylib", ".jnilib")
MAX_MAGIC_READS = 1000
MACHO_MAGICS = (macho.MH_MAGIC_64, macho.MH_MAGIC, macho.FAT_MAGIC)


def filetype(path):
    """The Mach-O file type of path's first slice (MH_EXECUTE, MH_DYLIB...)."""
    with files.open_regular(path) as f:
        _cpu, offset, size = macho.slices(f)[0]
        return macho.header(f, offset, size)[2]


def code_files(bundle):
    """(libraries, executables, launchers) to sign: paths of the Mach-O files, links not
    followed, each sorted; launchers are those of Contents/MacOS, the main one last."""
    libraries, executables, launchers = [], [], []
    main = None
    for folder, entries in files.walk(bundle):
        for name, st in entries:
            path = os.path.join(folder, name)
            if not stat.S_ISREG(st.st_mode) or macho.file_kind(path) != "Mach-O":
                continue
            rel = os.path.relpath(path, bundle)
            if os.path.dirname(rel) == os.path.join("Contents", "MacOS"):
                launchers.append(path)
                continue
            try:
                kind = filetype(path)
            except (macho.MachOError, files.Unreadable) as e:
                raise Refusal("--sign %s: %s: a damaged Mach-O file: %s" % (bundle, rel, e))
            (executables if kind == MH_EXECUTE else libraries).append(path)
    info = planning.parse_plist(files.read_whole(os.path.join(bundle, "Contents", "Info.plist"),
                                                 planning.MAX_PLIST))
    main = os.path.join(bundle, "Contents", "MacOS", str(info.get("CFBundleExecutable")))
    launchers.sort(key=lambda p: (p == main, p))
    return sorted(libraries), sorted(executables), launchers


def run(step, argv):
    """Runs one tool of a step; a failure is one line naming the step, with the tool's lines."""
    try:
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True)
    except OSError as e:
        raise Failure("%s: %s could not be run: %s" % (step, argv[0], e.strerror or e))
    text = (done.stderr + done.stdout).decode("utf-8", "replace")
    if done.returncode != 0:
        lines = [line.strip() for line in text.splitlines() if line.strip()]
        raise Failure("%s failed (%s, status %d): %s" % (step, os.path.basename(argv[0]),
                                                          done.returncode,
                                                          " | ".join(lines) or "no message"))
    return text


def tool(name, why):
    found = shutil.which(name)
    if found is None:
        raise Failure("--sign: no %s on this machine: %s needs a Mac with Xcode's command-line "
                      "tools (xcode-select --install)" % (name, why))
    return found


def sign_bundle(bundle, identity, *, entitlements=None, notarize=None, command_line_tool=None,
                on_progress=None):
    """Signs bundle with the Developer ID identity and verifies it; with notarize (a keychain
    profile of notarytool store-credentials), notarizes its zip, staples the ticket and zips
    it again. Returns the zip's path, or None without notarize. Raises Refusal for bad input and
    Failure, naming the step, when a tool fails."""
    say = on_progress or (lambda _text: None)
    codesign = tool("codesign", "signing")
    xcrun = tool("xcrun", "notarizing") if notarize is not None else None
    bundle = os.path.abspath(bundle)
    entitlements = entitlements or os.path.join(planning.ROOT, ENTITLEMENTS)
    planning.check_file("--entitlements", entitlements)
    try:
        value = planning.parse_plist(files.read_whole(entitlements, planning.MAX_PLIST))
    except (files.Unreadable, ValueError) as e:
        raise Refusal("--entitlements %s: not a property list (%s)" % (entitlements, e))
    if not isinstance(value, dict):
        raise Refusal("--entitlements %s: not a dictionary of entitlements" % entitlements)
    distzip.refuse_fatal("--sign", bundle, command_line_tool, say)

    libraries, executables, launchers = code_files(bundle)
    sign = [codesign, "--force", "--timestamp", "--options", "runtime", "--sign", identity]
    with_entitlements = sign + ["--entitlements", entitlements]
    say("signing %d libraries, then %d executables, %d launcher%s and the bundle"
        % (len(libraries), len(executables), len(launchers), "s" * (len(launchers) != 1)))
    for paths, argv in ((libraries, sign), (executables, with_entitlements),
                        (launchers, with_entitlements), ([bundle], with_entitlements)):
        for path in paths:
            rel = os.path.relpath(path, os.path.dirname(bundle))
            run("signing %s" % rel, argv + [path])
    run("verifying the signature", [codesign, "--verify", "--deep", "--strict", "--verbose=2",
                                    bundle])
    if notarize is None:
        return None
    archive = distzip.make_zip(bundle, command_line_tool=command_line_tool, on_progress=say)
    say("notarizing %s (the notary service takes minutes)" % archive)
    text = run("notarizing %s" % archive, [xcrun, "notarytool", "submit", archive,
                                          "--keychain-profile", notarize, "--wait"])
    # notarytool ends with the submission's id and status; only Accepted is notarized.
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    statuses = [line.split(":", 1)[1].strip() for line in lines if line.startswith("status:")]
    ids = [line.split(":", 1)[1].strip() for line in lines if line.startswith("id:")]
    if not statuses or statuses[-1] != "Accepted":
        raise Failure("notarizing %s failed (status %s; xcrun notarytool log %s "
                      "--keychain-profile %s gives the reasons): %s"
                      % (archive, statuses[-1] if statuses else "not given",
                         ids[-1] if ids else "ID", notarize, " | ".join(lines) or "no message"))
    run("stapling the ticket to %s" % bundle, [xcrun, "stapler", "staple", bundle])
    say("zipping %s again, with its ticket" % bundle)
    return distzip.make_zip(bundle, archive, command_line_tool=command_line_tool,
                            on_progress=say)


def native_members(path):
    """(count, first name) of the Mach-O members of the jar at path."""
    count, first, reads = 0, None, 0
    try:
        with files.open_regular(path) as f, zipfile.ZipFile(f) as z:
            for info in z.infolist():
                name = info.filename
                native = name.lower().endswith(NATIVE_SUFFIXES)
                if not native and not name.endswith(("/", ".class")) and info.file_size >= 4 \
                        and reads < MAX_MAGIC_READS:
                    reads += 1
                    with z.open(info) as member:
                        native = member.read(4) in MACHO_MAGICS
                if native:
                    count += 1
                    first = first or name
    except Exception:  # not a jar: the class path's findings say so where it matters
        return 0, None
    return count, first


def check_jars(checker):
    """A warning for each jar of Contents/app that packs Mach-O files."""
    app = os.path.join(checker.contents, "app")
    if not os.path.isdir(app):
        return
    try:
        walked = list(files.walk(app))
    except (OSError, files.TooDeep):
        return  # the tree's own finding names it
    for folder, entries in walked:
        for name, st in entries:
            if not stat.S_ISREG(st.st_mode) or not name.endswith(".jar"):
                continue
            path = os.path.join(folder, name)
            count, first = native_members(path)
            if count:
                checker.warning("%s holds %d Mach-O file%s (first: %s), which the notary service "
                                "rejects unsigned: sign %s and put %s back, or ship %s signed in "
                                "Contents/app" % (checker.rel(path), count, "s" * (count > 1),
                                                  first, "them" if count > 1 else "it",
                                                  "them" if count > 1 else "it",
                                                  "them" if count > 1 else "it"))
