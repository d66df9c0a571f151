#!/usr/bin/env bash
# Puts stand-ins for system DLLs beside a quarrow.exe, as a web page can leave them in a
# Downloads folder, tells Wine to prefer such a DLL to its own, and runs the program's command
# line, a mail collection whose message has a subject in ISO-2022-JP (GLib converts that through
# mlang.dll) and the window. Fails when the program loaded any stand-in: each one records its
# loading (planted_dll.c).
#   $1  the folder of quarrow.exe (the unpacked package; the stand-ins are removed again)
#   $2  the Windows build folder (its wine-run.sh, wine-window-run.sh and window tests)
# Needs the test Dovecot's QUARROW_TEST_IMAP_* and QUARROW_TEST_CERTS, as test.sh sets them.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
folder=$1
build_dir=$2
: "${QUARROW_TEST_IMAP_HOST:?the test Dovecot is not running: run this through ./test.sh}"

# The DLLs the program or its libraries load, by import or by name at run time.
names=(bcrypt crypt32 dinput8 dnsapi dwmapi iphlpapi mlang opengl32 shcore uxtheme version vulkan-1 xinput1_4
       xinput1_3 xinput9_1_0)
work=$(mktemp -d)
cleanup() {
    for name in "${names[@]}"; do rm -f "$folder/$name.dll"; done
    rm -rf "$work"
}
trap cleanup EXIT
x86_64-w64-mingw32-gcc-posix -shared -s -O2 -o "$work/stand-in.dll" "$here/planted_dll.c"
for name in "${names[@]}"; do cp "$work/stand-in.dll" "$folder/$name.dll"; done
mkdir "$work/marks"
export QUARROW_PLANTED_MARKS="Z:$work/marks"
QUARROW_WINE_DLL_OVERRIDES="$(IFS=,; echo "${names[*]}")=n,b"
export QUARROW_WINE_DLL_OVERRIDES
failures=()

# The command line.
usage=$("$build_dir/wine-run.sh" "$folder/quarrow.exe" --cli -h 2>&1 || true)
[[ "$(head -n 1 <<<"$usage")" == "quarrow --cli [опции]" ]] || failures+=("--cli -h printed: $usage")

# A mail collection: a folder of the test Dovecot with one message from the bank, whose subject
# is "テスト" in ISO-2022-JP and which carries a statement, and the settings that read it.
mailbox="planted-dlls-$$-$RANDOM"
MAILBOX=$mailbox python3 - "$folder/mail_config.json" "$work/message.eml" <<'EOF'
import base64, json, os, sys
settings = {"host": os.environ["QUARROW_TEST_IMAP_HOST"], "port": int(os.environ["QUARROW_TEST_IMAP_PORT"]),
            "user": os.environ["QUARROW_TEST_IMAP_USER"], "password": os.environ["QUARROW_TEST_IMAP_PASSWORD"],
            "mailbox": os.environ["MAILBOX"], "limit": 10, "output_dir": "out"}
with open(sys.argv[1], "w") as file:
    json.dump(settings, file)
statement = "\r\n".join(["1CClientBankExchange", "ВерсияФормата=1.03", "Кодировка=Windows", "ДатаНачала=01.03.2024",
                         "ДатаКонца=01.03.2024", "РасчСчет=40702810900000000001", "КонецФайла", ""])
message = "\r\n".join(["From: statements@sberbank.ru", "To: buh@example.org",
                       "Subject: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=", "Date: Fri, 1 Mar 2024 10:00:00 +0300",
                       "MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8",
                       "Content-Disposition: attachment; filename=\"st.txt\"", "Content-Transfer-Encoding: base64",
                       "", base64.b64encode(statement.encode()).decode(), ""])
with open(sys.argv[2], "w", newline="") as file:
    file.write(message)
EOF
imap="imaps://$QUARROW_TEST_IMAP_HOST:$QUARROW_TEST_IMAP_PORT"
imap_call() {
    curl -sS --cacert "$QUARROW_TEST_CERTS/ca.pem" --user "$QUARROW_TEST_IMAP_USER:$QUARROW_TEST_IMAP_PASSWORD" "$@"
}
imap_call "$imap/" -X "CREATE $mailbox" >/dev/null
imap_call "$imap/$mailbox" -T "$work/message.eml"
collected=$(SSL_CERT_FILE="Z:$QUARROW_TEST_CERTS/ca.pem" "$build_dir/wine-run.sh" "$folder/quarrow.exe" --mail-collect 2>&1) ||
    failures+=("--mail-collect ended with an error: $collected")
grep -q "^Письмо UID [0-9]*: テスト$" <<<"$collected" || failures+=("--mail-collect printed: $collected")
rm -rf "$folder/mail_config.json" "$folder/mail_state.json" "$folder/out" "$folder/logs"

# The window: it opens and draws its tabs, a copy of the program beside the same stand-ins.
QUARROW_PROGRAM="Z:$folder/quarrow.exe" "$build_dir/wine-window-run.sh" "$build_dir/tests/ui/ui_window_tests.exe" \
    --gtest_filter=WindowEndToEnd.OpensDrawsItsTabsAndClosesCleanly >"$work/window.txt" 2>&1 ||
    failures+=("the window test failed: $(tail -n 20 "$work/window.txt")")

loaded=()
for mark in "$work/marks"/*; do
    [[ -e "$mark" ]] && loaded+=("$(basename "$mark") (by $(cat "$mark"))")
done
if ((${#loaded[@]})); then
    echo "package check failed: quarrow.exe loaded DLLs planted beside it:" >&2
    printf '  %s\n' "${loaded[@]}" >&2
fi
if ((${#failures[@]})); then
    echo "package check failed among planted DLLs:" >&2
    printf '  %s\n' "${failures[@]}" >&2
fi
((${#loaded[@]} == 0 && ${#failures[@]} == 0)) || exit 1
echo "no DLL planted beside quarrow.exe was loaded by its command line, its mail collection or its window"
