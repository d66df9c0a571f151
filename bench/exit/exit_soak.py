#!/usr/bin/env python3
"""Runs quarrow's command-line modes many times the way a scheduler starts them (output into
pipes, no terminal, no standard input) and reports how each run ended: its exit code, and how long
after its last line the process ended and its output closed. A run that has not ended a minute
after its last line counts as hung: what still holds its output is printed, and it is killed.

  bench/exit/exit_soak.py [--windows [--win64-build DIR] [--wine-prefix DIR]] [--runs N] [--roads mail,cli]
                          [--keep]

Roads:
  mail  `--mail-collect` against a Dovecot of its own (tests/services/dovecot.sh), in a folder
        that a first run has just collected, so every counted run finds nothing new.
  cli   `--cli` in direct mode against a fake bank on loopback, reached through a CONNECT proxy
        named in https_proxy; its first order path answers 404 or drops the connection in turn, so
        every run goes on to the second one and files one statement.
--windows runs build-win64/quarrow.exe under Wine in build-win64's prefix. Its server, the
prefix's own processes and Wine's desktop are started first with their standard handles on
/dev/null, as the Windows suite does (tests/support/desktop_holder.exe): under Wine the desktop is a
process that the first windowed program starts, inheriting that program's output, and it stays a
second after its last client; on Windows the desktop is always there. Otherwise build/quarrow. Both builds must exist; the test certificates come from build/test-certs.
Load the machine beside it (a parallel build) to see what only a busy machine shows.
"""

import argparse
import base64
import collections
import http.server
import imaplib
import json
import os
import select
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ACCOUNT = "40702810000000000001"
DATE = "2024-03-05"
BANK_HOST = "fintech.sberbank.ru"  # the bank's address as the program has it; the proxy leads here
HANG_SECONDS = 60
# Wine with no address randomisation on the Unix side, as the Windows suite runs it
# (scripts/windows/configure.sh says why): otherwise about one start in a thousand is refused by
# Wine itself before the program runs.
WINE = ["setarch", os.uname().machine, "-R", "wine"]


def one_c_statement(account, date):
    day = date[8:10] + "." + date[5:7] + "." + date[0:4]
    return ("1CClientBankExchange\r\nВерсияФормата=1.03\r\nКодировка=Windows\r\nДатаНачала=" + day +
            "\r\nДатаКонца=" + day + "\r\nРасчСчет=" + account + "\r\nСекцияРасчСчет\r\nДатаНачала=" + day +
            "\r\nРасчСчет=" + account + "\r\nКонецРасчСчет\r\nКонецФайла\r\n")


# ---------------------------------------------------------------- the fake bank and its proxy

class Bank:
    """The statement endpoints: v1's order fails (404, or a dropped connection), v2's is answered
    with a task, the task with a link to the file, the file with a statement."""

    def __init__(self, context):
        self.lock = threading.Lock()
        self.next_task = 1
        self.orders = 0
        bank = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def reply(self, status, body, kind="application/json"):
                data = body.encode("utf-8")
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                path = self.path.split("?")[0]
                if path == "/fintech/api/v1/statement/files":
                    with bank.lock:
                        bank.orders += 1
                        drop = bank.orders % 2 == 0
                    if drop:
                        self.close_connection = True
                        return
                    self.reply(404, '{"message":"not found"}')
                elif path == "/fintech/api/v2/statement/files":
                    with bank.lock:
                        task = bank.next_task
                        bank.next_task += 1
                    self.reply(200, json.dumps({"taskId": task}))
                elif "/tasks-for-download/" in path:
                    task = path.rsplit("/", 1)[1]
                    self.reply(200, json.dumps({"url": "https://127.0.0.1:%d/files/%s" % (bank.port, task)}))
                elif path.startswith("/files/"):
                    self.reply(200, one_c_statement(ACCOUNT, DATE), "text/plain; charset=utf-8")
                else:
                    self.reply(404, "{}")

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

            def get_request(self):
                connection, address = self.socket.accept()
                return context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), address

        class TlsHandler(Handler):
            def setup(self):
                try:
                    self.request.do_handshake()
                except (ssl.SSLError, OSError):
                    self.request.close()
                    raise
                super().setup()

        self.server = Server(("127.0.0.1", 0), TlsHandler)
        self.server.handle_error = lambda request, address: None
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


