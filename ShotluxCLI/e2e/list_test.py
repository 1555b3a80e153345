"""End to end: `shotlux list` against a companion, byte for byte: its
argument check, the request, and the table or JSON for each response shape."""

import os

from commandrun import CANNOT_WRITE, CommandTest, CompanionTest, main

ELLIPSIS = "\u2026"
E_ACUTE = "e\u0301"  # one user-perceived character of two code points
FAMILY = "\U0001F468\u200D\U0001F469\u200D\U0001F467"  # one character of five code points
EVIL_TITLE = "evil\x1b]2;pwned\x07\x1b[2J\r\nID fake line"  # retitles, clears and forges a row
SHOWN_TITLE = "evil\ufffd]2;pwned\ufffd\ufffd[2J\ufffd\ufffdID fake line"


def cell(text, width, characters=None):
    """A cell as the table fits it; `characters` is the text's length in user-perceived characters."""
    characters = len(text) if characters is None else characters
    return text + " " * (width - characters)


def line(id_cell, app_cell, title_cell, size):
    return (id_cell + " " + app_cell + " " + title_cell + " " + size + "\n").encode()


def plain_line(id_text, app, title, size):
    return line(cell(id_text, 11), cell(app, 20), cell(title, 50), size)


HEADER = plain_line("ID", "APP", "TITLE", "SIZE")
FINDER = {"id": 42, "app": "Finder", "title": "Downloads", "width": 800, "height": 600}


class ListUsageErrors(CommandTest):
    command = "list"

    def test_any_argument_but_json_is_reported_before_anything_is_sent(self):
        cases = [
            (["--JSON"], "--JSON"),
            (["-j"], "-j"),
            (["--json=1"], "--json=1"),
            (["--json", "table"], "table"),
            ([""], ""),
            (["--json", "--json", "", "x"], ""),
            (["--help"], "--help"),
            (["--json "], "--json "),
        ]
        for args, offending in cases:
            with self.subTest(args=args):
                self.assert_usage_error_sends_nothing(args, 'unknown option "' + offending + '"')


