#!/usr/bin/env python3
"""Measures qv-serve while clients that never read ask for the listing of a very large folder.

A folder of 100,000 files with names of about 190 bytes is written to a temporary directory, and
each named qv-serve build is started on it in turn with `--headers --listing`. Sixteen clients ask
for the folder's listing and never read their answer; each gives its connection up after a second
and asks again, so sixteen such requests are always open. Meanwhile a small page is asked for
again and again (at most 2,000 times or for 30 s), each on a connection of its own, and its
latency measured. Printed for each build: the probe's median, p99 and worst latency, and the
growth of the server's peak resident memory (VmHWM of /proc/PID/status before and after the
attack); then one whole listing is read and checked: complete, every file once, sorted.

    bench/listing_attack.py [--files N] [--probes N] [--seconds S] [--clients N] [--hold S]
                            [NAME=PATH ...]

`--hold 1000` keeps the first sixteen requests open instead of renewing them. Without builds it
measures this tree's build/default/tools/qv-serve. The first build is the base
the others' p99 and growth are compared with.
"""
import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchmark  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
QV_SERVE = os.path.join(ROOT, "build", "default", "tools", "qv-serve")
PROBE_BODY = b"<html><body><p>probe</p></body></html>"
ROW = re.compile(rb'<tr><td><a href="([^"]*)">([^<]*)</a></td><td>([^<]*)</td><td>([^<]*)</td>'
                 rb'</tr>\n')


def file_names(count, length):
    """Names of `length` bytes, distinct by their leading number, in the listing's order."""
    return [f"{i:07d}-" + "n" * (length - 8) for i in range(count)]


def make_site(work, count, length):
    root = os.path.join(work, "root")
    big = os.path.join(root, "big")
    os.makedirs(big)
    with open(os.path.join(root, "probe.html"), "wb") as f:
        f.write(PROBE_BODY)
    for name in file_names(count, length):
        os.close(os.open(os.path.join(big, name), os.O_CREAT | os.O_WRONLY, 0o644))
    return root


def exchange(port, request, timeout):
    """Sends `request` on a connection of its own; returns the whole answer (until the close),
    or raises TimeoutError when it takes more than `timeout` seconds in all."""
    deadline = time.monotonic() + timeout
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.settimeout(timeout)
        s.sendall(request)
        chunks = []
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no whole answer within {timeout} s")
            s.settimeout(left)
            chunk = s.recv(1 << 20)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)


class Attackers:
    """Keeps `count` requests for the listing open, none of them read, each renewed after `hold`
    seconds, until stopped."""

    def __init__(self, port, count, hold):
        self.port, self.count, self.hold = port, count, hold
        self.stop_event = threading.Event()
        self.requests = 0
        self.thread = threading.Thread(target=self.run, daemon=True)

    def open_one(self):
        s = socket.socket()
        s.settimeout(5)
        try:
            s.connect(("127.0.0.1", self.port))
            s.sendall(b"GET /big/ HTTP/1.1\r\nHost: attack\r\n\r\n")
            self.requests += 1
        except OSError:
            pass
        return s

    def run(self):
        slots = []
        for i in range(self.count):
            slots.append([self.open_one(), time.monotonic() + self.hold * (1 + i / self.count)])
        while not self.stop_event.wait(0.02):
            now = time.monotonic()
            for slot in slots:
                if now >= slot[1]:
                    slot[0].close()
                    slot[0] = self.open_one()
                    slot[1] = now + self.hold
        for slot in slots:
            slot[0].close()

    def start(self):
        self.thread.start()

    def stop(self):
        self.stop_event.set()
        self.thread.join(timeout=30)


def check_listing(port, count, length, timeout):
    """Reads one whole listing; returns a short verdict."""
    start = time.monotonic()
    try:
        answer = exchange(port, b"GET /big/ HTTP/1.1\r\nHost: check\r\n\r\n", timeout)
    except OSError as error:
        return f"FAILED after {time.monotonic() - start:.0f} s: {error}"
    head, _, body = answer.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.1 200"):
        return f"FAILED: {head[:40]!r}"
    length_header = re.search(rb"\r\nContent-Length: (\d+)", head)
    if length_header is None or int(length_header.group(1)) != len(body):
        return "FAILED: the body is not as long as announced"
    names = [m.group(2).decode() for m in ROW.finditer(body) if m.group(1) != b"../"]
    if not body.endswith(b"</table>\n</body>\n</html>\n"):
        return "FAILED: the page has no end"
    if names != file_names(count, length):
        return f"FAILED: {len(names)} rows, not the {count} files in order"
    return (f"whole and sorted ({len(names)} rows, {len(body)} bytes, "
            f"{time.monotonic() - start:.1f} s)")


