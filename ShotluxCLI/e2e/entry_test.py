"""End to end: the command word, help, version and usage errors, byte for byte."""

import os
import subprocess
import sys
import unittest

import toolrun
from toolrun import HELP_TEXT, usage_error

TOOL = None
VERSION = b"shotlux (bundled with the Shotlux app)\n"


def run(*args, **kwargs):
    return toolrun.run(TOOL, [a if isinstance(a, bytes) else a.encode() for a in args], **kwargs)


class HelpText(unittest.TestCase):
    def test_fixture_is_the_28_line_usage_text(self):
        self.assertEqual(len(HELP_TEXT), 1222)
        self.assertEqual(HELP_TEXT.count(b"\n"), 27)
        self.assertFalse(HELP_TEXT.endswith(b"\n"))


class Dispatch(unittest.TestCase):
    def check(self, result, status, stdout=b"", stderr=b""):
        self.assertEqual((result.status, result.stdout, result.stderr), (status, stdout, stderr))

    def test_no_command_word_prints_usage_on_stdout_with_status_2(self):
        self.check(run(), 2, stdout=HELP_TEXT + b"\n")

    def test_help_words_ignore_what_follows(self):
        for args in (["--help"], ["-h"], ["help"], ["help", "--bogus", "capture"], ["-h", ""]):
            with self.subTest(args=args):
                self.check(run(*args), 0, stdout=HELP_TEXT + b"\n")

    def test_version_words_ignore_what_follows(self):
        for args in (["--version"], ["-v"], ["-v", "list", "--nope"]):
            with self.subTest(args=args):
                self.check(run(*args), 0, stdout=VERSION)

    def test_unknown_command_words(self):
        words = ["Capture", "LIST", "Help", "", "--json", "capture ", " list", "-V", "--HELP",
                 'say "hi"', "caf\u00e9 \u2014 \U0001F600", "--help=1"]
        for word in words:
            with self.subTest(word=word):
                self.check(run(word, "list"), 2, stderr=usage_error('unknown command "' + word + '"'))

    def test_usage_error_ends_with_last_usage_line_and_one_line_feed(self):
        result = run("Capture")
        self.assertTrue(result.stderr.endswith(b"\n  shotlux capture --screen\n"))
        self.assertTrue(result.stderr.startswith(b'shotlux: unknown command "Capture"\n\nshotlux \xe2\x80\x94'))

    def test_invalid_utf8_in_the_command_word_is_replaced(self):
        self.check(run(b"ca\xffpture\xe2\x80"), 2,
                   stderr=usage_error(b'unknown command "ca\xef\xbf\xbdpture\xef\xbf\xbd"'))

    def test_help_and_version_keep_their_status_when_output_cannot_be_written(self):
        for args, status in ((["--help"], 0), (["--version"], 0), ([], 2)):
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                self.check(run(*args, stdout=full), status)

    def test_closed_standard_error_keeps_the_status(self):
        result = run("nope", stdin=subprocess.DEVNULL, preexec_fn=lambda: os.close(2))
        self.assertEqual((result.status, result.stdout), (2, b""))

    def test_broken_pipe_on_standard_error_keeps_the_status(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        completed = subprocess.run([TOOL, "nope"], stdout=subprocess.PIPE, stderr=write_end, timeout=30)
        os.close(write_end)
        self.assertEqual(completed.returncode, 2)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
