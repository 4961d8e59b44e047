#!/usr/bin/env bash
# Every row of the case table, on afetune-gadget under a real kernel (in the
# rig) and on afetune-vdev here: exit code, stdout, stderr, the file the
# command wrote and the vendor transfers must be the same. Also checks that
# the kernel itself refused afetune's configuration request while
# snd-usb-audio held interface 0.
#   commands_test.sh BUILD_DIR VENDOR PRODUCT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
vendor=$(printf '%04x' "$2")
product=$(printf '%04x' "$3")
work=$(mktemp -d "${TMPDIR:-/tmp}/afetune-rig.XXXXXX")
# RIG_KEEP=1 keeps the results folder for a look afterwards.
trap '[ -n "${RIG_KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"' EXIT

"$here/rig" boot "$here/guest/commands.sh" "$work/guest" \
  "$build" "$here/cases" "$here/profile" "$vendor" "$product" || {
  cat "$work/guest/script.log" "$work/guest/gadget.err" 2>/dev/null >&2
  exit 1
}

# What may differ between the two devices: where they sit on the bus, the
# clock, and the log's time, device name and timeout (the gadget does not
# see the host's timeout).
normalise() { # LOCATION WRITTEN-FILE|- FILE
  local bus=${1%%:*} dev=${1##*:} path=()
  [ "$2" = - ] || path=(-e "s|$2|FILE|g")
  sed -e "s/$1/BUS:DEV/g" "${path[@]}" \
    -e "s/[Bb]us $bus [Dd]evice $dev/bus BUS device DEV/g" \
    -e 's/stored [0-9-]* [0-9:]* UTC/stored TIME UTC/' "$3"
}
transfers() { # the vendor transfers of a log
  grep -E '^t=[^ ]+ dev=[^ ]+ n=[0-9]+ ' "$1" | sed -E 's/^t=[^ ]+ dev=[^ ]+ //; s/ timeout=[0-9]+//'
}
untimed() { sed -E 's/^[0-9]+\.[0-9]+ /TIME /'; }

failed=0 rows=0
mkdir -p "$work/vdev"
while read -r name filter options command; do
  case "$name" in '#'* | '') continue ;; esac
  rows=$((rows + 1)) same=1
  g=$work/guest/$name v=$work/vdev/$name
  if [ ! -f "$g.rc" ]; then
    echo "FAIL $name: did not run on the gadget"
    failed=1
    continue
  fi
  opts=()
  [ "$options" = - ] || IFS=, read -r -a opts <<<"$options"
  command=${command//@LOC@/001:002}
  command=${command//@FILE@/$v.written}
  command=${command//@PROFILE@/$here/profile}
  read -r -a words <<<"$command"
  words[0]=$build/${words[0]}
  rc=0
  "$build/afetune-vdev" --log="$v.log" "${opts[@]}" -- "${words[@]}" \
    >"$v.out" 2>"$v.err" </dev/null || rc=$?
  echo "$rc" >"$v.rc"
  loc=$(cat "$g.loc")
  for part in rc out err file transfers; do
    case $part in
      rc) a=$(cat "$g.rc") b=$(cat "$v.rc") ;;
      out | err)
        a=$(normalise "$loc" "/tmp/$name.file" "$g.$part")
        b=$(normalise 001:002 "$v.written" "$v.$part")
        if [ "$filter" = time ]; then
          a=$(untimed <<<"$a") b=$(untimed <<<"$b")
        fi
        ;;
      file)
        a=$([ -f "$g.file" ] && normalise "$loc" - "$g.file" || echo "(none)")
        b=$([ -f "$v.written" ] && normalise 001:002 - "$v.written" || echo "(none)")
        ;;
      transfers) a=$(transfers "$g.log") b=$(transfers "$v.log") ;;
    esac
    if [ "$a" != "$b" ]; then
      echo "FAIL $name: $part differs (gadget under the kernel, then afetune-vdev):"
      diff <(echo "$a") <(echo "$b") | head -n 20
      failed=1 same=0
    fi
  done
  [ "$same" = 0 ] || echo "ok   $name: $(wc -l <"$v.out") lines, $(transfers "$v.log" | wc -l) vendor transfers, exit $rc"
done <"$here/cases"

expected="usbfs: interface 0 claimed by snd-usb-audio while 'afetune' sets config #1"
if grep -qF "$expected" "$work/guest/dmesg"; then
  echo "ok   the kernel's log: $expected"
else
  echo "FAIL the kernel's log lacks: $expected"
  failed=1
fi
[ "$rows" -gt 0 ] || { echo "FAIL no rows in the case table"; failed=1; }
exit "$failed"
