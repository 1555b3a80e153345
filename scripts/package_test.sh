#!/usr/bin/env bash
# What a user or a distribution does with the source, checked end to end:
#   1. dpkg-buildpackage builds shotlux_<version>_<arch>.deb and runs the tests
#      that need no display, compositor or bus (debian/rules); lintian finds
#      nothing to say about it, not even at --pedantic; its build has the project's default options besides the
#      tests, and must be warning-free;
#   2. the package installs on this machine, its smoke test (debian/tests/smoke)
#      shows that nothing starts the companion until the first command, runs
#      the installed programs, and the package is purged again.
# CMake's Release flags are proven warning-free by scripts/build.sh release,
# which builds with them and -Werror (scripts/test.sh runs it first): one
# more build of its own here would cost minutes and prove nothing new.
# Step 2 installs system-wide: one run at a time per machine, and a shotlux
# package installed before is replaced and purged too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)

version=$(sed -nE 's/^project\(shotlux .*VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
packaged=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
if [[ "$version" != "$packaged" ]]; then
  echo "package: debian/changelog says $packaged, CMakeLists.txt says $version: add a changelog entry (dch -v $version)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/shotlux-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== Debian package"
source_dir="$work/shotlux-$version"
mkdir "$source_dir"
# The files git knows of (and new ones it does not ignore), not build trees.
git -C "$root" ls-files -z --cached --others --exclude-standard |
  tar -C "$root" --null -T - --ignore-failed-read -cf - | tar -C "$source_dir" -xf -
# The package's tests must need no X server, compositor or bus of their own
# (debian/rules leaves out those labelled so). Here, where all of them are
# installed, the build finds stand-ins that fail, as a build machine would
# find none.
absent="$work/absent"
mkdir "$absent"
for program in Xvfb Xwayland dbus-daemon dbus-run-session sway kwin_wayland gnome-shell weston Hyprland; do
  printf '#!/bin/sh\necho "%s: not on a build machine" >&2\nexit 127\n' "$program" >"$absent/$program"
  chmod +x "$absent/$program"
done
(cd "$source_dir" && env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS PATH="$absent:$PATH" \
  DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b >"$work/package.log" 2>&1) ||
  { tail -n 60 "$work/package.log" >&2; exit 1; }
if grep -q "warning:" "$work/package.log"; then
  grep -B2 -A8 "warning:" "$work/package.log" >&2
  echo "package: the package's build has warnings" >&2
  exit 1
fi
deb="$work/shotlux_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || { echo "package: $deb was not built" >&2; ls "$work" >&2; exit 1; }
lintian --fail-on error,warning,info,pedantic --display-info --pedantic "$work"/shotlux_"$version"_*.changes

echo "== installed package"
exec 9>/tmp/shotlux-package-test.lock
flock 9
purge() { "${sudo[@]}" apt-get purge -y -qq -o DPkg::Lock::Timeout=600 shotlux >/dev/null; }
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=600 "$deb" >/dev/null
trap 'purge; rm -rf "$work"' EXIT
# Its own PID namespace: the tool takes any process of the user named Shotlux
# for its companion, and other tests on this machine may run one.
unshare --pid --fork --mount-proc "$root/debian/tests/smoke"
purge
trap 'rm -rf "$work"' EXIT
for left in /etc/xdg/autostart/io.shotlux.Shotlux.desktop /etc/systemd/user/graphical-session.target.wants/shotlux.service; do
  if [[ -e "$left" || -L "$left" ]]; then
    echo "package: $left is left after the purge" >&2
    exit 1
  fi
done
echo "package: $(basename "$deb") built, lintian-clean, installed, tested and purged"
