#!/usr/bin/env bash
# Checks the shared libraries a binary needs.
#   tests/check_libraries.sh BINARY LIBRARY...            exactly these
#   tests/check_libraries.sh --without BINARY PATTERN...  none matching these
set -euo pipefail
without=0
if [ "$1" = --without ]; then
  without=1
  shift
fi
binary=$1
shift
got=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
if [ $without -eq 1 ]; then
  for pattern in "$@"; do
    if grep -q -- "$pattern" <<<"$got"; then
      echo "$binary needs $(grep -- "$pattern" <<<"$got" | tr '\n' ' ')(matching $pattern):"
      echo "$got" | sed 's/^/  /'
      exit 1
    fi
  done
  echo "$binary needs none of: $*"
  exit 0
fi
want=$(printf '%s\n' "$@" | sort)
if [ "$got" != "$want" ]; then
  echo "$binary needs:"
  echo "$got" | sed 's/^/  /'
  echo "expected:"
  echo "$want" | sed 's/^/  /'
  exit 1
fi
echo "$binary needs only: $(echo $got)"
