"""End to end: `cmake --install` lays out the bundle, the link on the PATH,
the bus's service file, the autostart entry and the GNOME Shell extension.
   install_test.py CMAKE BUILD_DIR"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

CMAKE = BUILD = None
BUNDLE_BIN = "lib/shotlux/Shotlux.app/Contents/MacOS"


class Install(unittest.TestCase):
    def install(self, prefix, destdir=None):
        env = dict(os.environ)
        if destdir:
            env["DESTDIR"] = destdir
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], check=True, env=env, capture_output=True)

    def check_layout(self, root, prefix):
        companion = os.path.join(prefix, BUNDLE_BIN, "Shotlux")
        for name in ("shotlux", "Shotlux"):
            self.assertTrue(os.access(os.path.join(root, BUNDLE_BIN, name), os.X_OK), name)
        link = os.path.join(root, "bin", "shotlux")
        self.assertEqual(os.readlink(link), "../" + BUNDLE_BIN + "/shotlux", "relative, so DESTDIR copies keep working")
        version = subprocess.run([link, "--version"], capture_output=True)
        self.assertEqual(version.stdout, b"shotlux (bundled with the Shotlux app)\n")
        with open(os.path.join(root, "share/dbus-1/services/io.shotlux.Shotlux.service")) as f:
            self.assertEqual(f.read(), "[D-BUS Service]\nName=io.shotlux.Shotlux\nExec=%s\n" % companion)
        with open(os.path.join(root, "etc/xdg/autostart/io.shotlux.Shotlux.desktop")) as f:
            entry = f.read().splitlines()
        self.assertEqual(entry[0], "[Desktop Entry]")
        self.assertIn("Type=Application", entry)
        self.assertIn("Exec=" + companion, entry)
        # GNOME Shell looks for extensions in share/gnome-shell/extensions/UUID of each data directory.
        extension = os.path.join(root, "share/gnome-shell/extensions/shotlux@shotlux.io")
        with open(os.path.join(extension, "metadata.json")) as f:
            self.assertEqual(json.load(f)["uuid"], "shotlux@shotlux.io")
        self.assertTrue(os.path.isfile(os.path.join(extension, "extension.js")))

    def test_prefix_layout(self):
        with tempfile.TemporaryDirectory() as prefix:
            self.install(prefix)
            self.check_layout(prefix, prefix)

    def test_staged_install_names_the_final_prefix(self):
        with tempfile.TemporaryDirectory() as stage:
            self.install("/opt/shotlux", destdir=stage)
            self.check_layout(os.path.join(stage, "opt/shotlux"), "/opt/shotlux")


if __name__ == "__main__":
    CMAKE, BUILD = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
