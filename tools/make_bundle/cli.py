"""The command line of make-bundle: options parsed into create_bundle's keywords or a check,
one line per error, the exit statuses, and what a signal does."""

import argparse
import os
import signal
import sys

from . import check as checking, distzip, files, launchers, make as making, signing
from .files import Failure, Interrupted, Refusal
from .output import emit, say, warn
from .plan import MIN_MACOS, TIED_KEYS, UNIVERSAL_LAUNCHER, VERSION_RULE

PROG = files.PROG

DESCRIPTION = """\
Makes DIR/NAME.app and prints its absolute path:
  NAME.app/Contents/Info.plist                   what macOS reads about the application
  NAME.app/Contents/MacOS/NAME                   the launcher (a copy)
  NAME.app/Contents/app/NAME.cfg                 the launcher configuration
  NAME.app/Contents/MacOS/TOOL, app/TOOL.cfg     with --add-launcher TOOL=FILE
  NAME.app/Contents/app/*.jar                    the application's jars and module paths
  NAME.app/Contents/app/.package                 the identifier (with --identifier or
                                                 --startup-cache)
  NAME.app/Contents/Resources/*.icns             with --icon
  NAME.app/Contents/runtime/Contents/Home/...    the Java runtime (--runtime, or --add-modules
                                                 with --jmods)
With --check BUNDLE it reads a bundle instead and reports what a Mac would object to; with --zip
BUNDLE [OUT.zip] it makes the bundle's distribution zip."""

EPILOG = """\
Values of --java-option and --argument are written to the configuration as one line each and reach
the JVM byte for byte: blanks, '=', '\\' and quotes included; "$APPDIR", "$BINDIR" and "$ROOTDIR"
stay macros that the launcher replaces with NAME.app/Contents/app, NAME.app/Contents/MacOS and
NAME.app, with no escape for them. A value with a line break, or ending in a carriage return,
cannot be written and is refused. A value may begin with '-': --java-option -Xmx512m.

Exit status: 0 when the bundle was made (--check: no fatal finding), 2 for bad input, 1 when a
file operation or jlink failed (--check: a fatal finding, or a check that could not look at
everything it checks; its last line is the verdict)."""



class HelpAsked(Exception):
    """-h or --help as an option, not as the value of one."""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Refusal(message + " (see --help)")