class Proxy:
    """An HTTP CONNECT proxy that leads every tunnel to the fake bank."""

    def __init__(self, bank_port):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.bank_port = bank_port
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            client, _ = self.listener.accept()
            threading.Thread(target=self.tunnel, args=(client,), daemon=True).start()

    def tunnel(self, client):
        with client:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            if not head.startswith(b"CONNECT "):
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            with socket.create_connection(("127.0.0.1", self.bank_port)) as upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                rest = head.split(b"\r\n\r\n", 1)[1]
                if rest:
                    upstream.sendall(rest)
                peers = {client: upstream, upstream: client}
                while True:
                    ready, _, _ = select.select(list(peers), [], [], 120)
                    if not ready:
                        return
                    for side in ready:
                        data = side.recv(65536)
                        if not data:
                            return
                        peers[side].sendall(data)


# ---------------------------------------------------------------- set-up

def make_bank_certificate(work, certs):
    """A server certificate of the test CA for the bank's host name (and 127.0.0.1 for the link)."""
    ext = os.path.join(work, "bank.cnf")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:%s,IP:127.0.0.1\n" % BANK_HOST)
    key, csr, pem = (os.path.join(work, "bank." + s) for s in ("key", "csr", "pem"))
    quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                    "-subj", "/CN=" + BANK_HOST], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", os.path.join(certs, "ca.pem"), "-CAkey",
                    os.path.join(certs, "ca.key"), "-CAcreateserial", "-CAserial", os.path.join(work, "ca.srl"),
                    "-out", pem, "-days", "30", "-extfile", ext], **quiet)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pem, key)
    context.load_verify_locations(os.path.join(certs, "ca.pem"))
    context.verify_mode = ssl.CERT_REQUIRED  # the bank wants the client certificate
    return context


def start_dovecot(work, certs):
    run = os.path.join(work, "dovecot-run")
    os.makedirs(run)
    os.chmod(work, 0o711)
    os.chmod(run, 0o711)
    env = dict(os.environ, QUARROW_TEST_CERTS=certs)
    pid = int(subprocess.run(["bash", os.path.join(ROOT, "tests/services/dovecot.sh"), run], env=env, check=True,
                             stdout=subprocess.PIPE, text=True).stdout.strip())
    account = {}
    with open(os.path.join(run, "env")) as f:
        for line in f:
            name, _, value = line.rstrip("\n").partition("=")
            account[name] = value
    # The password is written shell-quoted (printf %q).
    account["QUARROW_TEST_IMAP_PASSWORD"] = subprocess.run(
        ["bash", "-c", "source \"$1\"; printf %s \"$QUARROW_TEST_IMAP_PASSWORD\"", "-", os.path.join(run, "env")],
        check=True, stdout=subprocess.PIPE, text=True).stdout
    return pid, account


def clean_up(dovecot, work, keep):
    """Stops the Dovecot (not our child: waits until it is gone), then removes the work folder."""
    if dovecot:
        os.kill(dovecot, signal.SIGTERM)
        for _ in range(50):
            try:
                os.kill(dovecot, 0)
            except ProcessLookupError:
                break
            time.sleep(0.1)
    if keep:
        print("work folder kept:", work)
    else:
        shutil.rmtree(work, ignore_errors=True)


def fill_mailbox(account, certs, folder, count):
    context = ssl.create_default_context(cafile=os.path.join(certs, "ca.pem"))
    imap = imaplib.IMAP4_SSL(account["QUARROW_TEST_IMAP_HOST"], int(account["QUARROW_TEST_IMAP_PORT"]),
                             ssl_context=context)
    imap.login(account["QUARROW_TEST_IMAP_USER"], account["QUARROW_TEST_IMAP_PASSWORD"])
    imap.create(folder)
    for n in range(count):
        statement = one_c_statement("407028100000000%05d" % n, DATE).encode("cp1251")
        body = base64.encodebytes(statement).decode("ascii").replace("\n", "\r\n")
        message = ("From: bank@example.com\r\nTo: quarrow@example.com\r\nSubject: Statement %d\r\n"
                   "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                   "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nStatement attached.\r\n"
                   "--b\r\nContent-Type: text/plain; charset=windows-1251\r\n"
                   "Content-Disposition: attachment; filename=\"kl_to_1c_%d.txt\"\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\n%s--b--\r\n" % (n, n, body))
        imap.append(folder, None, None, message.encode("ascii"))
    imap.logout()


