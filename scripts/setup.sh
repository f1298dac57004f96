# shellcheck shell=bash
# Sourced by the other scripts: installs the Debian packages the build and
# tests need, and only when some are missing.
QUORVANE_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libx11-dev libxtst-dev libxi-dev libdbusmenu-glib-dev adwaita-icon-theme
  xvfb xauth x11-utils x11-xkb-utils xdotool trayer imagemagick dbus-daemon dbus-x11 at-spi2-core
  scdoc desktop-file-utils debhelper dpkg-dev lintian
  libwayland-dev libxkbcommon-dev libevdev-dev sway wev wtype waybar iproute2
  qemu-system-x86 busybox-static weston udev kmod acl
  shellcheck python3
  mutter xdg-desktop-portal xdg-desktop-portal-gnome libacl1-dev
)

quorvane_install_missing() {
  local missing=() p
  for p in "${QUORVANE_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
  fi
}

# quorvane_configure DIR [CMAKE ARGS...]
quorvane_configure() {
  local dir=${1:-build}
  shift || true
  cmake -S . -B "$dir" -G Ninja "$@"
}

# quorvane_build DIR [CMAKE ARGS...]: configures and builds everything.
quorvane_build() {
  local dir=${1:-build}
  shift || true
  quorvane_configure "$dir" "$@"
  cmake --build "$dir" --parallel
}