class ListResponses(CompanionTest):
    command = "list"

    def test_a_usage_error_announces_nothing(self):
        self.assert_usage_error_announces_nothing(["--json", "-j"], 'unknown option "-j"')

    def test_table_for_each_response_shape(self):
        empty = HEADER
        cases = [
            ({"ok": True, "windows": []}, empty),
            ({"ok": True}, empty),
            ({"ok": True, "windows": None}, empty),
            ({"ok": True, "windows": "Finder"}, empty),
            ({"ok": True, "windows": [FINDER, 3]}, empty),
            ({"ok": True, "error": "ignored", "windows": [FINDER]},
             HEADER + b"42" + b" " * 10 + b"Finder" + b" " * 15 + b"Downloads" + b" " * 42 + b"800x600\n"),
            ({"ok": True, "windows": [{"id": 2}, {}, {"id": -5, "width": 12.5, "height": 600.0}]},
             HEADER + plain_line("2", "", "", "0x0") + plain_line("0", "", "", "0x0")
             + plain_line("-5", "", "", "0x600")),
            ({"ok": True, "windows": [{"id": "42", "app": 7, "title": None, "width": "800", "height": True}]},
             HEADER + plain_line("0", "", "", "0x0")),
            ({"ok": True, "windows": [{"id": 104857601, "app": "A" * 19, "title": "T" * 49},
                                      {"id": 4294967295}, {"id": 12345678901}]},
             HEADER + plain_line("104857601", "A" * 19, "T" * 49, "0x0") + plain_line("4294967295", "", "", "0x0")
             + plain_line("1234567890" + ELLIPSIS, "", "", "0x0")),
            ({"ok": True, "windows": [{"id": 1234567, "app": "A" * 20, "title": "T" * 50}]},
             HEADER + plain_line("1234567", "A" * 19 + ELLIPSIS, "T" * 49 + ELLIPSIS, "0x0")),
            ({"ok": True, "windows": [{"app": E_ACUTE * 19, "title": FAMILY * 51, "width": 1, "height": 2}]},
             HEADER + line(cell("0", 11), cell(E_ACUTE * 19, 20, 19), FAMILY * 49 + ELLIPSIS, "1x2")),
            ({"ok": True, "windows": [{"id": 9223372036854775808, "width": -9223372036854775808}]},
             HEADER + plain_line("0", "", "", "-9223372036854775808x0")),
            ({"ok": True, "windows": [{"id": 3, "app": "\x00\t\x1f\x7f\x80\x9b\x9f\xa0", "title": EVIL_TITLE}]},
             HEADER + plain_line("3", "\ufffd" * 7 + "\xa0", SHOWN_TITLE, "0x0")),
        ]
        for response, stdout in cases:
            with self.subTest(response=response):
                result, request = self.exchange([], response)
                self.assertEqual(request, {"command": "list"})
                self.assert_result(result, 0, stdout)

    def test_json_for_each_response_shape(self):
        empty = b'{"ok":true,"windows":[]}\n'
        cases = [
            (["--json"], {"ok": True, "windows": []}, empty),
            (["--json", "--json"], {"ok": True}, empty),
            (["--json"], {"ok": True, "windows": {"id": 1}}, empty),
            (["--json"], {"ok": True, "windows": [FINDER, []]}, empty),
            (["--json"], {"windows": [FINDER], "ok": True, "error": "dropped", "extra": 1},
             b'{"ok":true,"windows":[{"app":"Finder","height":600,"id":42,"title":"Downloads","width":800}]}\n'),
            (["--json"], {"ok": True, "windows": [{"z": {"b": [{"y": 1, "x": 2}], "a": "/"}, "id": 2}, {}]},
             b'{"ok":true,"windows":[{"id":2,"z":{"a":"\\/","b":[{"x":2,"y":1}]}},{}]}\n'),
            (["--json"], {"ok": True, "windows": [{"title": "caf\u00e9 " + FAMILY, "width": 800.0}]},
             ('{"ok":true,"windows":[{"title":"caf\u00e9 ' + FAMILY + '","width":800}]}\n').encode()),
        ]
        for args, response, stdout in cases:
            with self.subTest(args=args, response=response):
                result, request = self.exchange(args, response)
                self.assertEqual(request, {"command": "list"})
                self.assert_result(result, 0, stdout)

    def test_a_result_that_cannot_be_written_is_a_failure(self):
        for args in ([], ["--json"]):
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                result, _ = self.exchange(args, {"ok": True, "windows": [FINDER]}, stdout=full)
                self.assert_result(result, 1, stderr=CANNOT_WRITE)

    def test_a_reader_that_went_away_is_a_failure_not_a_signal(self):
        """As `shotlux list | head -c 10` when head has gone: status 1 with the cause, not SIGPIPE."""
        for args in ([], ["--json"]):
            with self.subTest(args=args):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    result, _ = self.exchange(args, {"ok": True, "windows": [FINDER]}, stdout=write_end)
                finally:
                    os.close(write_end)
                self.assert_result(result, 1, stderr=b"shotlux: cannot write to standard output: Broken pipe\n")

    def test_failures_print_nothing_in_either_mode(self):
        cases = [
            ({"ok": False, "error": "no permission"}, b"shotlux: no permission\n"),
            ({"ok": False, "error": ""}, b"shotlux: \n"),
            ({"ok": False, "error": EVIL_TITLE}, b"shotlux: " + SHOWN_TITLE.encode() + b"\n"),
            ({"ok": "true", "error": "text ok", "windows": []}, b"shotlux: text ok\n"),
            ({"ok": False, "error": 7}, b"shotlux: could not list windows\n"),
            ({"windows": [FINDER]}, b"shotlux: could not list windows\n"),
            ({}, b"shotlux: could not list windows\n"),
        ]
        for response, stderr in cases:
            for args in ([], ["--json"]):
                with self.subTest(response=response, args=args):
                    result, _ = self.exchange(args, response)
                    self.assert_result(result, 1, stderr=stderr)


if __name__ == "__main__":
    main()
