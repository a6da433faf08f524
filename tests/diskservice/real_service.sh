#!/bin/sh
# Runs a command beside the real disk service (udisksd) and polkit on a machine without
# systemd or udevd, all in private namespaces, so that nothing of the machine is changed:
#
#   real_service.sh [--rule USER] [--user USER] WORKDIR IMAGE -- COMMAND...
#
# IMAGE is attached read-only as a loop device, whose udev record is written by hand (udisksd
# exports only devices that udev has initialized). --user makes USER with useradd into a
# private copy of the account files; --rule lets USER open devices through the service (a
# rule file, since without logind only the "any" authorizations apply). COMMAND runs as root
# with SNW_LOOP set to the loop device, SNW_LOOP_SYSFS to its sysfs folder, SNW_WORK to
# WORKDIR and SNW_PLUG to a script that puts a card in ("$SNW_PLUG in IMAGE" prints its loop
# device) and takes it out ("$SNW_PLUG out DEVICE"), sending the service udev's events
# through the program named by SNW_UDEV_EVENT (tests/diskservice/udev_event.cpp). Exit
# status: COMMAND's, or 77 when the set-up is not possible here.
set -u
rule="" user=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rule) rule="$2"; shift 2 ;;
    --user) user="$2"; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -ge 3 ] || { echo "usage: $0 [--rule USER] [--user USER] WORKDIR IMAGE -- COMMAND..." >&2; exit 2; }
work="$1" image="$2"
shift 2
[ "$1" = "--" ] && shift

skip() { echo "real_service: $*" >&2; exit 77; }

if [ "${SNW_REAL_SERVICE_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || skip "needs root"
  for p in /usr/libexec/udisks2/udisksd /usr/lib/polkit-1/polkitd; do [ -x "$p" ] || skip "$p is missing"; done
  for p in dbus-daemon losetup udevadm unshare useradd setpriv; do command -v "$p" >/dev/null || skip "$p is missing"; done
  # A new PID namespace ends every daemon started in it when this script's copy inside ends.
  args=""
  [ -n "$rule" ] && args="--rule $rule"
  [ -n "$user" ] && args="$args --user $user"
  SNW_REAL_SERVICE_INSIDE=1 exec unshare --mount --net --pid --fork --mount-proc --propagation private \
    "$0" $args "$work" "$image" -- "$@"
fi

mkdir -p "$work" || skip "cannot make $work"
mount -n -t tmpfs tmpfs /run || skip "cannot mount a private /run"
mkdir -p /run/dbus /run/udev/data "$work/rules"
mount -n --bind "$work/rules" /etc/polkit-1/rules.d || skip "cannot hide the polkit rules"

if [ -n "$user" ]; then
  mkdir -p "$work/root/etc"
  for f in passwd group shadow gshadow; do
    [ -f /etc/$f ] && cp -p /etc/$f "$work/root/etc/$f"
  done
  useradd --prefix "$work/root" --no-create-home --shell /usr/sbin/nologin "$user" >"$work/useradd.log" 2>&1 ||
    skip "useradd failed: $(cat "$work/useradd.log")"
  for f in passwd group shadow gshadow; do
    [ -f "$work/root/etc/$f" ] && mount -n --bind "$work/root/etc/$f" /etc/$f
  done
fi
if [ -n "$rule" ]; then
  cat >"$work/rules/50-snapwell-test.rules" <<EOF
polkit.addRule(function(action, subject) {
  if ((action.id == "org.freedesktop.udisks2.open-device" ||
       action.id == "org.freedesktop.udisks2.open-device-system") && subject.user == "$rule")
    return polkit.Result.YES;
});
EOF
fi

dbus-daemon --system --nofork --nopidfile >"$work/bus.log" 2>&1 &
i=0
until [ -S /run/dbus/system_bus_socket ]; do
  i=$((i + 1))
  [ $i -gt 500 ] && skip "the system bus did not start: $(cat "$work/bus.log")"
  sleep 0.01
done
/usr/lib/polkit-1/polkitd --no-debug >"$work/polkit.log" 2>&1 &
i=0
until busctl --system status org.freedesktop.PolicyKit1 >/dev/null 2>&1; do
  i=$((i + 1))
  [ $i -gt 500 ] && skip "polkit did not start: $(cat "$work/polkit.log")"
  sleep 0.01
done

# udev's record of loop device N, which udisksd needs to take the device for initialized.
cat >"$work/plug" <<'EOF'
#!/bin/sh
set -e
record() {
  {
    echo "I:$(($(date +%s) * 1000000))"
    udevadm test-builtin blkid "/sys/class/block/loop$1" 2>/dev/null | sed -n 's/^\(ID_[A-Z_]*=.*\)$/E:\1/p'
  } >/run/udev/data/b7:$1
}
case "$1" in
  record) record "$2" ;;
  in)
    l=$(losetup -r -f --show "$2")
    n=${l#/dev/loop}
    record "$n"
    "$SNW_UDEV_EVENT" add "/sys/class/block/loop$n" $(udevadm test-builtin blkid "/sys/class/block/loop$n" 2>/dev/null | grep '^ID_')
    echo "$l" ;;
  out)
    n=${2#/dev/loop}
    "$SNW_UDEV_EVENT" remove "/sys/class/block/loop$n"
    rm -f /run/udev/data/b7:$n
    losetup -d "$2" ;;
esac
EOF
chmod +x "$work/plug"
loop=$(losetup -r -f --show "$image") || skip "no loop device"
n=${loop#/dev/loop}
sysfs=/sys/class/block/loop$n
"$work/plug" record "$n"

/usr/libexec/udisks2/udisksd >"$work/udisks.log" 2>&1 &
# The service is ready once it exports the loop device.
i=0
until busctl --system introspect org.freedesktop.UDisks2 /org/freedesktop/UDisks2/block_devices/loop$n >/dev/null 2>&1; do
  i=$((i + 1))
  if [ $i -gt 500 ]; then
    losetup -d "$loop"
    skip "the disk service did not export $loop: $(cat "$work/udisks.log")"
  fi
  sleep 0.01
done

SNW_LOOP="$loop" SNW_LOOP_SYSFS="$sysfs" SNW_WORK="$work" SNW_PLUG="$work/plug" "$@"
code=$?
losetup -d "$loop"
exit $code
