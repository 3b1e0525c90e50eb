#!/usr/bin/env python3
"""Soak: a million requests of a mix against qv-serve with every option on, then the books.

Pages (counted), missing pages, guestbook posts and reads, traversal attempts, garbage and
abrupt closes go to one qv-serve (by default the ASan build). At the end the counter must equal
the counted pages answered, the guestbook must hold exactly the posted entries, each whole, the
sanitizers must have said nothing, resident memory must be flat (within 5 MB of the figure after
the first 10,000 requests) and the open descriptors back to their count before the load.

Every post and read is answered with the whole guestbook, which grows from 60 entries after the
first round to 6,000 at the end. The sanitizer allocator keeps freed memory in a pool per size
class up to 128 KiB, so while the page grows through those classes (about the first 100,000
requests) the ASan build's resident memory climbs by some tens of MB and then stays level; the
optimised build hands freed memory back and is held to the figure after the first 10,000. The ASan
build is held to the figure after the first 100,000, and both figures are printed.

    bench/soak.py                     # 1,000,000 requests against build/asan/tools/qv-serve
    bench/soak.py --requests 100000   # shorter
    bench/soak.py --binary build/default/tools/qv-serve
"""
import argparse
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LOADGEN = os.path.join(ROOT, "build", "default", "bench", "loadgen")
FORM = "name=Soak+Tester&e-mail=soak%40example&comment=All+fine%21&send=OK"
ENTRY = ("<b><u>Name:</u></b>&nbsp;&nbsp;Soak Tester&nbsp;&nbsp;&nbsp;<b><u>E-Mail:</u></b>"
         "&nbsp;&nbsp;<a href=mailto:soak%40example>soak%40example</a><br><br><b><u>Comment:"
         "</u></b><br>All fine!<br><br><br><br>")


def loadgen(port, request, count, expect_text=None, connections=16):
    cmd = [LOADGEN, "--port", str(port), "--request", request, "--connections", str(connections),
           "--threads", "2", "--requests", str(count), "--timeout-ms", "20000"]
    if expect_text:
        cmd += ["--expect-text", expect_text]
    out = subprocess.run(cmd, capture_output=True, text=True).stdout.strip()
    return dict((k, float(v)) for k, v in (item.split("=") for item in out.split()))


def abrupt(port, count):
    """Clients that send part of a request and reset, or leave before sending."""
    for i in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        if i % 2:
            s.sendall(b"GET /counted.ht")
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        s.close()


