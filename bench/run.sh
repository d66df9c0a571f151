#!/usr/bin/env bash
# Runs every benchmark there is and prints one table of the figures and their ratios against the
# peers: statement parsing against grep, the mail collection against mbsync, the bank download
# run against the curl command line, and the window's start, idle and waiting figures. A benchmark whose
# code has not landed yet is reported as missing.
#   bench/run.sh [idle-seconds]      (the window's idle period, 60 by default)
# Builds build/ first (scripts/setup.sh); each benchmark's own output goes to build/bench-logs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
idle_seconds=${1:-60}
build="$root/build"
# python3 reads the benchmarks' JSON; isync and curl are the peers of the mail and bank runs.
QUARROW_EXTRA_PACKAGES="python3 isync curl time bc" "$root/scripts/setup.sh"
logs="$build/bench-logs"
rm -rf "$logs"
mkdir -p "$logs"

run() { # name, command...: the command's output goes to the log; a failure is noted, not fatal
    local name=$1
    shift
    echo "running $name…" >&2
    if ! "$@" >"$logs/$name.out" 2>"$logs/$name.err"; then
        echo "failed" >"$logs/$name.failed"
    fi
}

if [[ -x "$build/bench/statements/statements_bench" ]]; then
    run statements "$build/bench/statements/statements_bench" --benchmark_out="$logs/statements.json" \
        --benchmark_out_format=json
fi
if [[ -x "$build/bench/sber/sber_bench" ]]; then
    (export QUARROW_TEST_CERTS="$build/test-certs"
     run sber "$build/bench/sber/sber_bench" --benchmark_out="$logs/sber.json" --benchmark_out_format=json)
fi
if [[ -x "$root/bench/mail/mail_bench.sh" ]]; then
    run mail "$root/bench/mail/mail_bench.sh" "$build" 3
fi
if [[ -x "$root/bench/ui/window_bench.sh" && -x "$build/quarrow" ]]; then
    run window "$root/bench/ui/window_bench.sh" "$build" "$idle_seconds"
fi

python3 - "$logs" <<'PYTHON'
import json, os, re, sys

logs = sys.argv[1]
rows = []

def row(benchmark, figure, peer="", peer_figure="", ratio="", target=""):
    rows.append((benchmark, figure, peer, peer_figure, ratio, target))

def missing(benchmark, why):
    row(benchmark, "missing: " + why)

def failed(name):
    return os.path.exists(os.path.join(logs, name + ".failed"))

def bench_json(name):
    path = os.path.join(logs, name + ".json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        # "BM_Parse/real_time", "BM_Job/iterations:3/manual_time": the function's name is the key.
        return {b["name"].split("/")[0]: b for b in json.load(f)["benchmarks"]
                if b.get("run_type", "iteration") == "iteration"}

def marks_of(name, label):
    """The benchmark program's results by name, or None after a 'missing' row."""
    marks = bench_json(name)
    if marks is None:
        missing(label, "run failed, see %s.err" % name if failed(name) else "bench/%s not built" % name)
    return marks

def seconds(entry):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry.get("time_unit", "ns")]
    return entry["real_time"] * scale

def output(name):
    path = os.path.join(logs, name + ".out")
    return open(path, encoding="utf-8", errors="replace").read() if os.path.exists(path) else None

# Statements: parse the 10 MB Windows-1251 statement against grep -c over its UTF-8 copy.
marks = marks_of("statements", "statements")
if marks is not None:
    parse, grep = marks.get("BM_Parse_Windows1251_10MB"), marks.get("BM_GrepCountDocuments_Utf8")
    if parse and grep:
        row("parse 10 MB Windows-1251", "%.1f ms, %.0f MB/s" % (seconds(parse) * 1e3, parse["bytes_per_second"] / 1e6),
            "grep -c", "%.1f ms" % (seconds(grep) * 1e3), "%.2fx" % (seconds(parse) / seconds(grep)), "<= 4x")
        row("parse peak memory", "%.2fx input" % parse["peak_x_input"], "", "", "", "< 4x input")
    for name, label in (("BM_ProcessZip_50x200KB_NewFiles", "ZIP 50 x 200 KB, new files"),
                        ("BM_ProcessZip_50x200KB_AlreadyFiled", "ZIP 50 x 200 KB, already filed")):
        if name in marks:
            entry = marks[name]
            extra = ", %.2fx input" % entry["peak_x_input"] if "peak_x_input" in entry else ""
            row(label, "%.1f ms, %.0f MB/s%s" % (seconds(entry) * 1e3, entry.get("bytes_per_second", 0) / 1e6, extra))

