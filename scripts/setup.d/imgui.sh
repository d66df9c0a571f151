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

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

# Source entries beside the system's binary ones: the same mirrors, suites and keys.
has_deb_src() {
    grep -qsE '^[[:space:]]*Types:.*deb-src' /etc/apt/sources.list.d/*.sources ||
        grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list
}
if ! has_deb_src; then
    for list in /etc/apt/sources.list.d/*.sources; do
        [[ -e "$list" && "$list" != *quarrow-src.sources ]] || continue
        sed -E 's/^([[:space:]]*Types:[[:space:]]*)deb([[:space:]]*)$/\1deb-src\2/' "$list"
        echo
    done | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/quarrow-src.sources >/dev/null
    if [[ -f /etc/apt/sources.list ]]; then
        sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list |
            "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/quarrow-src.list >/dev/null
    fi
fi

# The package lists know the source package only after an update that included the new entries.
if ! apt-cache showsrc imgui 2>/dev/null | grep -q '^Package: imgui'; then
    "${sudo_cmd[@]}" apt-get update -qq
fi

mkdir -p "$dest"
work=$(mktemp -d "$dest/.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq imgui >&2)
unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'imgui-*' | head -n 1)
[[ -n "$unpacked" && -f "$unpacked/imgui.cpp" ]] || { echo "imgui source not unpacked" >&2; exit 1; }
mv "$unpacked" "$dest/"
