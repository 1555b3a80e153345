"""shotlux-mcp end to end, driven by clients nobody here wrote: the official
TypeScript SDK's Client over its stdio transport (sdk_client.mjs) and the MCP
Inspector's command-line mode, against the real companion on a private Xvfb;
protocol faults the SDK cannot make are sent as raw lines.
   mcp_sdk_test.py SHOTLUX_MCP DESKTOP_PROBE NODE [unittest arguments]
The companion and the display are started once for the whole file."""

import base64
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
from companionrun import Companion, PrivateDisplay
from fake_companion import exchange_directory
import pngread
from sandbox import session_env, wait_until

SERVER = PROBE = NODE = None
NO_RESPONSE = "the Shotlux app did not respond. Is it installed and running?"
# Two windows side by side: the edge between them falls inside a pixel of
# the screen scaled to half, which must then be their average.
LEFT = {"x": 30, "y": 40, "width": 121, "height": 80, "colour": "3366cc", "title": "left \u00e9", "app": "LeftProbe"}
RIGHT = {"x": 151, "y": 40, "width": 60, "height": 80, "colour": "cc3300", "title": "right", "app": "RightProbe"}


def rgb(colour):
    return tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4))


def image_of(result):
    """The decoded PNG of a capture result and its text."""
    image, text = result["content"]
    assert image["type"] == "image" and image["mimeType"] == "image/png", image.keys()
    return pngread.decode(base64.b64decode(image["data"])), text["text"]


def uniform(rows, x, y, width, height):
    return {rows[row][column] for row in range(y, y + height) for column in range(x, x + width)}


