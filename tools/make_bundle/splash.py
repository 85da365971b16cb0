"""The splash screen: an image the JVM shows while the application starts (app.splash, which the
launcher passes as -splash: when the file exists). The JVM reads PNG, GIF and JPEG images, told
apart by their first bytes."""

import os

from . import files, plan as planning
from .files import Refusal

MAGIC = ((b"\x89PNG\r\n\x1a\n", "PNG"), (b"GIF87a", "GIF"), (b"GIF89a", "GIF"),
         (b"\xff\xd8\xff", "JPEG"))
SPLASH_LINE = b"app.splash="


def image_kind(path):
    """"PNG", "GIF" or "JPEG" by the file's first bytes, or None."""
    head = files.read_head(path, 8)
    return next((kind for magic, kind in MAGIC if head.startswith(magic)), None)


def plan(o, config, app_items):
    """(the configuration with app.splash in [Application], (path in the bundle, source, None))
    of --splash, or (config, None) without it."""
    if o.splash is None:
        return config, None
    planning.check_file("--splash", o.splash)
    if image_kind(o.splash) is None:
        raise Refusal("--splash %s: not a PNG, GIF or JPEG image, which is what the JVM shows"
                      % o.splash)
    base = planning.check_app_name("--splash", o.splash)
    for option, path, other in app_items:
        if other == base:
            raise Refusal("--splash %s: %s %s has that file name too; both cannot be in "
                          "Contents/app" % (o.splash, option, path))
    lines = config.split(b"\n")
    if b"[Application]" not in lines:
        raise Refusal("--splash %s: the configuration has no [Application] section to name it in"
                      % o.splash)
    at = lines.index(b"[Application]") + 1
    lines.insert(at, SPLASH_LINE + b"$APPDIR/" + os.fsencode(base))
    return b"\n".join(lines), ("Contents/app/" + base, o.splash, None)


def check(checker, args, cfg):
    """The splash of a JVM command line is an image the JVM reads; a configuration cfg that
    names one the launcher did not find gets a warning."""
    given = [a[len("-splash:"):] for a in args if a.startswith("-splash:")]
    for path in given:
        if checker.regular(path) and image_kind(path) is None:
            checker.warning("the splash image %s is not a PNG, GIF or JPEG image: the JVM shows "
                            "no splash" % checker.rel(path))
    if not given:
        data = files.read_head(cfg, planning.MAX_PLIST)
        if any(line.startswith(SPLASH_LINE) for line in data.split(b"\n")):
            checker.warning("%s names a splash image (app.splash) that is not there: the JVM "
                            "starts without it" % checker.rel(cfg))