# Mail: quarrow --mail-collect-all against mbsync over the same 200 messages.
text = output("mail")
if text is None:
    missing("mail collection vs mbsync", "bench/mail/mail_bench.sh not landed yet")
elif failed("mail"):
    missing("mail collection vs mbsync", "run failed, see mail.err")
else:
    figures = {m.group(1): (float(m.group(2)), float(m.group(3)), float(m.group(4)))
               for m in re.finditer(r"^(quarrow|mbsync)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)", text, re.M)}
    if "quarrow" in figures and "mbsync" in figures:
        q, m = figures["quarrow"], figures["mbsync"]
        row("mail collection, wall", "%.2f s" % q[0], "mbsync", "%.2f s" % m[0], "%.2fx" % (q[0] / m[0]), "<= 1.3x")
        row("mail collection, CPU", "%.2f s" % q[1], "mbsync", "%.2f s" % m[1], "%.2fx" % (q[1] / m[1]) if m[1] else "")
        bound = re.search(r"bound ([\d.]+) MiB", text)
        row("mail collection, peak memory", "%.1f MiB" % q[2], "mbsync", "%.1f MiB" % m[2], "",
            "< %s MiB" % bound.group(1) if bound else "< 64 MiB + 2 x largest message")
    else:
        missing("mail collection vs mbsync", "no figures in mail.out")

# Bank: the 400-task download run against the curl command line over one connection.
marks = marks_of("sber", "bank 400 tasks vs curl")
if marks is not None:
    job, curl = marks.get("BM_StatementJob"), marks.get("BM_CurlCommandLine")
    if job and curl:
        row("bank 400 tasks, per task", "%.2f ms" % job["ms_per_task"], "curl", "%.2f ms" % curl["ms_per_task"],
            "%.2fx" % (job["ms_per_task"] / curl["ms_per_task"]), "<= 1.5x")
        row("bank 400 tasks, TLS handshakes", "%g" % job["tls_handshakes"], "curl", "%g" % curl["tls_handshakes"], "",
            "1 per login")
    requests = marks.get("BM_ClientRequestsOnly")
    if requests:
        row("bank client requests only, per task", "%.2f ms" % requests["ms_per_task"])

# Window: start to first frame, memory after it, idle CPU (Xvfb, Mesa's software OpenGL).
text = output("window")
if text is None:
    missing("window", "bench/ui/window_bench.sh or build/quarrow missing")
elif failed("window"):
    missing("window", "run failed, see window.err")
else:
    start = re.search(r"start to first frame: (\d+) ms", text)
    memory = re.search(r"resident memory after the first frame: (\d+) MB", text)
    idle = re.search(r"idle CPU over (\d+) s: ([\d.]+)%", text)
    if start: row("window, start to first frame", start.group(1) + " ms")
    if memory: row("window, resident memory", memory.group(1) + " MB", "", "", "", "< 150 MB")
    if idle: row("window, idle CPU over %s s" % idle.group(1), idle.group(2) + "% of a core", "", "", "", "< 1%")
    for state, what in (("login-wait", "a browser login waits"), ("collect-wait", "a mail collection waits")):
        waiting = re.search(state + r" CPU over (\d+) s: ([\d.]+)%", text)
        if waiting:
            row("window, CPU while %s, over %s s" % (what, waiting.group(1)), waiting.group(2) + "% of a core",
                "", "", "", "< 1%")

header = ("benchmark", "figure", "peer", "peer's figure", "ratio", "target")
widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
for r in [header] + rows:
    print("  ".join(cell.ljust(width) for cell, width in zip(r, widths)).rstrip())
PYTHON