def parser():
    p = Parser(prog=PROG, allow_abbrev=False, description=DESCRIPTION, epilog=EPILOG,
               formatter_class=lambda prog: argparse.RawDescriptionHelpFormatter(
                   prog, max_help_position=26, width=100),
               usage="%(prog)s --dest DIR --name NAME (--main-jar JAR | --main-class CLASS "
                     "--jar JAR | --main-module MODULE[/CLASS]) [options]\n"
                     "       %(prog)s --check BUNDLE\n"
                     "       %(prog)s --zip BUNDLE [OUT.zip]\n"
                     "       %(prog)s --sign IDENTITY BUNDLE [--entitlements FILE] "
                     "[--notarize PROFILE]")
    g = p.add_argument_group("the bundle")
    g.add_argument("--dest", metavar="DIR", help="the folder to make the bundle in (created when "
                   "missing); no ':' in its path, which would split the JVM's path lists")
    g.add_argument("--name", help="the application's name: NAME.app, its executable, its menu "
                   "title; no '/' or ':'")
    g.add_argument("--force", action="store_true", help="replace an existing DIR/NAME.app; only "
                   "a bundle (Contents/Info.plist of CFBundlePackageType APPL) is replaced")
    g.add_argument("--launcher", metavar="FILE", help="the launcher to copy in; default: the "
                   "universal macOS launcher " + UNIVERSAL_LAUNCHER + " of this repository, "
                   "made by scripts/build-macos (when it is missing the tool stops and names "
                   "that command). A runtime of one architecture gets the launcher's slice of "
                   "it: x86_64 (Rosetta runs it on Apple silicon) or arm64. A FILE that is not "
                   "Mach-O gets a warning: the bundle then starts only on this kind of machine")
    g.add_argument("--check", metavar="BUNDLE", help="check BUNDLE instead of making one: one line "
                   "per finding (fatal or warning), the JVM command line the launcher builds "
                   "for it (build/bundle-command-line, else build/make-bundle-helper/"
                   "bundle-command-line, built when missing) and the verdict; "
                   "status 1 when a finding is fatal or the check is incomplete")
    g.add_argument("--zip", metavar=("BUNDLE", "OUT.zip"), nargs="+", help="zip BUNDLE for "
                   "download instead of making one, as ditto -c -k --keepParent does on a Mac: "
                   "the bundle's folder at the top, symbolic links as links, modes kept, in a "
                   "fixed order, dated SOURCE_DATE_EPOCH when it is set (else each file's own "
                   "time), so the same bundle gives the same bytes. OUT.zip (default: "
                   "NAME.zip beside the bundle) is replaced. Refused when the bundle's check "
                   "has a fatal finding")

    g = p.add_argument_group("signing and notarizing, on a Mac")
    g.add_argument("--sign", metavar=("IDENTITY", "BUNDLE"), nargs=2, help="sign BUNDLE with "
                   "this Developer ID identity instead of making one: every Mach-O file of the "
                   "runtime and of Contents/app once, libraries first, then executables, then "
                   "the launchers and the bundle, with the hardened runtime and a timestamp, "
                   "the entitlements on all but the libraries; then codesign --verify --deep "
                   "--strict. Refused when the bundle's check has a fatal finding")
    g.add_argument("--entitlements", metavar="FILE", help="with --sign: the entitlements "
                   "(default: " + signing.ENTITLEMENTS + " of this repository)")
    g.add_argument("--notarize", metavar="PROFILE", help="with --sign: then zip the bundle (as "
                   "--zip, NAME.zip beside it), submit it with xcrun notarytool submit "
                   "--keychain-profile PROFILE --wait, staple the ticket with xcrun stapler "
                   "staple and zip the bundle again; prints the zip's path")

    g = p.add_argument_group("what starts (one of these)")
    g.add_argument("--main-jar", metavar="JAR", help="the jar whose manifest names the main class "
                   "(Main-Class); with --jar, the main class is read from that manifest and every "
                   "jar goes on the class path, the main jar first")
    g.add_argument("--main-class", metavar="CLASS", help="the main class; with --main-jar it takes "
                   "the manifest's place, else it needs --jar")
    g.add_argument("--main-module", metavar="MODULE[/CLASS]", help="the main module, with the main "
                   "class after '/' (without it, the module's own main class); needs "
                   "--module-path, unless the runtime holds the module (its release file lists "
                   "it; with --add-modules: one of those). The module must be on the module "
                   "path or in the runtime, name a main class when none is given, and hold the "
                   "class given")
    g.add_argument("--jar", metavar="JAR", action="append", default=[],
                   help="one more jar for the class path (repeatable, in order)")
    g.add_argument("--module-path", metavar="PATH", action="append", default=[],
                   help="a modular jar or a folder of them (repeatable): all become one module "
                   "path, in order. Jars and module paths are copied into Contents/app under "
                   "their own file names; a file given twice (also the main jar as a --jar) is "
                   "taken once, at its first place")

    g = p.add_argument_group("what the JVM gets")
    g.add_argument("--java-option", metavar="OPT", action="append", default=[],
                   help="one JVM option, e.g. -Xmx512m or -Dapp.home=$APPDIR (repeatable)")
    g.add_argument("--argument", metavar="ARG", action="append", default=[],
                   help="one default argument of the application (repeatable); arguments the "
                   "application is started with replace all of them")
    g.add_argument("--add-launcher", metavar="NAME=FILE", action="append", default=[],
                   help="one more launcher (repeatable): a copy of the launcher at "
                   "Contents/MacOS/NAME with its own Contents/app/NAME.cfg, sharing the jars and "
                   "the runtime; link to it from a bin folder for a command-line tool. FILE has "
                   "one key=value a line: main-class=CLASS (every jar on the class path), "
                   "main-jar=JAR (one of the jars, by file name) or main-module=MODULE[/CLASS] "
                   "(the module path), then java-option=OPT and argument=ARG lines (repeatable; "
                   "--java-option and --argument are the main launcher's); ';' or '#' starts a "
                   "comment")
    g.add_argument("--splash", metavar="IMAGE", help="a PNG, GIF or JPEG image the JVM shows "
                   "while the application starts: copied into Contents/app and named by "
                   "app.splash in the main launcher's configuration")
    g.add_argument("--startup-cache", action="store_true", help="write app.startupcache=true into "
                   "[Application]: the launcher's start-up cache (see the README); the identifier, "
                   "given or made, is written to Contents/app/.package, where the cache lives")

    g = p.add_argument_group("the runtime (one of these)")
    g.add_argument("--runtime", metavar="DIR", help="a JDK home, a jlink image or a .jdk bundle "
                   "(a folder with Contents/Home), copied to Contents/runtime/Contents/Home with "
                   "symbolic links kept as links")
    g.add_argument("--add-modules", metavar="M,N", help="make the runtime with jlink from these "
                   "modules of --jmods and of the --module-path (--strip-debug --no-man-pages "
                   "--no-header-files). 'auto' stands for the modules that jdeps (beside jlink) "
                   "finds the jars to need (jdeps --print-module-deps --ignore-missing-deps); "
                   "the tool says which on one line. E.g. auto,jdk.localedata")
    g.add_argument("--jmods", metavar="DIR", help="the jmods folder of the JDK the runtime is for: "
                   "for a Mac, that of a macOS JDK of the same feature version as this jlink, "
                   "unpacked here. Every runtime, given or made, gets one warning line when it "
                   "is not for a Mac (say, a Linux runtime) or lacks the launcher library "
                   "(lib/libvek.dylib or lib/vek/libvek.dylib), one when links lead out of it "
                   "and one when links in it lead nowhere; JDKs from 25 on ship no jmods (see "
                   "the README, \"A macOS runtime\")")

    g = p.add_argument_group("what macOS reads (Contents/Info.plist)")
    g.add_argument("--identifier", metavar="ID", help="CFBundleIdentifier, e.g. "
                   "com.example.hello: parts of letters, digits and '-' separated by '.'; also "
                   "written to Contents/app/.package, which gives the folder of the user's own "
                   "configuration: ~/Library/Application Support/ID/NAME.cfg; default: NAME with "
                   "every other character replaced by '-', and no .package (but with "
                   "--startup-cache)")
    g.add_argument("--version", metavar="V", help="CFBundleShortVersionString: " + VERSION_RULE +
                   " (default 1.0)")
    g.add_argument("--build-version", metavar="V", help="CFBundleVersion, in the same form "
                   "(default: --version)")
    g.add_argument("--icon", metavar="FILE", action="append", default=[],
                   help="an .icns file, copied to Contents/Resources, or square PNG files of "
                   "16, 32, 64, 128, 256, 512 or 1024 pixels, one of each size (repeatable), "
                   "wrapped into Contents/Resources/NAME.icns; named by CFBundleIconFile")
    g.add_argument("--file-association", metavar="FILE", action="append", default=[],
                   help="a type of document the application opens (repeatable): FILE has one "
                   "key=value a line: identifier= (reverse-DNS), extensions= (comma-separated, "
                   "no dots), description=, and optionally mime-type=, icon= (as --icon), "
                   "role= (Editor, Viewer, Shell or None), owned= (true: the application's own "
                   "type, exported; false: another's, imported) and conforms-to= (default "
                   "public.data). Written as CFBundleDocumentTypes and UTExportedTypeDeclarations "
                   "or UTImportedTypeDeclarations; the file reaches the application through "
                   "java.awt.Desktop (see the README)")
    g.add_argument("--url-scheme", metavar="NAME", action="append", default=[],
                   help="a URL scheme the application opens, such as hello for hello://... "
                   "(repeatable): CFBundleURLTypes")
    g.add_argument("--info-plist", metavar="FILE", help="a property list whose keys are merged "
                   "over the generated ones (a warning when it changes " +
                   " or ".join(TIED_KEYS[1:]) + "; CFBundleExecutable stays NAME). Also written: CFBundleName and CFBundleDisplayName (NAME), "
                   "CFBundleExecutable (NAME), CFBundlePackageType (APPL), "
                   "LSMinimumSystemVersion (" + (MIN_MACOS or "cmake/macos-minimum") +
                   "), NSHighResolutionCapable (true)")
    return p


