#!/usr/bin/env bash
# Configures the Windows build folder (build-win64/ unless QUARROW_WIN64_BUILD_DIR names another)
# against the cross-built libraries of scripts/windows/build-deps.sh, which it builds when they
# are missing, with Wine in a prefix of the folder's own to run its tests. Used by
# test-win64.sh and package.sh.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${QUARROW_WIN64_BUILD_DIR:-$root/build-win64}
prefix=$("$root/scripts/windows/build-deps.sh")

mkdir -p "$build_dir"
wine_prefix="$build_dir/wine-prefix"
# Wine runs every test executable; a display is neither needed nor wanted. Wine names the files
# of Unix in the locale's character set: without UTF-8 there (no locale set at all, as under
# cron, in a bare chroot or with env -i) every Cyrillic name is a file not found.
# QUARROW_WINE_DLL_OVERRIDES adds to Wine's DLL choices (the package check's planted DLLs).
# Debian's Wine has no preloader: its loader is linked at 0x7d000000, and the kernel puts the
# loader's heap anywhere in the gigabyte after it, where Wine then has to map pages at fixed
# addresses (0x7ff00000-0x7ffe1000). About one start in a thousand fails that way, silently with
# WINEDEBUG=-all, with exit code 1 before the program's first line. Without address randomisation
# on the Unix side the heap starts right after the loader, far below those pages; the layout of
# the Windows program itself is Wine's own and stays as it is.
cat >"$build_dir/wine-run.sh" <<RUN
#!/bin/sh
export WINEPREFIX="$wine_prefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=\${QUARROW_WINE_DLL_OVERRIDES:+;\$QUARROW_WINE_DLL_OVERRIDES}"
unset DISPLAY WAYLAND_DISPLAY
[ "\$(locale charmap 2>/dev/null)" = UTF-8 ] || export LC_ALL=C.UTF-8
exec setarch "\$(uname -m)" -R wine "\$@"
RUN
chmod +x "$build_dir/wine-run.sh"

# Libraries of another key (a newer Debian version, a changed script) live in another prefix;
# what CMake found in the old one must not stay in its cache.
cache="$build_dir/CMakeCache.txt"
if [[ -f "$cache" ]] && ! grep -qxF "QUARROW_WIN64_PREFIX:PATH=$prefix" "$cache"; then
    rm -f "$cache"
fi
cmake -S "$root" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DQUARROW_WIN64_PREFIX="$prefix" -DCMAKE_CROSSCOMPILING_EMULATOR="$build_dir/wine-run.sh" \
    ${QUARROW_TEST_CERTS:+-DQUARROW_TEST_CERTS="$QUARROW_TEST_CERTS"} >/dev/null
