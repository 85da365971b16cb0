"""Making a bundle in place of another: --force moves the old one aside and the new one in, and an
interrupt between the two renames puts the old one back."""

import os
import signal
import tempfile
import unittest
from unittest import mock

import toolpath  # noqa: F401
from javafiles import jar, launcher

import make_bundle
from make_bundle import files


class Force(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)
        self.folder = self._tmp.name
        self.launcher = launcher(self.folder)
        self.app = jar(os.path.join(self.folder, "app.jar"), ["app/Main.class"],
                       "Main-Class: app.Main\n")
        self.dest = os.path.join(self.folder, "out")

    def make(self, option):
        return make_bundle.create_bundle(dest=self.dest, name="Foo", launcher=self.launcher,
                                         main_jar=self.app, java_options=[option], force=True,
                                         on_warning=lambda _text: None)

    def configuration(self):
        with open(os.path.join(self.dest, "Foo.app", "Contents", "app", "Foo.cfg"), "rb") as f:
            return f.read()

    def test_an_interrupt_between_the_two_renames_puts_the_old_bundle_back(self):
        self.make("-Dold")
        old = self.configuration()
        real, calls = os.rename, []

        def rename(src, dst):
            calls.append(dst)
            if len(calls) == 2:  # the new bundle into place, after the old one went aside
                raise files.Interrupted(signal.SIGINT)
            return real(src, dst)
        with mock.patch("os.rename", rename), self.assertRaises(files.Interrupted):
            self.make("-Dnew")
        self.assertEqual(len(calls), 3)  # aside, (interrupted), back
        self.assertEqual(self.configuration(), old)
        self.assertEqual(os.listdir(self.dest), ["Foo.app"])

    def test_without_an_interrupt_the_new_one_replaces_it(self):
        self.make("-Dold")
        self.make("-Dnew")
        self.assertIn(b"java-options=-Dnew\n", self.configuration())
        self.assertEqual(os.listdir(self.dest), ["Foo.app"])


if __name__ == "__main__":
    unittest.main()
