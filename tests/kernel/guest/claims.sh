# Claims and unplugging on a real kernel, and afetunectl's configuration
# requests as the kernel logs them. Each check prints "ok WHAT" or
# "FAIL WHAT: why"; the script fails when any check does.
set -u
BUILD=$1 PROFILE=$2 VENDOR=$3 PRODUCT=$4
. "$(dirname "$0")/lib.sh"
load_modules
failed=0
vendor_transfers() { grep -cE '^t=[^ ]+ dev=[^ ]+ n=[0-9]+ ' "$1" 2>/dev/null || true; }

# Two afetune at once: the kernel refuses the second one's claim of
# interface 3 with EBUSY while the first holds it.
log=$RIG_OUT/claims.log
start_gadget --log="$log" --latency=50
"$BUILD/afetune" PRINTALL >/dev/null 2>"$RIG_OUT/first.err" &
first=$!
wait_for '[ "$(vendor_transfers "$log")" -ge 3 ]'
rc=0
"$BUILD/afetune" HPFONOFF >"$RIG_OUT/second.out" 2>"$RIG_OUT/second.err" || rc=$?
wait "$first"
first_rc=$?
check "the second afetune exits 1" [ "$rc" = 1 ]
check "the second afetune says: Error claiming interface 3 -16" \
  grep -qxF "Error claiming interface 3 -16" "$RIG_OUT/second.err"
check "the first afetune finishes its PRINTALL" [ "$first_rc" = 0 ]
stop_gadget

# A monitor (which claims nothing) beside ten afetune reads and writes.
start_gadget --log="$RIG_OUT/monitor.log"
"$BUILD/afetunectl" monitor -n 30 -i 0.1 >"$RIG_OUT/monitor.out" 2>"$RIG_OUT/monitor.err" &
monitor=$!
wait_for '[ -s "$RIG_OUT/monitor.out" ]'
bad=0
for i in 0 1 2 3 4; do
  "$BUILD/afetune" HPFONOFF "$((i % 4))" >>"$RIG_OUT/ten.out" 2>&1 || bad=$((bad + 1))
  "$BUILD/afetune" AECNORM >>"$RIG_OUT/ten.out" 2>&1 || bad=$((bad + 1))
done
monitor_rc=0
wait "$monitor" || monitor_rc=$?
check "ten afetune beside a monitor all succeed" [ "$bad" = 0 ]
check "the monitor succeeds, with all its samples" \
  [ "$monitor_rc" = 0 -a "$(wc -l <"$RIG_OUT/monitor.out")" = 30 ]
stop_gadget

# Unplugged during a restore: the UDC unbound after a few writes.
log=$RIG_OUT/unplug.log
start_gadget --log="$log" --latency=50
udc=/sys/kernel/config/usb_gadget/afetune/UDC
"$BUILD/afetunectl" restore "$PROFILE" >"$RIG_OUT/unplug.out" 2>"$RIG_OUT/unplug.err" &
restore=$!
wait_for '[ "$(vendor_transfers "$log")" -ge 12 ]'
echo >"$udc"
rc=0
ended=0
wait_for '! kill -0 "$restore" 2>/dev/null' && ended=1
check "the restore ends after the unplug" [ "$ended" = 1 ]
[ "$ended" = 1 ] || kill -KILL "$restore"
wait "$restore" || rc=$?
check "the restore exits 3 or 4 (exit $rc)" [ "$rc" = 3 -o "$rc" = 4 ]
# The report is true: the values it says were written reached the device,
# and at most the one in flight reached it besides.
said=$(sed -n 's/^afetunectl: [0-9:]*: written: //p' "$RIG_OUT/unplug.err" | wc -w)
got=$(grep -cE ' n=[0-9]+ dir=out .* result=12 ' "$log" || true)
check "the report's $said written values reached the device ($got writes logged)" \
  [ "$got" -ge "$said" -a "$got" -le "$((said + 1))" ]
stop_gadget

# The kernel logs a line whenever a program selects a configuration while
# snd-usb-audio holds an interface. afetunectl asks for the active one first
# and leaves configuration 1 alone: a session of its commands leaves no such
# line. afetune's requests stay as they are, one line per run.
logged() { dmesg | grep -cF "claimed by snd-usb-audio while '$1' sets config #1" || true; }
start_gadget --log="$RIG_OUT/session.log"
ctl_before=$(logged afetunectl)
afetune_before=$(logged afetune)
bad=0
for args in "list" "list --json" "get SPKVOL AGCGAIN" "set SPKVOL=40" \
  "store $RIG_OUT/session.prof" "restore $PROFILE" "diff $PROFILE" "-a diff --json $PROFILE" \
  "-a get --json SPKVOL" "monitor -n 3 -i 0.05 SPKVOL" "-a monitor --json -n 2 SPKVOL"; do
  rc=0
  # shellcheck disable=SC2086 # each entry is a command line
  "$BUILD/afetunectl" $args >>"$RIG_OUT/session.out" 2>>"$RIG_OUT/session.err" || rc=$?
  [ "$rc" = 0 ] || { bad=$((bad + 1)); echo "afetunectl $args: exit $rc" >>"$RIG_OUT/session.err"; }
done
"$BUILD/afetune" SPKVOL >>"$RIG_OUT/session.out" 2>&1 || bad=$((bad + 1))
check "a session of 11 afetunectl commands and one afetune succeeds" [ "$bad" = 0 ]
check "the afetunectl session leaves no 'sets config' line in the kernel log" \
  [ "$(logged afetunectl)" = "$ctl_before" ]
check "afetune still selects the configuration: one line" \
  [ "$(logged afetune)" = "$((afetune_before + 1))" ]
stop_gadget
dmesg >"$RIG_OUT/dmesg"
exit "$failed"
