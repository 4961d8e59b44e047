#!/usr/bin/env bash
# Four devices on a real kernel: afetunectl -a restore and diff, afetune's
# AFETUNE_DEVICE and its several-devices warning, one device unplugged
# during -a restore.
#   fleet_test.sh BUILD_DIR VENDOR PRODUCT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/afetune-rig.XXXXXX")
# RIG_KEEP=1 keeps the results folder for a look afterwards.
trap '[ -n "${RIG_KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"' EXIT
rc=0
"$here/rig" boot "$here/guest/fleet.sh" "$work" \
  "$1" "$here/profile" "$(printf '%04x' "$2")" "$(printf '%04x' "$3")" || rc=$?
cat "$work/script.log" 2>/dev/null || true
[ "$rc" = 0 ] || { cat "$work/gadget.err" "$work/unplug.err" 2>/dev/null || true; } >&2
exit "$rc"
