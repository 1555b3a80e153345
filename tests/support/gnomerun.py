"""A headless GNOME Shell session (through the gnome_session helper) and the
real companion in it, run as the session's user; for the end-to-end tests
and the benchmarks."""

import os
import subprocess
import threading

from sandbox import unprivileged, wait_until


def run_in_own_pid_namespace(argv, guard="SHOTLUX_GNOME_OWN_PID_NAMESPACE"):
    """Re-executes the script in a PID namespace of its own (as root), out of
    sight of other companions of the session's user elsewhere on the machine."""
    if os.environ.get(guard) or os.getuid() != 0:
        return
    os.environ[guard] = "1"
    os.execvp("unshare", ["unshare", "--pid", "--fork", "--mount-proc", *argv])


class GnomeSession:
    """gnome_session as a child: the shell, its user's environment and the
    windows, each (app id, title, width, height, RRGGBB); on a monitor of
    "WIDTHxHEIGHT@SCALE" when named."""

    def __init__(self, helper, windows, monitor=None):
        arguments = (["--monitor", monitor] if monitor else []) + [str(value) for window in windows for value in window]
        self.process = subprocess.Popen([helper, *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        self.env, self.window_pids = {}, []
        for line in self.process.stdout:
            word, _, rest = line.rstrip("\n").partition(" ")
            if word == "env":
                name, _, value = rest.partition("=")
                self.env[name] = value
            elif word == "window":
                self.window_pids.append(int(rest))
            elif word == "ready":
                self.env["TMPDIR"] = self.env["HOME"]  # the tool's default captures go there
                return
            else:
                raise AssertionError("the GNOME session did not start: " + line)
        raise AssertionError("the GNOME session ended before it was ready")

    def command(self, word):
        """"enable" or "disable" the companion's shell extension; "ok" or "failed"."""
        self.process.stdin.write(word + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)
        self.process.stdout.close()


class Companion:
    """`Shotlux --foreground` in the session; its log lines kept."""

    def __init__(self, program, env):
        self.process = subprocess.Popen(unprivileged([program, "--foreground"], env), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.lines = []
        threading.Thread(target=self._collect, daemon=True).start()
        wait_until(lambda: self.process.poll() is not None or any("started (pid" in line for line in self.lines))
        if not any("started (pid" in line for line in self.lines):
            raise AssertionError("the companion did not start: %r" % self.lines)

    def _collect(self):
        for line in self.process.stderr:
            self.lines.append(line.rstrip("\n"))

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stderr.close()


def run_tool(tool, env, *args):
    """(status, stdout, stderr) of the tool run in the session."""
    completed = subprocess.run(unprivileged([tool, *args], env), capture_output=True, timeout=30)
    return completed.returncode, completed.stdout, completed.stderr