def status(pid):
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return int(fields["VmRSS"].split()[0]), len(os.listdir(f"/proc/{pid}/fd"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--requests", type=int, default=1_000_000)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "asan", "tools", "qv-serve"))
    args = parser.parse_args()
    for path in (args.binary, LOADGEN):
        if not os.path.exists(path):
            sys.exit(f"missing {path}: build the default and asan presets first")

    work = tempfile.mkdtemp(prefix="qv-soak-")
    root, app = os.path.join(work, "root"), os.path.join(work, "app")
    os.makedirs(os.path.join(root, "sub"))
    os.makedirs(app)
    with open(os.path.join(root, "counted.html"), "w") as f:
        f.write("<p>Visit $counter from $ip</p>" + "z" * 1000)
    with open(os.path.join(root, "sub", "plain.html"), "w") as f:
        f.write("plain page")
    with open(os.path.join(work, "outside.html"), "w") as f:
        f.write("outside")
    os.symlink(os.path.join(work, "outside.html"), os.path.join(root, "link.html"))
    port = socket.socket()
    port.bind(("127.0.0.1", 0))
    port_number = port.getsockname()[1]
    port.close()
    # A small quarantine and free pages handed back keep the sanitizer allocator's own growth
    # out of the resident figure.
    env = dict(os.environ, ASAN_OPTIONS="quarantine_size_mb=8:allocator_release_to_os_interval_ms=500:"
                                        "detect_leaks=1:halt_on_error=0",
               UBSAN_OPTIONS="print_stacktrace=1")
    stderr_path = os.path.join(work, "stderr.txt")
    server = subprocess.Popen([args.binary, "--port", str(port_number), "--root", root,
                               "--appdir", app, "--logging", "--counter", "--guestbook"],
                              stdout=subprocess.DEVNULL, stderr=open(stderr_path, "w"), env=env)
    try:
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port_number), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        # The probe's connection is closed on the server's next pass; the count waits for it.
        time.sleep(0.3)
        rss0, fds0 = status(server.pid)
        post = ("POST /GUESTBOOK.CGI HTTP/1.0\\r\\nContent-Length: " + str(len(FORM)) +
                "\\r\\n\\r\\n" + FORM)
        # One round of 10,000 requests; its parts add up to the round.
        mix = [
            ("page", "GET /counted.html HTTP/1.0\\r\\n\\r\\n", 5500, "Visit "),
            ("plain", "GET /sub/plain.html HTTP/1.0\\r\\n\\r\\n", 1000, "plain page"),
            ("missing", "GET /nothing-here.html HTTP/1.0\\r\\n\\r\\n", 1500, "404"),
            ("post", post, 60, "Guestbook"),
            ("read", "GET /guestbook.html HTTP/1.0\\r\\n\\r\\n", 40, "Guestbook"),
            ("traversal", "GET /../etc/passwd HTTP/1.0\\r\\n\\r\\n", 600, "404"),
            ("link", "GET /link.html HTTP/1.0\\r\\n\\r\\n", 300, "404"),
        ]
        garbage_per_round, abrupt_per_round = 600, 400
        rounds = max(1, args.requests // 10_000)
        totals = {name: 0 for name, *_ in mix}
        failures = {name: 0 for name, *_ in mix}
        rss_after_first = rss_after_warmup = None
        started = time.time()
        for r in range(rounds):
            for name, request, count, text in mix:
                if count == 0:
                    continue
                result = loadgen(port_number, request, count, text)
                totals[name] += int(result["good"])
                failures[name] += int(count - result["good"])
            # Garbage gets no answer; past the cap of a request head it is closed at once.
            # (Garbage that ends its head would wait out the 30-second bound of its cycle.)
            loadgen(port_number, "\x01\x02\x7f" + "g" * 70000, garbage_per_round // 2, None, 64)
            loadgen(port_number, "GET /" + "a" * 70000, garbage_per_round // 2, None, 64)
            abrupt(port_number, abrupt_per_round)
            if r == 0:
                time.sleep(0.5)
                rss_after_first = status(server.pid)[0]
            if r == min(9, rounds - 1):
                time.sleep(0.5)
                rss_after_warmup = status(server.pid)[0]
            if (r + 1) % 10 == 0:
                print(f"round {r + 1}/{rounds}: {time.time() - started:.0f} s, resident "
                      f"{status(server.pid)[0]} KiB", flush=True)
        time.sleep(1.0)
        rss_end, fds_end = status(server.pid)
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=60)
        except subprocess.TimeoutExpired:
            server.kill()
    with open(os.path.join(app, "counter.ini"), "rb") as f:
        counter = int(f.read().strip())
    with open(os.path.join(app, "guestbook.ini"), "rb") as f:
        entries = f.read().split(b"\r\n")
    whole = sum(1 for e in entries[:-1] if e == ENTRY.encode())
    with open(stderr_path) as f:
        reports = [line for line in f if "ERROR: AddressSanitizer" in line or
                   "runtime error" in line or "LeakSanitizer" in line]
    requests = rounds * 10_000
    print(f"requests: {requests} in {time.time() - started:.0f} s; answered by kind: {totals}; "
          f"not answered as expected: {failures}")
    print(f"counter.ini = {counter}, counted pages answered = {totals['page']} "
          f"({'exact' if counter == totals['page'] else 'MISMATCH'})")
    print(f"guestbook entries = {len(entries) - 1}, whole = {whole}, posts answered = "
          f"{totals['post']} ({'exact' if whole == len(entries) - 1 == totals['post'] else 'MISMATCH'})")
    sanitized = b"libasan" in subprocess.run(["ldd", args.binary], capture_output=True).stdout
    baseline = rss_after_warmup if sanitized else rss_after_first
    flat = rss_end - baseline <= 5 * 1024
    print(f"resident after the first 10,000: {rss_after_first} KiB, after the first 100,000: "
          f"{rss_after_warmup} KiB, at the end: {rss_end} KiB ({'flat' if flat else 'GREW'} against "
          f"the figure after {'100,000' if sanitized else '10,000'}); descriptors "
          f"{fds0} before, {fds_end} after")
    print(f"sanitizer reports: {len(reports)}; exit status {server.returncode}")
    ok = (counter == totals["page"] and whole == len(entries) - 1 == totals["post"] and
          not reports and flat and fds_end == fds0 and
          server.returncode == 0 and not any(failures.values()))
    shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
