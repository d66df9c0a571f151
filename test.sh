#!/usr/bin/env bash
# Installs what is missing, builds, starts the test services and runs every test.
#   ./test.sh              the normal build in build/
#   ./test.sh --sanitize   AddressSanitizer and UndefinedBehaviorSanitizer build in build-asan/
#   QUARROW_TEST_SANITIZE=1 ./test.sh   both, the sanitizer suite after the normal one (CI)
# QUARROW_TEST_WINDOWS=1 ./test.sh    also cross-builds for 64-bit Windows in build-win64/ and runs
#                                     that suite under Wine (scripts/windows/test-win64.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
if [[ "${1:-}" == "--sanitize" ]]; then
    export QUARROW_BUILD_DIR="$root/build-asan"
    export QUARROW_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Debug -DQUARROW_SANITIZE=ON"
fi
build_dir=${QUARROW_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"

# Test services (each script under tests/services starts one in the background and prints its
# process id); they are stopped by that id whatever the tests' outcome.
pids=()
stop_services() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_services EXIT
export QUARROW_TEST_RUN="$build_dir/test-run"
export QUARROW_TEST_CERTS="$build_dir/test-certs"
rm -rf "$QUARROW_TEST_RUN"
mkdir -p "$QUARROW_TEST_RUN"
for service in "$root"/tests/services/*.sh; do
    [[ -e "$service" ]] || continue
    pid=$(bash "$service" "$QUARROW_TEST_RUN")
    pids+=("$pid")
done
[[ -f "$QUARROW_TEST_RUN/env" ]] && set -a && source "$QUARROW_TEST_RUN/env" && set +a

cd "$build_dir"
ctest --output-on-failure -j "$(nproc)"

# The same suite cross-built for Windows and run under Wine, against the same test services.
# FIXME: opt-in (QUARROW_TEST_WINDOWS=1) until that suite has passed whole under Wine.
if [[ "${1:-}" != "--sanitize" && -n "${QUARROW_TEST_WINDOWS:-}" ]]; then
    "$root/scripts/windows/test-win64.sh"
fi

if [[ -n "${QUARROW_TEST_SANITIZE:-}" && "${1:-}" != "--sanitize" ]]; then
    # The sanitizer suite starts test services of its own.
    stop_services
    pids=()
    "$root/test.sh" --sanitize
fi
