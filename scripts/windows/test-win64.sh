#!/usr/bin/env bash
# Cross-builds quarrow.exe and the test executables for 64-bit Windows in build-win64/ and runs
# the tests under Wine through ctest, in a Wine prefix of the build folder's own. Called by
# test.sh after the Linux suite, with the test services still running and their settings in the
# environment; the libraries come from scripts/windows/build-deps.sh's cache.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${QUARROW_WIN64_BUILD_DIR:-$root/build-win64}
prefix=$("$root/scripts/windows/build-deps.sh")

mkdir -p "$build_dir"
export WINEPREFIX="$build_dir/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine runs every test executable; a display is neither needed nor wanted.
unset DISPLAY WAYLAND_DISPLAY
cat >"$build_dir/wine-run.sh" <<RUN
#!/bin/sh
export WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
exec wine "\$@"
RUN
chmod +x "$build_dir/wine-run.sh"

cmake -S "$root" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DQUARROW_WIN64_PREFIX="$prefix" -DCMAKE_CROSSCOMPILING_EMULATOR="$build_dir/wine-run.sh" \
    ${QUARROW_TEST_CERTS:+-DQUARROW_TEST_CERTS="$QUARROW_TEST_CERTS"} >/dev/null
cmake --build "$build_dir" -j "$(nproc)" >&2

# The prefix is made once per build folder (tens of seconds), and its server ended at the end.
stop_wine() { WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    echo "making the Wine prefix $WINEPREFIX" >&2
    wineboot -i >/dev/null 2>&1 || true
fi
wineserver -p >/dev/null 2>&1 || true

cd "$build_dir"
ctest --output-on-failure -j "$(nproc)" ${QUARROW_CTEST_ARGS:-}

# The package: its executable starts under Wine and prints the usage of the bank command line.
zip=$("$root/package.sh")
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"; stop_wine' EXIT
unzip -q "$zip" -d "$unpacked"
usage=$(wine "$unpacked"/quarrow-*/quarrow.exe --cli -h 2>&1 || true)
if ! grep -q -- "--cli" <<<"$usage"; then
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
echo "package check passed: $zip starts under Wine, prints its usage and draws its window"
