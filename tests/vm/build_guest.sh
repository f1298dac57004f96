#!/bin/bash
# build_guest.sh CACHE - makes the guest that qvm.sh boots, in the folder
# CACHE: Debian's stock kernel (its modules give virtio, 9p, overlay and
# uinput, which this machine's own kernel may lack), unpacked from the
# package that linux-image-amd64 depends on, and a busybox initramfs.
# Exit code 77 when the machine cannot make it (no QEMU, no busybox, the
# kernel package cannot be fetched), with the reason on standard error.
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
CACHE=$1
skip() { echo "vm: cannot build the guest: $*" >&2; exit 77; }
for c in qemu-system-x86_64 busybox depmod python3 gzip; do
  command -v "$c" >/dev/null 2>&1 || skip "$c is not installed (scripts/setup.sh installs it)"
done
busybox --list 2>/dev/null | grep -qx switch_root || skip "busybox has no switch_root (install busybox-static)"
# The kernel is the one Debian's linux-image-amd64 depends on, unless named.
KV=${QUORVANE_VM_KERNEL:-$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/.*Depends: linux-image-\(.*\)$/\1/p' | head -n1)}
[ -n "$KV" ] || skip "apt knows no linux-image-amd64 (run apt-get update)"
mkdir -p "$CACHE"
cd "$CACHE"
if ! ls "linux-image-${KV}"_*.deb >/dev/null 2>&1; then
  apt-get download "linux-image-$KV" >download.log 2>&1 || skip "apt-get download linux-image-$KV failed: $(tail -n1 download.log)"
fi
rm -rf kroot.new && dpkg -x "linux-image-${KV}"_*.deb kroot.new && depmod -b kroot.new "$KV"
# QEMU starts the uncompressed kernel through its PVH entry point.
python3 - "kroot.new/boot/vmlinuz-$KV" vmlinux.new <<'PY'
import lzma, sys
data = open(sys.argv[1], "rb").read()
start = data.find(b"\xfd7zXZ\x00")
if start < 0:
    sys.exit("no xz stream in the kernel image")
open(sys.argv[2], "wb").write(lzma.LZMADecompressor().decompress(data[start:]))
PY
rm -rf initrd && mkdir -p initrd/{bin,proc,sys,dev,lower,upper,newroot,mods}
cp "$(command -v busybox)" initrd/bin/
cp "$HERE/guest_init.sh" initrd/init && chmod +x initrd/init
K=kroot.new/lib/modules/$KV/kernel
for m in drivers/virtio/{virtio,virtio_ring,virtio_pci_modern_dev,virtio_pci_legacy_dev,virtio_pci}.ko \
         fs/netfs/netfs.ko fs/fscache/fscache.ko net/9p/9pnet.ko net/9p/9pnet_virtio.ko fs/9p/9p.ko \
         fs/overlayfs/overlay.ko; do
  cp "$K/$m" initrd/mods/
done
(cd initrd && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1 >../initrd.cpio.gz.new)
rm -rf kroot && mv kroot.new kroot && mv vmlinux.new vmlinux && mv initrd.cpio.gz.new initrd.cpio.gz
echo "$KV" >kernel-version
