# Before udev starts: the device plugged in and configured by the kernel, so
# that udev learns of it from the coldplug trigger alone.
set -u
BUILD=$1 PKGDIR=$2 PROFILE=$3 VENDOR=$4 PRODUCT=$5
. "$(dirname "$0")/lib.sh"
load_modules
"$BUILD/afetune-gadget" >/rig/out/gadget.out 2>/rig/out/gadget.err &
wait_for device_ready 180 || exit 1
# Recorded for the check: the device is ready and udev is not running yet.
[ -e /run/udev/control ] || touch /rig/out/present-before-udev
