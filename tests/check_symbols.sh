#!/usr/bin/env bash
# libafetune's ABI: the shared library exports exactly the symbols, with their
# versions, that its Debian symbols file lists, nothing more and nothing less.
#   tests/check_symbols.sh LIBRARY SYMBOLS_FILE
set -euo pipefail
lib=$1 symbols=$2
export LC_ALL=C
# A version node shows as an absolute symbol of its own name; the symbols file
# writes it NODE@NODE, as dpkg-gensymbols does.
exported=$(nm -D --defined-only --with-symbol-versions "$lib" |
           awk '$2 == "A" && $3 !~ /@/ {print $3 "@" $3; next} {sub(/@@/, "@", $3); print $3}' | sort)
listed=$(awk '/^ / {print $1}' "$symbols" | sort)
if [ "$exported" != "$listed" ]; then
  echo "$lib: its exports differ from $symbols (< exported, > listed):"
  diff <(echo "$exported") <(echo "$listed") | grep '^[<>]' || true
  exit 1
fi
echo "$lib: exports the $(wc -l <<<"$listed") symbols of $(basename "$symbols")"
