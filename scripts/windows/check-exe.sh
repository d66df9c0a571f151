#!/usr/bin/env bash
# Checks a quarrow.exe before it is packaged:
# - it imports only DLLs that Windows always takes from its own folder (its known DLLs, on
#   Windows 7 and on later versions alike, and ntdll). Any other DLL named in the import table
#   would be looked for in the program's folder first, before main runs; such DLLs are
#   delay-loaded from the system folder instead (cmake/delay_imports.cmake).
# - its text holds no folder of the build machine: not the checkout, the build folder, the
#   library cache (where OpenSSL's compiled-in folders once pointed) or any temporary folder.
#   $1  the executable
#   $2  the library prefix it was built against (scripts/windows/build-deps.sh's output)
set -euo pipefail
exe=$1
prefix=$2
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
failed=0

known=(advapi32 clbcatq comdlg32 difxapi gdi32 imagehlp imm32 kernel32 msctf msvcrt normaliz nsi ntdll ole32
       oleaut32 psapi rpcrt4 sechost setupapi shell32 shlwapi user32 wldap32 ws2_32)
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
[[ -n "$imports" ]] || { echo "check of $exe failed: no import table found" >&2; exit 1; }
for dll in $imports; do
    if [[ " ${known[*]} " != *" ${dll%.dll} "* ]]; then
        echo "check of $exe failed: it imports $dll, which is not one of Windows' known DLLs" >&2
        failed=1
    fi
done

# The cache's own folder and its temporary build folders (.win64-<key>.XXXXXX) alike.
paths=$(strings -a "$exe" | grep -F -e "$(dirname "$prefix")/" -e "$root/" -e "/.win64-" -e "/tmp/" || true)
if [[ -n "$paths" ]]; then
    echo "check of $exe failed: it holds folders of the build machine:" >&2
    echo "$paths" >&2
    failed=1
fi
exit $failed
