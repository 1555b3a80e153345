"""End to end: exchanges that end without a response, after the 12-second wait.

Each class is a CTest entry of its own so that the waits run in parallel; within
a class, the cases run at the same time."""

import os
import time
import unittest

import bridge_common
from bridge_common import NO_RESPONSE, TIMEOUT, Sandbox, SilentBus, run_concurrently
from fake_companion import FakeCompanion, fifo, never, respond, write
from private_bus import PrivateBus

MIB = 1 << 20


def too_deep(levels):
    return ('{"a":' * levels + "1" + "}" * levels).encode()


def list_of(element, count):
    return b'{"ok":true,"windows":[' + b",".join([element] * count) + b"]}"


class IgnoredResponses(unittest.TestCase):
    """Whatever the response file holds, unless it is one complete JSON object, the
    exchange waits out its deadline, reports no response and leaves nothing behind."""

    CASES = {
        "never": never(),
        "array": write(b'[{"ok":true}]'),
        "string": write(b'"ok"'),
        "number": write(b"3"),
        "null": write(b"null"),
        "empty file": write(b""),
        "truncated": write(b'{"ok":true', atomic=False),
        "malformed": write(b"{'ok': true}"),
        "two objects": write(b'{"ok":true}{"ok":true}'),
        "trailing garbage": write(b'{"ok":true} x'),
        "not UTF-8": write(b'{"ok":true,"error":"\xff"}'),
        "nested deeper than 512": write(too_deep(600)),
        "larger than 16 MiB": write(b'{"ok":true}' + b" " * (16 * MIB)),
        "a 64 MiB list": write(list_of(b"{}", 64 * MIB // 3 - 10)),
        "more than a million values": write(list_of(b"0", 1000000)),
        "a FIFO": fifo(),
    }
    if os.getuid() == 0:  # a forged answer: the tool takes none of another user's files
        CASES["owned by another user"] = respond({"ok": True}, owner=65534)

    def test_every_case_ends_with_no_response_at_the_deadline(self):
        with PrivateBus() as bus:
            def exchange(script, with_bus):
                box = Sandbox(bus if with_bus else None)
                with FakeCompanion(box.exchange, script, bus=bus if with_bus else None) as companion:
                    result, seconds = box.run()
                return box, result, seconds, companion

            runs = [(name, True) for name in self.CASES] + [("never", False)]
            outcomes = run_concurrently([lambda n=n, b=b: exchange(self.CASES[n], b) for n, b in runs])
        for (name, with_bus), (box, result, seconds, companion) in zip(runs, outcomes):
            with self.subTest(case=name, bus=with_bus):
                self.assertEqual((result.status, result.stdout, result.stderr), (3, b"", NO_RESPONSE))
                self.assertGreater(seconds, TIMEOUT - 0.1)
                self.assertLess(seconds, TIMEOUT + 4)
                self.assertEqual(box.leftovers(), [])
                if with_bus:
                    # About one announcement every 0.3 s of the wait (at most 40), all for the one
                    # request; fewer where reading the large cases takes long, as under a sanitizer on
                    # a busy machine, but still throughout the wait.
                    [request] = companion.requests
                    announcements = companion.announcements(request)
                    self.assertTrue(20 <= len(announcements) <= 41, len(announcements))

    def test_a_deeply_nested_but_allowed_response_is_taken(self):
        box = Sandbox()
        with FakeCompanion(box.exchange, write(too_deep(500))):
            result, seconds = box.run()
        self.assertNotEqual(result.status, 3)
        self.assertLess(seconds, 6)


class LateResponse(unittest.TestCase):
    def test_a_response_written_after_the_wait_stays(self):
        box = Sandbox()
        with FakeCompanion(box.exchange, respond({"ok": True}, after=TIMEOUT + 0.8)) as companion:
            result, seconds = box.run()
            self.assertEqual((result.status, result.stderr), (3, NO_RESPONSE))
            request = companion.requests[0]
            self.assertTrue(companion.wait_until(lambda c: c.answered == 1, timeout=5))
            time.sleep(0.2)
        self.assertEqual(box.leftovers(), [request.id + ".response.json"])
        self.assertIsNotNone(request.gone, "the request itself was removed")


class SilentBusDeadline(unittest.TestCase):
    def test_a_bus_that_never_answers_does_not_move_the_deadline(self):
        with SilentBus() as silent:
            box = Sandbox(DBUS_SESSION_BUS_ADDRESS=silent.address)
            with FakeCompanion(box.exchange, never()):
                result, seconds = box.run()
        self.assertEqual((result.status, result.stderr), (3, NO_RESPONSE))
        self.assertGreater(seconds, TIMEOUT - 0.1)
        self.assertLess(seconds, TIMEOUT + 4)
        self.assertEqual(box.leftovers(), [])


if __name__ == "__main__":
    bridge_common.take_tool_argument()
    unittest.main()
