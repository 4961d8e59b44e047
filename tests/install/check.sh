#!/usr/bin/env bash
# Checks of what afetune installs. Usage: check.sh CHECK BUILD_DIR VENDOR_ID PRODUCT_ID
#   files       install into a DESTDIR and check the files and that they run
#   udev        the udev rule grants access by id with uaccess
#   manual      the manuals render without warnings and name every parameter
#   completion  the bash completion completes names and microphone indices
#   package     the Debian packages build, pass lintian and run when unpacked
set -uo pipefail
check=$1 build=$2 vid=$3 pid=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
hex4() { printf '%04x' "$(($1))"; }

install_tree() {
  DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null || fail "cmake --install"
}

# Parameter names of a device type, read from afetune's own table under the
# virtual device.
names_of() {
  "$build/afetune-vdev" --type="$1" -- "$build/afetune" -p | awk 'NR > 2 && /^[A-Z]/ {print $1}'
}

case $check in
files)
  install_tree
  libdir=$(cd "$work/root/usr" && ls -d lib/*/afetune-vdev 2>/dev/null || ls -d lib/afetune-vdev)
  for f in bin/afetune bin/afetune-vdev share/man/man1/afetune.1.gz share/man/man1/afetune-vdev.1.gz \
           share/bash-completion/completions/afetune lib/udev/rules.d/70-afetune.rules \
           "$libdir/libafetune-vdev-shim.so"; do
    [ -f "$work/root/usr/$f" ] || fail "missing /usr/$f"
  done
  [ -x "$work/root/usr/bin/afetune" ] || fail "afetune not executable"
  out=$("$work/root/usr/bin/afetune-vdev" -- "$work/root/usr/bin/afetune" -h AGCGAIN) || fail "installed afetune-vdev run"
  grep -q '^AGCGAIN  *float  *1000  *1  *read-write' <<<"$out" || fail "installed afetune output: $out"
  ;;
udev)
  install_tree
  rule=$(grep -v '^#' "$work/root/usr/lib/udev/rules.d/70-afetune.rules")
  grep -q 'SUBSYSTEM=="usb"' <<<"$rule" || fail "no SUBSYSTEM match: $rule"
  grep -q "ATTR{idVendor}==\"$(hex4 "$vid")\"" <<<"$rule" || fail "vendor id: $rule"
  grep -q "ATTR{idProduct}==\"$(hex4 "$pid")\"" <<<"$rule" || fail "product id: $rule"
  grep -q 'TAG+="uaccess"' <<<"$rule" || fail "no uaccess tag: $rule"
  grep -q 'MODE' <<<"$rule" && fail "the rule sets a MODE: $rule"
  ;;
manual)
  for page in afetune afetune-vdev; do
    warnings=$(groff -ww -z -t -man "$build/generated/$page.1" 2>&1)
    [ -z "$warnings" ] || fail "groff warnings in $page.1: $warnings"
    MANWIDTH=80 man -l "$build/generated/$page.1.gz" >"$work/$page.txt" 2>"$work/$page.err" || fail "man -l $page"
    [ -s "$work/$page.err" ] && fail "man -l $page: $(cat "$work/$page.err")"
  done
  for type in smarthome smarttv; do
    n=0
    for name in $(names_of $type); do
      n=$((n + 1))
      grep -q "^ *$name\b" "$work/afetune.txt" || fail "manual lacks $name ($type)"
    done
    [ $n -ge 51 ] || fail "only $n names listed for $type"
  done
  for section in SYNOPSIS COMMANDS "EXIT STATUS" PARAMETERS FILES EXAMPLES; do
    grep -q "^$section" "$work/afetune.txt" || fail "afetune(1) has no $section"
  done
  grep -q "70-afetune.rules" "$work/afetune.txt" || fail "afetune(1) does not name the udev rule"
  grep -q -- "--fail=" "$work/afetune-vdev.txt" || fail "afetune-vdev(1) lacks --fail"
  ;;
completion)
  complete_words() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1));
             _afetune; [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ \
      "$build/generated/afetune.bash" "$@"
  }
  expect() {
    local want=$1; shift
    local got; got=$(complete_words "$@")
    [ "$got" = "$want" ] || fail "completing '$*': got '$got', want '$want'"
  }
  expect "AGCDESIREDLEVEL AGCGAIN AGCMAXGAIN AGCONOFF AGCTIME " afetune AGC
  expect "agcdesiredlevel agcgain agcmaxgain agconoff agctime " afetune agc
  expect "0 1 2 3 " afetune AECFILTER ""
  expect "0 1 2 3 " afetune aecfilter ""
  expect "SPKFILTER SPKVOL " afetune --help SPK
  expect "DOAANGLE " afetune -h DOA
  expect "PRINTALL " afetune PRI
  expect "tuning_cmds " afetune tun
  expect "-t -tc " afetune -t
  expect "" afetune SPKVOL ""
  ;;
package)
  pkgdir="$work/pkg"
  (cd "$build" && cpack -G DEB -B "$pkgdir" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
  debs=("$pkgdir"/*.deb)
  [ ${#debs[@]} -eq 2 ] || fail "expected two packages, got ${debs[*]}"
  for deb in "${debs[@]}"; do
    if command -v lintian >/dev/null; then
      errors=$(lintian --no-tag-display-limit "$deb" 2>&1 | grep '^E:')
      [ -z "$errors" ] || fail "lintian errors in $(basename "$deb"): $errors"
    fi
    dpkg-deb -x "$deb" "$work/unpacked" || fail "dpkg-deb -x $deb"
  done
  tool_deb=$(ls "$pkgdir"/afetune_*.deb)
  dpkg-deb -f "$tool_deb" Depends | grep -q umockdev && fail "afetune depends on umockdev"
  dpkg-deb -f "$pkgdir"/afetune-vdev_*.deb Depends | grep -q umockdev || fail "afetune-vdev lacks umockdev"
  out=$("$work/unpacked/usr/bin/afetune-vdev" -- "$work/unpacked/usr/bin/afetune" -p) || fail "unpacked run"
  [ "$(grep -c '^[A-Z]' <<<"$out")" -eq 51 ] || fail "unpacked afetune -p listed $(grep -c '^[A-Z]' <<<"$out") rows"
  ;;
*) echo "unknown check $check"; exit 2 ;;
esac

[ $failures -eq 0 ] && echo "$check: ok"
exit $((failures > 0))
