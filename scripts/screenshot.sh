#!/usr/bin/env bash
# The main job: set up, build, and take a real screenshot with the tool.
#   In the Wayland session of $WAYLAND_DISPLAY, or else on $DISPLAY, when set:
#   the tool lists the windows and captures the main display, starting the
#   companion from the build's bundle if needed.
#   Otherwise: a private Xvfb display with a sample window and a companion of
#   its own (isolated data, state and runtime directories, no session bus, so
#   a companion of the user's is never touched); all of it is stopped at the end.
# The PNG's path is the last line of the output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release >/dev/null
bundle="$root/build/Shotlux.app/Contents/MacOS"
tool="$bundle/shotlux"

if [[ -n "${WAYLAND_DISPLAY:-}" || -n "${DISPLAY:-}" ]]; then
  "$tool" list
  exec "$tool" capture --screen
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/shotlux-screenshot.XXXXXX")
started=()  # PIDs, stopped in reverse order
stop_all() {
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    kill "${started[i]}" 2>/dev/null || true
    wait "${started[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop_all EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
started+=($!)
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "screenshot: Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }

mkdir -m 0700 "$work/data" "$work/state" "$work/runtime"
export DISPLAY=":$(head -n1 "$work/display")"
export XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
unset DBUS_SESSION_BUS_ADDRESS XAUTHORITY WAYLAND_DISPLAY

xmessage -geometry 520x140+120+100 "A sample window on a private display, captured by shotlux." &
started+=($!)
"$bundle/Shotlux" &
companion=$!
started+=("$companion")

# The sample window is up once the companion lists it (give up after 10 s).
deadline=$((SECONDS + 10))
while ((SECONDS < deadline)) && kill -0 "$companion" 2>/dev/null; do
  "$tool" list 2>/dev/null | grep -q xmessage && break
  sleep 0.1
done
echo "Windows on the private display $DISPLAY:"
"$tool" list
status=0
"$tool" capture || status=$?
exit "$status"
