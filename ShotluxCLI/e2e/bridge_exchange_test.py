"""End to end: the request exchange with a companion that answers in time.

The tool is driven through `shotlux list`; what is asserted is the exchange
itself (files, signals, timing, exit status), and of the command only what any
handler must do with the outcome."""

import json
import os
import signal
import stat
import subprocess
import time
import unittest

import bridge_common
from bridge_common import NO_RESPONSE, Sandbox, SilentBus, run_concurrently
from fake_companion import FakeCompanion, respond, write
from private_bus import PrivateBus
from exchange_trust import OTHER_USER, refusal, untrusted_exchange_directories

SIGNAL_PATH = "/io/shotlux/Shotlux"
SIGNAL_INTERFACE = "io.shotlux.Shotlux.cli"


class WithBus(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bus = PrivateBus().start()

    @classmethod
    def tearDownClass(cls):
        cls.bus.stop()


class Answered(WithBus):
    def test_an_instant_answer_takes_one_announcement_and_leaves_nothing(self):
        box = Sandbox(self.bus)
        with FakeCompanion(box.exchange, respond({"ok": True, "windows": []}), bus=self.bus) as companion:
            result, _ = box.run(["list"])
        self.assertEqual((result.status, result.stderr), (0, b""))
        [request] = companion.requests
        self.assertEqual(request.json, {"command": "list"})
        self.assertIsNotNone(request.gone)
        [announcement] = companion.signals
        self.assertEqual((announcement.path, announcement.member, announcement.destination),
                         (SIGNAL_PATH, "request", "(null destination)"))
        self.assertEqual(announcement.entries, [("id", "string", request.id)])
        self.assertEqual(box.leftovers(), [])

    def test_the_request_file_is_compact_json_readable_only_by_the_user(self):
        box = Sandbox(self.bus)
        seen = {}

        def script(request):
            info = os.stat(os.path.join(box.exchange, request.id + ".request.json"))
            seen.update(raw=request.raw, mode=stat.S_IMODE(info.st_mode))
            return respond({"ok": True})

        with FakeCompanion(box.exchange, script):
            result, _ = box.run(["capture", "--screen"])
        self.assertEqual(result.status, 0)
        self.assertEqual(seen["mode"], 0o600)
        self.assertNotIn(b" ", seen["raw"])
        self.assertEqual(json.loads(seen["raw"])["command"], "capture")
        for level in (box.exchange, os.path.dirname(box.exchange)):
            self.assertEqual(stat.S_IMODE(os.stat(level).st_mode), 0o700, level)

    def test_an_existing_exchange_directory_is_reused_as_it_is(self):
        box = Sandbox(self.bus)
        os.makedirs(box.exchange, mode=0o755)
        os.chmod(box.exchange, 0o755)
        with FakeCompanion(box.exchange, respond({"ok": True})):
            result, _ = box.run()
        self.assertEqual(result.status, 0)
        self.assertEqual(stat.S_IMODE(os.stat(box.exchange).st_mode), 0o755)

    def test_a_response_that_becomes_valid_is_taken_within_a_cycle_or_so(self):
        firsts = {"array": write(b"[1]"), "string": write(b'"ok"'),
                  "truncated": write(b'{"ok": tr', atomic=False), "malformed": write(b"{ok: true}")}

        def exchange(first):
            box = Sandbox(self.bus)
            with FakeCompanion(box.exchange, first + respond({"ok": True}, after=0.6)) as companion:
                result, _ = box.run()
            return box, result, companion.requests[0]

        for (name, _), (box, result, request) in zip(firsts.items(), run_concurrently(
                [lambda first=first: exchange(first) for first in firsts.values()])):
            with self.subTest(first=name):
                self.assertEqual(result.status, 0)
                self.assertGreater(request.gone - request.seen, 0.55, "waited for the valid content")
                self.assertLess(request.gone - request.seen, 0.6 + 1.0)
                self.assertEqual(box.leftovers(), [])

    def test_an_empty_object_is_a_response(self):
        box = Sandbox(self.bus)
        with FakeCompanion(box.exchange, respond({})):
            result, seconds = box.run()
        self.assertNotEqual(result.status, 3)
        self.assertLess(seconds, 6)
        self.assertEqual(box.leftovers(), [])

    def test_a_long_list_is_read_and_parsed_within_the_deadline(self):
        # 2.7 MB: a parser that rescans the list after each object takes a quarter of a minute.
        windows = [{"id": 4194304 + i} for i in range(150000)]
        box = Sandbox(self.bus)
        with FakeCompanion(box.exchange, respond({"ok": True, "windows": windows})):
            result, seconds = box.run(["list", "--json"])
        self.assertEqual((result.status, result.stderr), (0, b""))
        self.assertEqual(json.loads(result.stdout)["windows"], windows)
        self.assertLess(seconds, bridge_common.TIMEOUT)
        self.assertEqual(box.leftovers(), [])

    def test_announcements_repeat_while_the_answer_is_late(self):
        box = Sandbox(self.bus)
        with FakeCompanion(box.exchange, respond({"ok": True}, after=1.3), bus=self.bus) as companion:
            result, _ = box.run()
        self.assertEqual(result.status, 0)
        [request] = companion.requests
        announcements = companion.signals
        self.assertTrue(all(s.id == request.id for s in announcements))
        # Strictly more than 0.3 s apart by the tool's clock; the bus's delivery adds some jitter.
        gaps = [b.wall_time - a.wall_time for a, b in zip(announcements, announcements[1:])]
        self.assertTrue(all(0.25 < gap < 0.7 for gap in gaps), gaps)
        self.assertIn(len(announcements), (3, 4, 5), gaps)

    def test_fifty_parallel_exchanges_keep_apart(self):
        box = Sandbox(self.bus)  # one user, one exchange directory
        with FakeCompanion(box.exchange, lambda request: respond({"ok": True, "echo": request.id}),
                           bus=self.bus) as companion:
            processes = [box.start(["list"]) for _ in range(50)]
            outcomes = [(process.wait(timeout=60), process.stdout.read(), process.stderr.read())
                        for process in processes]
            for process in processes:
                process.stdout.close()
                process.stderr.close()
        self.assertEqual([status for status, _, _ in outcomes], [0] * 50)
        ids = {request.id for request in companion.requests}
        self.assertEqual(len(ids), 50)
        self.assertTrue(all(request.json == {"command": "list"} for request in companion.requests))
        # Every announcement names one of the fifty; on a loaded machine an announcement
        # whose exchange was answered within its bounded send may never leave.
        self.assertLessEqual({s.id for s in companion.signals}, ids)
        self.assertTrue(companion.signals)
        self.assertEqual(box.leftovers(), [])


class WithoutAWorkingBus(unittest.TestCase):
    def test_no_bus_at_all_still_exchanges_files(self):
        def runtime_directory_without_bus(box):
            os.makedirs(box.env["XDG_RUNTIME_DIR"])

        cases = {
            "no address, no runtime directory": lambda box: box.env.pop("XDG_RUNTIME_DIR"),
            "a runtime directory without a bus": runtime_directory_without_bus,
            "an address of nothing": lambda box: box.env.update(DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent"),
            "an address that is none": lambda box: box.env.update(DBUS_SESSION_BUS_ADDRESS="garbage"),
        }
        for name, prepare in cases.items():
            with self.subTest(name):
                box = Sandbox()
                prepare(box)
                with FakeCompanion(box.exchange, respond({"ok": True})):
                    result, seconds = box.run()
                self.assertEqual((result.status, result.stderr), (0, b""))
                self.assertLess(seconds, 6)
                self.assertEqual(box.leftovers(), [])

    def test_a_bus_that_never_answers_does_not_hold_the_exchange(self):
        with SilentBus() as silent:
            box = Sandbox(DBUS_SESSION_BUS_ADDRESS=silent.address)
            with FakeCompanion(box.exchange, respond({"ok": True}, after=1.0)):
                result, seconds = box.run()
            self.assertTrue(silent.accepted, "the tool did connect")
        self.assertEqual(result.status, 0)
        self.assertLess(seconds, 6)  # each bus operation is bounded; sd-bus's own waits last 25 s and more
        self.assertEqual(box.leftovers(), [])


class UnusableDirectory(WithBus):
    """An exchange directory that the tool cannot make or write its request
    into is its own failure: status 1 with the cause, at once, nothing announced."""

    def run_announcing(self, box, **kwargs):
        with self.bus.record_signals() as recorder:
            result, seconds = box.run(**kwargs)
            announcements = recorder.all()
        self.assertLess(seconds, 6)
        self.assertEqual(announcements, [])
        return result

    def test_a_file_in_the_way_an_unwritable_or_full_data_directory(self):
        for blocked in ("Shotlux", "Shotlux/cli"):
            with self.subTest(blocked=blocked):
                box = Sandbox(self.bus)
                path = os.path.join(box.env["XDG_DATA_HOME"], blocked)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                open(path, "w").close()
                message = "shotlux: cannot create the exchange directory %s: Not a directory\n" % box.exchange
                result = self.run_announcing(box)
                self.assertEqual((result.status, result.stdout, result.stderr), (1, b"", message.encode()))
                self.assertTrue(os.path.isfile(path))
        if os.getuid() == 0:
            with self.subTest("a data directory the user cannot write to"):
                box = Sandbox(self.bus)
                data = box.env["XDG_DATA_HOME"]
                os.makedirs(data)
                for path in (box.home, data, os.path.dirname(data)):
                    os.chown(path, OTHER_USER, OTHER_USER)
                os.chmod(data, 0o500)
                result = self.run_announcing(box, user=OTHER_USER, group=OTHER_USER, extra_groups=[])
                message = "shotlux: cannot create the exchange directory %s: Permission denied\n" % box.exchange
                self.assertEqual((result.status, result.stdout, result.stderr), (1, b"", message.encode()))
        with self.subTest("a full file system"):
            box = Sandbox(self.bus)
            data = box.env["XDG_DATA_HOME"]
            os.makedirs(data)
            # A private mount namespace of its own: a tiny file system, made full.
            fill = ('mount -t tmpfs -o size=64k,mode=0700 tmpfs "$1" && mkdir -p "$2" && '
                    '{ cat /dev/zero > "$1/filler" 2>/dev/null; exec "$3" list; }')
            wrapper = ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c", fill, "sh", data,
                       box.exchange, bridge_common.TOOL]
            if subprocess.run(wrapper[:4] + ["true"], capture_output=True).returncode != 0:
                self.skipTest("no mount namespace of its own here")
            completed = subprocess.run(wrapper, env=box.env, capture_output=True, timeout=30)
            message = ("shotlux: cannot write a request into the exchange directory %s: No space left on device\n"
                       % box.exchange)
            self.assertEqual((completed.returncode, completed.stdout, completed.stderr), (1, b"", message.encode()))


class UntrustedDirectory(WithBus):
    """An exchange directory that another user could change, or whose parent
    they could, is refused before anything is written or announced; the
    companion refuses the same ones with the same words."""

    def test_a_directory_that_others_can_change_is_refused(self):
        for index in range(len(untrusted_exchange_directories("/d/Shotlux/cli"))):
            box = Sandbox(self.bus)
            what, arrange, reason = untrusted_exchange_directories(box.exchange)[index]
            with self.subTest(what):
                arrange()
                with FakeCompanion(box.exchange, respond({"ok": True}), bus=self.bus) as companion:
                    result, seconds = box.run(["capture", "--out", "/o/shot.png"])
                message = "shotlux: %s\n" % refusal(box.exchange, reason)
                self.assertEqual((result.status, result.stdout, result.stderr), (1, b"", message.encode()))
                self.assertLess(seconds, 6)
                self.assertEqual((companion.requests, companion.signals, box.leftovers()), ([], [], []))


class Interrupted(WithBus):
    def interrupt(self, signal_number, args=("list",)):
        """Starts an exchange, waits until both its files exist, then sends the signal."""
        box = Sandbox(self.bus)
        with FakeCompanion(box.exchange, write(b"[1]")) as companion:
            process = box.start(args)
            companion.wait_until(lambda c: c.answered == 1)
            time.sleep(0.1)
            self.assertEqual(len(box.leftovers()), 2)
            os.kill(process.pid, signal_number)
            try:
                status = process.wait(timeout=10)
            finally:
                process.kill()
                stdout, stderr = process.communicate()
        return box, status, stdout, stderr

    def test_a_termination_signal_removes_both_files_and_ends_with_its_status(self):
        signals = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
        outcomes = run_concurrently([lambda s=s: self.interrupt(s) for s in signals])
        for number, (box, status, stdout, stderr) in zip(signals, outcomes):
            with self.subTest(signal=number):
                self.assertEqual((status, stdout, stderr), (128 + number, b"", b""))
                self.assertEqual(box.leftovers(), [])

    def test_an_interrupted_capture_removes_its_new_empty_file(self):
        box, status, _, _ = self.interrupt(signal.SIGTERM, ["capture"])
        self.assertEqual(status, 128 + signal.SIGTERM)
        self.assertEqual(os.listdir(box.env["TMPDIR"]), [])

    def test_a_signal_that_the_invoker_ignores_stays_ignored(self):
        box = Sandbox(self.bus)
        with FakeCompanion(box.exchange, write(b"[1]") + respond({"ok": True}, after=1.0)) as companion:
            process = box.start(["list"], preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
            companion.wait_until(lambda c: c.answered == 1)
            os.kill(process.pid, signal.SIGHUP)
            status = process.wait(timeout=10)
            process.communicate()
        self.assertEqual(status, 0)
        self.assertEqual(box.leftovers(), [])


if __name__ == "__main__":
    bridge_common.take_tool_argument()
    unittest.main()
