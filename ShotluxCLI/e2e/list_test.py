"""End to end: `shotlux list` argument checking, byte for byte."""

from commandrun import CommandTest, main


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


if __name__ == "__main__":
    main()
