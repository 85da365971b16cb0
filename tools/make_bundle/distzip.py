"""The distribution zip of a bundle, as `ditto -c -k --keepParent` makes it on a Mac: the bundle's
folder at the top, symbolic links stored as links (their mode S_IFLNK in the entry's external
attributes, their target as the data), every mode kept, no AppleDouble files. Entries come in
a fixed order (folders before what they hold, names sorted) with fixed times, so the same bundle
gives the same bytes: the SOURCE_DATE_EPOCH time when it is set, else each file's own."""

import contextlib
import os
import shutil
import stat
import struct
import tempfile
import time
import zipfile

from . import check as checking, files
from .files import Failure, Refusal, calling

# DOS times run from 1980 to 2107; a time outside is stored as the nearest one there is.
DOS_EPOCH, DOS_END = 315532800, 4354819198
# The extended timestamp field: the modification time in UTC, which unzip restores exactly.
EXTENDED_TIMESTAMP = 0x5455


def default_output(bundle):
    """BUNDLE.app's zip beside it: DIR/NAME.zip."""
    bundle = os.path.abspath(bundle.rstrip("/") or "/")
    return os.path.join(os.path.dirname(bundle), os.path.splitext(os.path.basename(bundle))[0]
                        + ".zip")


def fixed_time():
    """The SOURCE_DATE_EPOCH time, or None when it is not set."""
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if value is None or value == "":
        return None
    if not value.isdigit():
        raise Refusal("SOURCE_DATE_EPOCH=%s: not a number of seconds" % value)
    return int(value)


def entry(name, st, when):
    """The ZipInfo of one entry of mode st.st_mode, dated when (or its own time)."""
    seconds = min(max(int(st.st_mtime if when is None else when), DOS_EPOCH), DOS_END)
    info = zipfile.ZipInfo(name, time.gmtime(seconds)[:6])
    info.create_system = 3  # Unix: the mode is in the high half of the external attributes
    info.external_attr = (st.st_mode & 0xFFFF) << 16
    if stat.S_ISDIR(st.st_mode):
        info.external_attr |= 0x10  # the MS-DOS folder bit, as ditto sets it
    info.extra = struct.pack("<HHBI", EXTENDED_TIMESTAMP, 5, 1, seconds & 0xFFFFFFFF)
    info.compress_type = zipfile.ZIP_DEFLATED if stat.S_ISREG(st.st_mode) else zipfile.ZIP_STORED
    return info


def write_zip(bundle, out):
    """Writes the zip of bundle to the file out."""
    when = fixed_time()
    top = os.path.basename(os.path.abspath(bundle).rstrip("/"))
    with zipfile.ZipFile(out, "w", allowZip64=True) as z:
        z.writestr(entry(top + "/", os.lstat(bundle), when), b"")
        for folder, entries in files.walk(bundle):
            rel = os.path.relpath(folder, bundle)
            prefix = top + "/" + ("" if rel == "." else rel + "/")
            for name, st in entries:
                path = os.path.join(folder, name)
                if stat.S_ISDIR(st.st_mode):
                    z.writestr(entry(prefix + name + "/", st, when), b"")
                elif stat.S_ISLNK(st.st_mode):
                    with calling("readlink", path):
                        target = os.readlink(path)
                    z.writestr(entry(prefix + name, st, when), os.fsencode(target))
                elif stat.S_ISREG(st.st_mode):
                    info = entry(prefix + name, st, when)
                    info.file_size = st.st_size
                    with calling("open", path), open(path, "rb") as src, \
                            z.open(info, "w", force_zip64=st.st_size >= 1 << 31) as dst:
                        shutil.copyfileobj(src, dst, 1 << 20)
                else:
                    raise Refusal("--zip %s: %s is %s, which a zip cannot hold"
                                  % (bundle, path, files.kind_of(st.st_mode)))


def refuse_fatal(option, bundle, command_line_tool, on_progress):
    """Refuses a bundle whose check has a fatal finding; an incomplete check is said."""
    report = checking.check_bundle(bundle, command_line_tool=command_line_tool,
                                   on_progress=on_progress)
    fatal = [text for level, text in report.findings if level == "fatal"]
    if fatal:
        raise Refusal("%s %s: the check finds %d fatal finding%s (first: %s); make-bundle "
                      "--check %s lists them" % (option, bundle, len(fatal),
                                                 "s" * (len(fatal) > 1), fatal[0], bundle))
    if report.incomplete:
        on_progress("warning: %s %s: the check is incomplete (%s)"
                    % (option, bundle, report.incomplete))


def make_zip(bundle, out=None, *, command_line_tool=None, on_progress=None):
    """Zips the bundle at bundle into out (default: beside it, NAME.zip), replacing a zip that
    is there; returns out's path. Refuses a bundle whose check has a fatal finding; a check that
    could not look everywhere is said through on_progress."""
    out = os.path.abspath(out) if out is not None else default_output(bundle)
    on_progress = on_progress or (lambda _text: None)
    refuse_fatal("--zip", bundle, command_line_tool, on_progress)
    if files.inside(out, bundle):
        raise Refusal("--zip %s: the zip %s would be inside the bundle" % (bundle, out))
    if os.path.isdir(out):
        raise Refusal("--zip %s: %s is a folder" % (bundle, out))
    folder = os.path.dirname(out)
    files.make_dirs(folder)
    with calling("mkstemp", folder):
        fd, part = tempfile.mkstemp(prefix=".make-bundle-", suffix=".zip", dir=folder)
    try:
        os.close(fd)
        try:
            write_zip(bundle, part)
        except OSError as e:
            raise Failure("zip(%s, %s) failed. Error: %s" % (bundle, out, e.strerror or e))
        umask = os.umask(0)
        os.umask(umask)
        with calling("chmod", part):
            os.chmod(part, 0o666 & ~umask)  # mkstemp makes it private; a download is not
        with calling("rename", part, out):
            os.rename(part, out)
        part = None
    finally:
        if part is not None:
            with contextlib.suppress(OSError):
                os.unlink(part)
    return out

