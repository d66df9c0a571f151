#!/usr/bin/env python3
"""Starts several mail collection runs at the same moment, round after round, the way users meet
it: the window's timer and a scheduled `--mail-collect` on one application folder, or two
computers whose settings name one shared output folder. Every run must end with code 0 and say
nothing of a file it could not save; after each round the output folder must hold every
statement once with the right bytes and no temporary file, and each mail_state.json must be valid
and hold the mailbox's last UID.

  bench/filing/concurrent_soak.py [--windows [--win64-build DIR] [--scanner MS [--strict-scanner]]]
                                  [--rounds N] [--at-once 2,4] [--layouts one-app,shared-out]
                                  [--program PATH] [--keep]

Layouts:
  one-app     one application folder (under a folder with Cyrillic letters and blanks) whose
              settings name the relative output folder "out"; the runs alternate
              `--mail-collect-all` and `--mail-collect`.
  shared-out  one application folder per run, each naming the same output folder by its absolute
              path; the runs alternate the two modes as well.
Each round starts from an empty output folder and no mail_state.json, so every run reads the whole
mailbox (limit 100) and files every statement. The mailbox (a Dovecot of its own,
tests/services/dovecot.sh) holds 60 messages: 36 statements, 8 of them sent again in a later
message, 2 ZIP archives of two statements each, and mails without statements. A first run alone
gives the reference folder that every round is compared with.
--windows runs build-win64/quarrow.exe under Wine (as bench/exit/exit_soak.py does), otherwise
build/quarrow; --program runs another build of the same system (an older one, to compare).
--scanner MS adds a stand-in for a virus scanner (bench/filing/scanner_windows.cpp, built here with
MinGW): it opens every file that appears or changes under the runs' folders and holds it MS
milliseconds, sharing it for everything, or for reading only with --strict-scanner.
"""

import argparse
import base64
import collections
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "exit"))
import exit_soak  # noqa: E402  (the Dovecot, the Wine prefix and the program's start)

FOLDER = "Together"
RUN_SECONDS = 300
SENDERS = ["Выписки <statements@tbank.ru>", "СберБизнес <noreply@sberbank.ru>", "Бухгалтерия <buh@example.com>"]
BAD_WORDS = ["Access denied", "Отказано в доступе", "не удалось", "повторю", "Sharing violation",
             "being used by another process"]


def statement(number):
    """A statement of a few payments: its own account, one of nine days."""
    account = "407028100000%08d" % (500000 + number)
    day = "%02d.03.2024" % (number % 9 + 1)
    lines = ["1CClientBankExchange", "ВерсияФормата=1.03", "Кодировка=Windows", "Отправитель=Бухгалтерия",
             "ДатаНачала=" + day, "ДатаКонца=" + day, "РасчСчет=" + account, "СекцияРасчСчет",
             "ДатаНачала=" + day, "РасчСчет=" + account, "КонецРасчСчет"]
    for payment in range(1, 4 + number % 5):
        lines += ["СекцияДокумент=Платежное поручение", "Номер=%d" % payment, "Дата=" + day,
                  "Сумма=%d.00" % (payment * 1370 + number), "ПлательщикСчет=" + account,
                  "Плательщик=ООО \"Ромашка\"", "ПолучательСчет=40702810500000000%03d" % payment,
                  "Получатель=ООО \"Поставщик %d\"" % payment, "НазначениеПлатежа=Оплата по счёту %d" % payment,
                  "КонецДокумента"]
    lines.append("КонецФайла")
    return ("\r\n".join(lines) + "\r\n").encode("cp1251")


def attachment(kind, name, data):
    body = base64.encodebytes(data).decode("ascii").replace("\n", "\r\n")
    return ("--b\r\nContent-Type: %s\r\nContent-Disposition: attachment; filename=\"%s\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n%s" % (kind, name, body))


def message(number, parts):
    return ("From: %s\r\nTo: quarrow@example.com\r\nSubject: Documents %d\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
            "Documents attached.\r\n%s--b--\r\n" % (SENDERS[number % len(SENDERS)], number, "".join(parts)))


def mailbox_messages():
    messages = []
    statements = 0
    for number in range(1, 33):
        statements += 1
        messages.append(message(number, [attachment("text/plain; charset=windows-1251",
                                                    "kl_to_1c_%d.txt" % number, statement(number))]))
        if number % 4 == 0:
            # The same statement sent again, from the same sender (the same file name in the end).
            messages.append(message(number, [attachment("text/plain; charset=windows-1251",
                                                        "vypiska_%d.txt" % number, statement(number))]))
        if number % 3 == 0:
            messages.append(message(number, [attachment("application/pdf", "schet_%d.pdf" % number,
                                                        b"%PDF-1.4\n" + os.urandom(2000))]))
    for pair in (33, 35):
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for number in (pair, pair + 1):
                z.writestr("kl_to_1c_%d.txt" % number, statement(number))
        statements += 2
        messages.append(message(pair, [attachment("application/zip", "vypiska.zip", archive.getvalue())]))
    while len(messages) < 60:
        messages.append(message(len(messages), []))
    return messages, statements


