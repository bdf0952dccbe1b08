#!/usr/bin/env bash
# Installs from Debian's archive those of the named packages that are not
# installed: as root directly, otherwise through `sudo -n`. When neither
# works it prints the one apt-get line to run and exits 1. On a system
# without dpkg-query it installs nothing and says what is needed.
# Usage: tools/install_missing.sh WHAT PACKAGE...   (WHAT names the job in messages)
set -euo pipefail
what=$1
shift

if ! command -v dpkg-query >/dev/null; then
  echo "$what: no dpkg-query, so not a Debian system; nothing installed. Needed: $*" >&2
  exit 0
fi

missing=()
for pkg in "$@"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
  else
    echo "$what needs Debian packages this machine lacks; as root (or with sudo), run" >&2
    echo >&2
    echo "  apt-get install ${missing[*]}" >&2
    echo >&2
    echo "then run $what again." >&2
    exit 1
  fi
fi
echo "$what: installing from Debian's archive: ${missing[*]}"
# Waits for another apt or dpkg run to finish instead of failing at once.
apt=(apt-get -o DPkg::Lock::Timeout=600)
"${as_root[@]}" "${apt[@]}" update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq "${missing[@]}"
