#!/bin/bash
# tools/install_missing.sh against stand-ins for dpkg-query, apt-get, sudo and
# id on a PATH of their own, one case per way a machine can be: everything
# there; root; sudo that works; neither; not Debian at all.
# Usage: install_missing_test.sh path/to/install_missing.sh
set -u
unset DEBIAN_FRONTEND
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir -p "$bin"
ln -s "$(command -v grep)" "$bin/grep"
ln -s "$(command -v env)" "$bin/env"
# Installed packages are those named in $INSTALLED; every apt-get and sudo
# call is logged to $LOG.
cat > "$bin/dpkg-query" <<'STUB'
#!/bin/bash
for p in $INSTALLED; do [ "$p" = "${@: -1}" ] && { echo 'install ok installed'; exit 0; }; done
exit 1
STUB
cat > "$bin/apt-get" <<'STUB'
#!/bin/bash
echo "apt-get $* [DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}]" >> "$LOG"
STUB
cat > "$bin/sudo" <<'STUB'
#!/bin/bash
[ "$SUDO_WORKS" = yes ] || exit 1
[ "$1" = -n ] || { echo "sudo without -n: $*" >> "$LOG"; exit 1; }
shift
[ "$*" = true ] && exit 0
echo "sudo -n:" >> "$LOG"
exec "$@"
STUB
cat > "$bin/id" <<'STUB'
#!/bin/bash
echo "$USER_ID"
STUB
chmod +x "$bin"/dpkg-query "$bin"/apt-get "$bin"/sudo "$bin"/id

failures=0
# check NAME UID SUDO_WORKS DPKG(yes|no) STATUS APT_CALLS STDERR_PART (empty: no stderr)
check() {
  local name=$1 uid=$2 sudo=$3 dpkg=$4 want_status=$5 want_log=$6 want_err=$7
  local log=$work/$name.log err=$work/$name.err
  : > "$log"
  [ "$dpkg" = yes ] || mv "$bin/dpkg-query" "$bin/dpkg-query.off"
  LOG=$log USER_ID=$uid SUDO_WORKS=$sudo INSTALLED="cmake g++" PATH=$bin \
    /bin/bash "$script" "./build.sh test" cmake g++ libgtest-dev gfortran \
    > /dev/null 2> "$err"
  local status=$?
  [ "$dpkg" = yes ] || mv "$bin/dpkg-query.off" "$bin/dpkg-query"
  local got_log err_ok=yes
  got_log=$(cat "$log")
  if [ -z "$want_err" ]; then
    [ -s "$err" ] && err_ok=no
  else
    grep -qF -- "$want_err" "$err" || err_ok=no
  fi
  if [ "$status" != "$want_status" ] || [ "$got_log" != "$want_log" ] || [ $err_ok = no ]; then
    echo "FAIL $name: status $status (want $want_status)"
    echo "  apt calls:"; sed 's/^/    /' "$log"
    echo "  want:"; echo "$want_log" | sed 's/^/    /'
    echo "  standard error:"; sed 's/^/    /' "$err"
    echo "  want in it: ${want_err:-nothing}"
    failures=$((failures + 1))
  fi
}

update='apt-get -o DPkg::Lock::Timeout=600 update -qq [DEBIAN_FRONTEND=]'
install='apt-get -o DPkg::Lock::Timeout=600 install -y -qq libgtest-dev gfortran [DEBIAN_FRONTEND=noninteractive]'

# Everything there: nothing is installed and nothing said.
LOG=/dev/null USER_ID=0 SUDO_WORKS=no INSTALLED="cmake g++" PATH=$bin \
  /bin/bash "$script" "./build.sh test" cmake g++ > "$work/none.out" 2>&1 ||
  { echo "FAIL nothing-missing: exit $?"; failures=$((failures + 1)); }
[ -s "$work/none.out" ] && { echo "FAIL nothing-missing printed:"; cat "$work/none.out"; failures=$((failures + 1)); }

check root 0 no yes 0 "$update
$install" ""
check sudo 1000 yes yes 0 "sudo -n:
$update
sudo -n:
$install" ""
check no_sudo 1000 no yes 1 "" "  apt-get install libgtest-dev gfortran"
check not_debian 1000 no no 0 "" "no dpkg-query"

[ "$failures" -eq 0 ] && echo "install_missing.sh: all cases as expected"
exit $((failures > 0))
