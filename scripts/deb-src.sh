#!/usr/bin/env bash
# Adds Debian source entries beside the system's binary ones (the same mirrors, suites and keys)
# so that `apt-get source` works, and refreshes the package lists once when they lack them.
set -euo pipefail
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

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

# The package lists know the source packages only after an update that included the new entries.
if ! apt-cache showsrc imgui 2>/dev/null | grep -q '^Package: imgui'; then
    "${sudo_cmd[@]}" apt-get update -qq
fi
