# Runs every row of the case table on afetune-gadget, each on a fresh gadget,
# and keeps what each did: NAME.rc, .out, .err, .log (the gadget's log),
# .file (what @FILE@ holds after), .loc (the device's BUS:DEVNUM).
set -u
BUILD=$1 CASES=$2 PROFILE=$3 VENDOR=$4 PRODUCT=$5
. "$(dirname "$0")/lib.sh"
load_modules
failed=0
while read -r name filter options command; do
  case "$name" in '#'* | '') continue ;; esac
  opts=()
  [ "$options" = - ] || IFS=, read -r -a opts <<<"$options"
  start_gadget --log="$RIG_OUT/$name.log" "${opts[@]}" || { failed=1; continue; }
  loc=$(device_location)
  echo "$loc" >"$RIG_OUT/$name.loc"
  file=/tmp/$name.file  # the comparison knows this path
  command=${command//@LOC@/$loc}
  command=${command//@FILE@/$file}
  command=${command//@PROFILE@/$PROFILE}
  read -r -a words <<<"$command"
  words[0]=$BUILD/${words[0]}
  rc=0
  "${words[@]}" >"$RIG_OUT/$name.out" 2>"$RIG_OUT/$name.err" </dev/null || rc=$?
  echo "$rc" >"$RIG_OUT/$name.rc"
  [ -f "$file" ] && cp "$file" "$RIG_OUT/$name.file"
  stop_gadget || failed=1
done <"$CASES"
dmesg >"$RIG_OUT/dmesg"
exit "$failed"
