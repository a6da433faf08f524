#!/bin/sh
# Installs the Debian packages that the build and the tests need, and any further packages
# named as arguments; quick when they are all there.
set -e
PKGS="cmake ninja-build g++ clang pkg-config libgtest-dev libbenchmark-dev zlib1g-dev \
libjpeg-dev libjpeg-turbo-progs libblkid-dev qt6-base-dev qt6-base-dev-tools libgl-dev mtools dosfstools \
xvfb xauth fonts-dejavu-core fonts-wqy-microhei qt6-image-formats-plugins libqt6svg6 adwaita-icon-theme valgrind libclang-rt-14-dev util-linux xdg-utils fdisk e2fsprogs gddrescue \
ffmpeg libheif-examples libavif-bin webp libtiff-tools python3 \
libtsk-dev exfatprogs exfat-fuse ntfs-3g fuse3 genisoimage ewf-tools $*"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# The disk-service client builds on sd-bus, and its tests run the real disk service and
# polkit. libsystemd-dev and udev go with the installed systemd, so apt does not upgrade it.
sdv=$(dpkg-query -W -f='${Version}' libsystemd0 2>/dev/null || true)
for p in libsystemd-dev udev udisks2 polkitd; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" && continue
  case "$p" in
    libsystemd-dev|udev) [ -n "$sdv" ] && p="$p=$sdv" ;;
  esac
  missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "setup: installing$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