class Program:
    def __init__(self, windows, build, wine_prefix=None):
        self.windows = windows
        self.build = build
        self.desktop = None
        if windows:
            self.binary = os.path.join(build, "quarrow.exe")
            self.env = dict(os.environ, WINEPREFIX=wine_prefix or os.path.join(build, "wine-prefix"), WINEDEBUG="-all",
                            WINEDLLOVERRIDES="mscoree,mshtml=")
            self.env.pop("DISPLAY", None)
            self.env.pop("WAYLAND_DISPLAY", None)
            if "UTF-8" not in subprocess.run(["locale", "charmap"], stdout=subprocess.PIPE, text=True).stdout:
                self.env["LC_ALL"] = "C.UTF-8"
        else:
            self.binary = os.path.join(ROOT, "build", "quarrow")
            self.env = dict(os.environ)
        self.env["QUARROW_NO_DIALOG"] = "1"

    def path_text(self, path):
        return "Z:" + path if self.windows else path

    def command(self, app, args):
        program = os.path.join(app, os.path.basename(self.binary))
        return (WINE + [program] if self.windows else [program]) + args

    def start_prefix(self, desktop=True):
        """The prefix's server and own processes, not holding anything of ours."""
        if not self.windows:
            return
        quiet = dict(env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The server cannot stay up in a prefix that does not exist yet: wineboot makes it first.
        if not os.path.exists(os.path.join(self.env["WINEPREFIX"], "system.reg")):
            subprocess.run(WINE[:-1] + ["wineboot"], **quiet)
            subprocess.run(["wineserver", "-w"], **quiet)
        subprocess.run(["wineserver", "-p"], **quiet)
        subprocess.run(WINE[:-1] + ["wineboot"], **quiet)
        if not desktop:
            return
        ready = os.path.join(self.env["WINEPREFIX"], "desktop-ready")
        if os.path.exists(ready):
            os.remove(ready)
        holder = os.path.join(self.build, "tests", "support", "desktop_holder.exe")
        self.desktop = subprocess.Popen(WINE + [holder, self.path_text(ready)], **quiet)
        for _ in range(600):
            if os.path.exists(ready):
                return
            time.sleep(0.1)
        raise SystemExit("Wine's desktop did not start")

    def stop_prefix(self):
        if self.windows:
            subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=self.env, stderr=subprocess.DEVNULL)
        if self.desktop:
            self.desktop.wait()

    def make_app(self, app):
        os.makedirs(app)
        shutil.copy(self.binary, app)


# ---------------------------------------------------------------- one run

Run = collections.namedtuple("Run", "code last_line exit_after eof_after hung errors")


def holders_of(pipe_inodes):
    """Processes that hold one of the pipes, with their threads' states."""
    lines = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fds = os.listdir("/proc/%s/fd" % pid)
            held = [fd for fd in fds if os.readlink("/proc/%s/fd/%s" % (pid, fd)) in pipe_inodes]
            if not held:
                continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
            lines.append("  pid %s (%s) holds fds %s" % (pid, cmdline.strip(), ",".join(held)))
            for tid in sorted(os.listdir("/proc/%s/task" % pid), key=int):
                with open("/proc/%s/task/%s/stat" % (pid, tid)) as f:
                    stat = f.read()
                with open("/proc/%s/task/%s/wchan" % (pid, tid)) as f:
                    wchan = f.read()
                name = stat[stat.index("(") + 1:stat.rindex(")")]
                state = stat[stat.rindex(")") + 2]
                lines.append("    thread %s %s state %s wchan %s" % (tid, name, state, wchan))
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            continue
    return "\n".join(lines)


def stacks_of(pid, program):
    """The hung process's threads as the debuggers see them (gdb's native stacks, and Wine's own
    thread list under Wine)."""
    commands = [["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 30"]]
    if program.windows:
        commands.append(["winedbg", "--command", "info thread"])
    texts = []
    for command in commands:
        if shutil.which(command[0]):
            done = subprocess.run(command, env=program.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, errors="replace", timeout=120)
            texts.append("$ " + " ".join(command) + "\n" + done.stdout)
    return "\n".join(texts)


