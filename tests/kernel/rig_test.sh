#!/usr/bin/env bash
# The rig's choices, with a stand-in qemu-system-x86_64 first on PATH: the
# accelerator proven by a probe (a KVM that hangs is left for TCG, and said
# so in one line), the probe run once per boot of the machine, guests queued
# for max(1, nproc/2) slots, and a guest that runs out of its budget showing
# the end of its console.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/afetune-rig-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }
ok() { echo "ok   $*"; }

# A kernel folder the stand-in never reads.
mkdir -p "$work/kernel/root/lib/modules/6.0-test" "$work/bin"
: >"$work/kernel/vmlinuz"
: >"$work/kernel/initrd.img"
: >"$work/kvm" # a /dev/kvm that opens for reading and writing
echo 'exit 0' >"$work/guest.sh"

# The stand-in logs "ACCEL MODE" for each call. Under KVM it hangs, as a
# /dev/kvm that opens but runs no guest does, unless STANDIN_KVM=works. The
# probe says it is up; a guest does what STANDIN_GUEST says: ok (finish),
# hang (print a boot message and hang), gate (note how many guests run at
# once, then finish once the test writes a line to the guest's own FIFO).
cat >"$work/bin/qemu-system-x86_64" <<'QEMU'
#!/usr/bin/env bash
accel= serial= append= out=
while [ $# -gt 0 ]; do
  case $1 in
    -accel) accel=$2; shift ;;
    -serial) serial=${2#file:}; shift ;;
    -append) append=$2; shift ;;
    -fsdev) case $2 in *id=results,*) out=${2#*path=} out=${out%%,*} ;; esac; shift ;;
  esac
  shift
done
mode=$(sed -n 's/.*RIG_MODE=\([^ ]*\).*/\1/p' <<<"$append")
echo "$accel $mode" >>"$STANDIN_STATE/calls"
echo "[    0.000000] Linux version 6.0-test (stand-in)" >"$serial"
[ "$accel" != kvm ] || [ "${STANDIN_KVM:-}" = works ] || exec sleep 600
if [ "$mode" = probe ]; then echo "rig-probe: up" >>"$serial"; exit 0; fi
case ${STANDIN_GUEST:-ok} in
  hang)
    echo "[    2.500000] systemd[1]: Starting a stand-in unit..." >>"$serial"
    exec sleep 600 ;;
  gate)
    mkdir "$STANDIN_STATE/running-$$"
    mkfifo "$STANDIN_STATE/gate-$$"
    echo "start $(ls -d "$STANDIN_STATE"/running-* | wc -l) $$" >>"$STANDIN_STATE/events"
    read -r _ <"$STANDIN_STATE/gate-$$"
    rmdir "$STANDIN_STATE/running-$$"
    echo "end" >>"$STANDIN_STATE/events" ;;
esac
echo 0 >"$out/done"
QEMU
chmod +x "$work/bin/qemu-system-x86_64"

# Each case has its own lock and cache folder (its "machine") and state.
setup_case() { # NAME
  export RIG_RUNDIR=$work/$1/run STANDIN_STATE=$work/$1/state
  mkdir -p "$RIG_RUNDIR" "$STANDIN_STATE"
}
rig() { # OUT ARGS... ; stderr in OUT.err, exit code in rc
  local out=$1
  shift
  rc=0
  # shellcheck disable=SC2086 # pin: taskset and its cores, or nothing
  PATH=$work/bin:$PATH RIG_KERNEL=$work/kernel RIG_KVM_DEVICE=${kvm_device:-$work/kvm} \
    RIG_PROBE_TIMEOUT=2 ${pin:+taskset -c $pin} "$here/rig" boot "$@" "$work/guest.sh" "$out" \
    2>"$out.err" || rc=$?
}
count() { grep -cxF -- "$1" "$2" || true; }
kvm_line="rig: KVM present but not working; using TCG"

