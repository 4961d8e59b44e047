#!/usr/bin/env bash
# The folders of the tree depend one way. An #include "DIR/..." is allowed only
# where the table below lets the including folder see DIR; includes without a
# folder are the including folder's own files.
#   tests/check_layers.sh SOURCE_DIR
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# folder: the folders its files may include from
allowed() {
  case $1 in
    src/params) echo "params" ;;
    src/transport) echo "transport" ;;
    src/ops) echo "ops params transport" ;;
    src/cli) echo "cli ops params transport" ;;
    src/ctl) echo "ctl ops params transport" ;;
    src/lib) echo "lib ops params transport" ;;
    # The virtual device may read the catalogue's data, never the host's
    # transport or operations: shared framing code would hide its own bugs.
    tools/vdev) echo "params" ;;
    # The generators read the catalogue, and afetunectl's verb table.
    tools/gen) echo "params ctl" ;;
    *) return 1 ;;
  esac
}

status=0
while IFS= read -r file; do
  dir=${file%/*}
  ok=$(allowed "$dir") || { echo "$file: folder $dir has no place in the layer table"; status=1; continue; }
  while IFS= read -r inc; do
    target=${inc%%/*}
    [[ " $ok " == *" $target "* ]] || { echo "$file includes \"$inc\": $dir may not depend on $target"; status=1; }
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\/[^"]*\)".*/\1/p' "$file")
done < <(find src tools/vdev tools/gen -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sort)
[ $status -eq 0 ] && echo "folder layers: no include points back up"
exit $status
