# A device present at boot: the coldplug trigger's add restores the profile.
set -u
BUILD=$1 PKGDIR=$2 PROFILE=$3 VENDOR=$4 PRODUCT=$5
. "$(dirname "$0")/lib.sh"
failed=0
udevadm settle
loc=$(device_location)
check "present at boot: configured before udev started" [ -e "$RIG_OUT/present-before-udev" ]
check_restored "present at boot" "$loc"
journalctl --no-pager -b >"$RIG_OUT/journal" 2>&1
exit "$failed"
