"""--splash: the image copied into Contents/app and named by app.splash, the JVM's -splash:, and
the check of what the file is."""

import os
import unittest

from macbundle import MacBundle, png

import make_bundle


class Splash(MacBundle):
    def test_each_kind_of_image_is_bundled_and_passed_on(self):
        for name, data in (("splash.png", png(8)), ("splash.gif", b"GIF89a\x01\x00\x01\x00"),
                           ("splash.jpg", b"\xff\xd8\xff\xe0\x00\x10JFIF")):
            with self.subTest(name):
                app = self.make(splash=self.write(name, data))
                app_dir = os.path.join(app, "Contents", "app")
                with open(os.path.join(app_dir, "Hello.cfg"), "rb") as f:
                    self.assertEqual(f.read().split(b"\n")[1:3],
                                     [b"[Application]", b"app.splash=$APPDIR/" + name.encode()])
                with open(os.path.join(app_dir, name), "rb") as f:
                    self.assertEqual(f.read(), data)
                report = self.check(app)
                self.assertEqual(report.findings, [])
                self.assertIn("-splash:" + os.path.join(app_dir, name), report.command_line)

    def test_the_check_finds_a_splash_that_is_no_image_or_not_there(self):
        app = self.make(splash=self.write("splash.png", png(8)))
        image = os.path.join(app, "Contents", "app", "splash.png")
        with open(image, "wb") as f:
            f.write(b"BM a bitmap")
        self.assertEqual(self.check(app).findings, [
            ("warning", "the splash image Contents/app/splash.png is not a PNG, GIF or JPEG "
                        "image: the JVM shows no splash")])
        os.unlink(image)
        report = self.check(app)
        self.assertEqual(report.findings, [
            ("warning", "Contents/app/Hello.cfg names a splash image (app.splash) that is not "
                        "there: the JVM starts without it")])
        self.assertFalse(any(a.startswith("-splash:") for a in report.command_line))

    def test_make_refuses_what_is_no_image(self):
        bmp = self.write("splash.bmp", b"BM a bitmap")
        with self.assertRaises(make_bundle.Refusal) as refused:
            self.make(splash=bmp)
        self.assertEqual(str(refused.exception), "--splash %s: not a PNG, GIF or JPEG image, "
                                                 "which is what the JVM shows" % bmp)
        self.assertFalse(os.path.exists(self.path("out/Hello.app")))


if __name__ == "__main__":
    unittest.main()
