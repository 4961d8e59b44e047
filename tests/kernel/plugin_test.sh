#!/usr/bin/env bash
# Restore on plug-in on a real kernel with systemd as PID 1 and real udev:
# the built packages installed with dpkg, a profile kept, then the device
# plugged in while running and replugged after a change event (plugin), or
# present at boot (coldplug).
#   plugin_test.sh plugin|coldplug BUILD_DIR VENDOR PRODUCT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kind=$1 build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/afetune-rig.XXXXXX")
# RIG_KEEP=1 keeps the results folder for a look afterwards.
trap '[ -n "${RIG_KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  exit 1
}
early=()
[ "$kind" = plugin ] || early=(--early="$here/guest/coldplug_early.sh")
rc=0
"$here/rig" boot --systemd --setup="$here/guest/install.sh" "${early[@]}" \
  "$here/guest/$kind.sh" "$work/out" "$build" "$work/pkg" "$here/profile" \
  "$(printf '%04x' "$3")" "$(printf '%04x' "$4")" || rc=$?
cat "$work/out/script.log" 2>/dev/null || true
if [ "$rc" != 0 ]; then
  for f in setup.log early.log gadget.err; do
    [ -s "$work/out/$f" ] && { echo "--- $f"; cat "$work/out/$f"; }
  done
  [ -f "$work/out/journal" ] && { echo "--- journal, afetune lines"; grep -i afetune "$work/out/journal" | tail -n 40; }
fi >&2
exit "$rc"
