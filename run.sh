#!/usr/bin/env bash
# Installs what is missing, builds, and starts quarrow with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/setup.sh"
exec "$root/build/quarrow" "$@"
