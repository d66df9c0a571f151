#!/usr/bin/env bash
# Fetches Dear ImGui's Debian source into third_party/ once. Debian's prebuilt library uses
# 16-bit characters and cannot draw the emoji above U+FFFF that the window's captions use, so the
# project builds imgui itself with 32-bit characters and FreeType from this source.
set -euo pipefail
# apt-get source needs dpkg-dev, which scripts/packages.txt installs before this hook runs.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
dest="$root/third_party"

if compgen -G "$dest/imgui-*/imgui.cpp" >/dev/null; then
    exit 0
fi

"$root/scripts/deb-src.sh"

mkdir -p "$dest"
work=$(mktemp -d "$dest/.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq imgui >&2)
unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'imgui-*' | head -n 1)
[[ -n "$unpacked" && -f "$unpacked/imgui.cpp" ]] || { echo "imgui source not unpacked" >&2; exit 1; }
mv "$unpacked" "$dest/"
