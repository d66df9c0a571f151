#!/usr/bin/env bash
# Window figures under Xvfb with Mesa's software OpenGL, run by hand after a build:
#   bench/ui/window_bench.sh [build-dir] [idle-seconds]
# Prints the time from start to the first-frame log line, the resident memory after the first
# frame, and the CPU the idle window uses over the idle period (targets: under 150 MB, under 1%).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
idle_seconds=${2:-60}

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
    for pid in $app_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the descriptor given.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 200); do [[ -s "$work/display" ]] && break; sleep 0.05; done
display=":$(head -n 1 "$work/display")"

cp "$build/quarrow" "$work/quarrow"
log="$work/logs/startup.log"
line="GUI: окно создано, первый кадр отрисован"
start=$(date +%s%N)
DISPLAY=$display QUARROW_NO_DIALOG=1 "$work/quarrow" &
app_pid=$!
until grep -qs "$line" "$log"; do
    kill -0 "$app_pid" 2>/dev/null || { echo "quarrow ended before its first frame" >&2; cat "$log" >&2; exit 1; }
    sleep 0.005
done
first_frame=$(date +%s%N)
rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status")

ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
sleep 1  # the frames that follow the first one settle
before=$(ticks)
sleep "$idle_seconds"
after=$(ticks)
hz=$(getconf CLK_TCK)

echo "start to first frame: $(((first_frame - start) / 1000000)) ms"
echo "resident memory after the first frame: $((rss_kb / 1024)) MB"
awk -v used="$((after - before))" -v hz="$hz" -v secs="$idle_seconds" \
    'BEGIN { printf "idle CPU over %d s: %.2f%% of one core (%d ticks)\n", secs, 100 * used / hz / secs, used }'