# A KVM that hangs: the probe gives up on it within its bound, TCG runs the
# guest, and one line says why. The second boot on the same machine reuses
# the probe's result and still says which accelerator it used.
setup_case broken
rig "$work/broken/a"
if [ "$rc" = 0 ] && [ "$(count "$kvm_line" "$work/broken/a.err")" = 1 ] &&
  grep -q '^rig: accelerator tcg ' "$work/broken/a.err" &&
  [ "$(cat "$STANDIN_STATE/calls")" = $'kvm probe\ntcg probe\ntcg plain' ]; then
  ok "a KVM that hangs is probed, then TCG runs the guest"
else
  fail "broken KVM (exit $rc): calls $(tr '\n' ' ' <"$STANDIN_STATE/calls")"
  cat "$work/broken/a.err"
fi
rig "$work/broken/b" --systemd
if [ "$rc" = 0 ] && [ "$(count "$kvm_line" "$work/broken/b.err")" = 1 ] &&
  grep -q '^rig: accelerator tcg ' "$work/broken/b.err" &&
  [ "$(tail -n +4 "$STANDIN_STATE/calls")" = "tcg systemd" ]; then
  ok "the probe's result is kept for the machine's boot"
else
  fail "second boot (exit $rc): calls $(tr '\n' ' ' <"$STANDIN_STATE/calls")"
  cat "$work/broken/b.err"
fi

# "rig accelerator" reports the kept result without booting anything.
accel_out=$(PATH=$work/bin:$PATH RIG_KERNEL=$work/kernel RIG_KVM_DEVICE=$work/kvm \
  "$here/rig" accelerator 2>&1) || true
