#!/usr/bin/env bash
# Makes what a test guest boots, once, in DIR: Debian's kernel and its
# modules (the package is fetched from the archive and unpacked, not
# installed) and a small initramfs (busybox, the modules that reach the
# host's file system over 9p and drive the network card a guest gets when it
# serves a port, and tests/qemu/guest-init.sh as /init).
set -euo pipefail
dir=${1:?usage: prepare-guest.sh DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# The kernel package that linux-image-amd64 currently points to.
if ! ls "$dir"/kernel/boot/vmlinuz-* >/dev/null 2>&1; then
  kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
      sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n 1
  }
  package=$(kernel_package)
  if [ -z "$package" ] && [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq && package=$(kernel_package)
  fi
  if [ -z "$package" ]; then
    echo "prepare-guest: no kernel package found (run apt-get update)" >&2
    exit 1
  fi
  rm -rf "$dir/download" "$dir/kernel.partial"
  mkdir -p "$dir/download"
  # apt's own user must be able to write where it downloads.
  chmod 777 "$dir/download"
  (cd "$dir/download" && apt-get download -qq "$package")
  dpkg-deb -x "$dir"/download/"$package"_*.deb "$dir/kernel.partial"
  rm -rf "$dir/download"
  mv "$dir/kernel.partial" "$dir/kernel"
fi
vmlinuz=$(ls "$dir"/kernel/boot/vmlinuz-* | head -n 1)
release=${vmlinuz##*/vmlinuz-}
modules=$dir/kernel/lib/modules/$release/kernel

# The initramfs, rebuilt when its init changed.
image=$dir/initramfs.cpio.gz
if [ ! -f "$image" ] || [ "$here/guest-init.sh" -nt "$image" ] || [ "$0" -nt "$image" ]; then
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' EXIT
  mkdir -p "$tree"/{bin,modules,proc,sys,dev,root,share}
  cp /bin/busybox "$tree/bin/busybox"
  # In the order they depend on each other.
  n=0
  for path in drivers/virtio/virtio_ring drivers/virtio/virtio \
              drivers/virtio/virtio_pci_modern_dev drivers/virtio/virtio_pci_legacy_dev \
              drivers/virtio/virtio_pci fs/netfs/netfs fs/fscache/fscache \
              net/9p/9pnet net/9p/9pnet_virtio fs/9p/9p \
              net/core/failover drivers/net/net_failover drivers/net/virtio_net; do
    n=$((n + 1))
    cp "$modules/$path.ko" "$tree/modules/$(printf %02d $n)-${path##*/}.ko"
  done
  cp "$here/guest-init.sh" "$tree/init"
  chmod 755 "$tree/init"
  (cd "$tree" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) > "$image.partial"
  mv "$image.partial" "$image"
fi
ln -sf "$vmlinuz" "$dir/vmlinuz"
ln -sfn "$dir/kernel/lib/modules/$release" "$dir/modules"
