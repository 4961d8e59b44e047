# Helpers of the guest scripts: the kernel modules, the gadget, the device
# as the host side of the kernel sees it.

# The gadget's and the host's modules: dummy_hcd is both a UDC and a host
# controller; snd-usb-audio binds the audio interfaces.
load_modules() {
  modprobe -a dummy_hcd libcomposite usb_f_fs usb_f_midi snd-usb-audio
  mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config
}

# Waits up to $2 seconds (default 120) for command $1 to succeed. The limits
# are generous because a guest under TCG on a loaded machine is slow; a wait
# ends as soon as its command succeeds.
wait_for() {
  local i
  for ((i = 0; i < ${2:-120} * 10; i++)); do
    eval "$1" && return 0
    sleep 0.1
  done
  echo "timed out waiting for: $1" >&2
  return 1
}

# The sysfs folder of the host side's device with the build's ids, if any.
device_dir() {
  local d
  for d in /sys/bus/usb/devices/*; do
    [ "$(cat "$d/idVendor" 2>/dev/null)" = "$VENDOR" ] || continue
    [ "$(cat "$d/idProduct" 2>/dev/null)" = "$PRODUCT" ] || continue
    echo "$d"
    return 0
  done
  return 1
}

# The device is configured, its interface 3 is there and snd-usb-audio holds
# interface 0: the state a Linux host leaves it in.
device_ready() {
  local d
  d=$(device_dir) || return 1
  [ "$(cat "$d/bConfigurationValue" 2>/dev/null)" = 1 ] && [ -d "$d/$(basename "$d"):1.3" ] &&
    [ "$(basename "$(readlink "$d/$(basename "$d"):1.0/driver")")" = snd-usb-audio ]
}

# BUS:DEVNUM of the device, as lsusb and afetunectl -s write it.
device_location() {
  local d
  d=$(device_dir) || return 1
  printf '%03d:%03d\n' "$(cat "$d/busnum")" "$(cat "$d/devnum")"
}

# Starts the gadget with options "$@" in the background (pid in GADGET_PID)
# and waits until the host has the device ready.
start_gadget() {
  "$BUILD/afetune-gadget" "$@" >"$RIG_OUT/gadget.out" 2>>"$RIG_OUT/gadget.err" &
  GADGET_PID=$!
  wait_for device_ready
}

stop_gadget() {
  kill -TERM "$GADGET_PID" 2>/dev/null || true
  wait "$GADGET_PID" 2>/dev/null || true
  wait_for '! device_dir >/dev/null' 60
}

# The journal's lines of afetune-restore@$1.service. (systemctl show cannot
# tell: a finished oneshot unit is unloaded and shows defaults.)
restore_journal() { journalctl --no-pager -b -o cat -u "afetune-restore@$1.service" 2>/dev/null; }

# Waits until afetune-restore@$1.service has run to its end (its retry too,
# if it failed), then prints success, failed, or none when it never ran.
restore_result() {
  wait_for "restore_journal $1 | grep -qE '^Finished |^Failed to start |failed.*result'" 180 ||
    { echo none; return; }
  if restore_journal "$1" | grep -qE '^Failed to start |failed.*result'; then
    echo failed
  else
    echo success
  fi
}

# How many times afetune-restore@$1.service was started.
restore_starts() { restore_journal "$1" | grep -c '^Starting ' || true; }

# The device's values equal those of the kept profile.
values_restored() { /usr/bin/afetunectl -s "$1" diff /etc/afetune/profile; }

# The journal names the restore service of device $1.
journal_names() { journalctl --no-pager -b -u "afetune-restore@$1.service" | grep -qF "afetune-restore@$1"; }

# The restore of device $2 ran, its values are the profile's and the
# journal names its service; $1 says when.
check_restored() {
  check "$1: afetune-restore@$2 succeeded" [ "$(restore_result "$2")" = success ]
  check "$1: the device holds the profile's values" values_restored "$2"
  check "$1: the journal names afetune-restore@$2" journal_names "$2"
}

check() { # WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failed=1; fi
}