class RawServer:
    """shotlux-mcp on plain pipes, for lines no SDK would send."""

    def __init__(self, env):
        self.process = subprocess.Popen([SERVER], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)

    def send(self, message):
        data = message if isinstance(message, bytes) else json.dumps(message).encode() + b"\n"
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def reply(self, timeout=20):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            raise AssertionError("no reply within %s s" % timeout)
        return json.loads(self.process.stdout.readline())

    def request(self, message):
        self.send(message)
        return self.reply()

    def initialize(self):
        return self.request({"jsonrpc": "2.0", "id": 0, "method": "initialize",
                             "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                                        "clientInfo": {"name": "raw", "version": "1"}}})

    def close(self, timeout=10):
        """Closes standard input; the exit status, what was left on standard output, and standard error."""
        self.process.stdin.close()
        status = self.process.wait(timeout=timeout)
        rest, errors = self.process.stdout.read(), self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return status, rest, errors


class OnADisplay(unittest.TestCase):
    """Two test windows and the companion, once for every test of the class."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="shotlux-mcp-e2e-")
        cls.display = PrivateDisplay("320x240x24")
        cls.env = session_env(cls.home, DISPLAY=cls.display.name)
        cls.windows = []
        for window in (LEFT, RIGHT):
            process = subprocess.Popen(
                [PROBE, "window", cls.display.name, *(str(window[k]) for k in ("x", "y", "width", "height")),
                 window["colour"], window["title"], window["app"]], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            window_id = int(process.stdout.readline())
            cls.windows.append((process, window_id))
        cls.left_id, cls.right_id = (window_id for _, window_id in cls.windows)
        cls.companion = Companion(os.path.join(os.path.dirname(SERVER), "Shotlux"), cls.env).wait_started()

    @classmethod
    def tearDownClass(cls):
        cls.resume_companion()
        cls.companion.stop()
        for process, _ in cls.windows:
            process.stdin.close()
            process.wait(timeout=30)
            process.stdout.close()
        cls.display.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    @classmethod
    def resume_companion(cls):
        cls.companion.process.send_signal(signal.SIGCONT)

    def pause_companion(self):
        """The companion stops answering until the test ends."""
        self.companion.process.send_signal(signal.SIGSTOP)
        self.addCleanup(self.resume_companion)

    def sdk(self, *steps):
        completed = subprocess.run([NODE, os.path.join(HERE, "sdk_client.mjs"), SERVER, json.dumps(steps)],
                                   env=self.env, capture_output=True, timeout=120)
        self.assertEqual(completed.returncode, 0, completed.stderr.decode(errors="replace"))
        return json.loads(completed.stdout)

    def call(self, name, arguments=None, **step):
        return self.sdk({"op": "call", "name": name, "arguments": arguments or {}, **step})["steps"][0]

    def exchange_files(self):
        directory = exchange_directory(self.env)
        return sorted(os.listdir(directory)) if os.path.isdir(directory) else []

    def leftovers(self):
        """Files the servers left in the temporary directory."""
        found = []
        for root, _, files in os.walk(self.env["TMPDIR"]):
            found += [os.path.join(root, name) for name in files]
        return found



class Session(OnADisplay):
    def test_initializes_and_lists_tools_whose_schemas_compile(self):
        report = self.sdk({"op": "listTools"})
        self.assertEqual(report["protocolVersion"], "2025-11-25")
        self.assertEqual(report["serverCapabilities"], {"tools": {}})
        self.assertEqual(report["serverVersion"]["name"], "shotlux-mcp")
        listed = report["steps"][0]
        self.assertEqual(listed["schemaErrors"], [])
        tools = {tool["name"]: tool for tool in listed["tools"]}
        self.assertEqual(sorted(tools), ["capture", "list_windows"])
        for tool in tools.values():
            self.assertIs(tool["annotations"]["readOnlyHint"], True)
        self.assertIn("outputSchema", tools["list_windows"])
        self.assertEqual(sorted(tools["capture"]["inputSchema"]["properties"]),
                         ["app", "max_edge", "save_to", "screen", "window_id"])

    def test_lists_the_windows_with_their_real_geometry(self):
        result = self.call("list_windows")["result"]
        self.assertFalse(result.get("isError"))
        windows = {w["id"]: w for w in result["structuredContent"]["windows"]}
        for expected, window_id in ((LEFT, self.left_id), (RIGHT, self.right_id)):
            listed = windows[window_id]
            self.assertEqual({k: listed[k] for k in ("x", "y", "width", "height", "title", "app")},
                             {k: expected[k] for k in ("x", "y", "width", "height", "title", "app")})
            self.assertIsInstance(listed["pid"], int)
        self.assertEqual(json.loads(result["content"][0]["text"]), result["structuredContent"])

    def test_captures_a_window_and_the_screen_with_their_pixels(self):
        window = self.call("capture", {"window_id": self.left_id})["result"]
        (width, height, rows), text = image_of(window)
        self.assertEqual((width, height), (LEFT["width"], LEFT["height"]))
        self.assertEqual(uniform(rows, 0, 0, width, height), {rgb(LEFT["colour"])})
        self.assertEqual(text, "width 121, height 80, scale 1 (one image pixel is one screen pixel)")

        (width, height, rows), _ = image_of(self.call("capture", {"screen": True})["result"])
        self.assertEqual((width, height), (320, 240))
        for window in (LEFT, RIGHT):
            self.assertEqual(uniform(rows, window["x"], window["y"], window["width"], window["height"]),
                             {rgb(window["colour"])})
        self.assertEqual(self.leftovers(), [], "no capture file is left behind")

    def test_max_edge_averages_the_screen_down_and_save_to_keeps_the_file(self):
        kept = os.path.join(self.home, "kept.png")
        result = self.call("capture", {"screen": True, "max_edge": 160, "save_to": kept})["result"]
        (width, height, rows), text = image_of(result)
        self.assertEqual((width, height), (160, 120))
        self.assertEqual(text, "width 160, height 120, scale 0.5 (scaled down from 320x240; a point (x, y) in the "
                               "image is (x / 0.5, y / 0.5) in the captured area); saved to " + kept)
        # The left window spans x 30 to 150 and the right one 151 to 210: pixel
        # 75 of the half-size image covers 150 and 151, one of each.
        self.assertEqual(uniform(rows, 15, 20, 60, 40), {rgb(LEFT["colour"])})
        self.assertEqual(uniform(rows, 76, 20, 29, 40), {rgb(RIGHT["colour"])})
        left, right = rgb(LEFT["colour"]), rgb(RIGHT["colour"])
        blend = tuple((a + b + 1) // 2 for a, b in zip(left, right))
        self.assertEqual(uniform(rows, 75, 20, 1, 40), {blend})
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), base64.b64decode(result["content"][0]["data"]))

        (width, height, _), _ = image_of(self.call("capture", {"window_id": self.right_id, "max_edge": 16})["result"])
        self.assertEqual((width, height), (12, 16), "60x80 fitted into 16: the aspect ratio kept")

    def test_arguments_the_schema_refuses_are_invalid_params_naming_them(self):
        cases = [
            ("record", {}, "unknown tool \"record\""),
            ("capture", {"window_id": "12"}, "\"window_id\""),
            ("capture", {"window_id": self.left_id, "app": "LeftProbe"}, "\"window_id\" and \"app\""),
            ("capture", {"max_edge": 15}, "\"max_edge\""),
            ("capture", {"save_to": "relative.png"}, "\"save_to\""),
            ("capture", {"screen": "yes"}, "\"screen\""),
            ("list_windows", {"all": True}, "\"all\""),
        ]
        report = self.sdk(*({"op": "call", "name": name, "arguments": arguments} for name, arguments, _ in cases))
        for (name, arguments, named), step in zip(cases, report["steps"]):
            self.assertEqual(step["error"]["code"], -32602, (name, arguments, step))
            self.assertIn(named, step["error"]["message"])

    def test_a_companion_failure_is_an_error_result_in_the_tools_words(self):
        tool = subprocess.run([os.path.join(os.path.dirname(SERVER), "shotlux"), "capture", "--window-id", "999999",
                               "--out", os.path.join(self.home, "none.png")], env=self.env, capture_output=True)
        self.assertEqual(tool.returncode, 1)
        self.assertTrue(tool.stderr.startswith(b"shotlux: "), tool.stderr)
        result = self.call("capture", {"window_id": 999999})["result"]
        self.assertIs(result["isError"], True)
        self.assertEqual(result["content"], [{"type": "text", "text": tool.stderr[9:-1].decode()}])

    def test_lines_no_sdk_sends(self):
        server = RawServer(self.env)
        server.send({"jsonrpc": "2.0", "id": 1, "method": "tools/list"})
        self.assertEqual(server.reply()["error"]["code"], -32002, "refused before initialize")
        self.assertEqual(server.initialize()["result"]["protocolVersion"], "2025-06-18")
        server.send(b"this is not JSON\n")
        self.assertEqual(server.reply()["error"]["code"], -32700)
        # A line of 8 MiB: refused once it passes the limit, and the session goes on.
        server.send(b'{"jsonrpc":"2.0","id":2,"method":"ping","params":{"x":"' + b"x" * (8 << 20) + b'"}}\n')
        refused = server.reply()
        self.assertEqual((refused["id"], refused["error"]["code"]), (None, -32600))
        self.assertEqual(server.request({"jsonrpc": "2.0", "id": 3, "method": "ping"}),
                         {"jsonrpc": "2.0", "id": 3, "result": {}})
        status, rest, errors = server.close()
        self.assertEqual((status, rest, errors), (0, b"", b""))

    def test_a_cancelled_call_leaves_no_exchange_behind(self):
        self.pause_companion()
        report = self.sdk({"op": "callAborted", "name": "capture", "arguments": {"screen": True}, "afterMs": 300},
                          {"op": "ping"})
        aborted, ping = report["steps"]
        self.assertTrue(aborted["aborted"], aborted)
        self.assertLess(aborted["ms"], 5000)
        self.assertEqual(ping["result"], {}, "the server goes on after a cancellation")
        self.assertEqual(self.exchange_files(), [])
        self.assertEqual(self.leftovers(), [])

    def test_stdin_closed_mid_call_ends_the_server_at_once_with_status_0(self):
        self.pause_companion()
        server = RawServer(self.env)
        server.initialize()
        server.send({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "capture"}})
        self.assertTrue(wait_until(lambda: any(name.endswith(".request.json") for name in self.exchange_files())))
        started = time.monotonic()
        status, rest, errors = server.close()
        self.assertLess(time.monotonic() - started, 5, "not the 12-second wait")
        self.assertEqual((status, rest, errors), (0, b"", b""), "no reply to the abandoned call")
        self.assertEqual(self.exchange_files(), [])
        self.assertEqual(self.leftovers(), [])

    def test_the_inspector_cli_lists_and_calls(self):
        modules = os.path.join(HERE, "node_modules")
        inspector = os.path.join(modules, "@modelcontextprotocol", "inspector-cli", "build", "cli.js")
        # It looks for its own package.json as "../package.json" from the
        # working directory first: any directory one below a package.json will do.
        run = {"env": self.env, "capture_output": True, "timeout": 120, "cwd": modules}
        listed = subprocess.run([NODE, inspector, "--cli", SERVER, "--method", "tools/list"], **run)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(sorted(tool["name"] for tool in json.loads(listed.stdout)["tools"]),
                         ["capture", "list_windows"])
        called = subprocess.run([NODE, inspector, "--cli", SERVER, "--method", "tools/call", "--tool-name", "capture",
                                 "--tool-arg", "window_id=%d" % self.right_id, "max_edge=30"], **run)
        self.assertEqual(called.returncode, 0, called.stderr)
        (width, height, rows), _ = image_of(json.loads(called.stdout))
        self.assertEqual((width, height), (23, 30))


class Timeout(OnADisplay):
    """The 12-second deadline, alone, so that it runs beside the rest."""

    def test_a_companion_that_never_answers_is_an_error_result_after_12_s(self):
        self.pause_companion()
        step = self.call("capture", {"screen": True})
        self.assertEqual(step["result"], {"content": [{"type": "text", "text": NO_RESPONSE}], "isError": True})
        self.assertGreater(step["ms"], 11500)
        self.assertEqual(self.exchange_files(), [])


if __name__ == "__main__":
    SERVER, PROBE, NODE = (os.path.abspath(path) for path in sys.argv[1:4])
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]])
