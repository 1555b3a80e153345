"""End to end: the real Shotlux daemon serving the exchange directory, with
and without a private session bus.
   daemon_test.py SHOTLUX ANNOUNCE_REQUEST SERVICE_DIR [unittest arguments]"""

import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from companionrun import BUS_NAME, Companion, Exchange, environment, new_id, wait_until
from private_bus import PrivateBus

SHOTLUX = ANNOUNCE = SERVICE_DIR = None
NO_DISPLAY_HINT = "dbus-update-activation-environment DISPLAY"


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


class DaemonCase(unittest.TestCase):
    with_bus = False

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="shotlux-daemon-e2e-")
        self.env = environment(self.home)
        self.bus = None
        if self.with_bus:
            self.bus = PrivateBus(self.env).start()
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        self.exchange = Exchange(self.env)
        self.companions = []

    def tearDown(self):
        for companion in self.companions:
            companion.stop(signal.SIGKILL)
        if self.bus:
            self.bus.stop()
        subprocess.run(["rm", "-rf", self.home])

    def start(self, env=None):
        companion = Companion(SHOTLUX, env or self.env)
        self.companions.append(companion)
        return companion.wait_started()

    def announce(self, *ids, form=None):
        args = [ANNOUNCE] + ([form] if form else []) + list(ids)
        subprocess.run(args, env=self.env, check=True)

    def bus_owner_pid(self):
        try:
            reply = self.bus.call("org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + BUS_NAME)
        except subprocess.CalledProcessError:
            return None
        return int(reply.split()[-1])

    def settle(self, companion):
        """Waits until the daemon has logged everything that came before a last request:
        it handles and logs events one at a time, in order."""
        sentinel = self.exchange.write_request({"command": "record"}, how="linked" if self.bus else "atomic")
        if self.bus:
            self.announce(sentinel)
        self.assertTrue(wait_until(lambda: self.served(companion, sentinel)), "sentinel not served")

    def served(self, companion, request_id):
        """Log lines of answered requests with this id."""
        return [line for line in companion.logged(request_id) if " list" in line or " capture" in line
                or " invalid" in line]


class ServesTheExchangeDirectory(DaemonCase):
    """Shared by both flavours: what a tool sees in the exchange directory."""

    def test_answers_each_request_with_a_specific_message(self):
        companion = self.start()
        cases = [
            ({"command": "capture", "screen": True, "out": "relative.png"}, "atomic",
             'malformed request: "out" must be an absolute path'),
            ({"command": "capture", "out": "/x.png", "windowID": "12"}, "in-place",
             'malformed request: "windowID" must be an integer'),
            ({"command": "record"}, "atomic", 'unknown command "record"'),
            (b'{"command": "list"', "in-place", "malformed request: not a JSON object"),
        ]
        for request, how, error in cases:
            with self.subTest(error=error):
                request_id = self.exchange.write_request(request, how=how)
                self.assertEqual(self.exchange.wait_for_response(request_id), {"ok": False, "error": error})
                mode = os.stat(self.exchange.response_path(request_id)).st_mode
                self.assertEqual(stat.S_IMODE(mode), 0o600)
        self.assertEqual(companion.process.poll(), None, "a bad request must not end the daemon")

    def test_without_a_display_the_failure_explains_the_activation_environment(self):
        self.start()
        request_id = self.exchange.write_request({"command": "list"})
        response = self.exchange.wait_for_response(request_id)
        self.assertEqual(response["ok"], False)
        self.assertIn(NO_DISPLAY_HINT, response["error"])
        request_id = self.exchange.write_request({"command": "capture", "screen": True, "out": os.path.join(self.home, "x.png")})
        self.assertIn(NO_DISPLAY_HINT, self.exchange.wait_for_response(request_id)["error"])

    def test_serves_waiting_requests_at_start_but_skips_stale_ones(self):
        fresh = self.exchange.write_request({"command": "list"})
        stale = self.exchange.write_request({"command": "capture", "screen": True, "out": os.path.join(self.home, "stale.png")})
        an_hour_ago = time.time() - 3600
        os.utime(self.exchange.request_path(stale), (an_hour_ago, an_hour_ago))
        companion = self.start()
        self.assertIsNotNone(self.exchange.wait_for_response(fresh))
        self.assertTrue(companion.wait_logged(stale + ": skipped"))
        self.assertFalse(os.path.exists(self.exchange.response_path(stale)))
        self.assertTrue(os.path.exists(self.exchange.request_path(stale)), "the tool's file is left to the tool")

    def test_many_requests_at_once_are_each_answered_once(self):
        companion = self.start()
        ids = [self.exchange.write_request({"command": "record", "n": n}) for n in range(60)]
        if self.bus:
            self.announce(*ids, *ids)
        for request_id in ids:
            self.assertEqual(self.exchange.wait_for_response(request_id)["error"], 'unknown command "record"')
        self.settle(companion)
        for request_id in ids:
            self.assertEqual(len(self.served(companion, request_id)), 1, request_id)

    def test_a_second_instance_exits_quietly_with_status_0(self):
        first = self.start()
        second = subprocess.run([SHOTLUX, "--foreground"], env=self.env, capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0)
        self.assertEqual(second.stdout, b"")
        self.assertIn(b"another instance", second.stderr)
        request_id = self.exchange.write_request({"command": "list"})
        self.assertIsNotNone(self.exchange.wait_for_response(request_id), "the first one still serves")
        self.assertIsNone(first.process.poll())

    def test_a_removed_exchange_directory_is_made_again_with_its_lock(self):
        companion = self.start()
        shutil.rmtree(self.exchange.directory)
        self.assertTrue(companion.wait_logged("creating it again"))
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(self.exchange.directory, "Shotlux.lock"))))
        request_id = self.exchange.write_request({"command": "record"})
        self.assertIsNotNone(self.exchange.wait_for_response(request_id))
        second = subprocess.run([SHOTLUX, "--foreground"], env=self.env, capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0)
        self.assertIn(b"another instance already serves", second.stderr)

    def test_sigterm_and_sigint_end_it_cleanly(self):
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=number.name):
                companion = self.start()
                self.assertEqual(companion.stop(number), 0)
                self.assertEqual(companion.lines[-2:], ["stopping on " + number.name, "stopped"])
                if self.bus:
                    self.assertTrue(wait_until(lambda: not self.bus.name_has_owner(BUS_NAME)), "bus name released")


