# Installs Debian packages that are not installed yet; sourced by the scripts
# in scripts/. Uses sudo when not root, and waits for another apt-get or dpkg
# to let go of the package database rather than failing at once.
#   install_packages NAME...
install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q \
    -o DPkg::Lock::Timeout=900 "${missing[@]}"
}
