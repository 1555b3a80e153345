"""What every end-to-end test and benchmark shares: an isolated user's
environment, waiting for what another process brings about, stopping a
process by its PID, and running as an unprivileged user."""

import os
import signal
import subprocess
import time

UNPRIVILEGED_ID = 65534  # nobody: compositors and their clients refuse root
WAIT_SECONDS = 10.0  # generous: only a failure waits this long


def isolated_env(home, **overrides):
    """An environment with its own home and data directory and no session bus
    (a variable given as None is left out)."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_RUNTIME_DIR": os.path.join(home, "run"),
        "TMPDIR": os.path.join(home, "tmp"),
        "LANG": "C.UTF-8",
    }
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    os.makedirs(env["TMPDIR"], exist_ok=True)
    for name, value in overrides.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def session_env(home, **overrides):
    """An isolated user with a session: every XDG directory of its own (the
    private runtime directory made), no display and no bus unless given."""
    env = isolated_env(home, XDG_STATE_HOME=os.path.join(home, ".local", "state"),
                       XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                       **overrides)
    if "XDG_RUNTIME_DIR" in env:
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return env


def wait_until(condition, timeout=WAIT_SECONDS, interval=0.01):
    """The condition's first true value, or its last false one once `timeout` seconds passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def stop_process(process, number=signal.SIGTERM, patience=5):
    """Sends the signal, then SIGKILL when the child has not ended `patience`
    seconds later; returns its exit status and closes its pipes."""
    if process.poll() is None:
        process.send_signal(number)
        try:
            process.wait(timeout=patience)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    for stream in (process.stdin, process.stdout, process.stderr):
        if stream:
            stream.close()
    return process.returncode


def resident_kib(pid):
    """The process's resident memory in KiB."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def unprivileged(argv, env):
    """The command with exactly `env`, as user 65534 when we are root, else as ourselves."""
    command = ["env", "-i", *("%s=%s" % item for item in env.items()), *argv]
    if os.getuid() != 0:
        return command
    return ["setpriv", "--reuid=%d" % UNPRIVILEGED_ID, "--regid=%d" % UNPRIVILEGED_ID, "--clear-groups", *command]


def drop_root():
    """Continues as user 65534 when started as root, for this process and all it starts."""
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(UNPRIVILEGED_ID)
        os.setuid(UNPRIVILEGED_ID)
        os.environ["HOME"] = "/nonexistent"
