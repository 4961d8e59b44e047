# Plug-in under systemd as PID 1, with the packages installed: udev and
# systemd restore the kept profile with no command typed, when the device is
# plugged in, and again when it is plugged in anew after a change event.
set -u
BUILD=$1 PKGDIR=$2 PROFILE=$3 VENDOR=$4 PRODUCT=$5
. "$(dirname "$0")/lib.sh"
failed=0
load_modules
udevadm settle
"$BUILD/afetune-gadget" --no-bind >"$RIG_OUT/gadget.out" 2>"$RIG_OUT/gadget.err" &
GADGET_PID=$!
udc=/sys/kernel/config/usb_gadget/afetune/UDC
wait_for '[ -s "$RIG_OUT/gadget.out" ]'
plug() { ls /sys/class/udc >"$udc"; wait_for device_ready; }
unplug() { echo >"$udc"; wait_for '! device_dir >/dev/null' 60; }

# Plugged in while the system runs.
plug
loc=$(device_location)
check_restored "plugged in" "$loc"
check "the installed unit's sandbox rates 3.0 or lower" \
  systemd-analyze security --threshold=30 afetune-restore@.service

# A change event keeps the device plugged for systemd, and restores nothing.
starts=$(restore_starts "$loc")
udevadm trigger --action=change
udevadm settle
device_unit=$(systemd-escape -p --suffix=device "$(realpath "$(device_dir)")")
check "after a change event systemd still has the device ($device_unit)" \
  [ "$(systemctl show -P ActiveState "$device_unit")" = active ]
sleep 3
check "a change event does not restore again" [ "$(restore_starts "$loc")" = "$starts" ]

# Replugged after the change event: restored again, on its new number.
/usr/bin/afetune HPFONOFF 0 >/dev/null
unplug
plug
loc2=$(device_location)
check_restored "replugged" "$loc2"

journalctl --no-pager -b >"$RIG_OUT/journal" 2>&1
kill -TERM "$GADGET_PID"
wait "$GADGET_PID"
exit "$failed"