def measure(name, binary, root, args):
    app = tempfile.mkdtemp(prefix="qv-listing-app-")
    port = benchmark.free_port()
    proc = subprocess.Popen([binary, "--port", str(port), "--root", root, "--appdir", app,
                             "--headers", "--listing"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    attackers = None
    try:
        deadline = time.monotonic() + 10
        while True:
            try:
                if exchange(port, b"GET /probe.html HTTP/1.1\r\nHost: p\r\n\r\n", 5):
                    break
            except OSError:
                pass
            if time.monotonic() > deadline:
                raise RuntimeError(f"{name} does not answer")
            time.sleep(0.05)
        peak_before, _, _ = benchmark.resident_and_descriptors(proc.pid)
        attackers = Attackers(port, args.clients, args.hold)
        attackers.start()
        latencies = []
        failures = 0
        end = time.monotonic() + args.seconds
        while len(latencies) < args.probes and time.monotonic() < end:
            start = time.monotonic()
            try:
                answer = exchange(port, b"GET /probe.html HTTP/1.1\r\nHost: p\r\n\r\n",
                                  args.probe_timeout)
                if PROBE_BODY not in answer:
                    failures += 1
            except OSError:
                failures += 1
            latencies.append(time.monotonic() - start)
            time.sleep(args.interval)
        attackers.stop()
        peak_after, resident, _ = benchmark.resident_and_descriptors(proc.pid)
        attackers_requests = attackers.requests
        attackers = None
        verdict = check_listing(port, args.files, args.name_length, args.check_timeout)
        latencies.sort()
        p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))]
        return {
            "name": name, "probes": len(latencies), "failures": failures,
            "p50_ms": statistics.median(latencies) * 1000, "p99_ms": p99 * 1000,
            "max_ms": latencies[-1] * 1000, "growth_mib": (peak_after - peak_before) / 1024,
            "resident_mib": resident / 1024, "attacks": attackers_requests, "listing": verdict,
        }
    finally:
        if attackers is not None:
            attackers.stop()
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(app, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=100_000)
    parser.add_argument("--name-length", type=int, default=190)
    parser.add_argument("--clients", type=int, default=16)
    parser.add_argument("--hold", type=float, default=1.0,
                        help="seconds each attacking connection stays open unread")
    parser.add_argument("--probes", type=int, default=2000)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--interval", type=float, default=0.005,
                        help="pause between probes, in seconds")
    parser.add_argument("--probe-timeout", type=float, default=30)
    parser.add_argument("--check-timeout", type=float, default=300,
                        help="seconds the whole listing read after the attack may take")
    parser.add_argument("builds", nargs="*", metavar="NAME=PATH")
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.builds] or [["this tree", QV_SERVE]]
    if any(len(b) != 2 or not os.access(b[1], os.X_OK) for b in builds):
        parser.error("each build is NAME=PATH to an executable qv-serve")
    work = tempfile.mkdtemp(prefix="qv-listing-")
    try:
        start = time.monotonic()
        root = make_site(work, args.files, args.name_length)
        print(f"folder: {args.files} files of {args.name_length}-byte names written in "
              f"{time.monotonic() - start:.1f} s")
        results = [measure(name, binary, root, args) for name, binary in builds]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    base = results[0]
    print(f"{'build':<16} {'probes':>6} {'failed':>6} {'p50 ms':>8} {'p99 ms':>8} {'max ms':>8} "
          f"{'peak +MiB':>9} {'RSS MiB':>8} {'attacks':>7} {'p99/base':>8} {'grow/base':>9}")
    for r in results:
        print(f"{r['name']:<16} {r['probes']:>6} {r['failures']:>6} {r['p50_ms']:>8.1f} "
              f"{r['p99_ms']:>8.1f} {r['max_ms']:>8.1f} {r['growth_mib']:>9.1f} "
              f"{r['resident_mib']:>8.1f} {r['attacks']:>7} "
              f"{r['p99_ms'] / max(base['p99_ms'], 1e-9):>8.2g} "
              f"{r['growth_mib'] / max(base['growth_mib'], 1e-9):>9.2g}")
    for r in results:
        print(f"{r['name']}: listing {r['listing']}")
    if any(not r["listing"].startswith("whole") for r in results):
        sys.exit(1)


if __name__ == "__main__":
    main()