class DirectoryOnly(ServesTheExchangeDirectory):
    """No session bus at all: requests arrive through the directory alone."""

    def test_makes_a_private_exchange_directory_and_logs_to_its_state_file(self):
        companion = Companion(SHOTLUX, self.env, args=())
        self.companions.append(companion)
        log = os.path.join(self.env["XDG_STATE_HOME"], "Shotlux", "Shotlux.log")
        self.assertTrue(wait_until(lambda: "started" in read_text(log)))
        request_id = self.exchange.write_request({"command": "record"})
        self.assertIsNotNone(self.exchange.wait_for_response(request_id))
        os.rename(log, log + ".moved")  # as an outside log rotator would
        companion.process.send_signal(signal.SIGHUP)
        self.assertTrue(wait_until(lambda: "log reopened" in read_text(log)), "SIGHUP reopens the log")
        self.assertEqual(companion.stop(), 0)
        self.assertEqual(companion.lines, [], "nothing on standard error")
        content = read_text(log + ".moved")
        self.assertIn(request_id + ' invalid failed: unknown command "record"\n', content)
        self.assertIn("requests arrive through the exchange directory only", content)
        self.assertTrue(read_text(log).endswith(" stopped\n"))
        for path, mode in ((log, 0o600), (os.path.dirname(log), 0o700), (self.exchange.directory, 0o700),
                           (os.path.dirname(self.exchange.directory), 0o700)):
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode, path)

    def test_under_a_systemd_unit_it_logs_bare_lines_to_the_journal(self):
        stream = os.path.join(self.home, "journal")
        with open(stream, "wb") as journal:
            info = os.fstat(journal.fileno())
            env = dict(self.env, JOURNAL_STREAM="%d:%d" % (info.st_dev, info.st_ino))
            process = subprocess.Popen([SHOTLUX], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=journal)
        try:
            self.assertTrue(wait_until(lambda: "started (pid " in read_text(stream)), read_text(stream))
            request_id = self.exchange.write_request({"command": "record"})
            self.assertIsNotNone(self.exchange.wait_for_response(request_id))
        finally:
            process.terminate()
            self.assertEqual(process.wait(timeout=30), 0)
        lines = read_text(stream).splitlines()
        self.assertTrue([line for line in lines if line.startswith("started (pid ")],
                        "no time stamps, the journal adds its own: %r" % lines)
        self.assertIn(request_id + ' invalid failed: unknown command "record"', lines)
        self.assertEqual(lines[-1], "stopped")
        self.assertFalse(os.path.exists(os.path.join(self.env["XDG_STATE_HOME"], "Shotlux")), "no log file")

    def test_an_unknown_argument_is_a_usage_error(self):
        completed = subprocess.run([SHOTLUX, "--forground"], env=self.env, capture_output=True, timeout=30)
        self.assertEqual((completed.returncode, completed.stdout, completed.stderr),
                         (2, b"", b"usage: Shotlux [--foreground | --version]\n"))
        self.assertFalse(os.path.exists(self.exchange.directory))

    def test_a_blocked_exchange_directory_ends_it_with_status_1(self):
        os.makedirs(os.path.dirname(self.exchange.directory))
        open(self.exchange.directory, "w").close()
        completed = subprocess.run([SHOTLUX, "--foreground"], env=self.env, capture_output=True, timeout=30)
        self.assertEqual(completed.returncode, 1)
        self.assertIn(b"cannot create the exchange directory " + self.exchange.directory.encode(), completed.stderr)


