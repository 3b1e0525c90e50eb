#!/usr/bin/env python3
"""Uploads into qv-serve with --headers --upload-dir, driven with curl and raw sockets on a free
loopback port: small and empty files, a 3 GiB chunked stream from a sparse source, bodies cut in the
middle (curl killed, a socket closed after half), the upload page's form, two uploads of one name
at once, the size cap, the disk reserve on a 64 MiB tmpfs of a private mount namespace, and posts
from another site. Nothing refused or cut leaves a file or a temporary.

    upload_e2e.py --qv-serve PATH [--keep]
"""

import argparse
import hashlib
import os
import re
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from quorvane_e2e import check, die_with_parent, run_in_work_dir, wait_until  # noqa: E402

HOST = "127.0.0.1"
IN_MOUNT_NAMESPACE = "QUORVANE_UPLOAD_E2E_MOUNTS"
MIB = 1 << 20
BIG = 3 << 30
# Marked pieces of the sparse source, at offsets that straddle the 1 GiB, 2 GiB and 4 KiB edges;
# everything else reads as zeros.
MARKS = [0, (1 << 30) - 1000, (2 << 30) + 12345, BIG - 4096]
MARK_SIZE = 4096
# The 3 GiB stream's time over loopback, bounded.
BIG_SECONDS = 60


class Server:
    """One qv-serve on a free loopback port, its display's lines gathered as they come."""

    def __init__(self, qv_serve, work, name, upload_dir, *options):
        self.root = os.path.join(work, name, "root")
        self.app = os.path.join(work, name, "app")
        self.upload_dir = upload_dir
        for folder in (self.root, self.app, upload_dir):
            os.makedirs(folder, exist_ok=True)
        self.lines = []
        for _ in range(5):
            self.port = free_port()
            self.process = subprocess.Popen(
                [qv_serve, "--port", str(self.port), "--root", self.root, "--appdir", self.app,
                 "--headers", "--listing", "--upload-dir", upload_dir, *options],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
            first = self.process.stdout.readline().decode()
            if first.startswith(f"listening on {self.port}"):
                break
            self.stop()
        check(first.startswith("listening on"), "qv-serve did not listen", first)
        self.reader = threading.Thread(target=self.gather, daemon=True)
        self.reader.start()
        self.base = f"http://{HOST}:{self.port}"

    def gather(self):
        for line in self.process.stdout:
            self.lines.append(line.decode("cp1252").rstrip("\n"))

    def shown(self, text):
        return wait_until(lambda: any(text in line for line in self.lines), 10)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)


def free_port():
    with socket.socket() as probe:
        probe.bind((HOST, 0))
        return probe.getsockname()[1]


def enter_mount_namespace():
    """Re-runs this script in a mount namespace of its own, where it may mount a tmpfs."""
    if os.environ.get(IN_MOUNT_NAMESPACE) == "1":
        return
    unshare = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-rm"]
    env = dict(os.environ, **{IN_MOUNT_NAMESPACE: "1"})
    os.execvpe(unshare[0], unshare + [sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:],
               env)


def curl_status(url, *options, stdin=None, timeout=30):
    """The status and body of curl's request; curl's own exit status is not asked, since a server
    that refuses a body ends the connection while curl may still be sending."""
    result = subprocess.run(
        ["curl", "-s", "--max-time", str(timeout), "-o", "-", "-w", "\n%{http_code}", *options,
         url], stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout + 10)
    body, _, status = result.stdout.rpartition(b"\n")
    return int(status or b"0"), body


def entries(folder):
    return sorted(os.listdir(folder))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check_nothing_left(folder, before, what):
    check(entries(folder) == before, f"{what} left something", repr(entries(folder)))


