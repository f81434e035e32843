#!/usr/bin/env bash
# Installs the packages of build/packages/ on this machine, runs the
# installed server and portal on a private system bus, logs in with the
# console's client, then purges everything and checks what is left.
# Root only, on a machine without these packages: it changes the system.
#
# usage: packaging/install_test.sh DRIVE
#   DRIVE: the console's offscreen driver (ridgeview_demo_drive) of a build
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

drive="${1:?usage: packaging/install_test.sh DRIVE}"
packages=(orv-console orv-portal orv-server)
out=build/packages
work="$(mktemp -d /tmp/orv-install-test.XXXXXX)"
chmod 0711 "$work"  # the portal, as its own user, reaches its folder and the bus below
pids=()
installed=0
had_user=0
had_group=0
getent passwd dockportal >/dev/null && had_user=1
getent group orv >/dev/null && had_group=1

say() { printf '  %s\n' "$*"; }
fail() {
  printf 'install test: %s\n' "$*" >&2
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 30 "$log" >&2; }
  done
  exit 1
}
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ $installed -eq 1 ]; then dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true; fi
  [ $had_user -eq 1 ] || userdel dockportal 2>/dev/null || true
  [ $had_group -eq 1 ] || groupdel orv 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

[ "$(id -u)" -eq 0 ] || fail "needs root"
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed; then
    fail "$p is installed already; this test needs a machine without it"
  fi
done
[ ! -e /var/lib/orv ] || fail "/var/lib/orv exists; this test needs a machine without a site"

deb() { echo "$out/$1_$(dpkg-deb -f "$out"/"$1"_*.deb Version)_$(dpkg --print-architecture).deb"; }

echo "== contents and dependencies"
# Every file each package holds; a new file must be added here on purpose.
declare -A want
want[orv-server]="
/lib/systemd/system/Tidewater.service
/usr/bin/orvreg
/usr/lib/sysusers.d/orv.conf
/usr/lib/tmpfiles.d/orv.conf
/usr/sbin/tidewater
/usr/sbin/tidewater-provision
/usr/share/dbus-1/interfaces/org.orv.Tidewater.Factory.xml
/usr/share/dbus-1/interfaces/org.orv.Tidewater.IOrvGroupInterface.xml
/usr/share/dbus-1/interfaces/org.orv.Tidewater.IOrvLogInterface.xml
/usr/share/dbus-1/interfaces/org.orv.Tidewater.IOrvSCMInterface.xml
/usr/share/dbus-1/interfaces/org.orv.Tidewater.IOrvXmlReg.xml
/usr/share/dbus-1/system-services/org.orv.Tidewater.service
/usr/share/dbus-1/system.d/org.orv.Tidewater.conf
/usr/share/doc/orv-server/changelog.gz
/usr/share/doc/orv-server/copyright
/usr/share/man/man1/orvreg.1.gz
/usr/share/man/man8/tidewater-provision.8.gz
/usr/share/man/man8/tidewater.8.gz
/usr/share/orv/kestrel.xml"
want[orv-portal]="
/etc/orv/dockportal.conf
/lib/systemd/system/dockportal.service
/usr/lib/sysusers.d/dockportal.conf
/usr/lib/tmpfiles.d/dockportal.conf
/usr/sbin/dockportal
/usr/share/doc/orv-portal/README.md
/usr/share/doc/orv-portal/changelog.gz
/usr/share/doc/orv-portal/copyright
/usr/share/man/man8/dockportal.8.gz"
want[orv-console]="
/usr/bin/fathom
/usr/bin/ridgeview
/usr/share/applications/ridgeview.desktop
/usr/share/doc/orv-console/changelog.gz
/usr/share/doc/orv-console/copyright
/usr/share/icons/hicolor/scalable/apps/ridgeview.svg
/usr/share/man/man1/fathom.1.gz
/usr/share/man/man1/ridgeview.1.gz
/usr/share/orv/DOCKremote.wsdl"
declare -A needs
needs[orv-server]="dbus systemd libsdbus-c++1 libsqlite3-0 libsystemd0"
needs[orv-portal]="orv-server systemd libsdbus-c++1 libsodium23 libssl3"
needs[orv-console]="libqt6widgets6 libcurl4 libsqlite3-0"
for p in "${packages[@]}"; do
  file="$(deb "$p")"
  [ -f "$file" ] || fail "no package $file"
  have="$(dpkg-deb -c "$file" | awk '$1 !~ /^d/ {print substr($6, 2)}' | sort)"
  diff -u <(printf '%s\n' ${want[$p]} | sort) <(printf '%s\n' "$have") >"$work/files.diff" ||
    fail "$p holds other files than expected: $(cat "$work/files.diff")"
  depends="$(dpkg-deb -f "$file" Depends)"
  names="$(sed -e 's/ *([^)]*)//g' -e 's/, */\n/g' <<<"$depends")"
  for d in ${needs[$p]}; do
    grep -Fxq "$d" <<<"$names" || fail "$p does not depend on $d: $depends"
  done
  if grep -q -- '-dev$' <<<"$names"; then fail "$p depends on a -dev package: $depends"; fi
  say "$p: $(wc -l <<<"$have") files; Depends: $depends"
