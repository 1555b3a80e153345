"""End to end: `shotlux capture` against a companion, byte for byte: the
request it sends, and stdout, stderr and status for each response shape."""

import os
import pwd
import re
import stat
import time
from concurrent.futures import ThreadPoolExecutor

from commandrun import CANNOT_WRITE, CommandTest, CompanionTest, main
from fake_companion import FakeCompanion, exchange_directory, respond
import toolrun

OUT = "/o/shot.png"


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


class CaptureWithoutWorkingDirectory(CommandTest):
    command = "capture"

    def test_relative_out_in_a_removed_directory_fails_before_anything_is_sent(self):
        gone = os.path.join(self.home, "gone")
        os.mkdir(gone)
        result = toolrun.run(self.tool, [b"capture", b"--out", b"shot.png"], env=self.env, cwd=gone,
                             preexec_fn=lambda: os.rmdir(gone))
        self.assert_result(result, 1, stderr=b"shotlux: could not determine the working directory\n")
        self.assertEqual(self.exchange_files(), [])


class CaptureRequests(CompanionTest):
    command = "capture"

    def setUp(self):
        super().setUp()
        self.work = os.path.join(self.home, "work")
        os.mkdir(self.work)
        self.cwd = os.path.realpath(self.work)  # as the working directory names itself

    def test_a_usage_error_announces_nothing(self):
        self.assert_usage_error_announces_nothing(["--out", "/o.png", "--window-id", "x"],
                                                  "--window-id needs a number")

    def request_for(self, args, env=None):
        result, request = self.exchange(args, {"ok": True}, env=env, cwd=self.work)
        self.assert_result(result, 0, stdout=request["out"].encode() + b"\n")
        return request

    def test_options_reach_the_request_with_their_json_types(self):
        home = self.env["HOME"]
        root = pwd.getpwuid(0)
        cases = [
            (["--out", "/abs/shot.png"], {"out": "/abs/shot.png"}),
            (["--out", "shot.png"], {"out": self.cwd + "/shot.png"}),
            (["--out", "../up/./shot.png"], {"out": self.cwd + "/../up/./shot.png"}),
            (["--out", "a.png", "--out", "b.png"], {"out": self.cwd + "/b.png"}),
            (["--out", "~/shots/a.png"], {"out": home + "/shots/a.png"}),
            (["--out", "~" + root.pw_name + "/a.png"], {"out": root.pw_dir.rstrip("/") + "/a.png"}),
            (["--out", "~no-such-user-of-shotlux/a.png"], {"out": self.cwd + "/~no-such-user-of-shotlux/a.png"}),
            (["--out", ""], {"out": self.cwd}),
            (["--out", "/o.png", "--screen", "--screen"], {"out": "/o.png", "screen": True}),
            (["--out", "/o.png", "--app", "--screen"], {"out": "/o.png", "app": "--screen"}),
            (["--out", "/o.png", "--app", ""], {"out": "/o.png", "app": ""}),
            (["--out", "/o.png", "--window-id", "+0012"], {"out": "/o.png", "windowID": 12}),
            (["--out", "/o.png", "--window-id", "-1"], {"out": "/o.png", "windowID": -1}),
            (["--out", "/o.png", "--window-id", "-9223372036854775808", "--window-id", "9223372036854775807"],
             {"out": "/o.png", "windowID": 9223372036854775807}),
            (["--window-id", "-9223372036854775808", "--app", "Finder", "--screen", "--out", "/o.png"],
             {"out": "/o.png", "app": "Finder", "windowID": -9223372036854775808, "screen": True}),
        ]
        for args, entries in cases:
            with self.subTest(args=args):
                request = self.request_for(args)
                expected = {"command": "capture", "screen": False, **entries}
                self.assertEqual(request, expected)
                types = lambda d: {key: type(value) for key, value in d.items()}  # noqa: E731
                self.assertEqual(types(request), types(expected))  # true is no 1, 12 no 12.0

    def test_a_path_that_is_not_utf8_is_refused_before_anything_is_sent(self):
        latin1 = os.path.join(self.work, os.fsdecode(b"caf\xe9"))  # the byte of e-acute in Latin-1
        os.mkdir(latin1)
        shown = (self.cwd + "/caf\ufffd").encode()
        stamp = rb"shotlux-\d{8}-\d{6}\.png"
        cases = [  # (arguments, working directory, environment, what the message names: a pattern)
            (["--out", "shot.png"], latin1, {}, re.escape(shown + b"/shot.png")),
            (["--out", b"/o/\xff.png"], self.work, {}, re.escape("/o/\ufffd.png".encode())),
            (["--out", "~/a.png"], self.work, {"HOME": latin1}, re.escape(shown + b"/a.png")),
            ([], self.work, {"TMPDIR": latin1}, re.escape(shown + b"/") + stamp),
        ]
        for args, cwd, env, named in cases:
            with self.subTest(args=args, env=env):
                environment = self.environment(**env)
                with FakeCompanion(exchange_directory(environment), respond({"ok": True})) as companion:
                    result = self.run_tool("capture", *args, env=environment, cwd=cwd)
                self.assertEqual((result.status, result.stdout), (1, b""))
                self.assertRegex(result.stderr, b'^shotlux: the output path "' + named + b'" is not valid UTF-8\n$')
                self.assertEqual(companion.requests, [])
                self.assertEqual(os.listdir(latin1), [])

    def test_an_app_name_that_is_not_utf8_is_sent_with_replacement_characters(self):
        request = self.request_for(["--out", "/o.png", "--app", b"Fire\xfffox"])
        self.assertEqual(request["app"], "Fire\ufffdfox")

    def assert_default_out(self, env, directory, east_of_utc):
        before = time.time()
        request = self.request_for([], env=env)
        after = time.time()
        self.addCleanup(lambda: os.path.exists(request["out"]) and os.remove(request["out"]))
        self.assertEqual(set(request), {"command", "screen", "out"})
        match = re.fullmatch(re.escape(directory) + r"/shotlux-(\d{8}-\d{6})(-\d+)?\.png", request["out"])
        self.assertTrue(match, request["out"])
        stamps = {time.strftime("%Y%m%d-%H%M%S", time.gmtime(int(t) + east_of_utc)) for t in (before, after)}
        self.assertIn(match.group(1), stamps)
        if directory != "/tmp":  # where other programs may have taken the name first
            self.assertIsNone(match.group(2))

    def test_default_out_is_a_local_time_stamped_file_in_the_temporary_directory(self):
        os.mkdir(os.path.join(self.work, "relative"))
        cases = [
            # ($TMPDIR, None: unset; $TZ; seconds east of UTC; the directory expected)
            (self.env["TMPDIR"], "XYZ-14", 14 * 3600, self.env["TMPDIR"]),
            (self.env["TMPDIR"] + "/", "UTC0", 0, self.env["TMPDIR"]),
            ("relative", "UTC0", 0, self.cwd + "/relative"),
            ("", "XYZ+11:30", -(11 * 3600 + 30 * 60), "/tmp"),
            (None, "UTC0", 0, "/tmp"),
        ]
        for tmpdir, tz, east_of_utc, directory in cases:
            with self.subTest(tmpdir=tmpdir, tz=tz):
                env = self.environment(TZ=tz)
                env.pop("TMPDIR")
                if tmpdir is not None:
                    env["TMPDIR"] = tmpdir
                self.assert_default_out(env, directory, east_of_utc)