# The stand-in's probe boots at once; how long that takes on a busy machine
# is not what is checked here.
accel_re='^rig: guests run under tcg \(the probe guest booted in [0-9]+\.[0-9] s\)$'
if [ "${accel_out%%$'\n'*}" = "$kvm_line" ] && [[ ${accel_out#*$'\n'} =~ $accel_re ]] &&
  [ "$(wc -l <"$STANDIN_STATE/calls")" = 4 ]; then
  ok "rig accelerator says what the guests use"
else
  fail "rig accelerator said: $accel_out"
fi

# The other ways the accelerator is chosen: a KVM that works, RIG_KVM=0, no
# /dev/kvm at all. Only a KVM that is there and fails is reported.
while read -r name env device calls accel; do
  setup_case "$name"
  [ "$device" = present ] && kvm_device=$work/kvm || kvm_device=$work/no-such-kvm
  rc=0
  # shellcheck disable=SC2086 # env is a list of assignments
  (export $env; rig "$work/$name/a"; exit "$rc") || rc=$?
  got=$(tr '\n' ' ' <"$STANDIN_STATE/calls")
  if [ "$got" = "${calls//,/ } " ] && [ "$(count "$kvm_line" "$work/$name/a.err")" = 0 ] &&
    grep -q "^rig: accelerator $accel " "$work/$name/a.err"; then
    ok "$name: $accel, calls: $got"
  else
    fail "$name: calls $got, expected ${calls//,/ }"
    cat "$work/$name/a.err"
  fi
done <<'CASES'
kvm-works  STANDIN_KVM=works  present  kvm,probe,kvm,plain  kvm
kvm-off    RIG_KVM=0          present  tcg,probe,tcg,plain  tcg
kvm-absent STANDIN_KVM=works  absent   tcg,probe,tcg,plain  tcg
CASES
kvm_device=

# A guest that hangs is ended at its budget and shows its console's end,
# boot messages included.
setup_case hang
STANDIN_GUEST=hang RIG_TIMEOUT=2 rig "$work/hang/a"
if [ "$rc" = 1 ] && grep -q '^rig: the guest ran out of its 2 s budget' "$work/hang/a.err" &&
  grep -q 'systemd\[1\]: Starting a stand-in unit' "$work/hang/a.err"; then
  ok "a guest out of its budget shows its console"
else
  fail "hanging guest (exit $rc)"
  cat "$work/hang/a.err"
fi

# The budget follows the probe's boot time, with room to spare, up to a
# bound below the kernel tests' time-out.
for secs in 3.0 20.0; do
  setup_case "budget-$secs"
  echo "ok $secs" >"$RIG_RUNDIR/tcg-$(cat /proc/sys/kernel/random/boot_id)"
  RIG_KVM=0 rig "$work/budget-$secs/a"
  limit=$(sed -n 's/^rig: accelerator tcg .*; budget \([0-9]*\) s$/\1/p' "$work/budget-$secs/a.err")
  if [ "$rc" = 0 ] && [ -n "$limit" ] && awk -v l="$limit" -v t="$secs" 'BEGIN { exit !(l >= 20 * t && l >= 120) }'; then
    ok "a probe boot of $secs s gives a budget of $limit s"
  else
    fail "budget for a $secs s probe: '$limit' (exit $rc)"
    cat "$work/budget-$secs/a.err"
  fi
done
setup_case budget-cap
echo "ok 500.0" >"$RIG_RUNDIR/tcg-$(cat /proc/sys/kernel/random/boot_id)"
RIG_KVM=0 rig "$work/budget-cap/a"
if grep -q '; budget 1800 s$' "$work/budget-cap/a.err"; then
  ok "the budget stays within the kernel tests' time-out"
else
  fail "budget for a 500 s probe: $(grep budget "$work/budget-cap/a.err")"
fi

# Queueing: on two cores one guest runs at a time and the others wait for
# its slot. Three rigs start together; the test lets each guest end in turn
# once the others are seen waiting.
waited() { # SECONDS WHAT COMMAND...: waits for COMMAND to succeed
  local end=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || { fail "waited $1 s for $what"; return 1; }
    sleep 0.05
  done
}
queue_case() { # CPUS SLOTS
  local cpus=$1 slots=$2 i
  setup_case "queue-$slots"
  : >"$STANDIN_STATE/events"
  local pids=()
  for i in 1 2 3; do
    (export STANDIN_GUEST=gate RIG_KVM=0 pin=$cpus; rig "$work/queue-$slots/$i"; exit "$rc") &
    pids+=($!)
  done
  started() { [ "$(grep -c '^start' "$STANDIN_STATE/events")" -ge "$slots" ]; }
  queued() { cat "$work/queue-$slots"/*.err 2>/dev/null | grep -q "^rig: waiting for one of $slots guest slots$"; }
  waited 120 "$slots guest(s) to start" started && waited 120 "a rig to wait for a slot" queued
  # Each guest in the order they started.
  for i in 1 2 3; do
    nth() { [ "$(grep -c '^start' "$STANDIN_STATE/events")" -ge "$i" ]; }
    waited 120 "guest $i to start" nth || break
    local pid
    pid=$(grep '^start' "$STANDIN_STATE/events" | sed -n "${i}p" | cut -d' ' -f3)
    timeout 120 bash -c "echo go >'$STANDIN_STATE/gate-$pid'" || fail "guest $pid never read its gate"
  done
  local rcs=
  for i in "${pids[@]}"; do
    wait "$i" && rcs+=0 || rcs+=1
  done
  local most
  most=$(sed -n 's/^start \([0-9]*\) .*/\1/p' "$STANDIN_STATE/events" | sort -n | tail -n 1)
  if [ "$rcs" = 000 ] && [ "$most" = "$slots" ] && [ "$(grep -c '^end' "$STANDIN_STATE/events")" = 3 ]; then
    ok "on cores $cpus: $slots guest(s) at once, the rest queued"
  else
    fail "queue on cores $cpus: exits $rcs, at most $most at once"
    cat "$STANDIN_STATE/events" "$work/queue-$slots"/*.err
  fi
}
# The cores this test may use, lowest first.
mapfile -t mine < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)), sep="\n")')
queue_case "${mine[0]},${mine[1]}" 1
if [ "${#mine[@]}" -ge 4 ]; then
  queue_case "${mine[0]},${mine[1]},${mine[2]},${mine[3]}" 2
else
  echo "skip the four-core queue: this test may use ${#mine[@]} cores"
fi
exit "$failed"
