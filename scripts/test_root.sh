#!/usr/bin/env bash
# Builds and tests the project inside a root file system of a newer Debian
# suite, so that today's compilers and desktops (sway, KWin, GNOME Shell, …)
# are tested beside Debian 12's on the same machine.
#   scripts/test_root.sh [--prepare] trixie|sid
# With --prepare it only makes (or completes) the root and builds nothing.
#
# The root is made once per machine from Debian's packages (mmdebstrap) and
# kept in $SHOTLUX_ROOTS (default /var/cache/shotlux/roots); later runs reuse
# it and install only what is missing. It is entered through a private mount
# namespace and pivot_root, never chroot: after a chroot, entering a
# namespace made inside puts a process back on the host's root (the tool then
# loads Debian 12's libraries), and KWin reads a caller's /proc/PID/exe as the
# host's path, so its desktop-entry grant never matches.
# Inside, the build uses the root's own compiler with warnings as errors, and
# every test runs as on the host (compositors as an unprivileged user).
# Needs root (the namespace, the mounts, mmdebstrap).
set -euo pipefail
source_tree=$(cd "$(dirname "$0")/.." && pwd)
prepare_only=0
[[ "${1:-}" == --prepare ]] && { prepare_only=1; shift; }
suite=${1:-}
case "$suite" in trixie | sid) ;; *) echo "usage: $0 [--prepare] trixie|sid" >&2; exit 2 ;; esac
roots=${SHOTLUX_ROOTS:-/var/cache/shotlux/roots}
root="$roots/$suite"
# Jobs for the build and for the tests: CI gives each root its share of the
# machine, which runs the host's stages beside.
jobs=${SHOTLUX_ROOT_JOBS:-$(( $(nproc) > 4 ? $(nproc) : 4 ))}

# What the host's setup installs, less what only the host's stages use (the
# fuzz targets' clang 14 runtime, the Debian package's tools, the roots' maker), plus umount
# for leaving the old root behind, and what only the newer suites have in
# versions worth testing: labwc (Debian 12 has none; the capture of a
# window needs 0.19 or later), wayland-info, which tells the tests what each compositor offers, and
# grim, the peer bench/wayland_window.py measures the window capture beside.
packages() {
  "$source_tree/scripts/setup.sh" --print |
    grep -vxE 'clang|libclang-rt-14-dev|debhelper|dpkg-dev|lintian|mmdebstrap'
  echo mount
  echo labwc
  echo wayland-utils
  echo grim
}

mirror() {
  # The mirror the host's own sources name, so that a machine with a local
  # mirror uses it for the roots too.
  local uri
  uri=$(grep -hoE '^URIs: *\S+' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1 | awk '{print $2}')
  [[ -n "$uri" ]] || uri=$(grep -hoE '^deb +(\[[^]]*\] +)?\S+' /etc/apt/sources.list 2>/dev/null | head -1 | awk '{print $NF}')
  echo "${uri:-http://deb.debian.org/debian}"
}

apt_options=(--aptopt='APT::Install-Recommends "false"')
# Unstable's Release file may be past its Valid-Until on a mirror that is not
# refreshed daily; its signatures are still checked.
[[ "$suite" == sid ]] && apt_options+=(--aptopt='Acquire::Check-Valid-Until "false"')

make_root() {
  command -v mmdebstrap >/dev/null || {
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null
  }
  mkdir -p "$roots"
  local partial="$root.partial"
  rm -rf "$partial"
  echo "test_root: making the $suite root in $root (once per machine)" >&2
  mmdebstrap --quiet --variant=apt "${apt_options[@]}" --include="$(packages | paste -sd, -)" "$suite" "$partial" \
    "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(mirror) $suite main"
  mv "$partial" "$root"
}

complete_root() {
  local missing=()
  for package in $(packages); do
    status=$(chroot "$root" dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
  done
  [[ ${#missing[@]} -eq 0 ]] && return
  echo "test_root: installing ${missing[*]} into the $suite root" >&2
  local options=(-o Acquire::Check-Valid-Until=false)
  chroot "$root" apt-get "${options[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get "${options[@]}" install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

# Runs a command in the root with the source tree at /src.
in_root() {
  unshare --mount --propagation private bash -euc '
    root=$1 tree=$2; shift 2
    mount --bind "$root" "$root"
    for d in proc dev sys; do mount --rbind "/$d" "$root/$d"; mount --make-rslave "$root/$d"; done
    mount --bind /tmp "$root/tmp"
    mkdir -p "$root/src" "$root/.old-root"
    mount --bind "$tree" "$root/src"
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    cd "$root"
    pivot_root . .old-root
    umount -l /.old-root
    cd /src
    exec env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root LANG=C.UTF-8 TERM=dumb "$@"' \
    in-root "$root" "$source_tree" "$@"
}

[[ -d "$root" ]] || make_root
complete_root
(( prepare_only )) && exit 0

build="build-$suite"
echo "== $suite: root ready in ${SECONDS}s"
in_root bash -euc '
  echo "== $1: $(g++ --version | head -1)"
  cmake -S . -B "$2" -G Ninja -DSHOTLUX_WERROR=ON -DSHOTLUX_TESTS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$2" -j "$3"
  echo "== tests ($1; built in ${SECONDS}s)"
  ctest --test-dir "$2" -j "$3" --output-on-failure --timeout 300
  echo "== $1: done in ${SECONDS}s"' \
  test-root "$suite" "$build" "$jobs"