class WithSessionBus(ServesTheExchangeDirectory):
    """A private dbus-daemon: the daemon owns its name and hears announcements."""

    with_bus = True

    def test_owns_the_bus_name(self):
        companion = self.start()
        self.assertEqual(self.bus_owner_pid(), companion.process.pid)
        self.assertIn("and the session bus", companion.logged("started")[0])

    def test_a_request_announced_on_the_bus_is_served(self):
        companion = self.start()
        request_id = self.exchange.write_request({"command": "record"}, how="linked")  # unseen by the watch
        time.sleep(0.3)
        self.assertIsNone(self.exchange.response(request_id), "only the announcement may trigger it")
        self.announce(request_id)
        self.assertIsNotNone(self.exchange.wait_for_response(request_id))
        self.settle(companion)
        self.assertEqual(len(self.served(companion, request_id)), 1)

    def test_repeated_announcements_serve_a_request_once(self):
        companion = self.start()
        request_id = self.exchange.write_request({"command": "record"})
        self.assertIsNotNone(self.exchange.wait_for_response(request_id))
        os.unlink(self.exchange.response_path(request_id))
        self.announce(*[request_id] * 40)
        self.settle(companion)
        self.assertEqual(len(self.served(companion, request_id)), 1)
        self.assertIsNone(self.exchange.response(request_id))

    def test_announcements_with_bad_ids_form_no_path(self):
        companion = self.start()
        outside = os.path.join(self.home, "outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "x.request.json"), "w") as f:
            f.write('{"command":"list"}')
        escape = os.path.relpath(os.path.join(outside, "x"), self.exchange.directory)
        lower = new_id().lower()
        self.exchange.write_request({"command": "list"}, request_id=lower, how="linked")
        self.announce(escape, lower, "")
        self.announce("X", form="--no-id")
        self.announce("X", form="--number-id")
        self.assertTrue(companion.wait_logged("ignored an announcement", count=5))
        self.assertEqual(len(companion.logged("whose id is not a request id")), 3)
        self.assertEqual(len(companion.logged('without an "id" string')), 2)
        self.assertFalse(os.path.exists(os.path.join(outside, "x.response.json")))
        self.assertIsNone(self.exchange.response(lower))
        request_id = self.exchange.write_request({"command": "list"}, how="linked")
        self.announce(request_id)
        self.assertIsNotNone(self.exchange.wait_for_response(request_id), "still serving")

    def test_a_second_instance_on_the_same_bus_exits_0_even_with_another_directory(self):
        self.start()
        other = dict(self.env, XDG_DATA_HOME=os.path.join(self.home, "other-data"))
        second = subprocess.run([SHOTLUX, "--foreground"], env=other, capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0)
        self.assertIn(b"io.shotlux.Shotlux is owned by another process on the session bus", second.stderr)

    def test_the_bus_activates_it_from_its_service_file(self):
        shutil.copy(os.path.join(SERVICE_DIR, BUS_NAME + ".service"), self.bus.services)
        self.bus.call("org.freedesktop.DBus.ReloadConfig")
        self.bus.call("org.freedesktop.DBus.StartServiceByName", "string:" + BUS_NAME, "uint32:0")
        pid = self.bus_owner_pid()
        self.assertIsNotNone(pid)
        try:
            with open("/proc/%d/comm" % pid) as comm:
                self.assertEqual(comm.read(), "Shotlux\n")
            request_id = self.exchange.write_request({"command": "list"}, how="linked")
            self.announce(request_id)
            self.assertIn(NO_DISPLAY_HINT, self.exchange.wait_for_response(request_id)["error"])
        finally:
            os.kill(pid, signal.SIGTERM)
        self.assertTrue(wait_until(lambda: not self.bus.name_has_owner(BUS_NAME)))

    def test_keeps_serving_the_directory_when_the_bus_goes_away(self):
        companion = self.start()
        self.bus.stop()
        self.assertTrue(companion.wait_logged("requests still arrive through the exchange directory"))
        request_id = self.exchange.write_request({"command": "list"})
        self.assertIsNotNone(self.exchange.wait_for_response(request_id))
        self.assertIsNone(companion.process.poll())


del ServesTheExchangeDirectory  # only its two flavours run

if __name__ == "__main__":
    SHOTLUX, ANNOUNCE, SERVICE_DIR = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:])
