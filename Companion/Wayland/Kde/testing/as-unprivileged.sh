#!/bin/sh
# Runs a test program as the unprivileged user nobody (65534) when started as
# root, as compositors and their clients want it; else as the current user.
# The environment is emptied but for PATH, so that nothing of the caller's
# session (its bus, display or runtime directory) reaches the test.
set -eu
if [ "$(id -u)" -eq 0 ]; then
  exec setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH=/usr/bin:/bin HOME=/nonexistent "$@"
fi
exec env -i PATH=/usr/bin:/bin HOME="${HOME:-/nonexistent}" "$@"
