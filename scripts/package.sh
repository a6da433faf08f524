#!/bin/sh
# Builds the Debian package: a release build with Debian's hardening flags into build-package/
# (or $SNW_PACKAGE_BUILD_DIR), made into snapwell_VERSION_ARCH.deb there by CPack, then checked
# by lintian (any error or warning fails; the notes lintian leaves are printed).
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SNW_PACKAGE_BUILD_DIR:-$ROOT/build-package}
"$ROOT/scripts/setup.sh" dpkg-dev lintian

# The flags Debian builds its own packages with (fortify, stack protector, relro, bindnow).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS
# Flags are read at the first configure only: start from a clean cache every time.
rm -f "$BUILD/CMakeCache.txt"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DSNW_BUILD_TESTS=OFF -DSNW_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
rm -f "$BUILD"/snapwell_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)
DEB=$(ls "$BUILD"/snapwell_*.deb)
echo "package: $DEB"
dpkg-deb --field "$DEB" Package Version Architecture Depends
# lintian refuses to run as root without --allow-root.
status=0
tags=$(lintian --allow-root --fail-on error,warning --info --display-info --display-experimental --pedantic "$DEB") ||
  status=$?
if [ -n "$tags" ]; then echo "$tags"; else echo "lintian: no tags"; fi
exit $status