def sparse_source(path):
    subprocess.run(["truncate", "-s", str(BIG), path], check=True, timeout=10)
    with open(path, "r+b") as f:
        for number, offset in enumerate(MARKS):
            f.seek(offset)
            f.write(hashlib.sha256(str(number).encode()).digest() * (MARK_SIZE // 32))


def check_big_stream(server, work):
    """A 3 GiB stream with no length arrives whole, within its time bound."""
    source = os.path.join(work, "big.src")
    sparse_source(source)
    started = time.monotonic()
    with subprocess.Popen(["cat", source], stdout=subprocess.PIPE) as cat:
        status, body = curl_status(server.base + "/inbox/big.bin", "-T", "-", stdin=cat.stdout,
                                   timeout=BIG_SECONDS)
        cat.stdout.close()
    seconds = time.monotonic() - started
    print(f"3 GiB chunked upload: {seconds:.1f} s")
    stored = os.path.join(server.upload_dir, "big.bin")
    try:
        check(status == 201 and body == b"big.bin\r\n", f"the 3 GiB stream got {status}", body)
        check(os.path.getsize(stored) == BIG, "the 3 GiB file's size", str(os.path.getsize(stored)))
        with open(source, "rb") as want, open(stored, "rb") as got:
            for offset in MARKS + [MARK_SIZE, 1 << 30, (2 << 30) - MARK_SIZE, BIG - 3 * MARK_SIZE]:
                want.seek(offset)
                got.seek(offset)
                check(want.read(3 * MARK_SIZE) == got.read(3 * MARK_SIZE),
                      f"the 3 GiB file differs near {offset}")
        check(server.shown("Received big.bin (3.2 GB) from 127.0.0.1"), "no line of the 3 GiB file")
    finally:
        os.unlink(source)
        if os.path.exists(stored):
            os.unlink(stored)


def check_cuts(server, work):
    """A body cut in the middle, by curl killed or by a socket closed after half, leaves nothing."""
    folder = server.upload_dir
    before = entries(folder)
    size = 8 * MIB
    curl = subprocess.Popen(["curl", "-s", "-o", "/dev/null", "-H", f"Content-Length: {size}",
                             "-T", "-", server.base + "/inbox/killed.bin"],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    curl.stdin.write(b"k" * (size // 2))
    curl.stdin.flush()
    check(server.shown("Requested: /inbox/killed.bin"), "curl's upload did not begin")
    curl.kill()
    curl.wait(timeout=10)
    curl.stdin.close()
    check(server.shown("Upload of killed.bin from 127.0.0.1 cut short"), "curl's cut not shown",
          "\n".join(server.lines[-5:]))
    check_nothing_left(folder, before, "curl killed")

    for name, head in (
            ("closed.bin", f"Content-Length: {size}\r\n"),
            ("chunks.bin", "Transfer-Encoding: chunked\r\n"),
    ):
        with socket.create_connection((HOST, server.port), timeout=10) as client:
            client.sendall(f"PUT /inbox/{name} HTTP/1.1\r\nHost: {HOST}\r\n{head}\r\n".encode())
            half = b"h" * (size // 2)
            if "chunked" in head:
                half = f"{len(half):x}\r\n".encode() + half
            client.sendall(half)
        check(server.shown(f"Upload of {name} from 127.0.0.1 cut short"), f"{name}'s cut not shown")
        check_nothing_left(folder, before, f"{name} closed after half")


def check_form(server, work):
    """The upload page's form stores its files with the page's token; without it, nothing."""
    status, page = curl_status(server.base + "/upload.html")
    found = re.search(rb'name="token" value="([0-9a-f]{32})"', page)
    check(status == 200 and found, "the upload page has no token", page[:400])
    token = found.group(1).decode()
    first, second = os.path.join(work, "form one.txt"), os.path.join(work, "form-two.bin")
    write(first, b"first file of the form\n")
    write(second, os.urandom(200_000))
    before = entries(server.upload_dir)
    status, body = curl_status(server.base + "/inbox/", "-F", "file=@" + first)
    check(status == 403, f"a form without the token got {status}", body)
    status, body = curl_status(server.base + "/inbox/", "-F", f"token={token}", "-F",
                               "file=@" + first, "-H", "Origin: http://evil.example")
    check(status == 403, f"a form from another site got {status}", body)
    check_nothing_left(server.upload_dir, before, "a refused form")
    status, body = curl_status(server.base + "/inbox/", "-F", f"token={token}", "-F",
                               "file=@" + first, "-F", "file=@" + second)
    check(status == 201 and b"form one.txt" in body and b"form-two.bin" in body,
          f"the form got {status}", body)
    for path in (first, second):
        stored = os.path.join(server.upload_dir, os.path.basename(path))
        check(read(stored) == read(path), f"{stored} is not what the form sent")


def check_same_name_at_once(server):
    """Two uploads of one name at once are both stored, under names of their own."""
    folder = server.upload_dir
    write(os.path.join(folder, "twice.bin"), b"there before")
    bodies = [os.urandom(2 * MIB), os.urandom(2 * MIB)]
    clients = []
    for body in bodies:
        client = socket.create_connection((HOST, server.port), timeout=20)
        client.sendall(f"PUT /inbox/twice.bin HTTP/1.1\r\nHost: {HOST}\r\n"
                       f"Content-Length: {len(body)}\r\n\r\n".encode() + body[:MIB])
        clients.append(client)
    begun = wait_until(
        lambda: sum(line.endswith("Requested: /inbox/twice.bin") for line in server.lines) == 2, 10)
    check(begun, "the two uploads of one name did not begin")
    answers = []
    for client, body in zip(clients, bodies):
        client.sendall(body[MIB:])
    for client in clients:
        answer = b""
        while chunk := client.recv(65536):
            answer += chunk
        client.close()
        answers.append(answer)
    names = []
    for answer, body in zip(answers, bodies):
        check(answer.startswith(b"HTTP/1.1 201 Created\r\n"), "an upload of one name failed",
              answer[:300])
        name = answer.split(b"\r\n\r\n", 1)[1].decode().strip()
        names.append(name)
        check(read(os.path.join(folder, name)) == body, f"{name} is not what was sent")
    check(sorted(names) == ["twice (1).bin", "twice (2).bin"], "the names of one name", repr(names))
    check(read(os.path.join(folder, "twice.bin")) == b"there before", "the file there was changed")


def check_cross_site(server, work):
    """A PUT from a page of another site is refused and writes nothing."""
    path = os.path.join(work, "cross.txt")
    write(path, b"cross")
    before = entries(server.upload_dir)
    for header in ("Origin: http://evil.example", "Referer: http://evil.example/page.html"):
        status, body = curl_status(server.base + "/inbox/", "-T", path, "-H", header)
        check(status == 403, f"a PUT with {header} got {status}", body)
    check_nothing_left(server.upload_dir, before, "a cross-site PUT")


def check_cap(args, work):
    """Over --upload-max-mb 1, announced or streamed, a file is refused and nothing is left."""
    folder = os.path.join(work, "capped-inbox")
    server = Server(args.qv_serve, work, "capped", folder, "--upload-max-mb", "1")
    try:
        path = os.path.join(work, "two.bin")
        write(path, os.urandom(2 * MIB))
        status, _ = curl_status(server.base + "/upload/", "-T", path)
        check(status == 413, f"2 MiB over a 1 MB cap got {status}")
        with open(path, "rb") as source:
            status, _ = curl_status(server.base + "/upload/two.bin", "-T", "-", stdin=source)
        check(status == 413, f"2 MiB streamed over a 1 MB cap got {status}")
        check_nothing_left(folder, [], "a file over the cap")
    finally:
        server.stop()


def check_reserve(args, work):
    """On a 64 MiB tmpfs with 40 MB kept free, 10 MiB is taken and 30 MiB refused, announced or
    streamed, leaving nothing."""
    mount = os.path.join(work, "small-disk")
    os.makedirs(mount)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", mount], check=True,
                   timeout=10)
    server = None
    try:
        folder = os.path.join(mount, "inbox")
        server = Server(args.qv_serve, work, "reserve", folder, "--upload-reserve-mb", "40")
        small, large = os.path.join(work, "ten.bin"), os.path.join(work, "thirty.bin")
        write(small, os.urandom(10 * MIB))
        write(large, os.urandom(30 * MIB))
        status, body = curl_status(server.base + "/upload/", "-T", small)
        check(status == 201 and read(os.path.join(folder, "ten.bin")) == read(small),
              f"10 MiB beside the reserve got {status}", body)
        status, body = curl_status(server.base + "/upload/", "-T", large)
        check(status == 507, f"30 MiB into the reserve got {status}", body)
        with open(large, "rb") as source:
            status, body = curl_status(server.base + "/upload/thirty.bin", "-T", "-", stdin=source)
        check(status == 507, f"30 MiB streamed into the reserve got {status}", body)
        check_nothing_left(folder, ["ten.bin"], "a file over the reserve")
    finally:
        if server:
            server.stop()
        subprocess.run(["umount", mount], timeout=10)


def run(args, work):
    folder = os.path.join(work, "main", "root", "inbox")
    server = Server(args.qv_serve, work, "main", folder, "--upload-max-mb", "4096")
    try:
        small, empty = os.path.join(work, "small.txt"), os.path.join(work, "empty.txt")
        write(small, b"a small file\r\n")
        write(empty, b"")
        for path in (small, empty):
            name = os.path.basename(path)
            status, body = curl_status(server.base + "/inbox/", "-T", path)
            check(status == 201 and body == f"{name}\r\n".encode(), f"{name} got {status}", body)
            check(read(os.path.join(folder, name)) == read(path), f"{name} arrived otherwise")
        status, body = curl_status(server.base + "/inbox/", "-T", small)
        check(status == 201 and body == b"small (1).txt\r\n", "a taken name got", body)
        check_big_stream(server, work)
        check_cuts(server, work)
        check_form(server, work)
        check_same_name_at_once(server)
        check_cross_site(server, work)
    finally:
        server.stop()
    check_cap(args, work)
    check_reserve(args, work)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qv-serve", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    args = parser.parse_args()
    args.qv_serve = os.path.abspath(args.qv_serve)
    args.scenario = "upload"
    enter_mount_namespace()
    return run_in_work_dir(args, {args.scenario: run})


if __name__ == "__main__":
    sys.exit(main())
