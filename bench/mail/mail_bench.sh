#!/usr/bin/env bash
# Collection figures against a local Dovecot, run by hand after a build:
#   bench/mail/mail_bench.sh [build-dir] [runs]
# Fills a folder with 200 realistic messages (bench/mail/mail_bench_fill.cpp), then, once per
# run and side by side, times `quarrow --mail-collect-all` (limit 200) in a fresh application
# folder and `mbsync` (isync) copying the same folder into an empty Maildir, the transfer floor.
# Prints wall time, CPU time and peak memory of both as medians, and checks the targets: wall
# time at most 1.3 times mbsync's, peak memory under 64 MiB plus twice the largest message.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-5}

# The transfer floor and the stopwatch are only needed here, never by the tests.
need=()
command -v mbsync >/dev/null || need+=(isync)
[[ -x /usr/bin/time ]] || need+=(time)
if ((${#need[@]})); then
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >&2
fi

work=$(mktemp -d)
# Dovecot runs as nobody when we are root, so it must be able to reach its folder.
chmod 755 "$work"
dovecot_pid=""
cleanup() {
    if [[ -n "$dovecot_pid" ]]; then
        # Started by the service script, so not our child: wait for it to go before removing its folder.
        kill "$dovecot_pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$dovecot_pid" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -rf "$work"
}
trap cleanup EXIT

export QUARROW_TEST_CERTS="$build/test-certs"
dovecot_pid=$(bash "$root/tests/services/dovecot.sh" "$work")
set -a
source "$work/env"
set +a
export SSL_CERT_FILE="$QUARROW_TEST_CERTS/ca.pem"

folder=Bench
largest=$("$build/bench/mail/mail_bench_fill" "$folder")
echo "mailbox: 200 messages, largest $((largest / 1024)) KiB" >&2

password_file="$work/password"
printf '%s' "$QUARROW_TEST_IMAP_PASSWORD" >"$password_file"
chmod 600 "$password_file"

# One measured command: "wall user system peak-KiB" on the last line of the file given.
measure() { # output-file command...
    local out=$1
    shift
    /usr/bin/time -f '%e %U %S %M' -o "$out" "$@" >/dev/null
}

run_quarrow() { # run-number
    local app="$work/app$1"
    mkdir -p "$app"
    cp "$build/quarrow" "$app/quarrow"
    QUARROW_APP="$app" python3 - <<'PY'
import json, os
app = os.environ["QUARROW_APP"]
settings = {
    "host": os.environ["QUARROW_TEST_IMAP_HOST"], "port": int(os.environ["QUARROW_TEST_IMAP_PORT"]),
    "user": os.environ["QUARROW_TEST_IMAP_USER"], "password": os.environ["QUARROW_TEST_IMAP_PASSWORD"],
    "mailbox": "Bench", "limit": 200, "output_dir": "out", "auto_enabled": False, "auto_minutes": 60,
}
with open(os.path.join(app, "mail_config.json"), "w") as f:
    json.dump(settings, f, ensure_ascii=False, indent=2)
PY
    QUARROW_NO_DIALOG=1 measure "$work/quarrow$1.time" "$app/quarrow" --mail-collect-all
    local filed
    filed=$(find "$app/out" -type f | wc -l)
    echo "run $1: quarrow filed $filed statements" >&2
}

run_mbsync() { # run-number
    local maildir="$work/maildir$1"
    mkdir -p "$maildir"
    cat >"$work/mbsyncrc$1" <<EOF
IMAPAccount bench
Host $QUARROW_TEST_IMAP_HOST
Port $QUARROW_TEST_IMAP_PORT
User $QUARROW_TEST_IMAP_USER
PassCmd "cat $password_file"
SSLType IMAPS
CertificateFile $SSL_CERT_FILE

IMAPStore remote
Account bench

MaildirStore local
Path $maildir/
Inbox $maildir/INBOX

Channel bench
Far :remote:$folder
Near :local:$folder
Create Near
Sync Pull
SyncState *
EOF
    measure "$work/mbsync$1.time" mbsync -q -c "$work/mbsyncrc$1" bench
    echo "run $1: mbsync copied $(find "$maildir/$folder" -type f -path '*/cur/*' -o -type f -path '*/new/*' | wc -l) messages" >&2
}

for ((i = 1; i <= runs; i++)); do
    # Alternate the order so neither always finds the server's caches warm.
    if ((i % 2)); then run_quarrow "$i"; run_mbsync "$i"; else run_mbsync "$i"; run_quarrow "$i"; fi
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
figures() { # tool -> "wall cpu peak-KiB" medians
    local tool=$1
    local wall cpu peak
    wall=$(for f in "$work/$tool"*.time; do tail -n 1 "$f" | awk '{print $1}'; done | median)
    cpu=$(for f in "$work/$tool"*.time; do tail -n 1 "$f" | awk '{print $2 + $3}'; done | median)
    peak=$(for f in "$work/$tool"*.time; do tail -n 1 "$f" | awk '{print $4}'; done | median)
    echo "$wall $cpu $peak"
}

read -r q_wall q_cpu q_peak <<<"$(figures quarrow)"
read -r m_wall m_cpu m_peak <<<"$(figures mbsync)"
printf '%-8s %10s %10s %12s   (medians of %d runs)\n' tool "wall s" "CPU s" "peak MiB" "$runs"
printf '%-8s %10.2f %10.2f %12.1f\n' quarrow "$q_wall" "$q_cpu" "$(echo "$q_peak / 1024" | bc -l)"
printf '%-8s %10.2f %10.2f %12.1f\n' mbsync "$m_wall" "$m_cpu" "$(echo "$m_peak / 1024" | bc -l)"
awk -v q="$q_wall" -v m="$m_wall" 'BEGIN { printf "wall time ratio: %.2f (target at most 1.30): %s\n", q / m, (q <= 1.3 * m) ? "met" : "MISSED" }'
awk -v p="$q_peak" -v l="$largest" 'BEGIN { bound = 64 * 1024 + 2 * l / 1024; printf "peak memory: %.1f MiB (bound %.1f MiB): %s\n", p / 1024, bound / 1024, (p < bound) ? "met" : "MISSED" }'
