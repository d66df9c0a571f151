#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer on),
# writes their seed corpora and runs every target for SECONDS, then prints one line per target:
# executions, executions per second, edge coverage, features and corpus size.
#   bench/fuzz.sh SECONDS [TARGET...]
# QUARROW_FUZZ_JOBS targets run at once (default 4). Corpora grow in build-fuzz/corpus and are
# reused by the next run; an input that crashes, leaks or hangs is kept in build-fuzz/findings,
# and the script then exits with 1. A finding is reproduced with
#   build-fuzz/fuzz/<target>_fuzz <file>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: bench/fuzz.sh SECONDS [TARGET...]}
shift
jobs=${QUARROW_FUZZ_JOBS:-4}
build="$root/build-fuzz"
all_targets=(statement_parse statement_file imap_response settings links mail_parts mail_message bank_answers)
targets=("${@:-${all_targets[@]}}")
((${#targets[@]})) || targets=("${all_targets[@]}")

# clang 19: clang 14 cannot compile the standard library's std::expected, which the code uses;
# llvm brings the symbolizer for readable reports.
QUARROW_EXTRA_PACKAGES="clang-19 libclang-rt-19-dev llvm" QUARROW_SETUP_PACKAGES_ONLY=1 "$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -DQUARROW_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
cmake --build "$build" -j "$(nproc)" --target make_seeds "${targets[@]/%/_fuzz}" >&2

rm -rf "$build/seeds"
"$build/fuzz/make_seeds" "$build/seeds"
mkdir -p "$build/logs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
command -v llvm-symbolizer >/dev/null && export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer)}

run_target() {
    local target=$1
    mkdir -p "$build/corpus/$target" "$build/findings/$target"
    # The corpus folder takes the new inputs; the seeds are read once.
    "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$target/" "$build/corpus/$target" "$build/seeds/$target" \
        >"$build/logs/$target.log" 2>&1 || true
}
export -f run_target
export build seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target {}'

status=0
printf '%-16s %12s %9s %7s %8s %8s  %s\n' target executions exec/s cov ft corpus result
for target in "${targets[@]}"; do
    log="$build/logs/$target.log"
    executions=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 | awk '{print $2}')
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | tail -1 | awk '{print $2}')
    last=$(grep -E '^#[0-9]+' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' <<<"$last" | awk '{print $2}')
    ft=$(grep -o 'ft: [0-9]*' <<<"$last" | awk '{print $2}')
    corpus=$(grep -o 'corp: [0-9]*/[0-9a-zA-Z]*' <<<"$last" | awk '{print $2}')
    findings=$(find "$build/findings/$target" -type f | wc -l)
    result="clean"
    if ((findings)) || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:' "$log"; then
        result="FINDING: see $log"
        status=1
    fi
    printf '%-16s %12s %9s %7s %8s %8s  %s\n' "$target" "${executions:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" \
        "${corpus:-?}" "$result"
done
exit "$status"
