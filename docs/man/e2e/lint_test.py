"""The built manual pages render without a warning, as man(1) shows them and
as groff and mandoc read them.
   lint_test.py PAGE..."""

import os
import shutil
import subprocess
import sys
import unittest

PAGES = []

# Each checker: the command, and whether it exists here. scdoc writes paragraph
# macros that mandoc calls redundant (its WARNING level), so mandoc is held to
# its ERROR level; groff and man are held to no warning at all.
CHECKERS = {
    "groff": ["groff", "-k", "-ww", "-z", "-man"],
    "mandoc": ["mandoc", "-T", "lint", "-W", "error"],
    "man": ["man", "--warnings", "-E", "UTF-8", "-l"],
}


def preprocessors(page):
    """groff's options for the preprocessors the page needs, as man(1) runs them:
    tbl for a table. Without it newer groff warns of the table's requests."""
    with open(page, encoding="utf-8") as f:
        return ["-t"] if any(line.startswith(".TS") for line in f) else []


class Pages(unittest.TestCase):
    def check(self, name):
        command = CHECKERS[name]
        if shutil.which(command[0]) is None:
            self.skipTest(command[0] + " is not installed")
        env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MAN_KEEP_FORMATTING="")
        for page in PAGES:
            with self.subTest(page=os.path.basename(page)):
                options = preprocessors(page) if name == "groff" else []
                completed = subprocess.run(command + options + [page], capture_output=True, env=env, timeout=60)
                self.assertEqual((completed.returncode, completed.stderr.decode()), (0, ""))
                if name == "man":
                    self.assertIn(b"EXIT STATUS", completed.stdout)
                    self.assertIn(b"DESKTOPS", completed.stdout, "the shared section is in every page")

    def test_groff_reads_them_without_a_warning(self):
        self.check("groff")

    def test_mandoc_finds_no_error(self):
        self.check("mandoc")

    def test_man_renders_them_without_a_warning(self):
        self.check("man")


if __name__ == "__main__":
    PAGES[:] = sys.argv[1:]
    unittest.main(argv=[sys.argv[0]])
