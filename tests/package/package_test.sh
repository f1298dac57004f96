#!/usr/bin/env bash
# package_test.sh SOURCE OUT VERSION
set -euo pipefail
source=$1 out=$2 version=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

"$source/scripts/package" "$out" >"$out.log" 2>&1 || { tail -50 "$out.log" >&2; fail "scripts/package failed"; }
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb=$out/quorvane_${version}_$arch.deb
[ -f "$deb" ] || fail "no $deb (the package version must be the project's, $version)"

# Its fields: the dependencies are computed from the binaries.
[ "$(dpkg-deb -f "$deb" Package)" = quorvane ] || fail "wrong package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "wrong version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libgtk-3-0 libx11-6 libxtst6; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

# Its contents: exactly these files, the autostart entry a configuration file.
diff <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | LC_ALL=C sort) <(
  {
    printf '%s\n' usr/bin/quorvane usr/bin/quorvane-reg "usr/lib/$multiarch/quorvane/libserlib.so" \
      "usr/lib/$multiarch/quorvane/quorvane-repeat-guard" \
      usr/share/applications/quorvane.desktop etc/xdg/autostart/quorvane.desktop \
      usr/share/man/man1/quorvane.1.gz usr/share/man/man1/quorvane-reg.1.gz \
      usr/share/doc/quorvane/copyright usr/share/doc/quorvane/changelog.gz \
      usr/lib/udev/rules.d/70-quorvane-uinput.rules usr/lib/modules-load.d/quorvane.conf
    for size in 16 32 48 64 128 256; do echo "usr/share/icons/hicolor/${size}x$size/apps/quorvane.png"; done
  } | LC_ALL=C sort) || fail "unexpected package contents (<: in the package, >: expected)"
[ "$(dpkg-deb -I "$deb" conffiles)" = /etc/xdg/autostart/quorvane.desktop ] || fail "the autostart entry is not a conffile"

# Unpacked anywhere, the program runs and finds its private library.
root=$out/root
rm -rf "$root"
dpkg-deb -x "$deb" "$root"
got=$(env -u DISPLAY "$root/usr/bin/quorvane" --version) || fail "unpacked quorvane --version failed"
[ "$got" = "quorvane $version" ] || fail "unexpected version line: $got"
got=$(env -u DISPLAY "$root/usr/bin/quorvane" --list-ports) || fail "unpacked quorvane --list-ports failed: $got"
echo "$got"
grep -q '^  COM1  ' <<<"$got" || fail "no COM1 line"
grep -qx "Serial library: $(realpath "$root/usr/lib/$multiarch/quorvane/libserlib.so")" <<<"$got" ||
  fail "the unpacked program did not load its private library"
got=$(XDG_CONFIG_HOME=$out/config "$root/usr/bin/quorvane-reg" show 'HKCU\Software' 2>&1) && fail "show of a missing key succeeded: $got"
echo "package checks passed"