class CaptureDefaultFiles(CompanionTest):
    """Without --out every capture gets a file of its own, made new for it."""
    command = "capture"

    def setUp(self):
        super().setUp()
        self.env["TZ"] = "UTC0"
        self.tmpdir = self.env["TMPDIR"]

    def files(self):
        return sorted(os.listdir(self.tmpdir))

    def test_a_taken_name_gets_the_next_number(self):
        now = int(time.time())
        for second in range(now - 1, now + 10):  # whichever second the tool reads
            stamp = time.strftime("%Y%m%d-%H%M%S", time.gmtime(second))
            open(os.path.join(self.tmpdir, "shotlux-%s.png" % stamp), "w").close()
            os.symlink(os.path.join(self.home, "victim"), os.path.join(self.tmpdir, "shotlux-%s-2.png" % stamp))
        result, request = self.exchange([], {"ok": True})
        self.assert_result(result, 0, stdout=request["out"].encode() + b"\n")
        self.assertRegex(request["out"], "^" + re.escape(self.tmpdir) + r"/shotlux-\d{8}-\d{6}-3\.png$")
        info = os.lstat(request["out"])
        self.assertEqual((stat.S_ISREG(info.st_mode), stat.S_IMODE(info.st_mode), info.st_size), (True, 0o600, 0))
        self.assertFalse(os.path.lexists(os.path.join(self.home, "victim")), "no link was followed")

    def test_captures_at_the_same_moment_never_share_a_file(self):
        runs = 8
        # Serving as a companion does: eight tools asking the bus at once on a busy machine would else start a real one.
        with FakeCompanion(exchange_directory(self.env), respond({"ok": True}), serving=True) as companion:
            with ThreadPoolExecutor(runs) as pool:
                results = list(pool.map(lambda _: self.run_tool("capture"), range(runs)))
        for result in results:
            self.assertEqual((result.status, result.stderr), (0, b""))
        paths = sorted(result.stdout.decode().rstrip("\n") for result in results)
        self.assertEqual(len(set(paths)), runs, paths)
        self.assertEqual(sorted(r.json["out"] for r in companion.requests), paths)
        self.assertEqual(self.files(), sorted(os.path.basename(path) for path in paths))

    def test_a_failed_capture_removes_its_empty_file_but_not_a_written_one(self):
        result, _ = self.exchange([], {"ok": False, "error": "no window"})
        self.assert_result(result, 1, stderr=b"shotlux: no window\n")
        self.assertEqual(self.files(), [])

        def write_then_fail(request):
            with open(request.json["out"], "wb") as png:
                png.write(b"PNG")
            return respond({"ok": False, "error": "half done"})

        with FakeCompanion(exchange_directory(self.env), write_then_fail, serving=True):
            result = self.run_tool("capture")
        self.assertEqual(result.status, 1)
        self.assertEqual(len(self.files()), 1, "the companion's content stays")

    def test_a_missing_temporary_directory_is_reported_before_anything_is_sent(self):
        missing = os.path.join(self.home, "no-such-tmp")
        result = self.run_tool("capture", env=self.environment(TMPDIR=missing))
        self.assert_result(result, 1, stderr=b"shotlux: cannot create a new capture file in %s: "
                           b"No such file or directory\n" % missing.encode())
        self.assertEqual(self.exchange_files(), [])


