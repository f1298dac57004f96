#!/bin/bash
# uinput_vm_test.sh BUILD SOURCE - the real program typing through a real
# /dev/uinput, in a QEMU guest (qvm.sh) running weston: see
# uinput_guest_test.py for what is checked. Exit code 77 (skipped, with the
# reason) on a machine that cannot boot the guest.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
for tool in qemu-system-x86_64 busybox weston python3 getfacl setpriv dbus-daemon; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIPPED: $tool is not installed (scripts/setup.sh installs it)"; exit 77; }
done
for file in "$BUILD/bin/quorvane" "$BUILD/bin/quorvane-textrec"; do
  [ -x "$file" ] || { echo "$file is not built"; exit 1; }
done
"$HERE/qvm.sh" --timeout "${QUORVANE_VM_TIMEOUT:-1200}" --env "QVM_UDEV_RULES=$SOURCE/data/70-quorvane-uinput.rules" \
  ${UINPUT_E2E_ONLY:+--env "UINPUT_E2E_ONLY=$UINPUT_E2E_ONLY"} \
  -- python3 "$HERE/uinput_guest_test.py" "$BUILD"
rc=$?
[ $rc -eq 77 ] && echo "SKIPPED: this machine cannot boot the test guest"
exit $rc
