#!/usr/bin/env bash
# scripts/demo --offscreen against an already-built tree: a run start to
# finish, and a run interrupted (Ctrl-C twice) while the fleet checks in.
# Either way nothing of it may be left running and its folder must be gone.
# usage: scripts/demo_test.sh BUILD_DIR
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:?usage: demo_test.sh BUILD_DIR}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

check() { # check DESCRIPTION COMMAND...
  local what="$1"
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}
# Processes whose environment names the case's folder: the demo's own.
leftovers() {
  local tmp="$1" pid
  for pid in /proc/[0-9]*; do
    [[ "${pid#/proc/}" == "$$" ]] && continue
    tr '\0' '\n' 2>/dev/null <"$pid/environ" | grep -qxF "TMPDIR=$tmp" && echo "${pid#/proc/}"
  done
  return 0
}
# wait_for SECONDS COMMAND...
wait_for() {
  local tries=$(($1 * 10))
  shift
  for _ in $(seq 1 "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
fleet_running() {
  local pid
  for pid in $(leftovers "$1"); do
    [[ "$(cat "/proc/$pid/comm" 2>/dev/null)" == fleetsim ]] && return 0
  done
  return 1
}
nothing_left() { [[ -z "$(leftovers "$1")" ]]; }
folder_empty() {
  local left
  left="$(ls -A "$1")"
  [[ -z "$left" ]] || echo "left in TMPDIR: $left"
  [[ -z "$left" ]]
}
# Starts the demo in its own process group (as a shell's foreground job is),
# so SIGINT reaches it and its children as from a terminal.
start_demo() { # start_demo CASE FIRST_ADDRESS
  mkdir -p "$work/$1"
  set -m
  TMPDIR="$work/$1" ORV_DEMO_BUILD="$build" ORV_DEMO_FIRST_ADDRESS="$2" \
    ORV_DEMO_TERMINALS=300 "$here/demo" --offscreen >"$work/$1.out" 2>&1 </dev/null &
  demo_pid=$!
  set +m
}
show_output() { sed 's/^/  | /' "$1"; }

echo "== a whole run"
shot="$build/ridgeview-demo.png"
rm -f "$shot"
start_demo full 127.22.0.1
wait "$demo_pid"
rc=$?
show_output "$work/full.out"
check "the demo exits 0" test "$rc" -eq 0
check "the console saw all 300 terminals" grep -q '^terminals: 300$' "$work/full.out"
check "tidewater counted them" grep -q '^i 300$' "$work/full.out"
check "the save was answered" grep -q 'Save Configuration: .* -> Yes' "$work/full.out"
check "the screenshot is a PNG" \
  bash -c '[[ "$(head -c 8 "$1" | od -An -tx1 | tr -d " ")" == 89504e470d0a1a0a ]]' _ "$shot"
check "nothing of it is left running" wait_for 5 nothing_left "$work/full"
check "its folder is gone" folder_empty "$work/full"

echo "== Ctrl-C while the fleet checks in, and again during the cleanup"
start_demo interrupted 127.23.0.1
check "the fleet starts" wait_for 60 fleet_running "$work/interrupted"
kill -INT -- "-$demo_pid"
wait_for 10 grep -q '^interrupted$' "$work/interrupted.out"
kill -INT -- "-$demo_pid" 2>/dev/null
wait "$demo_pid"
rc=$?
show_output "$work/interrupted.out"
check "the demo exits 130" test "$rc" -eq 130
check "it says it was interrupted" grep -q '^interrupted$' "$work/interrupted.out"
check "nothing of it is left running" wait_for 5 nothing_left "$work/interrupted"
check "its folder is gone" folder_empty "$work/interrupted"

for c in full interrupted; do
  for pid in $(leftovers "$work/$c"); do kill -KILL "$pid" 2>/dev/null; done
done
[[ $failures -eq 0 ]]
