#!/usr/bin/env bash
# Claims and unplugging on a real kernel: two afetune at once, a monitor
# beside afetune, the UDC unbound during a restore; a session of afetunectl
# commands that leaves no configuration line in the kernel log.
#   claims_test.sh BUILD_DIR VENDOR PRODUCT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/afetune-rig.XXXXXX")
# RIG_KEEP=1 keeps the results folder for a look afterwards.
trap '[ -n "${RIG_KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"' EXIT
rc=0
"$here/rig" boot "$here/guest/claims.sh" "$work" \
  "$1" "$here/profile" "$(printf '%04x' "$2")" "$(printf '%04x' "$3")" || rc=$?
cat "$work/script.log" 2>/dev/null || true
[ "$rc" = 0 ] || { cat "$work/gadget.err" "$work/unplug.err" 2>/dev/null || true; } >&2
exit "$rc"
