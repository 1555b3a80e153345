#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: when everything
# is present it only checks and returns; the package lists are refreshed only
# when something is missing.
#   scripts/setup.sh          build, run and test
#   scripts/setup.sh --bench  also the peers the benchmarks compare against
#   scripts/setup.sh --print  only prints the list (scripts/test_root.sh installs it into its roots)
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  nlohmann-json3-dev libexpected-dev libutf8proc-dev libsystemd-dev
  libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-res0-dev libxcb-composite0-dev libxcb-xinerama0-dev
  libisal-dev zlib1g-dev libpipewire-0.3-dev libwayland-dev wayland-protocols
  # tests
  libgtest-dev libgmock-dev python3 dbus-daemon dbus-bin xvfb xauth openbox twm libpng-dev
  # real X clients of the X11 tests: xterm titles, a compositing manager, RandR monitors
  xterm xcompmgr x11-xserver-utils
  # the KDE Plasma backend's tests: a headless KWin with Xwayland, and a Wayland test window
  kwin-wayland xwayland libwayland-bin
  # KWin's own window decoration, which frames windows (title bar, shadow) as on a desktop
  kwin-style-breeze
  # headless Wayland compositors for the sway/wlroots tests (weston: one we do not support)
  sway weston
  # the fuzz targets (scripts/fuzz.sh): libFuzzer and the sanitizers' runtime
  clang libclang-rt-14-dev
  scdoc
  # the installed files: their checkers, the shells that load the completions, man
  desktop-file-utils systemd bash-completion zsh fish mandoc groff-base man-db
  # the Debian package (scripts/package_test.sh)
  debhelper dpkg-dev lintian
  # the Debian 13 and unstable roots (scripts/test_root.sh), made here once, each beside the other
  mmdebstrap
  # tests under a headless GNOME Shell (its screen casts go through PipeWire; gdbus is in libglib2.0-bin)
  gnome-shell mutter pipewire pipewire-bin wireplumber libglib2.0-bin
  # the sample window of scripts/screenshot.sh (xmessage)
  x11-utils
)
# shotlux-mcp's end-to-end tests drive it with real MCP clients on Node.js
# (ShotluxMCP/e2e); a Node.js that is there already (with its npm) is used.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(python3-pil libbenchmark-dev libdeflate-dev hyperfine time scrot maim imagemagick x11-apps xterm wmctrl xdotool grim)
fi

if [[ "${1:-}" == "--print" ]]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "setup: installing ${missing[*]}" >&2
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The MCP clients, exactly as the lock file pins them; again only when the
# lock file changed since the last install (npm's cache serves what it has).
clients="$(cd "$(dirname "$0")/.." && pwd)/ShotluxMCP/e2e"
if ! cmp -s "$clients/package-lock.json" "$clients/node_modules/.installed-lock.json"; then
  echo "setup: installing the MCP clients of ShotluxMCP/e2e" >&2
  (cd "$clients" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$clients/package-lock.json" "$clients/node_modules/.installed-lock.json"
fi
