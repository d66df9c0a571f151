#!/usr/bin/env bash
# Cross-builds quarrow.exe and the test executables for 64-bit Windows in build-win64/ and runs
# the tests under Wine through ctest, in a Wine prefix of the build folder's own. Called by
# test.sh after the Linux suite, with the test services still running and their settings in the
# environment; the libraries come from scripts/windows/build-deps.sh's cache.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${QUARROW_WIN64_BUILD_DIR:-$root/build-win64}
export QUARROW_WIN64_BUILD_DIR="$build_dir"
"$root/scripts/windows/configure.sh"
cmake --build "$build_dir" -j "$(nproc)" >&2

# The prefix of the tests' Wine (build-win64/wine-run.sh, which the package check below uses too).
export WINEPREFIX="$build_dir/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# The prefix is made once per build folder, and its server ended at the end. The server stays up
# in between with the prefix's own processes started, so that the tests' programs, many at once,
# start in a fraction of a second rather than each waiting for them.
# Wine's programs start with no address randomisation on the Unix side; wine-run.sh (written by
# configure.sh) says why.
no_aslr=(setarch "$(uname -m)" -R)
stop_wine() { WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
[[ -f "$WINEPREFIX/system.reg" ]] || echo "making the Wine prefix $WINEPREFIX" >&2
wineserver -p >/dev/null 2>&1 || true
"${no_aslr[@]}" wineboot >/dev/null 2>&1 || true
# Wine's desktop process is started by the first program that needs it and inherits that
# program's standard handles; started by a test it would hold the test's output open, and ctest
# would wait for that test until its time limit. A program of the suite's own starts it here with
# nothing of a test's and keeps it up until the prefix's server ends.
desktop_ready="$build_dir/desktop-ready"
rm -f "$desktop_ready"
"${no_aslr[@]}" wine "$build_dir/tests/support/desktop_holder.exe" "Z:$desktop_ready" </dev/null >/dev/null 2>&1 &
for _ in $(seq 600); do
    [[ -e "$desktop_ready" ]] && break
    sleep 0.1
done
[[ -e "$desktop_ready" ]] || echo "Wine's desktop did not start; the tests start it themselves" >&2

cd "$build_dir"
# Every test has a time limit of its own (tests/*/CMakeLists.txt); this one catches any without.
ctest --output-on-failure -j "$(nproc)" --timeout 300 ${QUARROW_CTEST_ARGS:-}

# The package: its executable starts under Wine and prints the usage of the bank command line.
zip=$("$root/package.sh")
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"; stop_wine' EXIT
unzip -q "$zip" -d "$unpacked"
usage=$("$build_dir/wine-run.sh" "$unpacked"/quarrow-*/quarrow.exe --cli -h 2>&1 || true)
if [[ "$(head -n 1 <<<"$usage")" != "quarrow --cli [опции]" ]]; then
    echo "package check failed: $zip's quarrow.exe --cli -h printed:" >&2
    echo "$usage" >&2
    exit 1
fi
# Its window opens and draws its six tabs with their emoji (screenshots in the build folder).
if ! QUARROW_PROGRAM="Z:$(echo "$unpacked"/quarrow-*/quarrow.exe)" "$build_dir/wine-window-run.sh" \
        "$build_dir/tests/ui/ui_window_tests.exe" --gtest_filter=WindowEndToEnd.OpensDrawsItsTabsAndClosesCleanly >&2; then
    echo "package check failed: $zip's quarrow.exe did not draw its window" >&2
    exit 1
fi
# A DLL put beside it, as a web page can leave one in a Downloads folder, is never loaded.
"$root/scripts/windows/check-planted-dlls.sh" "$(echo "$unpacked"/quarrow-*)" "$build_dir" >&2
echo "package check passed: $zip starts under Wine, prints its usage, draws its window and loads no DLL put beside it"
