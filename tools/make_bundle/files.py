"""Files as the tool meets them: a type known before anything is opened, reads that stop at a
bound, folder walks that keep no recursion, copies and removals, and the one-line errors."""

import contextlib
import errno
import os
import shutil
import stat

PROG = "make-bundle"

# Deeper than this, a folder tree or a nested value is refused rather than walked: nothing a
# bundle needs is near it, and Python's own recursion would give out first.
MAX_DEPTH = 256


class Refusal(Exception):
    """Bad input: the user's line, exit status 2."""


class Failure(Exception):
    """A file operation failed: exit status 1."""


class Interrupted(BaseException):
    """A signal asked the tool to stop: exit status 128 + the signal's number."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


class Unreadable(Exception):
    """A file that is not read: not a regular file, too large, or an error; the text says why."""


def shown(text):
    """text as one printable line: control bytes escaped, undecodable bytes as \\xHH."""
    out = []
    for ch in text:
        code = ord(ch)
        if ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif code < 0x20 or 0x7F <= code < 0xA0:
            out.append("\\x%02x" % code)
        elif 0xDC80 <= code <= 0xDCFF:  # a byte that is not UTF-8, as argv decoding keeps it
            out.append("\\x%02x" % (code - 0xDC00))
        else:
            out.append(ch)
    return "".join(out)


@contextlib.contextmanager
def calling(call, *args):
    """Turns an OSError of the block into the line that names the call and its arguments."""
    try:
        yield
    except OSError as e:
        raise Failure("%s(%s) failed. Error: %s" % (call, ", ".join(args), e.strerror or e))


def kind_of(mode):
    """What a file of this mode is, in a user's words."""
    for test, name in ((stat.S_ISREG, "a file"), (stat.S_ISDIR, "a folder"),
                       (stat.S_ISLNK, "a symbolic link"), (stat.S_ISFIFO, "a FIFO"),
                       (stat.S_ISSOCK, "a socket"), (stat.S_ISCHR, "a character device"),
                       (stat.S_ISBLK, "a block device")):
        if test(mode):
            return name
    return "not a file"


def special(mode):
    """Whether mode is a FIFO, device or socket: a thing that opening could block on or change."""
    return not (stat.S_ISREG(mode) or stat.S_ISDIR(mode) or stat.S_ISLNK(mode))


@contextlib.contextmanager
def open_regular(path, limit=None):
    """A binary file object of path, known to be a regular file (links followed) before it is
    opened and again once it is; with limit, a larger file is not opened. Raises Unreadable."""
    try:
        st = os.stat(path)
    except OSError as e:
        raise Unreadable("missing" if e.errno == errno.ENOENT else (e.strerror or str(e)))
    if not stat.S_ISREG(st.st_mode):
        raise Unreadable("%s, not a regular file" % kind_of(st.st_mode))
    if limit is not None and st.st_size > limit:
        raise Unreadable("%d bytes, more than the %d read of it" % (st.st_size, limit))
    try:
        # Non-blocking: a FIFO put in its place after the stat does not hang the open.
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError as e:
        raise Unreadable(e.strerror or str(e))
    f = os.fdopen(fd, "rb")
    with f:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise Unreadable("%s, not a regular file" % kind_of(st.st_mode))
        os.set_blocking(fd, True)
        yield f


def read_head(path, size):
    """Up to size bytes from the start of a regular file; b"" when there is none to read."""
    try:
        with open_regular(path) as f:
            return f.read(size)
    except (Unreadable, OSError):
        return b""


def read_whole(path, limit):
    """The bytes of a regular file of at most limit bytes. Raises Unreadable."""
    with open_regular(path, limit) as f:
        try:
            data = f.read(limit + 1)
        except OSError as e:
            raise Unreadable(e.strerror or str(e))
    if len(data) > limit:
        raise Unreadable("more than the %d bytes read of it" % limit)
    return data


