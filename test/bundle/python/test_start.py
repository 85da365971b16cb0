"""What a start needs, found as java finds it: the class path with its dir/* entries and the jars
manifests name, the main jar and class, the module graph; and make-bundle refusing what the
check finds fatal."""

import os
import tempfile
import unittest

import toolpath  # noqa: F401
from javafiles import jar, launcher, modular_jar

from make_bundle import Refusal, files, plan, start


class Findings(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)
        self.app = os.path.join(os.path.realpath(self._tmp.name), "Foo.app", "Contents", "app")
        os.makedirs(self.app)

    def at(self, rel):
        return os.path.join(self.app, rel)

    def findings(self, runtime_modules=("java.base",), **sources):
        out, special = [], []
        start.findings(start.Sources(**sources), list(runtime_modules),
                       fatal=lambda t: out.append(("fatal", t.replace(self.app + "/", ""))),
                       warning=lambda t: out.append(("warning", t.replace(self.app + "/", ""))),
                       special=lambda path, _mode: special.append(path))
        return out

    def test_a_class_path_of_folders_and_wildcards_as_java_expands_them(self):
        jar(self.at("libs/a.jar"), ["x/A.class"])
        jar(self.at("libs/B.JAR"), ["app/Main.class"])
        jar(self.at("libs/sub/c.jar"), ["y/C.class"])
        os.makedirs(self.at("classes/z"))
        with open(self.at("classes/z/D.class"), "wb") as f:
            f.write(b"\xca\xfe\xba\xbe")
        cases = [
            (["libs/*"], "app.Main", []),
            (["libs/*", "classes"], "z.D", []),
            # Not into subfolders: java lists the folder's own jars only.
            (["libs/*"], "y.C", [("fatal", "the main class y.C is not on the class path "
                                  "(libs/*)")]),
            (["nolibs/*"], "app.Main", [
                ("fatal", "the class path's nolibs/*: there is no folder nolibs"),
                ("fatal", "the main class app.Main is not on the class path (nolibs/*)")]),
        ]
        for entries, main, expected in cases:
            with self.subTest(entries=entries, main=main):
                self.assertEqual(self.findings(class_path=[self.at(e) for e in entries],
                                               main_class=main), expected)

    def test_a_file_that_is_no_jar_on_the_class_path_is_skipped_as_java_skips_it(self):
        jar(self.at("app.jar"), ["app/Main.class"])
        with open(self.at("notes.jar"), "w") as f:
            f.write("not a zip")
        self.assertEqual(self.findings(class_path=[self.at("notes.jar"), self.at("app.jar")],
                                       main_class="app.Main"),
                         [("warning", "the class path's notes.jar: not a jar (no zip central "
                                      "directory at its end): java skips it")])

    def test_a_missing_jar_holds_no_class(self):
        jar(self.at("app.jar"), ["app/Main.class"])
        self.assertEqual(self.findings(class_path=[self.at("gone.jar"), self.at("other.jar")],
                                       main_class="app.Main"),
                         [("fatal", "the class path's gone.jar is missing"),
                          ("fatal", "the class path's other.jar is missing"),
                          ("fatal", "the main class app.Main is not on the class path "
                                    "(gone.jar:other.jar)")])

    def test_the_jars_manifests_name_are_followed_and_the_missing_one_named(self):
        jar(self.at("app.jar"), ["app/Main.class"],
            "Main-Class: app.Main\nClass-Path: lib/b.jar /usr/share/java/x.jar\n")
        jar(self.at("lib/b.jar"), [], "Class-Path: c%20d.jar ../app.jar\n")  # a loop, too
        self.assertEqual(self.findings(main_jar=self.at("app.jar")), [
            ("fatal", "the jar lib/b.jar: its manifest's Class-Path names c d.jar, and "
                      "lib/c d.jar is missing"),
            ("warning", "the main jar app.jar: its manifest's Class-Path names 1 absolute path "
                        "of jars not in the bundle, which will not be there on the Mac: "
                        "/usr/share/java/x.jar; bundle them with --jar")])
        # The Main-Class may lie in a jar the manifest names; bundled, x.jar is quiet.
        jar(self.at("lib/c d.jar"), ["app/Other.class"])
        jar(self.at("x.jar"), [])
        self.assertEqual(self.findings(class_path=[self.at("app.jar"), self.at("x.jar")],
                                       main_class="app.Other"), [])

    def test_the_main_jar_a_regular_file_links_followed(self):
        jar(self.at("real.jar"), ["app/Main.class"], "Main-Class: app.Main\n")
        os.symlink("real.jar", self.at("link.jar"))
        os.symlink("nothing.jar", self.at("dangling.jar"))
        os.symlink("loop.jar", self.at("loop.jar"))
        jar(self.at("nomain.jar"), ["app/Main.class"], "Main-Class: app.Nope\n")
        cases = [
            ("link.jar", []),
            ("dangling.jar", [("fatal", "the main jar dangling.jar is a symbolic link that "
                                        "leads nowhere")]),
            ("loop.jar", [("fatal", "the main jar loop.jar is a loop of symbolic links")]),
            ("nomain.jar", [("fatal", "the main jar nomain.jar names Main-Class app.Nope, which "
                                      "is neither in it nor in a jar its manifest's Class-Path "
                                      "names")]),
        ]
        for name, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.findings(main_jar=self.at(name)), expected)

    def test_the_module_graph_read_through_module_info(self):
        mods = self.at("mods")
        modular_jar(os.path.join(mods, "app.jar"), "app", requires=["lib", "java.desktop"],
                    static=["lombok"], packages=["app"], main="app.Main", classes=["app.Main"])
        modular_jar(os.path.join(mods, "lib.jar"), "lib", requires=["util"], packages=["lib"])
        self.assertEqual(self.findings(("java.base", "java.desktop"), module_path=[mods],
                                       main_module="app"),
                         [("fatal", "the module util, which lib requires, is neither on the "
                                    "module path (mods) nor in the runtime")])
        modular_jar(os.path.join(mods, "util.jar"), "util", requires=["java.sql"])
        self.assertEqual(self.findings(("java.base",), module_path=[mods], main_module="app"), [
            ("fatal", "the module java.desktop, which app requires, is neither on the module "
                      "path (mods) nor in the runtime"),
            ("fatal", "the module java.sql, which util requires, is neither on the module path "
                      "(mods) nor in the runtime")])
        self.assertEqual(self.findings(("java.base", "java.desktop", "java.sql"),
                                       module_path=[mods], main_module="app"), [])