def value_options(p):
    """The option strings of p that take a value."""
    return {s for a in p._actions if a.nargs is None and a.option_strings
            for s in a.option_strings}


def prepass(argv, takes_value):
    """argparse takes a value that begins with '-' for an option: each option that takes a value
    is joined with the argument after it, as --java-option=-Xmx512m, which it reads as meant."""
    out = []
    i = 0
    while i < len(argv):
        arg = argv[i]
        if arg in takes_value:
            if i + 1 == len(argv):
                raise Refusal("%s needs a value" % arg)
            out.append(arg + "=" + argv[i + 1])
            i += 2
        else:
            out.append(arg)
            i += 1
    return out


def parse(argv, p=None):
    p = p or parser()
    joined = prepass(argv, value_options(p))
    if "-h" in joined or "--help" in joined:
        raise HelpAsked(p.format_help())
    args, rest = p.parse_known_args(joined)
    if rest:
        kind = "option" if rest[0].startswith("-") else "argument"
        raise Refusal("unknown %s: %s (see --help)" % (kind, rest[0]))
    return args


def options_of(args):
    """The create_bundle keywords of parsed arguments."""
    return dict(dest=args.dest, name=args.name, force=args.force, launcher=args.launcher,
                main_jar=args.main_jar, main_class=args.main_class, main_module=args.main_module,
                jars=tuple(args.jar), module_paths=tuple(args.module_path),
                java_options=tuple(args.java_option), arguments=tuple(args.argument),
                startup_cache=args.startup_cache, runtime=args.runtime,
                add_modules=args.add_modules, jmods=args.jmods, identifier=args.identifier,
                version=args.version, build_version=args.build_version, icon=tuple(args.icon),
                info_plist=args.info_plist,
                add_launchers=tuple(launchers.parse_option(a) for a in args.add_launcher),
                file_associations=tuple(args.file_association),
                url_schemes=tuple(args.url_scheme), splash=args.splash)