class CaptureResponses(CompanionTest):
    command = "capture"

    def test_each_response_shape(self):
        summary = b'{"height":%d,"ok":true,"path":"%s","width":%d}\n'
        out_json = b"\\/o\\/shot.png"
        cases = [
            # (response, --json, status, stdout, stderr)
            ({"ok": True, "path": "/x/y.png", "width": 800, "height": 600}, False, 0, b"/x/y.png\n", b""),
            ({"ok": True, "path": "/x/y.png", "width": 800, "height": 600}, True, 0,
             summary % (600, b"\\/x\\/y.png", 800), b""),
            ({"ok": True}, False, 0, OUT.encode() + b"\n", b""),
            ({"ok": True}, True, 0, summary % (0, out_json, 0), b""),
            ({"ok": True, "path": 42}, False, 0, OUT.encode() + b"\n", b""),
            ({"ok": True, "path": ""}, False, 0, b"\n", b""),
            ({"ok": True, "path": ""}, True, 0, summary % (0, b"", 0), b""),
            ({"ok": True, "width": 800.0, "height": 600.5}, True, 0, summary % (0, out_json, 800), b""),
            ({"ok": True, "width": "800", "height": True}, True, 0, summary % (0, out_json, 0), b""),
            ({"ok": True, "width": 9223372036854775808, "height": -9223372036854775808}, True, 0,
             summary % (-9223372036854775808, out_json, 0), b""),
            ({"ok": True, "path": "/p/caf\u00e9 \u2014.png"}, True, 0,
             summary % (0, "\\/p\\/caf\u00e9 \u2014.png".encode(), 0), b""),
            ({"ok": True, "error": "ignored", "path": "/p.png"}, False, 0, b"/p.png\n", b""),
            ({"ok": False, "error": "no window matches"}, False, 1, b"", b"shotlux: no window matches\n"),
            ({"ok": False, "error": "no window matches"}, True, 1, b"", b"shotlux: no window matches\n"),
            ({"ok": "true", "error": "not a boolean"}, False, 1, b"", b"shotlux: not a boolean\n"),
            ({"error": "no ok"}, True, 1, b"", b"shotlux: no ok\n"),
            ({"ok": False, "error": ""}, False, 1, b"", b"shotlux: \n"),
            ({"ok": False, "error": "no\x1b[2J\x9b\nshotlux: forged"}, False, 1, b"",
             "shotlux: no\ufffd[2J\ufffd\ufffdshotlux: forged\n".encode()),
            ({"ok": False, "error": 7}, False, 1, b"", b"shotlux: capture failed\n"),
            ({"ok": 1, "path": "/p.png"}, False, 1, b"", b"shotlux: capture failed\n"),
            ({}, True, 1, b"", b"shotlux: capture failed\n"),
        ]
        for response, json_flag, status, stdout, stderr in cases:
            with self.subTest(response=response, json=json_flag):
                args = ["--out", OUT] + (["--json"] if json_flag else [])
                result, _ = self.exchange(args, response)
                self.assert_result(result, status, stdout, stderr)

    def test_a_result_that_cannot_be_written_is_a_failure(self):
        for args in ([], ["--json"]):
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                result, _ = self.exchange(["--out", OUT] + args, {"ok": True, "path": OUT}, stdout=full)
                self.assert_result(result, 1, stderr=CANNOT_WRITE)


if __name__ == "__main__":
    main()
