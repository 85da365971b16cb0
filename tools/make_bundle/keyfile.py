"""The small files that describe one more launcher or one type of document: one `key=value` a
line, `;` or `#` starting a comment; values are taken as they are, up to the line's end."""

import os

from . import files, plan as planning
from .files import Refusal

MAX_FILE = 1 << 20  # such a file is a few lines


def read(where, path, keys, repeatable=()):
    """{key: [values, in order]} of the file at path; a key not in keys, or one not in repeatable
    given twice, is refused naming the line. where begins each line: the option and its value."""
    planning.check_file(where.split(" ")[0], path)
    try:
        data = files.read_whole(path, MAX_FILE)
    except files.Unreadable as e:
        raise Refusal("%s: %s" % (where, e))
    values = {}
    for number, line in enumerate(os.fsdecode(data).split("\n"), 1):
        line = line[:-1] if line.endswith("\r") else line
        if line.strip() == "" or line.lstrip().startswith((";", "#")):
            continue
        key, sep, value = line.partition("=")
        if not sep or key not in keys:
            raise Refusal("%s: line %d: %s: not one of %s, then '=' and the value"
                          % (where, number, key if sep else line, ", ".join(keys)))
        if key not in repeatable and key in values:
            raise Refusal("%s: line %d: %s is given twice" % (where, number, key))
        values.setdefault(key, []).append(value)
    return values
