# Four devices on a real kernel: dummy_hcd with four controllers, one
# afetune-gadget on each (one bus each, the device at 00N:002). afetunectl -a
# restore and diff, afetune's AFETUNE_DEVICE and its several-devices warning,
# and one device unplugged during -a restore. Each check prints "ok WHAT" or
# "FAIL WHAT: why"; the script fails when any check does. The timing of -a
# over four devices against one is printed as "info", not checked.
set -u
BUILD=$1 PROFILE=$2 VENDOR=$3 PRODUCT=$4
. "$(dirname "$0")/lib.sh"
modprobe dummy_hcd num=4
load_modules
failed=0
DEVICES=4
vendor_writes() { grep -cE ' n=[0-9]+ dir=out .* result=12 ' "$1" 2>/dev/null || true; }

# BUS:DEVNUM of the device whose serial number is gadget name $1.
location_of() {
  local d
  for d in /sys/bus/usb/devices/*; do
    [ "$(cat "$d/serial" 2>/dev/null)" = "$1" ] || continue
    printf '%03d:%03d\n' "$(cat "$d/busnum")" "$(cat "$d/devnum")"
    return 0
  done
  return 1
}

# How many devices with the build's ids are configured, with interface 3.
ready_count() {
  local d n=0
  for d in /sys/bus/usb/devices/*; do
    [ "$(cat "$d/idVendor" 2>/dev/null)" = "$VENDOR" ] || continue
    [ "$(cat "$d/idProduct" 2>/dev/null)" = "$PRODUCT" ] || continue
    [ "$(cat "$d/bConfigurationValue" 2>/dev/null)" = 1 ] && [ -d "$d/$(basename "$d"):1.3" ] &&
      n=$((n + 1))
  done
  echo "$n"
}

# Starts gadget afetune$i on dummy_udc.$i for each device, with options "$@",
# its log in fleet$i.log; waits until the host has them all.
start_fleet() {
  local i
  PIDS=()
  for ((i = 0; i < DEVICES; i++)); do
    "$BUILD/afetune-gadget" --udc="dummy_udc.$i" --name="afetune$i" \
      --log="$RIG_OUT/fleet$i.log" "$@" >>"$RIG_OUT/gadget.out" 2>>"$RIG_OUT/gadget.err" &
    PIDS+=($!)
  done
  wait_for '[ "$(ready_count)" = "$DEVICES" ]'
}

stop_fleet() {
  local p
  for p in "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  wait_for '[ "$(ready_count)" = 0 ]' 60
}

ms_now() { echo $(($(date +%s%N) / 1000000)); }

start_fleet
check "four devices on four buses" [ "$(ready_count)" = 4 ]
locs=()
for ((i = 0; i < DEVICES; i++)); do locs+=("$(location_of "afetune$i")"); done
echo "info devices: ${locs[*]}"
sorted=$(printf '%s\n' "${locs[@]}" | sort)

# -a restore: every device, each report in bus order, exit 0.
rc=0
"$BUILD/afetunectl" -a restore "$PROFILE" >"$RIG_OUT/restore.out" 2>"$RIG_OUT/restore.err" || rc=$?
check "-a restore exits 0 (exit $rc)" [ "$rc" = 0 ]
check "-a restore reports every device, in bus order" \
  [ "$(sed -n 's/^afetunectl: \([0-9:]*\): restored .*/\1/p' "$RIG_OUT/restore.err")" = "$sorted" ]
n=$(grep -cE '^[A-Z0-9_]+ = ' "$PROFILE" || true)
for ((i = 0; i < DEVICES; i++)); do
  check "afetune$i saw the profile's $n writes" [ "$(vendor_writes "$RIG_OUT/fleet$i.log")" = "$n" ]
done

# -a diff after the restore: no difference anywhere.
rc=0
"$BUILD/afetunectl" -a diff "$PROFILE" >"$RIG_OUT/diff.out" 2>"$RIG_OUT/diff.err" || rc=$?
check "-a diff finds no differences (exit $rc)" [ "$rc" = 0 -a ! -s "$RIG_OUT/diff.out" ]

# AFETUNE_DEVICE reaches each device, and only it.
for ((i = 0; i < DEVICES; i++)); do
  before=$(vendor_writes "$RIG_OUT/fleet$i.log")
  out=$(AFETUNE_DEVICE=${locs[$i]} "$BUILD/afetune" SPKVOL $((10 + i)) 2>&1)
  check "AFETUNE_DEVICE=${locs[$i]} writes afetune$i ($out)" \
    [ "$out" = "SPKVOL:$((10 + i))" -a "$(vendor_writes "$RIG_OUT/fleet$i.log")" = $((before + 1)) ]
done
for ((i = 0; i < DEVICES; i++)); do
  got=$("$BUILD/afetunectl" -s "${locs[$i]}" get SPKVOL 2>/dev/null)
  check "${locs[$i]} reads back SPKVOL $((10 + i))" [ "$got" = "SPKVOL = $((10 + i))" ]
done

# Without AFETUNE_DEVICE the warning names the device that was used.
"$BUILD/afetune" SPKVOL 33 >"$RIG_OUT/warn.out" 2>"$RIG_OUT/warn.err"
used=$(sed -n 's/^afetune: 4 devices found; using \([0-9:]*\) (set AFETUNE_DEVICE=BUS:DEV to choose)$/\1/p' \
  "$RIG_OUT/warn.err")
check "afetune warns of four devices ($(cat "$RIG_OUT/warn.err"))" [ -n "$used" ]
for ((i = 0; i < DEVICES; i++)); do
  [ "${locs[$i]}" = "$used" ] || continue
  got=$("$BUILD/afetunectl" -s "$used" get SPKVOL 2>/dev/null)
  check "the device the warning names, $used, was written" [ "$got" = "SPKVOL = 33" ]
done

# The timing of -a over four devices against one (TCG is noisy: not checked).
t0=$(ms_now)
"$BUILD/afetunectl" -s "${locs[0]}" restore "$PROFILE" 2>/dev/null
t1=$(ms_now)
"$BUILD/afetunectl" -a restore "$PROFILE" 2>/dev/null
t2=$(ms_now)
echo "info -a restore: 4 devices $((t2 - t1)) ms, one device $((t1 - t0)) ms," \
  "ratio $(awk -v a=$((t2 - t1)) -v b=$((t1 - t0)) 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
stop_fleet

# One device unplugged during -a restore: its UDC unbound after a few writes.
# The others finish; its report is true to what its gadget logged.
start_fleet --latency=50
for ((i = 0; i < DEVICES; i++)); do locs[$i]=$(location_of "afetune$i"); done
rc=0
"$BUILD/afetunectl" -a restore "$PROFILE" >"$RIG_OUT/unplug.out" 2>"$RIG_OUT/unplug.err" &
restore=$!
wait_for '[ "$(vendor_writes "$RIG_OUT/fleet1.log")" -ge 3 ]'
echo >/sys/kernel/config/usb_gadget/afetune1/UDC
wait "$restore" || rc=$?
check "-a restore with one device pulled exits 4 (exit $rc)" [ "$rc" = 4 ]
for i in 0 2 3; do
  check "${locs[$i]} is restored beside it" \
    grep -q "^afetunectl: ${locs[$i]}: restored " "$RIG_OUT/unplug.err"
done
said=$(sed -n "s/^afetunectl: ${locs[1]}: written: //p" "$RIG_OUT/unplug.err" | wc -w)
maybe=$(sed -n "s/^afetunectl: ${locs[1]}: may have been written: //p" "$RIG_OUT/unplug.err" | wc -w)
got=$(vendor_writes "$RIG_OUT/fleet1.log")
check "the report's $said written values reached ${locs[1]} ($got writes logged)" \
  [ "$got" -ge "$said" -a "$got" -le "$((said + maybe))" ]
check "the write on the wire may have been written" [ "$maybe" = 1 ]
stop_fleet
dmesg >"$RIG_OUT/dmesg"
exit "$failed"
