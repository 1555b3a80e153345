"""End to end: `cmake --install` lays out every file (the bundle, the link on
the PATH, the session files, none of which starts the companion at login, the
GNOME Shell extension, the manual pages and the completions), each naming the
final prefix, and the desktop's own tools accept them.
   install_test.py CMAKE BUILD_DIR VERSION"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CMAKE = BUILD = VERSION = None
BUNDLE_BIN = "libexec/shotlux/Shotlux.app/Contents/MacOS"
BUS_NAME = "io.shotlux.Shotlux"
ENTRY = "share/applications/" + BUS_NAME + ".desktop"
OPT_IN_ENTRY = "share/doc/shotlux/examples/" + BUS_NAME + ".desktop"


def files_below(root):
    """Every file and link below root, as relative paths (links as 'path -> target')."""
    found = set()
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, root)
            found.add(relative + " -> " + os.readlink(path) if os.path.islink(path) else relative)
    return found


def read(path):
    with open(path) as f:
        return f.read()


class Install(unittest.TestCase):
    def install(self, prefix, destdir=None):
        env = dict(os.environ)
        if destdir:
            env["DESTDIR"] = destdir
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], check=True, env=env, capture_output=True)

    def expected_files(self):
        """Relative to the prefix. No autostart entry: the companion runs on demand."""
        files = {
            "prefix/bin/shotlux -> ../" + BUNDLE_BIN + "/shotlux",
            "prefix/bin/shotlux-mcp -> ../" + BUNDLE_BIN + "/shotlux-mcp",
            "prefix/" + BUNDLE_BIN + "/shotlux",
            "prefix/" + BUNDLE_BIN + "/shotlux-mcp",
            "prefix/" + BUNDLE_BIN + "/Shotlux",
            "prefix/lib/systemd/user/shotlux.service",
            "prefix/share/dbus-1/services/" + BUS_NAME + ".service",
            "prefix/" + ENTRY,
            "prefix/" + OPT_IN_ENTRY,
            "prefix/share/gnome-shell/extensions/shotlux@shotlux.io/metadata.json",
            "prefix/share/gnome-shell/extensions/shotlux@shotlux.io/extension.js",
            "prefix/share/gnome-shell/extensions/shotlux-shell45@shotlux.io/metadata.json",
            "prefix/share/gnome-shell/extensions/shotlux-shell45@shotlux.io/extension.js",
            "prefix/share/bash-completion/completions/shotlux",
            "prefix/share/zsh/vendor-completions/_shotlux",
            "prefix/share/fish/vendor_completions.d/shotlux.fish",
        }
        # The pages are built where scdoc is installed; those built must be installed.
        for page in ("shotlux.1", "shotlux-mcp.1", "Shotlux.1"):
            if os.path.exists(os.path.join(BUILD, "docs", "man", page)):
                files.add("prefix/share/man/man1/" + page)
        return files

    def check_session_files(self, root, prefix):
        companion = os.path.join(prefix, BUNDLE_BIN, "Shotlux")
        self.assertEqual(read(os.path.join(root, "share/dbus-1/services", BUS_NAME + ".service")),
                         "[D-BUS Service]\nName=%s\nExec=%s\nSystemdService=shotlux.service\n" % (BUS_NAME, companion))
        unit = read(os.path.join(root, "lib/systemd/user/shotlux.service")).splitlines()
        for line in ("Type=dbus", "BusName=" + BUS_NAME, "ExecStart=" + companion,
                     "PartOf=graphical-session.target", "WantedBy=graphical-session.target"):
            self.assertIn(line, unit)
        # KWin reads the application entry to let the companion take screenshots; the
        # same entry, copied into an autostart directory, starts it at login.
        entry = read(os.path.join(root, ENTRY)).splitlines()
        self.assertEqual(entry[0], "[Desktop Entry]")
        for line in ("Type=Application", "Exec=" + companion, "TryExec=" + companion, "X-systemd-skip=true",
                     "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2", "NoDisplay=true"):
            self.assertIn(line, entry)
        self.assertEqual(read(os.path.join(root, OPT_IN_ENTRY)).splitlines(), entry)
        # GNOME Shell looks for extensions in share/gnome-shell/extensions/UUID of each data directory.
        # Both forms, each for the shells that load it: a script up to 44, an ES module from 45 on.
        for uuid, first, module in (("shotlux@shotlux.io", "43", False), ("shotlux-shell45@shotlux.io", "45", True)):
            extension = os.path.join(root, "share/gnome-shell/extensions", uuid)
            with open(os.path.join(extension, "metadata.json")) as f:
                metadata = json.load(f)
            self.assertEqual((metadata["uuid"], metadata["shell-version"][0]), (uuid, first))
            script = read(os.path.join(extension, "extension.js"))
            self.assertEqual("export default class" in script, module, uuid)
            self.assertNotIn("@SHOTLUX", script)

    def test_prefix_layout(self):
        with tempfile.TemporaryDirectory() as prefix:
            self.install(prefix)
            self.assertEqual(files_below(prefix), {path.replace("prefix/", "", 1) for path in self.expected_files()})
            for name in ("shotlux", "Shotlux"):
                self.assertTrue(os.access(os.path.join(prefix, BUNDLE_BIN, name), os.X_OK), name)
            self.check_session_files(prefix, prefix)
            tool = subprocess.run([os.path.join(prefix, "bin", "shotlux"), "--version"], capture_output=True)
            self.assertEqual(tool.stdout, b"shotlux (bundled with the Shotlux app)\n", "the tool's text stays")
            companion = subprocess.run([os.path.join(prefix, BUNDLE_BIN, "Shotlux"), "--version"],
                                       capture_output=True)
            self.assertEqual((companion.returncode, companion.stdout), (0, b"Shotlux %s\n" % VERSION.encode()))

    def test_staged_installs_name_the_final_prefix_and_nothing_outside_it(self):
        for prefix in ("/usr", "/usr/local", "/opt/shotlux"):
            with self.subTest(prefix=prefix), tempfile.TemporaryDirectory() as stage:
                self.install(prefix, destdir=stage)
                expected = {path.replace("prefix/", prefix.lstrip("/") + "/", 1) for path in self.expected_files()}
                self.assertEqual(files_below(stage), expected)
                self.check_session_files(os.path.join(stage, prefix.lstrip("/")), prefix)


class DesktopTools(unittest.TestCase):
    """The desktop's own checkers accept what is installed (each where it is installed)."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="shotlux-install-")
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", cls.prefix], check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def test_desktop_file_validate_accepts_the_desktop_entry(self):
        if shutil.which("desktop-file-validate") is None:
            self.skipTest("desktop-file-validate is not installed (desktop-file-utils)")
        completed = subprocess.run(["desktop-file-validate", os.path.join(self.prefix, ENTRY)],
                                   capture_output=True)
        self.assertEqual((completed.returncode, completed.stdout, completed.stderr), (0, b"", b""))

    def test_systemd_analyze_verifies_the_user_unit(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze is not installed")
        man_pages = os.path.exists(os.path.join(self.prefix, "share", "man", "man1", "Shotlux.1"))
        with tempfile.TemporaryDirectory() as runtime:
            env = dict(os.environ, XDG_RUNTIME_DIR=runtime, MANPATH=os.path.join(self.prefix, "share", "man"))
            completed = subprocess.run(
                ["systemd-analyze", "--user", "verify", "--man=" + ("yes" if man_pages else "no"),
                 os.path.join(self.prefix, "lib", "systemd", "user", "shotlux.service")],
                capture_output=True, env=env)
        self.assertEqual((completed.returncode, completed.stderr.decode()), (0, ""))


if __name__ == "__main__":
    CMAKE, BUILD, VERSION = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:])
