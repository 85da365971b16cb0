"""Documents and URL schemes: the Info.plist a bundle gets for them, read back with plistlib, and
each kind of malformed declaration refused by the check and by make-bundle."""

import os
import plistlib
import tempfile
import unittest
import zipfile

from macbundle import png

import make_bundle


class Fixture(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.warnings = []

    def path(self, rel):
        return os.path.join(self.folder.name, rel)

    def write(self, rel, data):
        path = self.path(rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        return path

    def make(self, **options):
        if not os.path.exists(self.path("app.jar")):
            with zipfile.ZipFile(self.path("app.jar"), "w") as z:
                z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: app.Main\n")
                z.writestr("app/Main.class", "not really a class")
            self.write("launcher", "a launcher")
        return make_bundle.create_bundle(dest=self.path("out"), name="Hello",
                                         launcher=self.path("launcher"),
                                         main_jar=self.path("app.jar"),
                                         identifier="com.example.hello", force=True,
                                         on_warning=self.warnings.append, **options)


class Declarations(Fixture):
    def test_owned_and_imported_types_and_a_scheme_read_back(self):
        self.write("note.png", png(512))
        note = self.write("note.type", "; the application's own documents\n"
                                       "identifier=com.example.hello.note\n"
                                       "extensions=note,notes\n"
                                       "mime-type=application/x-hello-note\n"
                                       "description=Hello Note\n"
                                       "icon=%s\n" % self.path("note.png"))
        sketch = self.write("sketch.type", "identifier=com.example.paint.sketch\n"
                                           "extensions=sketch\n"
                                           "description=Paint Sketch\n"
                                           "role=Viewer\n"
                                           "owned=false\n"
                                           "conforms-to=public.image,public.data\n")
        text = self.write("text.type", "identifier=public.plain-text\nextensions=txt\n"
                                       "description=Text\nrole=Viewer\n")
        app = self.make(file_associations=[note, sketch, text], url_schemes=["hello", "hello-dev"])
        with open(os.path.join(app, "Contents", "Info.plist"), "rb") as f:
            info = plistlib.load(f)
        self.assertEqual(info["CFBundleDocumentTypes"], [
            {"CFBundleTypeName": "Hello Note", "CFBundleTypeRole": "Editor",
             "LSHandlerRank": "Owner", "LSItemContentTypes": ["com.example.hello.note"],
             "CFBundleTypeIconFile": "note.icns"},
            {"CFBundleTypeName": "Paint Sketch", "CFBundleTypeRole": "Viewer",
             "LSHandlerRank": "Default", "LSItemContentTypes": ["com.example.paint.sketch"]},
            {"CFBundleTypeName": "Text", "CFBundleTypeRole": "Viewer",
             "LSHandlerRank": "Owner", "LSItemContentTypes": ["public.plain-text"]},
        ])
        self.assertEqual(info["UTExportedTypeDeclarations"], [
            {"UTTypeIdentifier": "com.example.hello.note", "UTTypeDescription": "Hello Note",
             "UTTypeConformsTo": ["public.data"], "UTTypeIconFile": "note.icns",
             "UTTypeTagSpecification": {"public.filename-extension": ["note", "notes"],
                                        "public.mime-type": ["application/x-hello-note"]}}])
        # Another application's type is imported; the system's own is not declared again.
        self.assertEqual(info["UTImportedTypeDeclarations"], [
            {"UTTypeIdentifier": "com.example.paint.sketch", "UTTypeDescription": "Paint Sketch",
             "UTTypeConformsTo": ["public.image", "public.data"],
             "UTTypeTagSpecification": {"public.filename-extension": ["sketch"]}}])
        self.assertEqual(info["CFBundleURLTypes"], [
            {"CFBundleURLName": "com.example.hello", "CFBundleURLSchemes": ["hello", "hello-dev"]}])
        with open(os.path.join(app, "Contents", "Resources", "note.icns"), "rb") as f:
            self.assertEqual(f.read(4), b"icns")
        report = make_bundle.check_bundle(app, build_helper=False)
        self.assertEqual([f for f in report.findings if "Info.plist" in f[1]], [])


class Malformed(Fixture):
    # Each kind of malformed declaration, as an --info-plist could bring it, and its line.
    CASES = [
        ("an identifier that is no reverse-DNS name",
         {"UTExportedTypeDeclarations": [{"UTTypeIdentifier": "note", "UTTypeConformsTo":
                                          ["public.data"], "UTTypeTagSpecification": {}}]},
         "UTExportedTypeDeclarations[0] UTTypeIdentifier note is not a reverse-DNS identifier "
         "(such as com.example.type)"),
        ("a document type naming no reverse-DNS type",
         {"CFBundleDocumentTypes": [{"LSItemContentTypes": ["a b.c"]}]},
         "CFBundleDocumentTypes[0] LSItemContentTypes a b.c is not a reverse-DNS identifier "
         "(such as com.example.type)"),
        ("a document type naming no type",
         {"CFBundleDocumentTypes": [{"CFBundleTypeName": "Note"}]},
         "CFBundleDocumentTypes[0] has no LSItemContentTypes"),
        ("an extension with a dot",
         {"UTImportedTypeDeclarations": [{"UTTypeIdentifier": "com.example.n", "UTTypeConformsTo":
                                          ["public.data"], "UTTypeTagSpecification":
                                          {"public.filename-extension": [".note"]}}]},
         "UTImportedTypeDeclarations[0] extension .note: a file name extension without dots"),
        ("no UTTypeConformsTo",
         {"UTExportedTypeDeclarations": [{"UTTypeIdentifier": "com.example.n",
                                          "UTTypeTagSpecification": {}}]},
         "UTExportedTypeDeclarations[0] has no UTTypeConformsTo"),
        ("an icon that is not there",
         {"CFBundleDocumentTypes": [{"LSItemContentTypes": ["com.example.n"],
                                     "CFBundleTypeIconFile": "gone.icns"}]},
         "CFBundleDocumentTypes[0] CFBundleTypeIconFile gone.icns: no such icon in "
         "Contents/Resources"),
        ("a scheme twice",
         {"CFBundleURLTypes": [{"CFBundleURLSchemes": ["hello"]},
                               {"CFBundleURLSchemes": ["Hello"]}]},
         "CFBundleURLTypes[1] scheme Hello is declared twice (also CFBundleURLTypes[0])"),
        ("a scheme that is no scheme",
         {"CFBundleURLTypes": [{"CFBundleURLSchemes": ["hello://"]}]},
         "CFBundleURLTypes[0] scheme hello://: a URL scheme is a letter, then letters, digits, "
         "'+', '-' or '.'"),
        ("a type declared twice",
         {"UTExportedTypeDeclarations": [{"UTTypeIdentifier": "com.example.n", "UTTypeConformsTo":
                                          ["public.data"], "UTTypeTagSpecification": {}}],
          "UTImportedTypeDeclarations": [{"UTTypeIdentifier": "com.example.n", "UTTypeConformsTo":
                                          ["public.data"], "UTTypeTagSpecification": {}}]},
         "UTImportedTypeDeclarations[0] declares com.example.n again (also "
         "UTExportedTypeDeclarations[0])"),
        ("not an array of dictionaries",
         {"CFBundleURLTypes": {"CFBundleURLSchemes": ["hello"]}},
         "CFBundleURLTypes is not an array of dictionaries"),
    ]

    def test_the_check_and_make_refuse_each_kind(self):
        app = self.make()
        info_path = os.path.join(app, "Contents", "Info.plist")
        with open(info_path, "rb") as f:
            good = plistlib.load(f)
        for what, keys, line in self.CASES:
            with self.subTest(what):
                with open(info_path, "wb") as f:
                    plistlib.dump(dict(good, **keys), f)
                report = make_bundle.check_bundle(app, build_helper=False)
                self.assertIn(("fatal", "Contents/Info.plist: " + line), report.findings)
                self.assertEqual(report.status, 1)
                extra = self.write("extra.plist", plistlib.dumps(keys))
                with self.assertRaises(make_bundle.Refusal) as refused:
                    self.make(info_plist=extra)
                self.assertEqual(str(refused.exception), "Info.plist: " + line)

    def test_a_malformed_file_or_scheme_is_refused_naming_it(self):
        cases = [
            ("identifier=com.example.n\nextensions=n\n", "no description= line"),
            ("identifier=com.example.n\nextensions=.n\ndescription=N\n",
             "Info.plist: UTExportedTypeDeclarations[0] extension .n: a file name extension "
             "without dots"),
            ("identifier=com.example.n\nextensions=n\ndescription=N\nrole=Owner\n",
             "role=Owner: one of Editor, Viewer, Shell, None"),
            ("identifier=com.example.n\nextensions=n\ndescription=N\nowned=yes\n",
             "owned=yes: true or false"),
            ("identifier=com.example.n\nextension=n\n",
             "line 2: extension: not one of identifier, extensions, mime-type, description, "
             "icon, role, owned, conforms-to, then '=' and the value"),
        ]
        for text, line in cases:
            with self.subTest(line):
                path = self.write("n.type", text)
                with self.assertRaises(make_bundle.Refusal) as refused:
                    self.make(file_associations=[path])
                message = str(refused.exception)
                self.assertTrue(message.endswith(line), message)
        for schemes, line in ((["hello", "HELLO"], "--url-scheme HELLO: given twice"),
                              (["1up"], "--url-scheme 1up: a URL scheme is a letter, then "
                                        "letters, digits, '+', '-' or '.'")):
            with self.subTest(line):
                with self.assertRaises(make_bundle.Refusal) as refused:
                    self.make(url_schemes=schemes)
                self.assertEqual(str(refused.exception), line)


if __name__ == "__main__":
    unittest.main()
