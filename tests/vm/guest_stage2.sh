#!/bin/bash
# The guest's PID 1 after the switch to the host's tree: kernel modules,
# udevd with the rules the host named (QVM_UDEV_RULES, in /xfer/env.sh), a
# user "wl" (uid 1001) who is the seat's active user as logind would record
# it, then the command in /xfer/cmd.sh as root; its output and exit code go
# to /xfer, and the machine powers off.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8 TERM=dumb
mount -t tmpfs -o mode=755 run /run
mkdir -p /dev/pts /dev/shm /lib/modules /tmp
mount -t devpts devpts /dev/pts
mount -t tmpfs shm /dev/shm
# /tmp stays the overlay's (writes land in its tmpfs): a tree under the
# host's /tmp, such as a checkout being tested, must stay visible.
chmod 1777 /tmp
mount --bind "$(cat /xfer/cache)/kroot/lib/modules" /lib/modules
hostname guest
log() { echo "[guest $(cut -d' ' -f1 /proc/uptime)s] $*" >>/xfer/guest.log; }
log "stage 2"
# shellcheck source=/dev/null
[ -f /xfer/env.sh ] && . /xfer/env.sh
modprobe evdev; modprobe uinput; modprobe virtio-gpu
useradd -m -u 1001 -G video wl
# What logind keeps for seat0 with wl's session active; udev's uaccess
# reads it to give the active user an ACL on the seat's devices.
mkdir -p /run/systemd/seats /run/systemd/sessions /run/systemd/users
printf 'IS_SEAT0=1\nACTIVE=c1\nACTIVE_UID=1001\nSESSIONS=c1\nUIDS=1001\n' >/run/systemd/seats/seat0
for r in ${QVM_UDEV_RULES:-}; do cp "$r" /etc/udev/rules.d/; done
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add --subsystem-match=input --subsystem-match=drm --subsystem-match=graphics --subsystem-match=misc
udevadm settle -t 30
log "udev ready"
rc=125
if [ -f /xfer/cmd.sh ]; then
  bash /xfer/cmd.sh >/xfer/stdout 2>/xfer/stderr </dev/null
  rc=$?
fi
echo $rc >/xfer/rc
log "command exited rc=$rc"
sync
/bin/busybox poweroff -f