def depth_of(value, limit=MAX_DEPTH):
    """How deep lists and dicts nest in value, counted without recursion up to limit + 1. Each
    distinct list or dict is counted once, at the deepest place it is reached first: a value
    that holds one list twice (a binary property list may) is a graph, not a tree of every path."""
    deepest = 0
    reached = {}  # id of a list or dict -> the deepest level it was found at
    stack = [(value, 1)]
    while stack:
        v, d = stack.pop()
        if not isinstance(v, (list, tuple, dict)) or reached.get(id(v), 0) >= d:
            continue
        reached[id(v)] = d
        deepest = max(deepest, d)
        if d > limit:
            return d
        stack.extend((x, d + 1) for x in (v.values() if isinstance(v, dict) else v))
    return deepest


class TooDeep(Exception):
    """A folder tree nested deeper than MAX_DEPTH; args: the folder where the walk stopped."""


def walk(top, follow_links=False):
    """(folder, [(name, lstat result)]) for top and every folder below it, top first, entries
    sorted, without recursion. With follow_links, links to folders are entered and each entry's
    result is that of what it leads to (lstat's when it leads nowhere). Raises TooDeep."""
    stack = [(top, 0)]
    while stack:
        folder, depth = stack.pop()
        if depth > MAX_DEPTH:
            raise TooDeep(folder)
        entries = []
        with os.scandir(folder) as it:
            for e in it:
                st = e.stat(follow_symlinks=False)
                if follow_links and stat.S_ISLNK(st.st_mode):
                    with contextlib.suppress(OSError):
                        st = os.stat(e.path)
                entries.append((e.name, st))
        entries.sort()
        yield folder, entries
        for name, st in reversed(entries):
            if stat.S_ISDIR(st.st_mode):
                stack.append((os.path.join(folder, name), depth + 1))


def inside(path, folder):
    """Whether path, both resolved, is folder or lies in it."""
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder.rstrip("/") + "/")


def writable(path):
    """Adds the owner's write bit to path, and to everything below it except links: a copy of
    read-only sources can then be replaced and removed like anything else the user made."""
    def add(p, st):
        if not stat.S_ISLNK(st.st_mode) and not st.st_mode & stat.S_IWUSR:
            with calling("chmod", p):
                os.chmod(p, stat.S_IMODE(st.st_mode) | stat.S_IWUSR)
    add(path, os.lstat(path))
    if os.path.isdir(path) and not os.path.islink(path):
        for folder, entries in walk(path):
            for name, st in entries:
                add(os.path.join(folder, name), st)


def copy(src, dst, keep_links=False):
    """Copies a file or a folder; keep_links copies symbolic links as links, else follows them
    (a link that leads nowhere is then left out: the plan has warned about it)."""
    make_dirs(os.path.dirname(dst))
    try:
        if os.path.isdir(src):
            shutil.copytree(src, dst, symlinks=keep_links, ignore_dangling_symlinks=True)
        else:
            shutil.copy2(src, dst)
    except shutil.Error as e:
        first = e.args[0][0]
        raise Failure("copy(%s, %s) failed. Error: %s" % first)
    except OSError as e:
        raise Failure("copy(%s, %s) failed. Error: %s" % (src, dst, e.strerror or e))
    writable(dst)


def remove_tree(path):
    """Removes path whole, even where a copied folder lacks the owner's write bit."""
    def retry(func, p, _exc):
        for d in (os.path.dirname(p), p):
            with contextlib.suppress(OSError):
                if not os.path.islink(d):
                    os.chmod(d, stat.S_IRWXU | stat.S_IMODE(os.lstat(d).st_mode))
        func(p)
    if os.path.lexists(path):
        shutil.rmtree(path, onerror=retry)


def make_dirs(path):
    with calling("mkdir", path):
        os.makedirs(path, exist_ok=True)


def write_bytes(path, data):
    with calling("write", path), open(path, "wb") as f:
        f.write(data)
