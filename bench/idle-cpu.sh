#!/usr/bin/env bash
# The running program's CPU use while idle on the serial line:
#   bench/idle-cpu.sh [SECONDS] [EXTRA_PROCESSES]    (defaults 120 and 0)
# Runs a copy of the built bundle (shipped PellwickMon.ini: serial line, port 1 on /dev/ttyS0,
# which the probe only watches) for SECONDS and prints the CPU time it used, from the kernel's
# per-thread run time. Under Xvfb with a tray host (trayer) when both are installed, so the main
# window stays hidden as on a desktop; otherwise offscreen, where the window shows itself and
# its painting is counted too. EXTRA_PROCESSES sleeping processes are started first, since
# a probe that scans the processes costs more with each.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-120}
extra=${2:-0}
bundle=${TALLICOR_BUILD_DIR:-$here/build}/bundle
[ -x "$bundle/tallicor" ] || { echo "build the bundle first: tools/build.sh bundle" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

cp "$bundle/tallicor" "$bundle/libPellwickMon.so" "$bundle/Modem Calls.mdb" "$work/"
cp "$here/data/bundle/PellwickMon.ini" "$work/"
sqlite3 "$work/Modem Calls.mdb" \
    "UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner', PortNumber = 1"
mkdir -m 700 "$work/runtime"

for ((i = 0; i < extra; i++)); do
    sleep $((seconds + 60)) &
    pids+=($!)
done

env=(XDG_RUNTIME_DIR="$work/runtime")
if command -v Xvfb >/dev/null && command -v trayer >/dev/null; then
    display=:$((100 + RANDOM % 800))
    Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
    DISPLAY=$display trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true \
        >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
    env+=(DISPLAY="$display")
    how="under Xvfb with a tray host"
else
    env+=(QT_QPA_PLATFORM=offscreen)
    how="offscreen (the main window shows itself)"
fi
env "${env[@]}" "$work/tallicor" >/dev/null 2>&1 &
program=$!
pids+=("$program")
sleep 6

runTime() {
    local total=0 run rest
    for f in /proc/"$program"/task/*/schedstat; do
        read -r run rest <"$f"
        total=$((total + run))
    done
    echo "$total"
}
before=$(runTime)
start=$(date +%s%N)
sleep "$seconds"
used=$(($(runTime) - before))
wall=$(($(date +%s%N) - start))
processes=$(ls /proc | grep -c '^[0-9]')
echo "idle on the serial line, $how, $processes processes: $((used / 1000000)) ms CPU in $((wall / 1000000000)) s" \
    "= $(awk -v u="$used" -v w="$wall" 'BEGIN { printf "%.4f", 100 * u / w }')%"