done
grep -Fq "orv-server (= $(dpkg-deb -f "$(deb orv-server)" Version))" <<<"$(dpkg-deb -f "$(deb orv-portal)" Depends)" ||
  fail "orv-portal must depend on this very orv-server"

echo "== lintian"
lintian --tag-display-limit 0 "$out"/*.deb >"$work/lintian.log" 2>&1 || true
if grep -E '^[EW]: ' "$work/lintian.log"; then fail "lintian has errors or warnings"; fi
say "no errors, no warnings"

echo "== install"
installed=1
dpkg -i "$(deb orv-server)" "$(deb orv-portal)" "$(deb orv-console)" >"$work/dpkg.log" 2>&1 ||
  fail "dpkg -i failed"
id -nG dockportal | grep -qw orv || fail "dockportal is not in the group orv"
check_mode() {  # path mode owner:group
  local got
  got="$(stat -c '%a %U:%G' "$1")"
  [ "$got" = "$2 $3" ] || fail "$1 is $got, not $2 $3"
}
check_mode /var/lib/orv 2770 root:orv
check_mode /var/lib/orv/machine.db 660 root:orv
check_mode /var/lib/orv/kestrel 750 root:orv
check_mode /var/lib/orv/kestrel/Groups 2770 root:orv
check_mode /var/lib/orv/kestrel/Groups/KX-41 2770 root:orv
check_mode /var/lib/orv/kestrel/Backups 2770 root:orv
check_mode /var/lib/orv/dockportal 700 dockportal:dockportal
for unit in Tidewater.service dockportal.service; do
  [ -L "/etc/systemd/system/multi-user.target.wants/$unit" ] || fail "$unit is not enabled"
done
orvreg query 'HKEY_LOCAL_MACHINE\Software\Orv\Kestrel Management\Managed Models\KX-41' \
  >/dev/null || fail "no management database was provisioned"
say "installed; users, folders, the database and the enabled units are there"

# A reinstall (an upgrade) keeps what the site changed.
orvreg set 'HKEY_LOCAL_MACHINE\Software\Orv\Kestrel Management\Managed Models\KX-41' \
  DisplayName REG_SZ "kept by the site" >/dev/null
dpkg -i "$(deb orv-server)" >"$work/dpkg.log" 2>&1 || fail "reinstalling orv-server failed"
orvreg query 'HKEY_LOCAL_MACHINE\Software\Orv\Kestrel Management\Managed Models\KX-41' |
  grep -q "kept by the site" || fail "reinstalling orv-server lost the site's data"
say "reinstalled; the site's data stayed"

echo "== units"
systemd-analyze verify /lib/systemd/system/Tidewater.service /lib/systemd/system/dockportal.service \
  >"$work/verify.log" 2>&1 || fail "systemd-analyze verify: $(cat "$work/verify.log")"
[ ! -s "$work/verify.log" ] || fail "systemd-analyze verify complains: $(cat "$work/verify.log")"
for unit in dockportal Tidewater; do
  systemd-analyze security --offline=true --threshold=20 "/lib/systemd/system/$unit.service" \
    >"$work/security-$unit.log" 2>&1 || fail "$unit.service is exposed: $(tail -n 3 "$work/security-$unit.log")"
  say "$unit.service: $(grep -o 'Overall exposure level.*' "$work/security-$unit.log")"
done

echo "== the installed programs on a private system bus"
bus="$work/system_bus_socket"
sed -e '/<user>/d' -e '/<pidfile>/d' -e '/<servicehelper>/d' \
  -e "s#<listen>.*</listen>#<listen>unix:path=$bus</listen>#" \
  -e 's#<includedir>system.d</includedir>#<includedir>/usr/share/dbus-1/system.d</includedir>#' \
  /usr/share/dbus-1/system.conf >"$work/system.conf"
dbus-daemon --config-file="$work/system.conf" --nofork --nosyslog >"$work/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$bus"
wait_for() {  # seconds, description, command...
  local seconds="$1" what="$2"
  shift 2
  for _ in $(seq $((seconds * 10))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "no $what after $seconds s"
}
wait_for 10 "private bus" test -S "$bus"
/usr/sbin/tidewater >"$work/tidewater.log" 2>&1 &
pids+=($!)
wait_for 20 "tidewater on the bus" busctl --address="$DBUS_SYSTEM_BUS_ADDRESS" status org.orv.Tidewater

password="install-test-$RANDOM$RANDOM"
printf '%s\n%s\n' "$password" "$password" | dockportal user add admin >"$work/user.log" 2>&1 ||
  fail "dockportal user add failed"
check_mode /var/lib/orv/dockportal/users 600 dockportal:dockportal
mkdir -m 0700 "$work/portal" && chown dockportal "$work/portal"
setpriv --reuid=dockportal --regid=orv --init-groups --inh-caps=-all \
  /usr/sbin/dockportal --port 0 --port-file "$work/portal/port" >"$work/dockportal.log" 2>&1 &
pids+=($!)
wait_for 20 "portal port" test -s "$work/portal/port"
port="$(cat "$work/portal/port")"
say "tidewater (root) and dockportal (user dockportal, group orv) up on port $port"

echo "== log in with the console's client"
mkdir -m 0700 "$work/home" "$work/runtime"
printf '%s\n' "$password" |
  HOME="$work/home" ORV_USER_STORE="$work/home/user.db" XDG_RUNTIME_DIR="$work/runtime" \
  QT_QPA_PLATFORM=offscreen "$drive" --address "127.0.0.1:$port" --user admin \
    --screenshot "$work/console.png" >"$work/drive.log" 2>&1 ||
  fail "the console could not log in, load and save"
say "logged in, loaded, saved the configuration"
QT_QPA_PLATFORM=offscreen HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
  /usr/bin/ridgeview --version >"$work/version.log" 2>&1 || fail "the installed ridgeview does not start"
say "installed ridgeview $(cat "$work/version.log")"

# The portal, not root, writes group folders and their backups.
soap() {  # operation, argument element
  curl -sS --fail -u "admin:$password" -H 'Content-Type: text/xml; charset=utf-8' \
    -H "SOAPAction: \"urn:orv:dockremote/$1\"" --data-binary @- \
    "http://127.0.0.1:$port/Portal/DOCKremote.wsdl" >>"$work/soap.log" 2>&1 <<EOF
<?xml version="1.0" encoding="utf-8"?>
<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body><$1 xmlns="urn:orv:dockremote">$2</$1></soap:Body></soap:Envelope>
EOF
}
soap WriteGroup '<groupPath>KX-41\Lobby</groupPath>' || fail "WriteGroup failed"
check_mode /var/lib/orv/kestrel/Groups/KX-41/Lobby 755 dockportal:orv
soap BackupGroups '<backupName>nightly</backupName>' || fail "BackupGroups failed"
[ -d /var/lib/orv/kestrel/Backups/nightly/KX-41/Lobby ] || fail "BackupGroups wrote no copy"
say "the portal made a group folder and a backup"
# ... but cannot plant names where the service (root) trusts the folder.
if setpriv --reuid=dockportal --regid=orv --init-groups touch /var/lib/orv/kestrel/planted 2>/dev/null; then
  fail "the portal's user can write the installation directory"
fi

for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
pids=()

echo "== purge"
dpkg --purge "${packages[@]}" >"$work/dpkg.log" 2>&1 || fail "dpkg --purge failed"
installed=0
for p in "${packages[@]}"; do
  for f in ${want[$p]}; do [ ! -e "$f" ] || fail "purge left $f"; done
done
for f in /var/lib/orv /etc/orv; do [ ! -e "$f" ] || fail "purge left $f"; done
left="$(find /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled \
  /var/lib/systemd/deb-systemd-helper-masked \( -name 'Tidewater*' -o -name 'dockportal*' \) \
  2>/dev/null || true)"
[ -z "$left" ] || fail "purge left unit state: $left"
# Kept, as documented: the user dockportal and the group orv.
getent passwd dockportal >/dev/null || fail "purge removed the user dockportal"
getent group orv >/dev/null || fail "purge removed the group orv"
say "nothing left but the user dockportal and the group orv"
echo "install test: passed"