class MakeRefusesWhatTheCheckFindsFatal(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)
        self.folder = self._tmp.name
        self.launcher = launcher(self.folder)

    def plan(self, **options):
        return plan.plan_bundle(plan.Options(dest=os.path.join(self.folder, "out"), name="Foo",
                                             launcher=self.launcher, **options))

    def test_a_start_that_would_fail_is_refused_before_anything_is_written(self):
        app = jar(os.path.join(self.folder, "app.jar"), ["app/Main.class"],
                  "Main-Class: app.Main\nClass-Path: hello.jar\n")
        hello = jar(os.path.join(self.folder, "hello.jar"), ["hello/Hello.class"])
        cases = [
            (dict(main_jar=app), "the bundle would not start: the main jar %s: its manifest's "
             "Class-Path names hello.jar, and $APPDIR/hello.jar is not in the bundle (give it "
             "with --jar)" % app),
            (dict(main_jar=app, jars=(hello,), main_class="app.Nope"),
             "the bundle would not start: the main class app.Nope is not on the class path "
             "(%s:%s)" % (app, hello)),
        ]
        for options, line in cases:
            with self.subTest(options=options):
                with self.assertRaises(Refusal) as refused:
                    self.plan(**options)
                self.assertEqual(str(refused.exception), line)
                self.assertFalse(os.path.exists(os.path.join(self.folder, "out")))
        self.assertEqual(self.plan(main_jar=app, jars=(hello,)).app_items[1][2], "hello.jar")


class Inside(unittest.TestCase):
    def test_a_folder_holds_what_lies_below_it_not_what_shares_its_prefix(self):
        with tempfile.TemporaryDirectory() as top:
            for rel in ("Foo.app/Contents", "Foo.app-data"):
                os.makedirs(os.path.join(top, rel))
            bundle = os.path.join(top, "Foo.app")
            self.assertTrue(files.inside(os.path.join(bundle, "Contents"), bundle))
            self.assertTrue(files.inside(bundle, bundle))
            self.assertFalse(files.inside(os.path.join(top, "Foo.app-data"), bundle))


if __name__ == "__main__":
    unittest.main()
