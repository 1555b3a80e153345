"""End to end: the real Shotlux daemon serving the exchange directory, with
and without a private session bus.
   daemon_test.py SHOTLUX ANNOUNCE_REQUEST SERVICE_DIR [unittest arguments]"""

import ctypes
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from companionrun import BUS_NAME, Companion, Exchange, new_id
from private_bus import PrivateBus
from sandbox import WAIT_SECONDS, session_env, wait_until
from silent_bus import SilentBus
from exchange_trust import OTHER_USER, refusal, untrusted_exchange_directories

SHOTLUX = ANNOUNCE = SERVICE_DIR = None
NO_DISPLAY_HINT = "dbus-update-activation-environment DISPLAY"


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


def exchange_places(a, b):
    """Swaps two names in one step (renameat2 RENAME_EXCHANGE), as nothing in Python's library can."""
    libc = ctypes.CDLL(None, use_errno=True)
    at_fdcwd, rename_exchange = -100, 2
    if libc.renameat2(at_fdcwd, a.encode(), at_fdcwd, b.encode(), rename_exchange) != 0:
        raise OSError(ctypes.get_errno(), "renameat2")


def age(path, seconds):
    then = time.time() - seconds
    os.utime(path, (then, then))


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
        self.env = session_env(self.home)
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

    def test_without_a_display_it_explains_the_activation_environment_and_leaves(self):
        """A companion that cannot open a desktop answers, then makes way for one
        that the next tool starts from its own environment."""
        for request in ({"command": "list"}, {"command": "capture", "screen": True, "out": os.path.join(self.home, "x.png")}):
            with self.subTest(command=request["command"]):
                companion = self.start()
                request_id = self.exchange.write_request(request)
                response = self.exchange.wait_for_response(request_id)
                self.assertNotEqual(comm(companion.process.pid), "Shotlux",
                                    "no longer taken for the companion once it has answered")
                self.assertEqual(response["ok"], False)
                self.assertIn(NO_DISPLAY_HINT, response["error"])
                self.assertEqual(companion.process.wait(timeout=WAIT_SECONDS), 0)
                for path in (self.exchange.request_path(request_id), self.exchange.response_path(request_id)):
                    os.unlink(path)  # as its tool does
                if self.bus:
                    self.assertFalse(self.bus.name_has_owner(BUS_NAME))

    def test_serves_waiting_requests_at_start_skips_stale_ones_and_removes_forgotten_files(self):
        fresh = self.exchange.write_request({"command": "record"})
        stale = self.exchange.write_request({"command": "capture", "screen": True, "out": os.path.join(self.home, "stale.png")})
        age(self.exchange.request_path(stale), 30)
        forgotten = self.exchange.write_request({"command": "list"})
        age(self.exchange.request_path(forgotten), 3600)
        unread = new_id()
        with open(self.exchange.response_path(unread), "w") as f:
            f.write('{"ok":true}')
        age(self.exchange.response_path(unread), 3600)
        companion = self.start()
        self.assertIsNotNone(self.exchange.wait_for_response(fresh))
        self.assertTrue(companion.wait_logged(stale + ": skipped"))
        self.assertFalse(os.path.exists(self.exchange.response_path(stale)))
        self.assertTrue(os.path.exists(self.exchange.request_path(stale)), "its tool may still clean up after itself")
        for path in (self.exchange.request_path(forgotten), self.exchange.response_path(unread)):
            self.assertFalse(os.path.exists(path), path)

    @unittest.skipUnless(os.getuid() == 0, "gives a file to another user")
    def test_a_request_file_of_another_user_is_ignored(self):
        companion = self.start()
        victim = os.path.join(self.home, ".bashrc")
        with open(victim, "w") as f:
            f.write("# mine\n")
        forged = self.exchange.write_request({"command": "capture", "screen": True, "out": victim}, owner=OTHER_USER)
        if self.bus:
            self.announce(forged)
        self.assertTrue(companion.wait_logged(forged + ": ignored, the request file belongs to another user (uid %d)"
                                              % OTHER_USER))
        self.settle(companion)
        self.assertFalse(os.path.exists(self.exchange.response_path(forged)))
        self.assertEqual(read_text(victim), "# mine\n")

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
        request_id = self.exchange.write_request({"command": "record"})
        self.assertIsNotNone(self.exchange.wait_for_response(request_id), "the first one still serves")
        self.assertIsNone(first.process.poll())

    def assert_second_instance_refused(self):
        try:
            second = subprocess.run([SHOTLUX, "--foreground"], env=self.env, capture_output=True, timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.fail("a second instance started")
        self.assertEqual(second.returncode, 0)
        self.assertIn(b"another instance already serves", second.stderr)

    def test_a_removed_exchange_directory_is_made_again_with_its_lock(self):
        companion = self.start()
        shutil.rmtree(self.exchange.directory)
        self.assertTrue(companion.wait_logged("creating it again"))
        request_id = self.exchange.write_request({"command": "record"})
        self.assertIsNotNone(self.exchange.wait_for_response(request_id))
        self.assert_second_instance_refused()

    def test_the_instance_lock_survives_its_files_being_removed_or_replaced(self):
        self.start()
        for name in os.listdir(self.exchange.directory):
            os.unlink(os.path.join(self.exchange.directory, name))
        replacement = os.path.join(self.exchange.directory, "Shotlux.lock")
        with open(replacement, "w") as f:
            f.write("a capture's --out pointed here")
        self.assert_second_instance_refused()

    def test_a_file_in_place_of_the_exchange_directory_is_waited_out(self):
        companion = self.start()
        blocker = os.path.join(os.path.dirname(self.exchange.directory), "blocker")
        open(blocker, "w").close()
        exchange_places(blocker, self.exchange.directory)  # the directory is now "blocker", a file is "cli"
        self.assertTrue(companion.wait_logged("trying again every second"))
        os.unlink(self.exchange.directory)
        self.assertTrue(companion.wait_logged("serving " + self.exchange.directory + " again"))
        request_id = self.exchange.write_request({"command": "record"})
        self.assertIsNotNone(self.exchange.wait_for_response(request_id))
        self.assert_second_instance_refused()

    def test_sigusr1_and_sigusr2_do_not_end_it(self):
        companion = self.start()
        for number in (signal.SIGUSR1, signal.SIGUSR2):
            companion.process.send_signal(number)
        request_id = self.exchange.write_request({"command": "record"})
        self.assertIsNotNone(self.exchange.wait_for_response(request_id))
        self.assertIsNone(companion.process.poll())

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

    def test_forgotten_files_are_removed_from_time_to_time(self):
        companion = self.start()
        unread = new_id()
        with open(self.exchange.response_path(unread), "w") as f:
            f.write('{"ok":true}')
        age(self.exchange.response_path(unread), 120)
        self.assertTrue(wait_until(lambda: not os.path.exists(self.exchange.response_path(unread)), timeout=45))
        self.assertTrue(companion.wait_logged("nobody reads any more"))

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

    def test_help_prints_the_usage_and_an_unknown_argument_is_a_usage_error(self):
        usage = b"usage: Shotlux [--foreground | --version | --help]\n"
        for args, expected in ((["--help"], (0, usage, b"")), (["-h"], (0, usage, b"")),
                               (["--foreground", "--help"], (0, usage, b"")), (["--forground"], (2, b"", usage)),
                               (["help"], (2, b"", usage))):
            with self.subTest(args=args):
                completed = subprocess.run([SHOTLUX, *args], env=self.env, capture_output=True, timeout=30)
                self.assertEqual((completed.returncode, completed.stdout, completed.stderr), expected)
        self.assertFalse(os.path.exists(self.exchange.directory), "none of them starts serving")

    def test_an_exchange_directory_another_user_could_change_ends_it_with_status_1(self):
        for what, arrange, reason in untrusted_exchange_directories(self.exchange.directory):
            with self.subTest(what):
                shutil.rmtree(os.path.dirname(self.exchange.directory), ignore_errors=True)
                shutil.rmtree(os.path.join(self.env["XDG_DATA_HOME"], "elsewhere"), ignore_errors=True)
                arrange()
                completed = subprocess.run([SHOTLUX, "--foreground"], env=self.env, capture_output=True, timeout=30)
                self.assertEqual(completed.returncode, 1)
                self.assertIn((refusal(self.exchange.directory, reason) + "\n").encode(), completed.stderr)
                self.assertEqual(os.listdir(self.exchange.directory), [], "no lock, no response")

    def test_a_parent_that_becomes_another_users_is_not_served_again(self):
        """Another user who could move the exchange directory away does not get
        the companion to make it again inside their directory."""
        if os.getuid() != 0:
            self.skipTest("giving a directory to another user needs root")
        companion = self.start()
        vendor = os.path.dirname(self.exchange.directory)
        os.chown(vendor, OTHER_USER, OTHER_USER)
        os.chmod(vendor, 0o777)
        shutil.rmtree(self.exchange.directory)
        self.assertEqual(companion.process.wait(timeout=WAIT_SECONDS), 0)
        self.assertTrue(companion.logged(refusal(self.exchange.directory,
                                                 "its parent %s belongs to another user" % vendor)))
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
        self.assertTrue(companion.wait_logged("listening on the session bus"))
        self.assertEqual(self.bus_owner_pid(), companion.process.pid)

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
            self.assertEqual(comm(pid), "Shotlux")
            request_id = self.exchange.write_request({"command": "list"}, how="linked")
            self.announce(request_id)
            self.assertIn(NO_DISPLAY_HINT, self.exchange.wait_for_response(request_id)["error"])
            self.assertFalse(self.bus.name_has_owner(BUS_NAME), "with no display it has left the bus")
        finally:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        self.assertTrue(wait_until(lambda: not self.bus.name_has_owner(BUS_NAME)))

    def test_keeps_serving_the_directory_when_the_bus_goes_away(self):
        companion = self.start()
        self.assertTrue(companion.wait_logged("listening on the session bus"))
        self.bus.stop()
        self.assertTrue(companion.wait_logged("requests still arrive through the exchange directory"))
        request_id = self.exchange.write_request({"command": "record"})
        self.assertIsNotNone(self.exchange.wait_for_response(request_id))
        self.assertIsNone(companion.process.poll())


class HungBus(DaemonCase):
    """A session bus that accepts the connection and never answers."""

    def setUp(self):
        super().setUp()
        self.silent = SilentBus()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.silent.address

    def tearDown(self):
        super().tearDown()
        self.silent.close()

    def test_serves_the_directory_at_once_and_tries_the_bus_again_later(self):
        companion = self.start()
        request_id = self.exchange.write_request({"command": "record"})
        self.assertIsNotNone(self.exchange.wait_for_response(request_id, timeout=2), "served while the bus is silent")
        self.assertTrue(companion.wait_logged("did not answer within 5 s"))
        self.assertTrue(wait_until(lambda: len(self.silent.accepted) >= 2, timeout=20), "connects again later")
        self.assertIsNone(companion.process.poll())


del ServesTheExchangeDirectory  # only its two flavours run

if __name__ == "__main__":
    SHOTLUX, ANNOUNCE, SERVICE_DIR = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:])
