"""Signing and notarizing, run against stand-in codesign and xcrun on PATH that record their
calls: the order a bundled JVM needs, every Mach-O file of the runtime once, the flags and the
entitlements, the zip made again after stapling, one line and status 1 for a failure at each
step; and the check's warning about Mach-O files packed in jars."""

import os
import plistlib
import subprocess
import sys
import zipfile

from macbundle import RUNTIME_MACHO, CPU_ARM64, MH_DYLIB, MacBundle, thin

import toolpath

MAKE_BUNDLE = os.path.join(toolpath.TOOLS, "make-bundle")
IDENTITY = "Developer ID Application: Example Ltd (TEAMID1234)"

# Each stand-in appends its argv, one argument a line and a blank line after, to $RECORD, and
# fails with its own lines when $FAIL is a word of its command line. The notary keeps a copy of
# the zip it was given; the stapler leaves a ticket in the bundle.
STANDIN = r"""#!/bin/sh
{ printf '%s\n' "$(basename "$0")" "$@"; echo; } >> "$RECORD"
for a in "$@"; do
    if [ "$a" = "$FAIL" ]; then
        echo "$(basename "$0"): $FAIL: the first line of what went wrong" >&2
        echo "and its second line" >&2
        exit 3
    fi
done
case "$1" in
    notarytool) cp "$3" "$RECORD.submitted.zip"
                echo "Conducting pre-submission checks for $(basename "$3")..."
                echo "Processing complete"
                echo "  id: 2efe2717-52ef-43a5-96dc-0797e4ca1041"
                echo "  status: ${NOTARY_STATUS:-Accepted}" ;;
    stapler) echo ticket > "$3/Contents/CodeResources"
             echo "The staple and validate action worked!" ;;
esac
"""


