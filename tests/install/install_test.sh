#!/usr/bin/env bash
# install_test.sh BUILD LIBDIR: installs BUILD three ways into a scratch
# folder and checks where every file went.
set -euo pipefail
build=$1 libdir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The files an install holds, relative to the folder it fills: the prefix
# P below it, and the autostart entry in ETC.
expected() {
  local p=$1 etc=$2
  {
    printf "$p/%s\n" bin/quorvane bin/quorvane-reg "$libdir/quorvane/libserlib.so" \
      "$libdir/quorvane/quorvane-repeat-guard" \
      share/applications/quorvane.desktop share/man/man1/quorvane.1 share/man/man1/quorvane-reg.1 \
      lib/udev/rules.d/70-quorvane-uinput.rules lib/modules-load.d/quorvane.conf
    for size in 16 32 48 64 128 256; do echo "$p/share/icons/hicolor/${size}x$size/apps/quorvane.png"; done
    echo "$etc/xdg/autostart/quorvane.desktop"
  } | sed 's|^/||; s|^\./||' | LC_ALL=C sort
}

# Runs one install; every path it reports must lie below $1.
install_into() {
  local inside=$1
  shift
  "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "install failed: $*"; }
  local path
  while read -r path; do
    case $path in "$inside"/*) ;; *) fail "installed outside $inside: $path" ;; esac
  done < <(sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$work/log")
  grep -q '^-- Installing: ' "$work/log" || fail "nothing installed: $*"
}

# The files below ROOT, relative to it, sorted.
files_below() { (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort); }

# 1. DESTDIR with the configured prefix.
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR="$work/stage" install_into "$work/stage" cmake --install "$build"
etc=$prefix/etc
[ "$prefix" = /usr ] && etc=/etc
diff <(files_below "$work/stage") <(expected "$prefix" "$etc") ||
  fail "unexpected files in the DESTDIR install (<: installed, >: expected)"

# 2. DESTDIR with the /usr prefix: the autostart entry goes to /etc.
DESTDIR="$work/usr-stage" install_into "$work/usr-stage" cmake --install "$build" --prefix /usr
diff <(files_below "$work/usr-stage") <(expected usr etc) || fail "unexpected files in the /usr DESTDIR install"

# 3. A prefix given at install time, no DESTDIR.
install_into "$work/opt" cmake --install "$build" --prefix "$work/opt"
diff <(files_below "$work/opt") <(expected . etc) || fail "unexpected files in the --prefix install"

# The entries: valid, naming the program and the icon, not a path.
for entry in "$work/opt/share/applications/quorvane.desktop" "$work/opt/etc/xdg/autostart/quorvane.desktop"; do
  desktop-file-validate "$entry" || fail "$entry does not validate"
  grep -qE '^Exec=quorvane( --autostart)?$' "$entry" || fail "$entry: Exec= does not name the program"
  grep -qx 'Icon=quorvane' "$entry" || fail "$entry: Icon= does not name the icon"
done
# The autostart entry: skipped once the program is removed (the entry, a
# configuration file, stays), and a start with the session waits for a
# reader that is not plugged in instead of showing an error box.
autostart=$work/opt/etc/xdg/autostart/quorvane.desktop
grep -qx 'TryExec=quorvane' "$autostart" || fail "$autostart: no TryExec=quorvane"
grep -qx 'Exec=quorvane --autostart' "$autostart" || fail "$autostart: Exec= lacks --autostart"
# A PNG's width and height are the 4-byte numbers at bytes 16 and 20.
[ "$(od -An -tx1 -N24 "$work/opt/share/icons/hicolor/48x48/apps/quorvane.png" | tr -d ' \n')" = \
  89504e470d0a1a0a0000000d494844520000003000000030 ] || fail "the 48x48 icon is not a 48x48 PNG"

# The installed program runs from there and loads the library in its
# private folder, not the build's.
out=$(env -u DISPLAY "$work/opt/bin/quorvane" --version) || fail "installed quorvane --version failed"
[ "$out" = "quorvane $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" ] ||
  fail "unexpected version line: $out"
out=$(env -u DISPLAY "$work/opt/bin/quorvane" --list-ports) || fail "installed quorvane --list-ports failed: $out"
grep -qx "Serial library: $(realpath "$work/opt/$libdir/quorvane/libserlib.so")" <<<"$out" ||
  fail "the installed program did not load its private library: $out"
echo "install checks passed"
