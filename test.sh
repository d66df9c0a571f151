#!/usr/bin/env bash
# Installs what is missing, builds, starts the test services and runs every test.
#   ./test.sh              the normal build in build/, then the same suite cross-built for 64-bit
#                          Windows in build-win64/ and run under Wine (scripts/windows/test-win64.sh)
#   ./test.sh --sanitize   AddressSanitizer and UndefinedBehaviorSanitizer build in build-asan/
#   QUARROW_TEST_SANITIZE=1 ./test.sh   all three, the sanitizer suite last (CI)
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
if [[ "${1:-}" == "--sanitize" ]]; then
    export QUARROW_BUILD_DIR="$root/build-asan"
    export QUARROW_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Debug -DQUARROW_SANITIZE=ON"
fi
build_dir=${QUARROW_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"

# Test services (each script under tests/services starts one in the background and prints its
# process id); they are stopped by that id whatever the tests' outcome. Their state lives in a
# folder made for this run under the system's temporary folder, which the users they run as
# can pass through wherever the checkout is (Dovecot keeps mail as nobody when run as root);
# it is removed when they have stopped.
pids=()
stop_services() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    # Not this shell's children: wait until each is gone before its folder goes.
    for pid in "${pids[@]}"; do
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    done
    pids=()
    rm -rf "$QUARROW_TEST_RUN"
}
QUARROW_TEST_RUN=$(mktemp -d "${TMPDIR:-/tmp}/quarrow-test.XXXXXX")
export QUARROW_TEST_RUN
trap stop_services EXIT
chmod 711 "$QUARROW_TEST_RUN"
export QUARROW_TEST_CERTS="$build_dir/test-certs"
for service in "$root"/tests/services/*.sh; do
    [[ -e "$service" ]] || continue
    pid=$(bash "$service" "$QUARROW_TEST_RUN")
    pids+=("$pid")
done
[[ -f "$QUARROW_TEST_RUN/env" ]] && set -a && source "$QUARROW_TEST_RUN/env" && set +a

cd "$build_dir"
# Every test has a time limit of its own (tests/*/CMakeLists.txt); this one catches any without.
ctest --output-on-failure -j "$(nproc)" --timeout 300

# The same suite cross-built for Windows and run under Wine, against the same test services.
if [[ "${1:-}" != "--sanitize" ]]; then
    "$root/scripts/windows/test-win64.sh"
fi

if [[ -n "${QUARROW_TEST_SANITIZE:-}" && "${1:-}" != "--sanitize" ]]; then
    # The sanitizer suite starts test services of its own.
    stop_services
    "$root/test.sh" --sanitize
fi