def fill_mailbox(account, certs, messages):
    import imaplib
    import ssl
    context = ssl.create_default_context(cafile=os.path.join(certs, "ca.pem"))
    imap = imaplib.IMAP4_SSL(account["QUARROW_TEST_IMAP_HOST"], int(account["QUARROW_TEST_IMAP_PORT"]),
                             ssl_context=context)
    imap.login(account["QUARROW_TEST_IMAP_USER"], account["QUARROW_TEST_IMAP_PASSWORD"])
    imap.create(FOLDER)
    for text in messages:
        imap.append(FOLDER, None, None, text.encode("utf-8"))
    imap.select(FOLDER)
    _, data = imap.uid("SEARCH", None, "ALL")
    imap.logout()
    return max(int(uid) for uid in data[0].split())


def folder_contents(folder):
    """Relative path -> bytes of every file under the folder."""
    contents = {}
    for base, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                contents[os.path.relpath(path, folder)] = f.read()
    return contents


Result = collections.namedtuple("Result", "args code output seconds")


def start(program, app, args, env):
    process = subprocess.Popen(program.command(app, args), cwd=app, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return process, args, time.monotonic()


def finish(started):
    process, args, at = started
    try:
        output, _ = process.communicate(timeout=RUN_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        output, _ = process.communicate()
    return Result(args, process.returncode, output.decode("utf-8", errors="replace"), time.monotonic() - at)


def make_app(program, app, settings):
    program.make_app(app)
    with open(os.path.join(app, "mail_config.json"), "w", encoding="utf-8") as f:
        json.dump(settings, f, ensure_ascii=False, indent=2)


def check_state(app, last_uid):
    path = os.path.join(app, "mail_state.json")
    try:
        with open(path, encoding="utf-8") as f:
            state = json.load(f)
    except (OSError, ValueError) as error:
        return ["mail_state.json of %s: %s" % (os.path.basename(app), error)]
    if state.get("last_uid", {}).get(FOLDER) != last_uid:
        return ["mail_state.json of %s holds %r, not %s" % (os.path.basename(app), state, last_uid)]
    return []


def start_scanner(program, work, home, hold, strict):
    scanner = os.path.join(work, "scanner.exe")
    subprocess.run(["x86_64-w64-mingw32-g++-posix", "-std=c++20", "-O2", "-static", "-municode", "-o", scanner,
                    os.path.join(HERE, "scanner_windows.cpp")], check=True)
    ready = os.path.join(work, "scanner-ready")
    process = subprocess.Popen(exit_soak.WINE + [scanner, program.path_text(home), str(hold),
                                                 program.path_text(ready)] + (["strict"] if strict else []),
                               env=program.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    for _ in range(600):
        if os.path.exists(ready):
            return process
        time.sleep(0.1)
    raise SystemExit("the scanner did not start")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--windows", action="store_true", help="build-win64/quarrow.exe under Wine")
    parser.add_argument("--win64-build", default=os.path.join(ROOT, "build-win64"),
                        help="the Windows build folder (build-win64)")
    parser.add_argument("--program", help="the program to run instead of the build's own")
    parser.add_argument("--rounds", type=int, default=20, help="rounds of each layout and number of runs (20)")
    parser.add_argument("--at-once", default="2,4", help="runs started together, one or more numbers (2,4)")
    parser.add_argument("--layouts", default="one-app,shared-out", help="one-app, shared-out or both")
    parser.add_argument("--scanner", type=int, metavar="MS", help="a virus scanner holding each new file MS ms")
    parser.add_argument("--strict-scanner", action="store_true", help="the scanner lets others only read")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    options = parser.parse_args()
    if options.scanner is not None and not options.windows:
        parser.error("--scanner needs --windows: Linux lets a file that others have open be replaced")

    certs = os.path.join(ROOT, "build", "test-certs")
    program = exit_soak.Program(options.windows, os.path.abspath(options.win64_build))
    if options.program:
        program.binary = os.path.abspath(options.program)
    work = tempfile.mkdtemp(prefix="quarrow-concurrent-soak.")
    # Where accountants keep things: Cyrillic letters and blanks in every path of the runs.
    home = os.path.join(work, "Мои документы", "Выписки банка")
    os.makedirs(home)
    dovecot = None
    scanner = None
    failures = 0
    summary = []
    try:
        program.start_prefix()
        if options.scanner is not None:
            scanner = start_scanner(program, work, home, options.scanner, options.strict_scanner)
        dovecot, account = exit_soak.start_dovecot(work, certs)
        messages, statements = mailbox_messages()
        last_uid = fill_mailbox(account, certs, messages)
        env = dict(program.env, SSL_CERT_FILE=program.path_text(os.path.join(certs, "ca.pem")))
        settings = {"host": account["QUARROW_TEST_IMAP_HOST"], "port": int(account["QUARROW_TEST_IMAP_PORT"]),
                    "user": account["QUARROW_TEST_IMAP_USER"], "password": account["QUARROW_TEST_IMAP_PASSWORD"],
                    "mailbox": FOLDER, "limit": 100, "output_dir": "out", "auto_enabled": False,
                    "auto_minutes": 60}

        # The reference: one run alone.
        reference_app = os.path.join(home, "эталон")
        make_app(program, reference_app, settings)
        alone = finish(start(program, reference_app, ["--mail-collect-all"], env))
        reference = folder_contents(os.path.join(reference_app, "out"))
        print("reference run alone: exit %s in %.1f s, %d files from %d statements in %d messages" %
              (alone.code, alone.seconds, len(reference), statements, len(messages)), flush=True)
        if alone.code != 0 or not reference or any(".tmp-" in name for name in reference):
            print(alone.output)
            return 1

        modes = ["--mail-collect-all", "--mail-collect"]
        for layout in options.layouts.split(","):
            for at_once in (int(n) for n in options.at_once.split(",")):
                bad_rounds = 0
                counts = collections.Counter()
                durations = []
                for round_number in range(1, options.rounds + 1):
                    round_dir = os.path.join(home, "%s %d" % (layout, at_once))
                    shutil.rmtree(round_dir, ignore_errors=True)
                    if layout == "one-app":
                        apps = [os.path.join(round_dir, "Программа")]
                        make_app(program, apps[0], settings)
                        out = os.path.join(apps[0], "out")
                        runs = [(apps[0], modes[n % 2]) for n in range(at_once)]
                    else:
                        out = os.path.join(round_dir, "Общая папка выписок")
                        apps = [os.path.join(round_dir, "Компьютер %d" % n) for n in range(1, at_once + 1)]
                        for app in apps:
                            make_app(program, app, dict(settings, output_dir=program.path_text(out).replace(
                                "/", "\\") if options.windows else out))
                        runs = [(app, modes[n % 2]) for n, app in enumerate(apps)]
                    started = [start(program, app, [mode], env) for app, mode in runs]
                    results = [finish(s) for s in started]

                    problems = []
                    for n, result in enumerate(results, 1):
                        durations.append(result.seconds)
                        counts["уже есть"] += result.output.count("  уже есть: ")
                        counts["filed"] += result.output.count("  банк: ")
                        bad = [line for line in result.output.splitlines() if any(w in line for w in BAD_WORDS)]
                        counts["bad lines"] += len(bad)
                        if result.code != 0 or bad:
                            problems.append("run %d (%s): exit %s%s" % (n, result.args[0], result.code, "".join(
                                "\n      " + line for line in bad[:8])))
                    contents = folder_contents(out)
                    temporaries = sorted(name for name in contents if ".tmp-" in name)
                    if temporaries:
                        problems.append("temporaries left: %s" % ", ".join(temporaries))
                    missing = sorted(set(reference) - set(contents))
                    extra = sorted(set(contents) - set(reference) - set(temporaries))
                    wrong = sorted(name for name in reference if name in contents and contents[name] != reference[name])
                    for what, names in (("missing", missing), ("not in the reference", extra), ("wrong bytes", wrong)):
                        if names:
                            problems.append("%s: %s" % (what, ", ".join(names[:6])))
                    for app in apps:
                        problems += check_state(app, last_uid)
                    if problems:
                        bad_rounds += 1
                        print("%s, %d at once, round %d:\n    %s" % (layout, at_once, round_number,
                                                                     "\n    ".join(problems)), flush=True)
                ordered = sorted(durations)
                line = ("%s, %d runs at once: %d rounds, %d with a fault; %d runs, %d lines of a file not saved; "
                        "statements filed %d, found already there %d; a run took %.2f to %.2f s (median %.2f)" %
                        (layout, at_once, options.rounds, bad_rounds, len(durations), counts["bad lines"],
                         counts["filed"], counts["уже есть"], ordered[0], ordered[-1], ordered[len(ordered) // 2]))
                print(line, flush=True)
                summary.append(line)
                failures += bad_rounds
    finally:
        if scanner:
            open(os.path.join(home, "stop-scanner"), "w").close()
            print(scanner.communicate(timeout=60)[0].decode().strip())
            summary.append("with a scanner holding each new file %d ms%s" % (
                options.scanner, ", sharing it for reading only" if options.strict_scanner else ""))
        program.stop_prefix()
        exit_soak.clean_up(dovecot, work, options.keep)
    print("\n".join(["", "summary (%s, load average %.1f on %d cores):" % (
        "Windows build under Wine" if options.windows else "Linux build", os.getloadavg()[0], os.cpu_count())]
                    + summary))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
