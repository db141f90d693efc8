#!/bin/busybox sh
# The guest's first process. It reaches the host's root file system
# read-only over 9p and chroots there, so that the guest runs the very
# programs and builds of the host; the writable share "share" carries the
# job (a shell script, "job") and everything it leaves behind. Lines that
# start with "@@ " on the console are meant for the test on the host side.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in /modules/*.ko; do
  insmod "$module" || echo "@@ init cannot load $module"
done
options=trans=virtio,version=9p2000.L,msize=262144
mount -t 9p -o "$options,ro,cache=loose" hostroot /root &&
  mount -t 9p -o "$options" share /share || {
  echo "@@ init cannot mount the 9p shares"
  poweroff -f
}
mount -t proc proc /root/proc
mount -t sysfs sysfs /root/sys
mount -t devtmpfs devtmpfs /root/dev
mkdir -p /root/dev/pts /root/dev/shm
mount -t devpts -o ptmxmode=0666,newinstance devpts /root/dev/pts
ln -sf pts/ptmx /root/dev/ptmx 2>/dev/null
mount -t tmpfs tmpfs /root/dev/shm
# Sockets cannot be made on 9p: Wine's server and X need /tmp on tmpfs. The
# project's trees stay reachable where they lie below the host's /tmp.
mkdir -p /hosttmp
mount --bind /root/tmp /hosttmp
mount -t tmpfs -o mode=1777 tmpfs /root/tmp
trees=$(sed -n 's/.*vovidi\.trees=\([^ ]*\).*/\1/p' /proc/cmdline)
for tree in $(echo "$trees" | tr ':' ' '); do
  case $tree in
  /tmp/*)
    mkdir -p "/root$tree"
    mount --bind "/hosttmp${tree#/tmp}" "/root$tree"
    ;;
  esac
done
mount -t tmpfs -o mode=755 tmpfs /root/run
mkdir -p /root/tmp/share
mount --bind /share /root/tmp/share
echo "@@ up $(cut -d' ' -f1 /proc/uptime)"
chroot /root /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp \
  TERM=dumb LANG=C.UTF-8 /bin/sh /tmp/share/job
echo "@@ exit $?"
sync
poweroff -f
