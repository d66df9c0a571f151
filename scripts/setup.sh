#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt and scripts/windows/packages.txt (one
# apt-get update, only when something is missing), then configures and builds incrementally.
# Sourced by run.sh and test.sh.
# QUARROW_EXTRA_PACKAGES names more packages for one caller (bench/fuzz.sh: clang);
# QUARROW_SETUP_PACKAGES_ONLY stops after the packages.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

missing=()
while read -r package; do
    [[ -z "$package" || "$package" == \#* ]] && continue
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done < <(cat "$root/scripts/packages.txt" "$root/scripts/windows/packages.txt"; printf '%s\n' ${QUARROW_EXTRA_PACKAGES:-})

if ((${#missing[@]})); then
    echo "installing: ${missing[*]}" >&2
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

for hook in "$root"/scripts/setup.d/*.sh; do
    [[ -e "$hook" ]] && bash "$hook"
done

# bench/fuzz.sh needs the packages only; it configures a build of its own.
[[ -n "${QUARROW_SETUP_PACKAGES_ONLY:-}" ]] && exit 0

build_dir=${QUARROW_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build_dir" ${QUARROW_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j "$(nproc)" >&2
