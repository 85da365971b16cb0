"""Added launchers: what each one's configuration gets from the bundle, and what is said once."""

import os
import tempfile
import unittest
import zipfile

import toolpath  # noqa: F401

import make_bundle


class AddedLauncher(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.folder = tmp.name
        self.launcher = self.write("launcher", "a launcher")

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def jar(self, name, manifest):
        path = os.path.join(self.folder, name)
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n" + manifest)
            z.writestr("app/Main.class", "not really a class")
        return path

    def test_the_jars_are_the_bundles_and_their_warnings_said_once(self):
        app = self.jar("app.jar", "Main-Class: app.Main\nClass-Path: /usr/share/java/x.jar\n")
        lib = self.jar("lib.jar", "Main-Class: lib.Tool\n")
        tool = self.write("tool.launcher", "main-jar=lib.jar\r\n# a comment\nargument=-v\n")
        warnings = []
        bundle = make_bundle.create_bundle(
            dest=os.path.join(self.folder, "out"), name="Foo", launcher=self.launcher,
            main_jar=app, jars=[lib], startup_cache=True, java_options=["-Dmain=yes"],
            add_launchers=[("tool", tool)], on_warning=warnings.append)
        absolute = [w for w in warnings if "absolute path" in w]
        self.assertEqual(len(absolute), 1, warnings)
        # Its main jar first, then the bundle's other jars; the cache as the bundle's; its own
        # arguments and none of the main launcher's options.
        with open(os.path.join(bundle, "Contents", "app", "tool.cfg"), "rb") as f:
            self.assertEqual(f.read(), b"; Written by make-bundle: the launcher reads it at every "
                                       b"start.\n[Application]\napp.classpath=$APPDIR/lib.jar\n"
                                       b"app.classpath=$APPDIR/app.jar\napp.mainclass=lib.Tool\n"
                                       b"app.startupcache=true\n\n[ArgOptions]\narguments=-v\n")