class Signing(MacBundle):
    def setUp(self):
        super().setUp()
        self.app = self.make()
        bin_dir = self.path("standin-bin")
        for name in ("codesign", "xcrun"):
            self.write("standin-bin/" + name, STANDIN, 0o755)
        self.record = self.path("record")
        # The check's helper from this build, found on PATH as in a checkout without build/.
        self.env = dict(os.environ, PATH=os.pathsep.join(
                            [bin_dir, os.path.dirname(self.tool), "/usr/bin", "/bin"]),
                        RECORD=self.record)
        self.env.pop("SOURCE_DATE_EPOCH", None)
        self.home = os.path.join(self.app, "Contents", "runtime", "Contents", "Home")
        self.entitlements = self.write("entitlements.plist", plistlib.dumps(
            {"com.apple.security.cs.allow-jit": True}))

    def sign(self, *options, **env):
        # The command line, as a release script runs it; the check's helper from this build.
        argv = [sys.executable, "-B", MAKE_BUNDLE, "--sign", IDENTITY, self.app,
                "--entitlements", self.entitlements, *options]
        return subprocess.run(argv, capture_output=True, text=True, env=dict(self.env, **env),
                              cwd=self.folder)

    def calls(self):
        with open(self.record) as f:
            return [block.split("\n") for block in f.read().split("\n\n") if block]

    def test_signs_inside_out_each_file_once_then_notarizes_staples_and_zips_again(self):
        done = self.sign("--notarize", "notary")
        self.assertEqual(done.stderr.splitlines(), [
            "make-bundle: signing 3 libraries, then 3 executables, 1 launcher and the bundle",
            "make-bundle: notarizing %s/out/Hello.zip (the notary service takes minutes)"
            % self.folder,
            "make-bundle: zipping %s again, with its ticket" % self.app])
        self.assertEqual(done.returncode, 0, done.stderr)
        archive = self.path("out/Hello.zip")
        self.assertEqual(done.stdout, archive + "\n")
        sign = ["codesign", "--force", "--timestamp", "--options", "runtime", "--sign", IDENTITY]
        entitled = sign + ["--entitlements", self.entitlements]
        libraries = sorted(os.path.join(self.home, rel) for rel, kind in RUNTIME_MACHO
                           if kind == MH_DYLIB)
        executables = sorted(os.path.join(self.home, rel) for rel, kind in RUNTIME_MACHO
                             if kind != MH_DYLIB)
        self.assertEqual(self.calls(), [sign + [p] for p in libraries] +
                         [entitled + [p] for p in executables] +
                         [entitled + [os.path.join(self.app, "Contents", "MacOS", "Hello")],
                          entitled + [self.app],
                          ["codesign", "--verify", "--deep", "--strict", "--verbose=2", self.app],
                          ["xcrun", "notarytool", "submit", archive, "--keychain-profile",
                           "notary", "--wait"],
                          ["xcrun", "stapler", "staple", self.app]])
        # Every Mach-O file of the runtime once; its links, script and data files never.
        signed = [c[-1] for c in self.calls() if c[0] == "codesign" and "--sign" in c]
        self.assertEqual(sorted(signed[:6]), sorted(os.path.join(self.home, rel)
                                                     for rel, _ in RUNTIME_MACHO))
        # The zip submitted had no ticket; the one made after stapling has it.
        ticket = "Hello.app/Contents/CodeResources"
        with zipfile.ZipFile(self.record + ".submitted.zip") as z:
            self.assertNotIn(ticket, z.namelist())
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(z.read(ticket), b"ticket\n")

    def test_signing_alone_ends_with_the_verification(self):
        done = self.sign()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, self.app + "\n")
        self.assertEqual(self.calls()[-1][:2], ["codesign", "--verify"])
        self.assertFalse(os.path.exists(self.path("out/Hello.zip")))

    def test_a_failure_at_each_step_is_one_line_and_status_1(self):
        java = os.path.join(self.home, "bin", "java")
        lines = " | ".join(["{0}: {1}: the first line of what went wrong",
                            "and its second line"])
        archive = self.path("out/Hello.zip")
        cases = [
            (java, {}, "signing Hello.app/Contents/runtime/Contents/Home/bin/java failed "
                       "(codesign, status 3): " + lines.format("codesign", java)),
            (self.app, {}, "signing Hello.app failed (codesign, status 3): " +
                           lines.format("codesign", self.app)),
            ("--verify", {}, "verifying the signature failed (codesign, status 3): " +
                             lines.format("codesign", "--verify")),
            ("submit", {}, "notarizing %s failed (xcrun, status 3): " % archive +
                           lines.format("xcrun", "submit")),
            ("none", {"NOTARY_STATUS": "Invalid"},
             "notarizing %s failed (status Invalid; xcrun notarytool log "
             "2efe2717-52ef-43a5-96dc-0797e4ca1041 --keychain-profile notary gives the reasons): "
             "Conducting pre-submission checks for Hello.zip... | Processing complete | "
             "id: 2efe2717-52ef-43a5-96dc-0797e4ca1041 | status: Invalid" % archive),
            ("staple", {}, "stapling the ticket to %s failed (xcrun, status 3): " % self.app +
                           lines.format("xcrun", "staple")),
        ]
        for fail, env, line in cases:
            with self.subTest(line):
                done = self.sign("--notarize", "notary", FAIL=fail, **env)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr.splitlines()[-1], "make-bundle: " + line)
                self.assertEqual([l for l in done.stderr.splitlines() if "failed" in l], [
                    "make-bundle: " + line])
                self.assertEqual(done.stdout, "")

    def test_without_codesign_one_line(self):
        done = self.sign(PATH="/usr/bin:/bin")
        self.assertEqual(done.stderr, "make-bundle: --sign: no codesign on this machine: signing "
                                      "needs a Mac with Xcode's command-line tools "
                                      "(xcode-select --install)\n")
        self.assertEqual(done.returncode, 1)
        self.assertFalse(os.path.exists(self.record))


class NativeCodeInJars(MacBundle):
    def test_the_check_warns_of_mach_o_files_in_a_jar(self):
        cases = [
            ({"native/libfoo.dylib": b"any bytes"}, "1 Mach-O file (first: native/libfoo.dylib)"),
            ({"a/b.jnilib": b"x", "c/libd.dylib": b"y"}, "2 Mach-O files (first: a/b.jnilib)"),
            # Told by its first bytes whatever its name, never a class file.
            ({"native/libfoo.so.1": thin(CPU_ARM64, MH_DYLIB), "x/Y.class": b"\xca\xfe\xba\xbe"},
             "1 Mach-O file (first: native/libfoo.so.1)"),
        ]
        for members, text in cases:
            with self.subTest(text):
                with zipfile.ZipFile(self.path("native.jar"), "w") as z:
                    for name, data in members.items():
                        z.writestr(name, data)
                app = self.make(jars=[self.path("native.jar")])
                report = self.check(app)
                it = "them" if "files" in text else "it"
                self.assertEqual(report.findings, [(
                    "warning", "Contents/app/native.jar holds %s, which the notary service "
                               "rejects unsigned: sign %s and put %s back, or ship %s signed in "
                               "Contents/app" % (text, it, it, it))])
                self.assertEqual(report.status, 0)
