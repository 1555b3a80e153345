"""End to end: the request exchange with a companion that answers in time.

The tool is driven through `shotlux list`; what is asserted is the exchange
itself (files, signals, timing, exit status), and of the command only what any
handler must do with the outcome."""

import json
import os
import signal
import stat
import time
import unittest

import bridge_common
from bridge_common import NO_RESPONSE, Sandbox, SilentBus, run_concurrently
from fake_companion import FakeCompanion, respond, write
from private_bus import PrivateBus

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


class BlockedDirectory(WithBus):
    def test_a_file_in_place_of_the_directory_ends_at_once_without_announcing(self):
        for blocked in ("Shotlux", "Shotlux/cli"):
            with self.subTest(blocked=blocked):
                box = Sandbox(self.bus)
                data = os.path.dirname(os.path.dirname(box.exchange))
                path = os.path.join(data, blocked)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                open(path, "w").close()
                with self.bus.record_signals() as recorder:
                    result, seconds = box.run()
                    announcements = recorder.all()
                self.assertEqual((result.status, result.stdout, result.stderr), (3, b"", NO_RESPONSE))
                self.assertLess(seconds, 6)
                self.assertEqual(announcements, [])
                self.assertTrue(os.path.isfile(path))


OTHER_USER = 65534  # nobody; files are given to it as root


class UntrustedDirectory(WithBus):
    """An exchange directory that another user can write to is refused before
    anything is written or announced."""

    def test_a_directory_that_others_can_write_to_or_that_is_theirs_is_refused(self):
        cases = [("mode 0777", 0o777, None, "other users can write to it"),
                 ("mode 0770", 0o770, None, "other users can write to it"),
                 ("mode 0702", 0o702, None, "other users can write to it")]
        if os.getuid() == 0:
            cases.append(("another user's", 0o700, OTHER_USER, "it belongs to another user"))
        for what, mode, owner, reason in cases:
            with self.subTest(what):
                box = Sandbox(self.bus)
                os.makedirs(box.exchange)
                os.chmod(box.exchange, mode)
                if owner is not None:
                    os.chown(box.exchange, owner, owner)
                with FakeCompanion(box.exchange, respond({"ok": True}), bus=self.bus) as companion:
                    result, seconds = box.run(["capture", "--out", "/o/shot.png"])
                message = "shotlux: cannot use the exchange directory %s: %s\n" % (box.exchange, reason)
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
