"""What the tool writes for its user: lines on standard error, escaped, and bytes on a standard
descriptor that may be closed, full or gone."""

import os

from .files import PROG, shown


def emit(fd, data):
    """Writes to a standard descriptor; one that is closed, full or gone changes nothing else."""
    try:
        while data:
            data = data[os.write(fd, data):]
    except OSError:
        pass


def say(text):
    emit(2, (PROG + ": " + shown(text) + "\n").encode("utf-8", "surrogateescape"))


def warn(text):
    say("warning: " + text)