def run_once(program, app, args, env):
    started = time.monotonic()
    process = subprocess.Popen(program.command(app, args), cwd=app, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    inodes = {os.readlink("/proc/self/fd/%d" % pipe.fileno()) for pipe in (process.stdout, process.stderr)}
    # "line" is standard output's last line and "time" when it came; "heard" is the last output of
    # either stream, which a hang is counted from.
    last = {"time": started, "line": b"", "heard": started}
    errors = []
    eof = []
    lock = threading.Lock()

    def read(stream, keep):
        for line in iter(stream.readline, b""):
            with lock:
                last["heard"] = time.monotonic()
                if keep:
                    last["time"] = last["heard"]
                    last["line"] = line.rstrip(b"\r\n")
                else:
                    errors.append(line.rstrip(b"\r\n").decode(errors="replace"))
        with lock:
            eof.append(time.monotonic())

    readers = [threading.Thread(target=read, args=(process.stdout, True), daemon=True),
               threading.Thread(target=read, args=(process.stderr, False), daemon=True)]
    for reader in readers:
        reader.start()
    hung = None
    while True:
        try:
            code = process.wait(timeout=1)
            break
        except subprocess.TimeoutExpired:
            with lock:
                quiet_for = time.monotonic() - last["heard"]
            if quiet_for > HANG_SECONDS:
                hung = "process alive %.0f s after its last line:\n%s\n%s" % (
                    quiet_for, holders_of(inodes), stacks_of(process.pid, program))
                process.kill()
                code = process.wait()
                break
    exited = time.monotonic()
    for reader in readers:
        reader.join(1)
    if any(reader.is_alive() for reader in readers):
        # Whoever keeps the output open a second after the exit is named, whether or not it lets go later.
        late = "output still open 1 s after the exit:\n%s" % holders_of(inodes)
        for reader in readers:
            reader.join(HANG_SECONDS)
        if any(reader.is_alive() for reader in readers):
            hung = (hung or "") + "output still open %d s after the exit:\n%s" % (HANG_SECONDS, holders_of(inodes))
        else:
            errors.append(late)
    with lock:
        closed = max(eof) if len(eof) == 2 else float("inf")
        return Run(code, last["line"].decode(errors="replace"), exited - last["time"], closed - last["time"], hung,
                   errors[-40:])


# ---------------------------------------------------------------- the roads

def mail_road(program, work, certs, account, runs, report):
    folder = "Soak"
    fill_mailbox(account, certs, folder, 26)
    app = os.path.join(work, "mail-app")
    program.make_app(app)
    settings = {"host": account["QUARROW_TEST_IMAP_HOST"], "port": int(account["QUARROW_TEST_IMAP_PORT"]),
                "user": account["QUARROW_TEST_IMAP_USER"], "password": account["QUARROW_TEST_IMAP_PASSWORD"],
                "mailbox": folder, "limit": 50, "output_dir": "out", "auto_enabled": False, "auto_minutes": 60}
    with open(os.path.join(app, "mail_config.json"), "w") as f:
        json.dump(settings, f, ensure_ascii=False, indent=2)
    env = dict(program.env, SSL_CERT_FILE=program.path_text(os.path.join(certs, "ca.pem")))
    first = run_once(program, app, ["--mail-collect"], env)
    report("mail", "first run (files the folder)", first, expected_code=0, expected_line="")
    for n in range(runs):
        report("mail", n + 1, run_once(program, app, ["--mail-collect"], env), 0, "Готово, файлов: 0")


def cli_road(program, work, certs, runs, report):
    bank = Bank(make_bank_certificate(work, certs))
    proxy = Proxy(bank.port)
    app = os.path.join(work, "cli-app")
    program.make_app(app)
    os.makedirs(os.path.join(app, "certs"))
    shutil.copy(os.path.join(certs, "ca.pem"), os.path.join(app, "certs"))
    shutil.copy(os.path.join(certs, "client.p12"), os.path.join(app, "sber_cert.p12"))
    settings = {"redirect_uri": "", "scope": "", "sandbox": False, "use_broker": False, "output_dir": "out",
                "profiles": [{"title": "Ромашка", "access_token": "tok", "accounts": [ACCOUNT]}]}
    with open(os.path.join(app, "sber_config.json"), "w") as f:
        json.dump(settings, f, ensure_ascii=False, indent=2)
    with open(os.path.join(certs, "p12-password")) as f:
        password = f.read().strip()
    env = dict(program.env, SBER_CERT_PASSWORD=password, https_proxy="http://127.0.0.1:%d" % proxy.port,
               no_proxy="127.0.0.1,localhost")
    for name in ("HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY"):
        env.pop(name, None)
    line = "ИТОГО: скачано 1, пропущено 0, ошибок 0, файлов 1"
    for n in range(runs):
        report("cli", n + 1, run_once(program, app, ["--cli", "--date", DATE, "--redownload"], env), 0, line)
    print("cli: the bank refused %d orders on its first path and answered %d on its second" %
          (bank.orders, bank.next_task - 1), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--windows", action="store_true", help="build-win64/quarrow.exe under Wine")
    parser.add_argument("--win64-build", default=os.path.join(ROOT, "build-win64"),
                        help="the Windows build folder (build-win64)")
    parser.add_argument("--wine-prefix", help="the Wine prefix to run in (the Windows build's own)")
    parser.add_argument("--no-desktop", action="store_true",
                        help="leave Wine's desktop to the first run that needs it, to see whether one does")
    parser.add_argument("--runs", type=int, default=300, help="counted runs of each road (300)")
    parser.add_argument("--roads", default="mail,cli", help="mail, cli or both (mail,cli)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    # Wine's own errors stay on: a start that Wine's loader refuses (on a busy machine it now and then
    # cannot map the shared user data, c0000018) ends with 1 before the program runs, and says so
    # only there.
    parser.add_argument("--winedebug", default="err+all,fixme-all",
                        help="WINEDEBUG of the runs under Wine (err+all,fixme-all)")
    options = parser.parse_args()
    roads = options.roads.split(",")

    certs = os.path.join(ROOT, "build", "test-certs")
    program = Program(options.windows, os.path.abspath(options.win64_build),
                      options.wine_prefix and os.path.abspath(options.wine_prefix))
    if options.windows:
        program.env["WINEDEBUG"] = options.winedebug
    work = tempfile.mkdtemp(prefix="quarrow-exit-soak.")
    stats = collections.defaultdict(lambda: {"runs": 0, "codes": collections.Counter(), "exit": [], "eof": [],
                                             "late": 0, "wrong": 0, "hung": 0, "crashed": 0, "load": []})

    def report(road, label, run, expected_code, expected_line):
        if label == "first run (files the folder)":
            print("%s: %s: exit %s, last line %r" % (road, label, run.code, run.last_line), flush=True)
            return
        s = stats[road]
        s["runs"] += 1
        s["codes"][run.code] += 1
        s["exit"].append(run.exit_after)
        s["eof"].append(run.eof_after)
        s["load"].append(os.getloadavg()[0])
        # The program's own codes are 0, 1 and 2; anything else is a signal (negative, or 128 and up
        # from Wine) or an unhandled Windows exception.
        s["crashed"] += run.code not in (0, 1, 2)
        late = max(run.exit_after, run.eof_after) > 2.0
        wrong = run.code != expected_code or run.last_line != expected_line
        s["late"] += late
        s["wrong"] += wrong
        s["hung"] += run.hung is not None
        if late or wrong or run.hung:
            print("%s run %s: exit %s after %.2f s, output closed after %.2f s, last line %r" %
                  (road, label, run.code, run.exit_after, run.eof_after, run.last_line), flush=True)
            if run.hung:
                print(run.hung, flush=True)
            if run.errors:
                print("  its standard error ended:\n    " + "\n    ".join(run.errors), flush=True)
        elif label % 50 == 0:
            print("%s: %d runs" % (road, label), flush=True)

    dovecot = None
    try:
        program.start_prefix(desktop=not options.no_desktop)
        if "mail" in roads:
            dovecot, account = start_dovecot(work, certs)
            mail_road(program, work, certs, account, options.runs, report)
        if "cli" in roads:
            cli_road(program, work, certs, options.runs, report)
    finally:
        program.stop_prefix()
        clean_up(dovecot, work, options.keep)

    def spread(values):
        ordered = sorted(values)
        at = lambda share: ordered[min(len(ordered) - 1, int(share * len(ordered)))]
        return "median %.2f, p99 %.2f, max %.2f s" % (at(0.5), at(0.99), ordered[-1])

    failed = False
    for road, s in stats.items():
        codes = ", ".join("%s×%d" % (code, count) for code, count in sorted(s["codes"].items()))
        print("%s: %d runs, exit codes %s; last line to exit: %s; to closed output: %s; over 2 s: %d, "
              "wrong code or last line: %d, hung: %d, crashed: %d; load average (1 min) during the runs "
              "%.1f to %.1f on %d cores" %
              (road, s["runs"], codes, spread(s["exit"]), spread(s["eof"]), s["late"], s["wrong"], s["hung"],
               s["crashed"], min(s["load"]), max(s["load"]), os.cpu_count()))
        failed = failed or s["late"] or s["wrong"] or s["hung"] or s["crashed"]
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
