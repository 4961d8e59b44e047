#!/usr/bin/env bash
# Checks of what afetune installs. Usage: check.sh CHECK BUILD_DIR VENDOR_ID PRODUCT_ID
#   files       install into a DESTDIR and check the files and that they run
#   udev        the udev rule grants access by id with uaccess
#   manual      the manuals render without warnings and name every parameter
#   completion  the bash completion completes names and microphone indices
#   package     the Debian packages build, pass lintian and run when unpacked
#   restore     the restore-on-plug-in rule and unit: ids, systemd-analyze
#               verify, and their exact command line against the virtual device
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

# The installed monitor draws its screen on a terminal: afetunectl finds its
# screen plugin below its own prefix. ROOT: the tree afetunectl/vdev are in.
screen_runs() {
  local root=$1 out
  out=$(TERM=xterm script -qec "'$root/usr/bin/afetune-vdev' -- '$root/usr/bin/afetunectl' monitor -n 1" \
        /dev/null </dev/null 2>&1) || fail "$root: monitor on a terminal: $out"
  grep -q 'cannot load the screen' <<<"$out" && fail "$root: monitor without its screen: $out"
  grep -q 'afetunectl monitor   SmartHome' <<<"$out" || fail "$root: monitor drew no screen: $out"
}

# libafetune from its unpacked packages: the exports match the symbols file
# as dpkg-gensymbols sees them, a program builds with what pkg-config gives
# and runs, and python3 imports the module, against the virtual device.
# PKGDIR: the .debs; ROOT: where they are unpacked.
library_from_packages() {
  local pkgdir=$1 root=$2 so libdir out flags
  so=$(cd "$root" && ls usr/lib/*/libafetune.so.1.* usr/lib/libafetune.so.1.* 2>/dev/null | head -1)
  [ -n "$so" ] || { fail "no libafetune.so.1 in the packages"; return; }
  libdir=$root/${so%/*}
  dpkg-deb --ctrl-tarfile "$pkgdir"/libafetune1_*.deb | tar -xO ./symbols >"$work/symbols" ||
    fail "libafetune1 has no symbols file"
  (cd "$work" && dpkg-gensymbols -v"$(dpkg-deb -f "$pkgdir"/libafetune1_*.deb Version)" \
     -plibafetune1 -P"$root" -e"$root/$so" -I"$work/symbols" -O"$work/symbols.out" -c4) \
    >"$work/gensymbols.log" 2>&1 || fail "dpkg-gensymbols: $(cat "$work/gensymbols.log")"
  dpkg-deb -f "$pkgdir"/python3-afetune_*.deb Depends | grep -q 'libafetune1' ||
    fail "python3-afetune does not depend on libafetune1"
  # The unpacked tree stands in for /: its /usr/include must not be dropped
  # as the system's.
  flags=$(PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$libdir/pkgconfig \
          PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 \
          pkg-config --cflags --libs afetune) || fail "pkg-config --cflags --libs afetune"
  [ "${flags% }" = "-I$root/usr/include -L$libdir -lafetune" ] || fail "pkg-config gives '$flags'"
  printf '%s\n' '#include <afetune.h>' '#include <stdio.h>' 'int main(void) {' \
    '  afetune_device *dev;' '  int r = afetune_open(NULL, &dev);' \
    '  if (r < 0) return fprintf(stderr, "%s\n", afetune_strerror(r)), 1;' \
    '  printf("%s\n", afetune_device_type(dev));' '  afetune_close(dev);' '  return 0;' '}' \
    >"$work/type.c"
  # shellcheck disable=SC2086 # the flags are words
  cc -std=c11 -Wall -Werror "$work/type.c" $flags -o "$work/type" || fail "cc with pkg-config's flags"
  out=$(LD_LIBRARY_PATH=$libdir "$root/usr/bin/afetune-vdev" --type=smarttv -- "$work/type" 2>&1)
  [ "$out" = "SmartTV" ] || fail "a program linked with the packaged library printed '$out'"
  out=$(LD_LIBRARY_PATH=$libdir PYTHONPATH=$root/usr/lib/python3/dist-packages \
        "$root/usr/bin/afetune-vdev" -- /usr/bin/python3 -c \
        'import afetune; print(afetune.__file__); print(afetune.open().type)' 2>&1)
  [ "$out" = "$root/usr/lib/python3/dist-packages/afetune/__init__.py
SmartHome" ] || fail "python3 -c 'import afetune' from the package: $out"
}

case $check in
files)
  install_tree
  libdir=$(cd "$work/root/usr" && ls -d lib/*/afetune-vdev 2>/dev/null || ls -d lib/afetune-vdev)
  for f in bin/afetune bin/afetune-vdev share/man/man1/afetune.1.gz share/man/man1/afetune-vdev.1.gz \
           share/bash-completion/completions/afetune lib/udev/rules.d/70-afetune.rules \
           bin/afetunectl libexec/afetune/afetunectl-serve libexec/afetune/afetunectl-metrics share/man/man1/afetunectl.1.gz share/bash-completion/completions/afetunectl \
           share/bash-completion/completions/afetune-vdev \
           lib/udev/rules.d/71-afetune-restore.rules lib/systemd/system/afetune-restore@.service \
           bin/afetune-gadget share/man/man1/afetune-gadget.1.gz \
           "$libdir/libafetune-vdev-shim.so" "${libdir%-vdev}/libafetune-screen.so" \
           "${libdir%/*}/libafetune.so.1" "${libdir%/*}/libafetune.so" "${libdir%/*}/pkgconfig/afetune.pc" \
           include/afetune.h share/man/man3/libafetune.3.gz lib/python3/dist-packages/afetune/__init__.py; do
    [ -f "$work/root/usr/$f" ] || fail "missing /usr/$f"
  done
  screen_runs "$work/root"
  [ -x "$work/root/usr/bin/afetune" ] || fail "afetune not executable"
  out=$("$work/root/usr/bin/afetune-vdev" -- "$work/root/usr/bin/afetune" -h AGCGAIN) || fail "installed afetune-vdev run"
  grep -q '^AGCGAIN  *float  *1000  *1  *read-write' <<<"$out" || fail "installed afetune output: $out"
  out=$("$work/root/usr/bin/afetune-vdev" -- "$work/root/usr/bin/afetunectl" list) || fail "installed afetunectl run"
  [ "$out" = "Bus 001 Device 002: SmartHome, firmware 1.2.3" ] || fail "installed afetunectl list: $out"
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
  for page in afetune afetune-vdev afetunectl afetune-gadget; do
    warnings=$(groff -ww -z -t -man "$build/generated/$page.1" 2>&1)
    [ -z "$warnings" ] || fail "groff warnings in $page.1: $warnings"
    MANWIDTH=80 man -l "$build/generated/$page.1.gz" >"$work/$page.txt" 2>"$work/$page.err" || fail "man -l $page"
    [ -s "$work/$page.err" ] && fail "man -l $page: $(cat "$work/$page.err")"
  done
  # libafetune(3): renders cleanly, and names every call and error code of
  # the header.
  warnings=$(groff -ww -z -t -man "$build/generated/libafetune.3" 2>&1)
  [ -z "$warnings" ] || fail "groff warnings in libafetune.3: $warnings"
  MANWIDTH=80 man -l "$build/generated/libafetune.3.gz" >"$work/libafetune.txt" 2>"$work/libafetune.err" ||
    fail "man -l libafetune.3"
  [ -s "$work/libafetune.err" ] && fail "man -l libafetune.3: $(cat "$work/libafetune.err")"
  header=$(dirname "$0")/../../src/lib/afetune.h
  for name in $(grep -o 'afetune_[a-z_]*(' "$header" | tr -d '(' | sort -u) \
              $(grep -o 'AFETUNE_ERR_[A-Z_]*' "$header" | sort -u); do
    grep -q "$name" "$work/libafetune.txt" || fail "libafetune(3) does not name $name"
  done
  for section in SYNOPSIS DESCRIPTION "RETURN VALUE" ERRORS THREADS VERSIONS EXAMPLES; do
    grep -q "^$section" "$work/libafetune.txt" || fail "libafetune(3) has no $section"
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
  for section in SYNOPSIS VERBS OPTIONS "PROFILE FORMAT" "RESTORE ON PLUG-IN" "EXIT STATUS" FILES EXAMPLES; do
    grep -q "^$section" "$work/afetunectl.txt" || fail "afetunectl(1) has no $section"
  done
  for verb in list store restore diff monitor plot; do
    grep -q "^       $verb" "$work/afetunectl.txt" || fail "afetunectl(1) does not describe $verb"
  done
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
  ctl_completion=$build/generated/afetunectl.bash
  # RUN: a command line to complete under, e.g. afetune-vdev with devices.
  complete_ctl() {
    # shellcheck disable=SC2086 # RUN is a command line
    ${RUN:-} bash -c 'source "$1"; shift; cd "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1));
             COMP_LINE=${LINE-"$*"};
             _afetunectl; [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ \
      "$ctl_completion" "$work" "$@"
  }
  expect_ctl() {
    local want=$1; shift
    local got; got=$(complete_ctl "$@")
    [ "$got" = "$want" ] || fail "completing '$*': got '$got', want '$want'"
  }
  touch "$work/kitchen.prof" "$work/kids.prof"
  expect_ctl "diff get list metrics monitor plot restore serve set store " afetunectl ""
  expect_ctl "restore " afetunectl re
  expect_ctl "--help --version -a -s " afetunectl -
  # -s: the devices afetunectl list shows, whatever is typed of them.
  bus="$build/afetune-vdev --devices=3 -- env PATH=$build:$PATH"
  RUN=$bus expect_ctl "001:002 001:003 001:004 " afetunectl -s ""
  RUN=$bus LINE="afetunectl -s 001:00" expect_ctl "002 003 004 " afetunectl -s 001 : 00
  RUN=$bus LINE="afetunectl -s 001:003" expect_ctl "003 " afetunectl -s 001 : 003
  RUN=$bus expect_ctl "" afetunectl -s 002:
  RUN="$build/afetune-vdev --no-device -- env PATH=$build:$PATH" expect_ctl "" afetunectl -s ""
  expect_ctl "store " afetunectl -s 001:002 st
  # As bash hands the words over: ':' is a word break, and the line tells
  # which pieces were one word.
  LINE="afetunectl -s 001:002 st" expect_ctl "store " afetunectl -s 001 : 002 st
  LINE="afetunectl -s 1: " expect_ctl "diff get list metrics monitor plot restore serve set store " afetunectl -s 1 : ""
  LINE="afetunectl -s 001:" expect_ctl "" afetunectl -s 001 :
  LINE="afetunectl -s :2 -a d" expect_ctl "diff " afetunectl -s : 2 -a d
  expect_ctl "diff " afetunectl -s 1: -a d
  expect_ctl "kids.prof kitchen.prof " afetunectl restore ki
  expect_ctl "kitchen.prof " afetunectl -a diff kit
  expect_ctl "- --help " afetunectl store -
  expect_ctl "" afetunectl store kitchen.prof ""
  expect_ctl "" afetunectl list ""
  expect_ctl "--help --json -i -n " afetunectl monitor -
  expect_ctl "--help --json " afetunectl list -
  expect_ctl "--all --help --json " afetunectl -a get -
  expect_ctl "--help --profile -o " afetunectl -a metrics -
  expect_ctl "kitchen.prof " afetunectl metrics --profile kit
  expect_ctl "- --help --json " afetunectl -a restore -
  expect_ctl "kitchen.prof " afetunectl diff --json kit
  expect_ctl "AGCGAIN " afetunectl get SPKVOL AGCG
  expect_ctl "spkvol= " afetunectl -a set spkv
  expect_ctl "" afetunectl set SPKVOL=
  expect_ctl "--help --json " afetunectl set --
  expect_ctl "" afetunectl monitor -i ""
  expect_ctl "DOAANGLE " afetunectl -s 001:002 monitor -n 5 DOA
  expect_ctl "voiceactivity " afetunectl monitor doaangle voice
  # Write-only parameters have nothing to watch.
  expect_ctl "" afetunectl monitor MAX_RT
  expect_ctl "" afetunectl monitor AECERLM
  expect_ctl "AECFILTER NLMODEL " afetunectl plot ""
  expect_ctl "nlmodel " afetunectl plot nl
  expect_ctl "0 2 3 " afetunectl plot AECFILTER 1 ""
  expect_ctl "" afetunectl plot NLMODEL ""
  expect_ctl "--data --help -o " afetunectl plot AECFILTER -
  touch "$work/filters.svg"
  expect_ctl "filters.svg " afetunectl plot AECFILTER -o fil
  expect_ctl "--help --listen --open " afetunectl serve -
  expect_ctl "" afetunectl serve --listen ""
  # afetune-vdev: options and choices from its own --help; a reply is what
  # follows the word's last '=' or ':', the part readline replaces.
  complete_vdev() {
    bash -c 'source "$1"; shift; cd "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1));
             _afetune_vdev; [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ \
      "$build/generated/afetune-vdev.bash" "$work" "$build/afetune-vdev" "$@"
  }
  expect_vdev() {
    local want=$1; shift
    local got; got=$(complete_vdev "$@")
    [ "$got" = "$want" ] || fail "completing 'afetune-vdev $*': got '$got', want '$want'"
  }
  expect_vdev "--type= " --ty
  expect_vdev "--second-device --seed= --set= " --se
  expect_vdev "--fail-reads --fail-reads= " --fail-r
  expect_vdev "smarthome smarttv " --type=
  expect_vdev "smarttv " --devices=3:smartt
  expect_vdev "smarttv,smarthome smarttv,smarttv " --devices=3:smarttv,
  expect_vdev "none talker " --scene=
  expect_vdev "echo ramp " --coefficients=
  expect_vdev "gone short stall timeout " --fail-writes=
  expect_vdev "timeout " --fail=3:ti
  expect_vdev "AGCGAIN= " --set=AGCG
  expect_vdev "" --set=AGCGAIN=
  expect_vdev "kitchen.prof " --log=kit
  expect_vdev "" --latency=
  expect_vdev "$build/afetune-vdev " --scene=talker -- "$build/afetune-v"
  ;;
package)
  pkgdir="$work/pkg"
  (cd "$build" && cpack -G DEB -B "$pkgdir" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
  debs=("$pkgdir"/*.deb)
  [ ${#debs[@]} -eq 6 ] || fail "expected six packages, got ${debs[*]}"
  gadget_deb=$(ls "$pkgdir"/afetune-gadget_*.deb)
  gadget_contents=$(dpkg-deb -c "$gadget_deb")
  for f in usr/bin/afetune-gadget usr/share/man/man1/afetune-gadget.1.gz; do
    grep -q " \./$f\$" <<<"$gadget_contents" || fail "afetune-gadget package lacks /$f"
  done
  dpkg-deb -f "$gadget_deb" Depends | grep -q umockdev && fail "afetune-gadget depends on umockdev"
  # The package's scripts reload udev rules and systemd units.
  for script in postinst postrm; do
    body=$(dpkg-deb --ctrl-tarfile "$(ls "$pkgdir"/afetune_*.deb)" | tar -xO "./$script" 2>/dev/null)
    grep -q 'systemctl --system daemon-reload' <<<"$body" || fail "$script does not reload systemd"
    grep -q 'udevadm control --reload-rules' <<<"$body" || fail "$script does not reload udev"
  done
  for deb in "${debs[@]}"; do
    if command -v lintian >/dev/null; then
      errors=$(lintian --no-tag-display-limit "$deb" 2>&1 | grep '^E:')
      [ -z "$errors" ] || fail "lintian errors in $(basename "$deb"): $errors"
      # No warnings, hardening on, and the shim's private folder needs no
      # ldconfig; the one override is the program's own spelling.
      tags=$(lintian -I --pedantic --tag-display-limit 0 "$deb" 2>&1 |
             grep -E '^W:|hardening-|maintscript-calls-ldconfig|spelling-error')
      [ -z "$tags" ] || fail "lintian tags in $(basename "$deb"): $tags"
    fi
    dpkg-deb -x "$deb" "$work/unpacked" || fail "dpkg-deb -x $deb"
  done
  tool_deb=$(ls "$pkgdir"/afetune_*.deb)
  dpkg-deb -f "$tool_deb" Depends | grep -q umockdev && fail "afetune depends on umockdev"
  dpkg-deb -f "$pkgdir"/afetune-vdev_*.deb Depends | grep -q umockdev || fail "afetune-vdev lacks umockdev"
  # Listed whole first: with pipefail, grep -q leaving early would fail the
  # listing by SIGPIPE.
  vdev_contents=$(dpkg-deb -c "$pkgdir"/afetune-vdev_*.deb)
  grep -q ' \./usr/share/bash-completion/completions/afetune-vdev$' <<<"$vdev_contents" ||
    fail "afetune-vdev package lacks its bash completion"
  # afetunectl's screen plugin links ncurses; plot runs gnuplot when it is there.
  dpkg-deb -f "$tool_deb" Depends | grep -Eq 'libncursesw?6|libtinfo6' || fail "afetune lacks its ncurses dependency"
  dpkg-deb -f "$tool_deb" Recommends | grep -q gnuplot-nox || fail "afetune does not recommend gnuplot-nox"
  contents=$(dpkg-deb -c "$tool_deb")
  for f in usr/bin/afetunectl usr/share/man/man1/afetunectl.1.gz usr/share/bash-completion/completions/afetunectl \
           usr/lib/udev/rules.d/71-afetune-restore.rules usr/lib/systemd/system/afetune-restore@.service; do
    grep -q " \./$f\$" <<<"$contents" || fail "afetune package lacks /$f"
  done
  grep -Eq ' \./usr/lib/([^/]+/)?afetune/libafetune-screen\.so$' <<<"$contents" ||
    fail "afetune package lacks the monitor's screen plugin"
  screen_runs "$work/unpacked"
  grep -q '^ExecStart=/usr/bin/afetunectl -s %i restore /etc/afetune/profile$' \
    "$work/unpacked/usr/lib/systemd/system/afetune-restore@.service" || fail "packaged unit's ExecStart"
  out=$("$work/unpacked/usr/bin/afetune-vdev" -- "$work/unpacked/usr/bin/afetunectl" list) || fail "unpacked afetunectl run"
  out=$("$work/unpacked/usr/bin/afetune-vdev" -- "$work/unpacked/usr/bin/afetune" -p) || fail "unpacked run"
  rows=$(grep -c '^[A-Z]' <<<"$out")
  [ "$rows" -eq "$(names_of smarthome | wc -l)" ] || fail "unpacked afetune -p listed $rows rows"
  library_from_packages "$pkgdir" "$work/unpacked"
  ;;
restore)
  install_tree
  rule=$(grep -v '^#' "$work/root/usr/lib/udev/rules.d/71-afetune-restore.rules")
  # Every event but remove tags the device; the service is wanted once the
  # device is configured and has interface 3.
  for want in 'SUBSYSTEM!="usb"' 'ENV{DEVTYPE}!="usb_device"' 'ACTION=="remove", GOTO' \
              "ATTR{idVendor}!=\"$(hex4 "$vid")\"" "ATTR{idProduct}!=\"$(hex4 "$pid")\"" \
              'TAG+="systemd"' 'ACTION!="add|bind", ENV{SYSTEMD_WANTS}="", GOTO' 'ATTR{bConfigurationValue}!="1", GOTO' 'TEST!="$kernel:1.3", GOTO' \
              'ENV{SYSTEMD_WANTS}+="afetune-restore@$env{BUSNUM}:$env{DEVNUM}.service"'; do
    grep -qF "$want" <<<"$rule" || fail "restore rule lacks $want: $rule"
  done
  grep -q 'ACTION=="add"' <<<"$rule" && fail "restore rule is limited to add events: $rule"
  unit="$work/root/usr/lib/systemd/system/afetune-restore@.service"
  grep -qx 'ConditionPathExists=/etc/afetune/profile' "$unit" || fail "unit lacks its condition"
  exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
  [ "$exec_start" = "/usr/bin/afetunectl -s %i restore /etc/afetune/profile" ] ||
    fail "unit runs '$exec_start'"
  if command -v systemd-analyze >/dev/null; then
    # The installed tree as a root of its own, with the host's targets for
    # the unit's default dependencies. (An instance name with a colon is read
    # as a path on this command line, so verify uses another one.)
    cp /lib/systemd/system/*.target "$work/root/usr/lib/systemd/system/" 2>/dev/null
    out=$(systemd-analyze verify --man=no --root="$work/root" afetune-restore@001-002.service 2>&1) ||
      fail "systemd-analyze verify: $out"
    [ -z "$out" ] || fail "systemd-analyze verify: $out"
  fi
  if command -v systemd-analyze >/dev/null; then
    # The sandbox: exposure 3.0 or lower.
    out=$(systemd-analyze security --offline=true --threshold=30 "$unit" 2>&1) ||
      fail "systemd-analyze security above 3.0: $(tail -n 1 <<<"$out")"
  fi
  # The unit's command line, with the virtual device's BUS:DEVNUM for %i and
  # the installed afetunectl, on the device a plug-in would bring.
  cmdline=${exec_start//%i/001:002}
  cmdline=${cmdline/\/usr\/bin\/afetunectl/$work/root/usr/bin/afetunectl}
  profile='[smarthome]\nSPKVOL = 11\n'
  log="$work/restore.log"
  # As root, in a mount namespace of its own, /etc gets a writable layer so
  # that the real /etc/afetune/profile exists for this run only.
  ran=0
  if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
    mkdir -p "$work/layer"
    if unshare --mount --propagation private sh -c '
        mount -t tmpfs tmpfs "$1" && mkdir "$1/up" "$1/wk" &&
        mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1/up,workdir=$1/wk" /etc || exit 99
        mkdir -p /etc/afetune && printf "$2" >/etc/afetune/profile &&
        exec "$3" --log="$4" -- $5' _ "$work/layer" "$profile" "$build/afetune-vdev" "$log" "$cmdline" \
        >"$work/restore.out" 2>&1; then
      ran=1
    elif [ $? -ne 99 ]; then
      fail "restore unit command: $(cat "$work/restore.out")"
      ran=1
    fi
  fi
  echo "restore command line ran with the real /etc/afetune/profile: $([ $ran -eq 1 ] && echo yes || echo no, a stand-in path)"
  if [ $ran -eq 0 ]; then
    printf "$profile" >"$work/profile"
    "$build/afetune-vdev" --log="$log" -- ${cmdline//\/etc\/afetune\/profile/$work/profile} \
      >"$work/restore.out" 2>&1 || fail "restore unit command: $(cat "$work/restore.out")"
  fi
  grep -q 'afetunectl: 001:002: restored 1 value from ' "$work/restore.out" ||
    fail "restore unit output: $(cat "$work/restore.out")"
  # SPKVOL (command 1, an integer) = 11, and nothing else written.
  [ "$(grep -c 'dir=out' "$log")" -eq 1 ] && grep -q 'dir=out .*data=010000000b00000001000000$' "$log" ||
    fail "SPKVOL 11 not written alone: $(cat "$log")"
  ;;
metrics)
  install_tree
  unit="$work/root/usr/lib/systemd/system/afetune-metrics.service"
  timer="$work/root/usr/lib/systemd/system/afetune-metrics.timer"
  [ -f "$timer" ] || fail "missing /usr/lib/systemd/system/afetune-metrics.timer"
  exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
  textfile=/var/lib/prometheus/node-exporter
  [ "$exec_start" = "/usr/bin/afetunectl -a metrics -o $textfile/afetune.prom" ] ||
    fail "metrics unit runs '$exec_start'"
  grep -qx "ReadWritePaths=$textfile" "$unit" || fail "metrics unit cannot write $textfile"
  grep -qx 'OnUnitActiveSec=1min' "$timer" || fail "metrics timer does not repeat every minute"
  if command -v systemd-analyze >/dev/null; then
    cp /lib/systemd/system/*.target "$work/root/usr/lib/systemd/system/" 2>/dev/null
    out=$(systemd-analyze verify --man=no --root="$work/root" afetune-metrics.service \
          afetune-metrics.timer 2>&1) || fail "systemd-analyze verify: $out"
    [ -z "$out" ] || fail "systemd-analyze verify: $out"
    out=$(systemd-analyze security --offline=true --threshold=30 "$unit" 2>&1) ||
      fail "systemd-analyze security above 3.0: $(tail -n 1 <<<"$out")"
  fi
  # The unit's command line with the installed afetunectl (which starts its
  # installed metrics program) and a stand-in for the textfile folder.
  mkdir -p "$work/textfile"
  cmdline=${exec_start/\/usr\/bin\/afetunectl/$work/root/usr/bin/afetunectl}
  cmdline=${cmdline/$textfile/$work/textfile}
  "$build/afetune-vdev" --devices=2 -- $cmdline >"$work/metrics.out" 2>&1 ||
    fail "metrics unit command: $(cat "$work/metrics.out")"
  grep -qx 'afetune_devices 2' "$work/textfile/afetune.prom" ||
    fail "metrics file: $(cat "$work/textfile/afetune.prom" 2>&1)"
  [ "$(stat -c %a "$work/textfile/afetune.prom")" = 644 ] || [ "$(umask)" != 0022 ] ||
    fail "metrics file is not readable by node_exporter"
  ;;
*) echo "unknown check $check"; exit 2 ;;
esac

[ $failures -eq 0 ] && echo "$check: ok"
exit $((failures > 0))
