#!/usr/bin/env bash
# Window figures under Xvfb with Mesa's software OpenGL, run by hand after a build:
#   bench/ui/window_bench.sh [build-dir] [idle-seconds]
# Prints the time from start to the first-frame log line, the resident memory after the first
# frame, and the CPU of the whole process in three states: idle on the home tab for the given
# period, and for at most 45 s each (the collection's read time-out is a minute) on the accounts
# tab while a browser login waits for its redirect and on the mail tab while a collection waits
# for a server that accepts the connection and never answers. Targets: under 150 MB, and under 1%
# of one core in each state. QUARROW_BENCH_SHOTS=<folder> keeps a screenshot of each state there.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
idle_seconds=${2:-60}
wait_seconds=$((idle_seconds < 45 ? idle_seconds : 45))
shots=${QUARROW_BENCH_SHOTS:-}

# xdotool clicks and types; netcat plays the silent mail server.
QUARROW_EXTRA_PACKAGES="xdotool netcat-openbsd" QUARROW_SETUP_PACKAGES_ONLY=1 "$root/scripts/setup.sh"

work=$(mktemp -d)
pids=()
app_pid=""
cleanup() {
    for pid in $app_pid "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the descriptor given.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do [[ -s "$work/display" ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n 1 "$work/display")"

# A loopback port that nothing listens on now (the login's redirect listener takes it later).
free_port() {
    local port
    while true; do
        port=$((20000 + RANDOM % 40000))
        (: <"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
    done
}

# Starts the program in its own folder (the configuration files already written there) and
# waits for its first frame.
launch() {
    local folder=$1
    cp "$build/quarrow" "$folder/quarrow"
    local log="$folder/logs/startup.log"
    local line="GUI: окно создано, первый кадр отрисован"
    start=$(date +%s%N)
    (cd "$folder" && BROWSER=true QUARROW_NO_DIALOG=1 exec ./quarrow 2>/dev/null) &
    app_pid=$!
    until grep -qs "$line" "$log"; do
        kill -0 "$app_pid" 2>/dev/null || { echo "quarrow ended before its first frame" >&2; cat "$log" >&2; exit 1; }
        sleep 0.005
    done
    first_frame=$(date +%s%N)
}

stop() {
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
}

click() {
    xdotool mousemove "$1" "$2" click 1
    sleep 0.3
}

ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }

# CPU of the running program over a period, after a second for the frames that follow an action.
measure() {
    local name=$1 seconds=$2
    sleep 1
    local before after
    before=$(ticks)
    sleep "$seconds"
    after=$(ticks)
    [[ -n "$shots" ]] && import -window root "$shots/bench-$name.png"
    awk -v used="$((after - before))" -v hz="$(getconf CLK_TCK)" -v secs="$seconds" -v name="$name" \
        'BEGIN { printf "%s CPU over %d s: %.2f%% of one core (%d ticks)\n", name, secs, 100 * used / hz / secs, used }'
}

# Idle on the home tab.
mkdir -p "$work/idle"
launch "$work/idle"
echo "start to first frame: $(((first_frame - start) / 1000000)) ms"
echo "resident memory after the first frame: $(($(awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status") / 1024)) MB"
measure idle "$idle_seconds"
stop

# A browser login that waits: the accounts tab, Ctrl+N adds a login and starts it; the browser is
# "true", so nobody ever comes back to the redirect listener.
mkdir -p "$work/login"
cat >"$work/login/sber_config.json" <<EOF
{
  "redirect_uri": "http://127.0.0.1:$(free_port)/callback",
  "scope": "openid",
  "sandbox": true,
  "use_broker": false,
  "profiles": [{"title": "ООО Ромашка"}]
}
EOF
launch "$work/login"
click 240 16
xdotool key ctrl+n
measure login-wait "$wait_seconds"
stop

# A mail collection that waits: the timer starts one on the second frame, against a server that
# takes the connection and stays silent (the read time-out is a minute).
mail_port=$(free_port)
nc -dlk 127.0.0.1 "$mail_port" >/dev/null &
pids+=($!)
mkdir -p "$work/mail"
cat >"$work/mail/mail_config.json" <<EOF
{
  "host": "127.0.0.1",
  "port": $mail_port,
  "user": "buh@example.ru",
  "password": "secret",
  "auto_enabled": true,
  "auto_minutes": 60
}
EOF
launch "$work/mail"
click 440 16
measure collect-wait "$wait_seconds"
stop
