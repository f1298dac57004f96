#!/bin/busybox sh
# shellcheck shell=dash
# PID 1 of the guest's initramfs: the host's / read-only over 9p with a
# tmpfs on top, the exchange folder at /xfer, then the stage that the host
# named in /xfer/stage2 (a file of the shared tree).
B=/bin/busybox
$B mount -t proc proc /proc
$B mount -t sysfs sys /sys
$B mount -t devtmpfs dev /dev
for m in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci netfs fscache 9pnet 9pnet_virtio 9p overlay; do
  $B insmod /mods/$m.ko || echo "guest init: insmod $m failed"
done
$B mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose,ro hostroot /lower || { echo "guest init: 9p failed"; $B poweroff -f; }
$B mount -t tmpfs -o size=50% upper /upper
$B mkdir -p /upper/u /upper/w
$B mount -t overlay overlay -o lowerdir=/lower,upperdir=/upper/u,workdir=/upper/w /newroot || { echo "guest init: overlay failed"; $B poweroff -f; }
$B mkdir -p /newroot/xfer
$B mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 xfer /newroot/xfer || echo "guest init: xfer failed"
$B mount --move /proc /newroot/proc
$B mount --move /sys /newroot/sys
$B mount --move /dev /newroot/dev
STAGE2=$($B cat /newroot/xfer/stage2)
exec $B switch_root /newroot /bin/bash "$STAGE2"
