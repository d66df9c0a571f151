#!/usr/bin/env bash
# Builds the Windows package: dist/quarrow-<version>-win64.zip with quarrow.exe and a short README.
# The executable comes from the Windows build in build-win64/ (made here when missing).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
QUARROW_SETUP_PACKAGES_ONLY=1 "$root/scripts/setup.sh"
build_dir=${QUARROW_WIN64_BUILD_DIR:-$root/build-win64}
QUARROW_WIN64_BUILD_DIR="$build_dir" "$root/scripts/windows/configure.sh"
cmake --build "$build_dir" -j "$(nproc)" --target quarrow >&2
version=$(sed -n 's/^project(quarrow VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name="quarrow-$version-win64"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name" "$root/dist"
x86_64-w64-mingw32-strip -o "$stage/$name/quarrow.exe" "$build_dir/quarrow.exe"
prefix=$(sed -n 's/^QUARROW_WIN64_PREFIX:PATH=//p' "$build_dir/CMakeCache.txt")
"$root/scripts/windows/check-exe.sh" "$stage/$name/quarrow.exe" "$prefix"
cp "$root/scripts/windows/README.txt" "$stage/$name/README.txt"
rm -f "$root/dist/$name.zip"
(cd "$stage" && zip -qr "$root/dist/$name.zip" "$name")
echo "$root/dist/$name.zip"
