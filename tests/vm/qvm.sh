#!/bin/bash
# qvm.sh [--timeout SEC] [--env NAME=VALUE]... [--] CMD [ARG...]
#
# Runs CMD as root in a throw-away QEMU guest whose / is this machine's /
# shared read-only (virtio-9p) under a tmpfs, with Debian's stock kernel
# (which has uinput). CMD's standard output and error are printed here, and
# its exit code is this script's. 125: the guest gave no answer (boot failure
# or timeout; its logs are kept and named). 77: this machine cannot run the
# guest (the reason is printed).
#
# The guest is built on first use into QUORVANE_VM_CACHE (default
# ~/.cache/quorvane-vm). Software emulation (TCG) unless QUORVANE_VM_ACCEL=kvm.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
CACHE=${QUORVANE_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvane-vm}
timeout=600 envs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --timeout) timeout=$2; shift ;;
    --env) envs+=("$2"); shift ;;
    --) shift; break ;;
    -*) echo "qvm: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done
[ $# -ge 1 ] || { sed -n '2,14p' "$0" >&2; exit 2; }
if [ ! -f "$CACHE/vmlinux" ] || [ ! -f "$CACHE/initrd.cpio.gz" ] || [ "$CACHE/initrd.cpio.gz" -ot "$HERE/guest_init.sh" ]; then
  # One build at a time when several tests start together.
  mkdir -p "$CACHE"
  (
    flock 9
    if [ ! -f "$CACHE/vmlinux" ] || [ ! "$CACHE/initrd.cpio.gz" -nt "$HERE/guest_init.sh" ]; then
      "$HERE/build_guest.sh" "$CACHE"
    fi
  ) 9>"$CACHE/.lock"
  rc=$?
  if [ $rc -eq 77 ]; then exit 77; elif [ $rc -ne 0 ]; then exit 125; fi
fi
command -v qemu-system-x86_64 >/dev/null || { echo "qvm: qemu-system-x86_64 is not installed" >&2; exit 77; }
mkdir -p "$CACHE/runs"
run=$(mktemp -d "$CACHE/runs/run.XXXXXX")
echo "$CACHE" >"$run/cache"
echo "$HERE/guest_stage2.sh" >"$run/stage2"
for e in "${envs[@]+"${envs[@]}"}"; do printf 'export %q\n' "$e"; done >"$run/env.sh"
{ printf 'cd %q 2>/dev/null || cd /\n' "$PWD"; printf '%q ' "$@"; echo; } >"$run/cmd.sh"
case "${QUORVANE_VM_ACCEL:-tcg}" in
  kvm) accel=(-enable-kvm -cpu host) ;;
  *) accel=(-accel tcg) ;;
esac
# The guest ends by powering off; the timeout is for a guest that hangs.
timeout -k 5 "$timeout" qemu-system-x86_64 "${accel[@]}" -m "${QUORVANE_VM_MEM:-1024}" -smp "${QUORVANE_VM_SMP:-2}" \
  -nodefaults -device virtio-gpu-pci -display none -monitor none -serial "file:$run/console.log" -no-reboot \
  -kernel "$CACHE/vmlinux" -initrd "$CACHE/initrd.cpio.gz" -append "console=ttyS0 panic=-1 quiet" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$run,mount_tag=xfer,security_model=none" >"$run/qemu.log" 2>&1
qrc=$?
[ -f "$run/stdout" ] && cat "$run/stdout"
[ -f "$run/stderr" ] && cat "$run/stderr" >&2
if [ -f "$run/rc" ]; then
  rc=$(cat "$run/rc")
  [ "$rc" -eq 0 ] && rm -rf "$run" || echo "qvm: exit code $rc; the guest's logs are in $run" >&2
else
  rc=125
  echo "qvm: the guest gave no exit code (qemu or timeout: $qrc); its logs are in $run" >&2
fi
exit "$rc"
