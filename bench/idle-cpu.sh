#!/usr/bin/env bash
# The running program's CPU use and resident memory while idle on the serial line, beside a bare
# Qt program in the tray with a 1 s timer (bench_bare_tray) running over the same seconds:
#   bench/idle-cpu.sh [SECONDS] [EXTRA_PROCESSES] [CALLS] [ROUNDS]    (defaults 120, 0, 0 and 1)
# Runs a copy of the built bundle (shipped PellwickMon.ini: serial line, port 1 on /dev/ttyS0,
# which the probe only watches) with a log of CALLS calls for SECONDS and prints the CPU time
# each used, from the kernel's per-thread run time, their resident memory at the end, and the
# ratios (targets: CPU at most 1.5, memory at most 1.3 times the bare program's). Under Xvfb
# with a tray host (trayer) when both are installed, so the main window stays hidden as on a
# desktop; otherwise offscreen, where the window shows itself and its painting is counted too.
# EXTRA_PROCESSES sleeping processes are started first, since a probe that scans the processes
# costs more with each. The bare program uses only some 10 ms in 120 s, so one window's ratio
# moves by a third from run to run: ROUNDS windows of SECONDS each are measured one after the
# other on the same two processes, each window's ratio printed, and the figure that counts is
# the ratio of the sums over all windows (with the median window beside it).
# CPU time is the kernel's clock of each whole process (bench_cpu_clock), in nanoseconds, which
# keeps the time of threads that ended within a window. The first window starts only once the
# program has settled: its start-up (the full check of a long log runs on a thread after the
# first tick) is over, its thread count steady and its use down to an idle second's.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-120}
extra=${2:-0}
calls=${3:-0}
rounds=${4:-1}
build=${TALLICOR_BUILD_DIR:-$here/build}
bundle=${TALLICOR_BENCH_BUNDLE:-$build/bundle}
bare=$build/bench/bench_bare_tray
cpuClock=$build/bench/bench_cpu_clock
[ -x "$bundle/tallicor" ] || { echo "build the bundle first: tools/build.sh bundle" >&2; exit 2; }
[ -x "$bare" ] && [ -x "$cpuClock" ] \
    || { echo "build the benchmarks first: cmake --build build --target bench_bare_tray bench_cpu_clock" >&2; exit 2; }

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
    "UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner', PortNumber = 1;
     WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < $calls)
     INSERT INTO OutBoundData (Name, Start, Finish, Length, TypeOfCall, StartTime, FinishTime, LocalCall)
     SELECT 'Contact ' || (i * 7919 % 250), 35065.33 + i * 0.0002, 35065.34 + i * 0.0002, i % 90 + 1,
            'Type ' || (i % 6), '08:00', '09:00', (i % 90 + 1) * 0.035 FROM n WHERE $calls > 0;"
mkdir -m 700 "$work/runtime" "$work/bare-runtime"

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
env "${env[@]/#XDG_RUNTIME_DIR=*/XDG_RUNTIME_DIR=$work/bare-runtime}" "$bare" >/dev/null 2>&1 &
baseline=$!
pids+=("$baseline")
runTime() {
    "$cpuClock" "$1"
}
threads() {
    ls /proc/"$1"/task | wc -l
}
# Settled: the same threads and under 10 ms of CPU a second for three seconds running (an idle
# second costs well under 1 ms). A program that never settles within 300 s is measured as it is.
sleep 6
steady=0
lastThreads=$(threads "$program")
lastUsed=$(runTime "$program")
for ((waited = 0; waited < 300 && steady < 3; waited++)); do
    sleep 1
    nowThreads=$(threads "$program")
    nowUsed=$(runTime "$program")
    if [ "$nowThreads" -eq "$lastThreads" ] && [ $((nowUsed - lastUsed)) -lt 10000000 ]; then
        steady=$((steady + 1))
    else
        steady=0
    fi
    lastThreads=$nowThreads
    lastUsed=$nowUsed
done
[ "$steady" -ge 3 ] || echo "  (the program had not settled after 300 s; measured all the same)"
residentKiB() {
    awk '/^VmRSS:/ { print $2 }' /proc/"$1"/status
}
ratios=()
totalUsed=0
totalBare=0
totalWall=0
for ((round = 1; round <= rounds; round++)); do
    threadsBefore=$(threads "$program")
    before=$(runTime "$program")
    bareBefore=$(runTime "$baseline")
    start=$(date +%s%N)
    sleep "$seconds"
    used=$(($(runTime "$program") - before))
    bareUsed=$(($(runTime "$baseline") - bareBefore))
    threadsAfter=$(threads "$program")
    wall=$(($(date +%s%N) - start))
    totalUsed=$((totalUsed + used))
    totalBare=$((totalBare + bareUsed))
    totalWall=$((totalWall + wall))
    ratio=$(awk -v a="$used" -v b="$bareUsed" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    ratios+=("$ratio")
    threadNote=""
    [ "$threadsBefore" -eq "$threadsAfter" ] || threadNote=" (threads $threadsBefore -> $threadsAfter)"
    [ "$rounds" -gt 1 ] && echo "  window $round: tallicor $((used / 1000)) us, bare $((bareUsed / 1000)) us, x_bare $ratio$threadNote"
done
used=$totalUsed
bareUsed=$totalBare
wall=$totalWall
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }')
rss=$(residentKiB "$program")
bareRss=$(residentKiB "$baseline")
processes=$(ls /proc | grep -c '^[0-9]')
echo "idle on the serial line, $how, $processes processes, $calls calls logged, settled $((6 + waited)) s after start," \
    "$((wall / 1000000000)) s in $rounds window(s):"
echo "  tallicor:        $((used / 1000000)) ms CPU = $(awk -v u="$used" -v w="$wall" 'BEGIN { printf "%.4f", 100 * u / w }')%, resident $((rss / 1024)) MiB"
echo "  bare tray timer: $((bareUsed / 1000000)) ms CPU = $(awk -v u="$bareUsed" -v w="$wall" 'BEGIN { printf "%.4f", 100 * u / w }')%, resident $((bareRss / 1024)) MiB"
echo "  x_bare: CPU $(awk -v a="$used" -v b="$bareUsed" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" \
    "(median window $median; target 1.5), resident $(awk -v a="$rss" -v b="$bareRss" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') (target 1.3)"
