"""End to end: `shotlux capture` option reading, byte for byte."""

from commandrun import CommandTest, main


class CaptureUsageErrors(CommandTest):
    command = "capture"

    def test_each_fault_is_reported_before_anything_is_sent(self):
        number = "--window-id needs a number"
        cases = [
            (["--app"], "--app needs a value"),
            (["--out"], "--out needs a path"),
            (["--window-id"], number),
            *[(["--window-id", value], number)
              for value in ["abc", "", "+", "-", " 12", "12 ", "1_000", "1.5", "0x10", "--json",
                            "9223372036854775808", "-9223372036854775809", "\u0661\u0662"]],
            (["--help"], 'unknown option "--help"'),
            (["-h"], 'unknown option "-h"'),
            (["shot.png"], 'unknown option "shot.png"'),
            ([""], 'unknown option ""'),
            (["--out=shot.png"], 'unknown option "--out=shot.png"'),
            (["--bogus", "--app"], 'unknown option "--bogus"'),
            (["--screen", "--json", "--Screen"], 'unknown option "--Screen"'),
            (["--app", "x", "--window-id", "12", "--out"], "--out needs a path"),
            (["--window-id", "x", "--bogus"], number),
            (["--app", "--screen", "--screen", "caf\u00e9 \"q\""], 'unknown option "caf\u00e9 \"q\""'),
            ([b"--\xff"], b'unknown option "--\xef\xbf\xbd"'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assert_usage_error_sends_nothing(args, message)


if __name__ == "__main__":
    main()
