#!/usr/bin/env bash
# The examples against the virtual device.
#   check.sh doa_follow VDEV DOA_FOLLOW
#   check.sh sweep VDEV AFETUNE PYTHON SWEEP_PY
# doa_follow on the talker scene: a line per reading whose bar marks the
# angle read; sweep: its CSV, its picture, and the parameter given back.
set -uo pipefail
check=$1 vdev=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

case $check in
doa_follow)
  out=$("$vdev" --scene=talker --seed=3 -- "$3" -n 30 -i 0.05) || fail "doa_follow exited $?"
  [ "$(wc -l <<<"$out")" -eq 30 ] || fail "30 readings, got: $out"
  angles=()
  while IFS= read -r line; do
    [[ $line =~ ^DOA\ +([0-9]+)\ \|([-#o]{36})\|\ ?(speaking)?$ ]] || { fail "line '$line'"; continue; }
    angle=${BASH_REMATCH[1]} bar=${BASH_REMATCH[2]} speaking=${BASH_REMATCH[3]}
    mark=$([ -n "$speaking" ] && echo '#' || echo o)
    prefix=${bar%%"$mark"*}
    [ ${#prefix} -eq $((angle * 36 / 360)) ] || fail "bar of angle $angle: $bar"
    angles+=("$angle")
  done <<<"$out"
  [ "$(printf '%s\n' "${angles[@]}" | sort -u | wc -l)" -gt 1 ] || fail "the bar did not move: $out"
  ;;
sweep)
  afetune=$3 python=$4 sweep=$5
  out=$("$vdev" --set=AGCMAXGAIN=31.5 -- bash -c '"$1" "$2" --steps 5 --settle 0 -o "$3/s.csv" \
        --png "$3/s.png" && "$4" AGCMAXGAIN' _ "$python" "$sweep" "$work" "$afetune" 2>&1) ||
    fail "sweep: $out"
  [ "$out" = "AGCMAXGAIN:31.5" ] || fail "the swept value was not given back: $out"
  want=$'AGCMAXGAIN,AGCGAIN\n1.0,500.5\n250.75,500.5\n500.5,500.5\n750.25,500.5\n1000.0,500.5'
  [ "$(tr -d '\r' <"$work/s.csv")" = "$want" ] || fail "CSV: $(cat "$work/s.csv")"
  if "$python" -c 'import matplotlib' 2>/dev/null; then
    [ "$(head -c 8 "$work/s.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
      fail "no PNG drawn"
  fi
  ;;
esac
[ $failures -eq 0 ] && echo "examples.$check: ok"
exit $((failures > 0))
