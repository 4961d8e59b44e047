#!/usr/bin/env bash
# Checks that a binary needs exactly the given shared libraries.
#   tests/check_libraries.sh BINARY LIBRARY...
set -euo pipefail
binary=$1
shift
want=$(printf '%s\n' "$@" | sort)
got=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
if [ "$got" != "$want" ]; then
  echo "$binary needs:"
  echo "$got" | sed 's/^/  /'
  echo "expected:"
  echo "$want" | sed 's/^/  /'
  exit 1
fi
echo "$binary needs only: $(echo $got)"
