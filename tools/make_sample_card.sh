#!/bin/sh
# Builds the sample card image: a 16 MiB FAT16 file system holding the photos that
# make_photos drew, some of them deleted, then the card formatted again (which rewrites
# the boot sector, the FATs and the root folder, and leaves the data area as it was).
# Volume id, label and dates are fixed, so the image is the same on every build.
#
# Usage: make_sample_card.sh PHOTODIR IMAGE
set -e
dir=$1
img=$2
tmp=$img.tmp
PATH=$PATH:/sbin:/usr/sbin
export MTOOLS_SKIP_CHECK=1 TZ=UTC
rm -f "$tmp"
mkfs.vfat -C -F 16 -i 5EED0C4D -n SAMPLECARD --invariant "$tmp" 16384 >/dev/null
while read -r name fate kind; do
  touch -d '2024-05-01 12:00:00' "$dir/$name"
  mcopy -m -i "$tmp" "$dir/$name" "::$name"
done <"$dir/card.list"
while read -r name fate kind; do
  if [ "$fate" = delete ]; then mdel -i "$tmp" "::$name"; fi
done <"$dir/card.list"
mkfs.vfat -F 16 -i 5EED0C4D -n SAMPLECARD --invariant "$tmp" >/dev/null
(cd "$dir" && while read -r name fate kind; do echo "$name"; done <card.list | xargs sha256sum >SHA256SUMS)
mv "$tmp" "$img"