def print_report(report):
    emit(1, "".join(line + "\n" for line in report.lines()).encode("utf-8", "surrogateescape"))
    return report.status


class Signals:
    """Turns the first SIGINT, SIGTERM or SIGHUP into Interrupted; later ones are only noted, so
    that the clean-up they would interrupt runs to its end."""
    NAMES = making.STOP_SIGNALS

    def __init__(self):
        self.received = None
        for sig in self.NAMES:
            signal.signal(sig, self.handle)

    def settle(self):
        """The outcome is decided: later signals change nothing, not even while Python exits."""
        for sig in self.NAMES:
            signal.signal(sig, signal.SIG_IGN)

    def handle(self, signum, _frame):
        if self.received is None:
            self.received = signum
            raise Interrupted(signum)


def open_standard_descriptors():
    """A standard descriptor closed at start gets /dev/null, so no file the tool opens takes its
    number and receives what is meant for the user."""
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            null = os.open(os.devnull, os.O_RDWR)
            if null != fd:
                os.dup2(null, fd)
                os.close(null)


def guarded(body):
    """Runs body() as the tool runs its work: body returns (status, text for standard output);
    bad input, a failed file operation and a signal each end it with their status and line."""
    open_standard_descriptors()
    signals = Signals()
    try:
        try:
            status, out = body()
        except HelpAsked as e:
            emit(1, str(e).encode())
            return 0
        except Refusal as e:
            say(str(e))
            return 2
        except Failure as e:
            say(str(e))
            return 1
        except OSError as e:
            # A call not wrapped in its own line: still one line, naming the file.
            say("%s: %s" % (e.filename or "a file operation", e.strerror or e))
            return 1
        except Interrupted as e:
            return 128 + e.signum
        if out is not None:
            emit(1, out)
        return 128 + signals.received if signals.received else status
    finally:
        signals.settle()


def main(argv=None):
    """make-bundle ARGS...: the exit status."""
    argv = sys.argv[1:] if argv is None else list(argv)

    def body():
        args = parse(argv)
        if args.check is not None:
            report = checking.check_bundle(args.check, on_progress=say)
            return print_report(report), None
        if args.sign is None and (args.entitlements or args.notarize):
            raise Refusal("--entitlements and --notarize go with --sign")
        if args.sign is not None:
            identity, bundle = args.sign
            out = signing.sign_bundle(bundle, identity, entitlements=args.entitlements,
                                      notarize=args.notarize, on_progress=say)
            return 0, os.fsencode(out or os.path.abspath(bundle)) + b"\n"
        if args.zip is not None:
            if len(args.zip) > 2:
                raise Refusal("--zip takes BUNDLE and at most OUT.zip, not %s" % args.zip[2])
            out = distzip.make_zip(*args.zip, on_progress=say)
            return 0, os.fsencode(out) + b"\n"
        bundle = making.create_bundle(on_warning=warn, **options_of(args))
        return 0, os.fsencode(bundle) + b"\n"
    return guarded(body)
