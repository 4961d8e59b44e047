#!/usr/bin/env bash
# ansible-test sanity on the collection, offline: each test's environment is
# a virtualenv over the system's packages (Debian's pylint, yamllint,
# pycodestyle, voluptuous), made where ansible-test looks for it, so that it
# downloads nothing.
#   sanity.sh COLLECTION_DIR [TEST...]
set -euo pipefail
src=$(cd "$1" && pwd)
shift
tests=("$@")
[ "${#tests[@]}" -gt 0 ] || tests=(shebang compile yamllint pep8 pylint validate-modules import)
python=/usr/bin/python3
version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
work=$(mktemp -d "${TMPDIR:-/tmp}/afetune-sanity.XXXXXX")
trap 'rm -rf "$work"' EXIT
# ansible-test works on a tree ansible_collections/NAMESPACE/NAME, and keeps
# its virtualenvs under ~/.ansible: both are this run's own.
tree=$work/ansible_collections/afetune/tools
mkdir -p "$tree"
cp -a "$src/." "$tree/"
rm -rf "$tree/tests/output"
export HOME=$work/home ANSIBLE_TEST_PREFER_PODMAN=0
mkdir -p "$HOME"
failed=0
for t in "${tests[@]}"; do
  log=$work/$t.log
  run() { (cd "$tree" && ansible-test sanity --test "$t" --python "$version" \
    --python-interpreter "$python" --color no) >"$log" 2>&1; }
  rc=0
  run || rc=$?
  # A virtualenv it would fill from the network: made over the system's
  # packages instead, with the marker that tells ansible-test it is ready.
  # The import test asks for one for modules and another for plugins (the
  # doc fragments), one per run, so this goes on while it names a new one.
  made=()
  while [ "$rc" != 0 ]; do
    venv=$(sed -n 's|.*Python [0-9.]* at "\(.*\)/bin/python" does not have pip available.*|\1|p' "$log")
    [ -n "$venv" ] || break
    for v in "${made[@]}"; do [ "$v" != "$venv" ] || break 2; done
    made+=("$venv")
    rm -rf "$venv"
    "$python" -m venv --system-site-packages --without-pip "$venv"
    echo '[]' >"$venv/meta.install.json"
    "$python" -c 'import yaml; print("true" if yaml.__with_libyaml__ else "false")' \
      >"$venv/meta.yaml.json"
    touch "$venv/marker.txt"
    rc=0
    run || rc=$?
  done
  if [ "$rc" = 0 ]; then
    echo "ok   ansible-test sanity --test $t"
  else
    echo "FAIL ansible-test sanity --test $t"
    sed 's/^/     /' "$log"
    failed=1
  fi
done
exit "$failed"
