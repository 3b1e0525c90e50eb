#!/usr/bin/env python3
"""Measures uploads (PUT) into qv-serve side by side with Debian's nginx, and qv-serve's folder ZIP.

Both servers run pinned to the same core, the clients on other cores; each client streams its
file from the page cache with sendfile and waits for the answer. The cases, one 1 GiB upload and 4
at once, run in turns (each repetition starting with the other server), every ratio is taken
within one repetition, and its median and spread over the repetitions are printed. qv-serve
answers 201 only once the file is synced; nginx does not sync, so it is also measured with the
client syncing the stored file and its folder after the answer ("nginx+fsync"). While each run of
qv-serve goes on, its peak resident memory is sampled against its resident memory just before.

The ZIP case asks a second qv-serve (--listing --zip) for a folder of 1,000 files as `?zip` and, in
turns, for one file of the same size (sent by sendfile); it is skipped with a message when the
server does not answer `?zip` with 200 application/zip.

    bench/upload_benchmark.py               # 5 repetitions (a few minutes)
    bench/upload_benchmark.py --reps 3 --no-zip
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchmark  # noqa: E402

GIB = 1 << 30
MIB = 1 << 20
# Target: a run makes qv-serve's peak resident memory grow by at most this much over its idle.
MEMORY_TARGET_KIB = 16 * 1024
# No run of a case may take longer; a client that gets no byte for this long gives up.
RUN_TIMEOUT_S = 300
# The free space left beyond what the benchmark writes, and qv-serve's upload reserve.
SPARE_BYTES = 2 * GIB
RESERVE_MB = 500
# The width of the tables' first column.
LABEL = 44


def write_nginx(prefix, root, port):
    """A private nginx that takes PUT into `root`/inbox, its temporaries on the same file system
    (inside `prefix`)."""
    return benchmark.write_nginx(
        prefix, root, port, http_extra="\n    client_max_body_size 0;",
        server_extra=" location /inbox/ { dav_methods PUT; create_full_put_path on; "
                     "dav_access user:rw group:r all:r; }")


def read_answer(sock):
    """Everything the server sends until it closes; the status code and the whole answer."""
    chunks = []
    while True:
        data = sock.recv(65536)
        if not data:
            break
        chunks.append(data)
    answer = b"".join(chunks)
    try:
        status = int(answer.split(b" ", 2)[1])
    except (IndexError, ValueError):
        status = 0
    return status, answer


def put(port, name, source, size, result, index):
    """PUTs `size` bytes of `source` as /inbox/`name` by sendfile; the answer's status in result."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=RUN_TIMEOUT_S) as sock, \
                open(source, "rb") as f:
            sock.sendall(f"PUT /inbox/{name} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                         f"{size}\r\nConnection: close\r\n\r\n".encode())
            sent = sock.sendfile(f, 0, size)
            if sent != size:
                result[index] = f"sent {sent} of {size} bytes"
                return
            status, answer = read_answer(sock)
            result[index] = status if status in (200, 201, 204) else \
                f"answer {answer[:80]!r}"
    except OSError as error:
        result[index] = f"client: {error}"


def get(port, path, want_type=None):
    """GETs `path` and reads it to the end, discarding it; (status, type, body bytes)."""
    with socket.create_connection(("127.0.0.1", port), timeout=RUN_TIMEOUT_S) as sock:
        sock.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
                     .encode())
        buf = bytearray(4 * MIB)
        view = memoryview(buf)
        head = b""
        while b"\r\n\r\n" not in head:
            n = sock.recv_into(view)
            if n == 0:
                return 0, "", 0
            head += bytes(view[:n])
        head, _, rest = head.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        try:
            status = int(lines[0].split(" ", 2)[1])
        except (IndexError, ValueError):
            status = 0
        kind = next((line.split(":", 1)[1].strip() for line in lines[1:]
                     if line.lower().startswith("content-type:")), "")
        if want_type is not None and (status != 200 or not kind.startswith(want_type)):
            return status, kind, len(rest)
        body = len(rest)
        while True:
            n = sock.recv_into(view)
            if n == 0:
                return status, kind, body
            body += n


def status_of(pid):
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])


class PeakMemory:
    """The peak resident memory of a process during a run: VmHWM, reset at the start where the
    kernel lets it (clear_refs), and VmRSS polled every 5 ms besides."""

    def __init__(self, pid):
        self.pid = pid

    def __enter__(self):
        try:
            with open(f"/proc/{self.pid}/clear_refs", "w") as f:
                f.write("5")
            self.reset = True
        except OSError:
            self.reset = False
        self.idle = status_of(self.pid)[0]
        self.polled = self.idle
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.poll, daemon=True)
        self.thread.start()
        return self

    def poll(self):
        deadline = time.time() + RUN_TIMEOUT_S * 2
        while not self.done.wait(0.005) and time.time() < deadline:
            self.polled = max(self.polled, status_of(self.pid)[0])

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()
        rss, hwm = status_of(self.pid)
        self.peak = max(self.polled, rss, hwm if self.reset else 0)
        self.increase = self.peak - self.idle


def cpu_seconds(pid):
    """CPU time of a process and its children's processes (nginx's worker), in seconds."""
    total = 0.0
    pids = [pid]
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            pids += [int(child) for child in f.read().split()]
    for each in pids:
        try:
            with open(f"/proc/{each}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return total


def clear_inbox(inbox):
    for entry in os.listdir(inbox):
        os.unlink(os.path.join(inbox, entry))


def settle():
    """Writes back what earlier runs left dirty, so that no run pays for another's pages."""
    subprocess.run(["timeout", "120", "sync"], check=False)


def sync_stored(inbox):
    for entry in os.listdir(inbox):
        fd = os.open(os.path.join(inbox, entry), os.O_RDONLY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)
    fd = os.open(inbox, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def upload_run(server, inbox, source, size, count, rep, sync_after=False, check=False):
    """`count` uploads of `size` bytes at once: MB/s over all of them, or None and an error message,
    and the server's cores kept busy (its CPU time over the run's time)."""
    clear_inbox(inbox)
    settle()
    cpu_before = cpu_seconds(server.proc.pid)
    result = [None] * count
    names = [f"r{rep}-{i}.bin" for i in range(count)]
    threads = [threading.Thread(target=put, args=(server.port, names[i], source, size, result, i))
               for i in range(count)]
    start = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(RUN_TIMEOUT_S)
    if any(thread.is_alive() for thread in threads):
        return None, "timed out", 0.0
    if sync_after:
        sync_stored(inbox)
    elapsed = time.perf_counter() - start
    busy = (cpu_seconds(server.proc.pid) - cpu_before) / elapsed
    failed = [r for r in result if not isinstance(r, int)]
    if failed:
        return None, failed[0], busy
    for name in names:
        stored = os.path.join(inbox, name)
        if not os.path.isfile(stored) or os.path.getsize(stored) != size:
            return None, f"{name} not stored whole", busy
    if check:
        # Once per server and case: the stored bytes are the sent ones.
        with open(source, "rb") as a, open(os.path.join(inbox, names[0]), "rb") as b:
            for _ in range((size + 8 * MIB - 1) // (8 * MIB)):
                if a.read(8 * MIB) != b.read(8 * MIB):
                    return None, f"{names[0]} differs from the source", busy
    clear_inbox(inbox)
    return size * count / elapsed / 1e6, None, busy


def write_random(path, size):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            piece = min(left, 8 * MIB)
            f.write(os.urandom(piece))
            left -= piece


def warm_cache(path):
    with open(path, "rb") as f:
        while f.read(8 * MIB):
            pass


def summary(label, values):
    if not values:
        return f"{label:{LABEL}} {'no runs':>9}"
    return (f"{label:{LABEL}} {statistics.median(values):9.0f} {min(values):7.0f}-"
            f"{max(values):<7.0f}")


def ratio_line(label, a, b):
    pairs = [x / y for x, y in zip(a, b) if x is not None and y]
    if not pairs:
        return f"{label:{LABEL}} {'no pairs':>9}"
    return f"{label:{LABEL}} {statistics.median(pairs):9.2f} {min(pairs):7.2f}-{max(pairs):<7.2f}"


def memory_line(label, increases):
    if not increases:
        return f"{label:{LABEL}} {'no runs':>9}"
    worst = max(increases)
    verdict = "within" if worst <= MEMORY_TARGET_KIB else "ABOVE"
    return (f"{label:{LABEL}} median {statistics.median(increases) / 1024:6.1f} MiB, worst "
            f"{worst / 1024:6.1f} MiB ({verdict} the {MEMORY_TARGET_KIB // 1024} MiB target)")


def upload_cases(args, work, source, cores):
    qv_root = os.path.join(work, "qv-root")
    qv_inbox = os.path.join(qv_root, "inbox")
    nginx_root = os.path.join(work, "nginx-root")
    nginx_inbox = os.path.join(nginx_root, "inbox")
    for folder in (qv_inbox, nginx_inbox):
        os.makedirs(folder)
    # nginx's worker drops to an unprivileged user when it is started as root.
    os.chmod(nginx_inbox, 0o777)
    free = shutil.disk_usage(work).free
    big = free >= GIB + 4 * GIB + RESERVE_MB * MIB + SPARE_BYTES
    size_at_once = GIB if big else 256 * MIB
    print(f"free space {free / GIB:.1f} GiB in {work}: 4 at once of "
          f"{'1 GiB' if big else '256 MiB (short of space for 4 GiB)'} each", flush=True)
    servers = []
    try:
        qv_port, nginx_port = benchmark.free_port(), benchmark.free_port()
        qv = benchmark.Server("qv-serve", [benchmark.QV_SERVE, "--port", str(qv_port), "--root",
                                           qv_root, "--appdir", os.path.join(work, "qv-app"),
                                           "--headers", "--upload-dir", qv_inbox,
                                           "--upload-max-mb", "2048", "--upload-reserve-mb",
                                           str(RESERVE_MB)], qv_port, "", cores["server"])
        servers.append(qv)
        nginx = benchmark.Server("nginx", write_nginx(os.path.join(work, "nginx"), nginx_root,
                                                      nginx_port), nginx_port, "",
                                 cores["server"])
        servers.append(nginx)
        for server in servers:
            server.wait_ready()
        cases = [("1 x 1 GiB", GIB, 1),
                 ("4 x 1 GiB at once" if big else "4 x 256 MiB at once", size_at_once, 4)]
        # (case, variant) -> MB/s per repetition, None for a failed run
        rates = {}
        cpu = {}  # (case, variant) -> the server's cores kept busy per repetition
        memory = {}  # case -> qv-serve's peak resident increase (KiB) per run
        failures = []
        variants = [("qv-serve", qv, qv_inbox, False), ("nginx", nginx, nginx_inbox, False),
                    ("nginx+fsync", nginx, nginx_inbox, True)]
        checked = set()
        for rep in range(args.reps):
            turn = rep % len(variants)
            for case, size, count in cases:
                for name, server, inbox, sync_after in variants[turn:] + variants[:turn]:
                    check = (case, name) not in checked
                    checked.add((case, name))
                    if server is qv:
                        with PeakMemory(qv.proc.pid) as peak:
                            rate, error, busy = upload_run(server, inbox, source, size, count, rep,
                                                     sync_after, check)
                        memory.setdefault(case, []).append(peak.increase)
                    else:
                        rate, error, busy = upload_run(server, inbox, source, size, count, rep,
                                                 sync_after, check)
                    if error:
                        failures.append(f"repetition {rep + 1}, {case}, {name}: {error}")
                        clear_inbox(inbox)
                    rates.setdefault((case, name), []).append(rate)
                    cpu.setdefault((case, name), []).append(busy)
            print(f"repetition {rep + 1}/{args.reps} done", flush=True)
        print()
        print(f"{'uploads, MB/s (10^6 bytes) of a run':{LABEL}} {'median':>9} {'spread':>15} "
              f"{'server cores busy':>18}")
        for case, _, _ in cases:
            for name, _, _, _ in variants:
                print(summary(f"{case}: {name}", [r for r in rates[(case, name)] if r]) +
                      f" {statistics.median(cpu[(case, name)]):18.2f}")
        print()
        print(f"{'ratio (per repetition)':{LABEL}} {'median':>9} {'spread':>15}")
        for case, _, _ in cases:
            for peer in ("nginx", "nginx+fsync"):
                print(ratio_line(f"{case}: qv-serve / {peer}", rates[(case, "qv-serve")],
                                 rates[(case, peer)]))
        print()
        print("qv-serve's peak resident memory over its idle, per run")
        for case, _, _ in cases:
            print(memory_line(case, memory.get(case, [])))
        for failure in failures:
            print("FAILED:", failure)
        return not failures
    finally:
        for server in servers:
            server.stop()


def zip_case(args, work, cores):
    root = os.path.join(work, "zip-root")
    folder = os.path.join(root, "tree")
    os.makedirs(os.path.join(root, "probe"))
    with open(os.path.join(root, "probe", "a.txt"), "w") as f:
        f.write("probe\n")
    port = benchmark.free_port()
    server = benchmark.Server("qv-serve --listing", [benchmark.QV_SERVE, "--port", str(port),
                                                     "--root", root, "--appdir",
                                                     os.path.join(work, "zip-app"), "--headers",
                                                     "--listing", "--zip"], port, "", cores["server"])
    try:
        server.wait_ready()
        status, kind, _ = get(port, "/probe/?zip", "application/zip")
        if status != 200 or not kind.startswith("application/zip"):
            print(f"ZIP case skipped: qv-serve answers /probe/?zip with {status} {kind!r}, not "
                  "200 application/zip (folder archives are not served by this build)")
            return True
        files, each = 1000, GIB // 1000
        if shutil.disk_usage(work).free < 2 * files * each + SPARE_BYTES:
            print("ZIP case skipped: short of space for 2 GiB of files")
            return True
        os.makedirs(folder)
        block = os.urandom(each)
        for i in range(files):
            # Each file differs, so that no two members are alike.
            with open(os.path.join(folder, f"f{i:04}.bin"), "wb") as f:
                f.write(i.to_bytes(4, "little") + block[4:])
        whole = os.path.join(root, "whole.bin")
        with open(whole, "wb") as f:
            for i in range(files):
                f.write(i.to_bytes(4, "little") + block[4:])
        for name in sorted(os.listdir(folder)):
            warm_cache(os.path.join(folder, name))
        warm_cache(whole)
        rates = {"zip": [], "file": []}
        memory = {"zip": [], "file": []}
        cpu = {"zip": [], "file": []}
        failures = []
        runs = [("zip", "/tree/?zip", "application/zip"), ("file", "/whole.bin", None)]
        for rep in range(args.reps):
            for name, path, want in runs[rep % 2:] + runs[:rep % 2]:
                cpu_before = cpu_seconds(server.proc.pid)
                with PeakMemory(server.proc.pid) as peak:
                    start = time.perf_counter()
                    status, kind, body = get(port, path, want)
                    elapsed = time.perf_counter() - start
                memory[name].append(peak.increase)
                cpu[name].append((cpu_seconds(server.proc.pid) - cpu_before) / elapsed)
                if status != 200 or body < files * each:
                    failures.append(f"repetition {rep + 1}, {name}: {status} {kind!r}, "
                                    f"{body} bytes")
                    rates[name].append(None)
                else:
                    rates[name].append(body / elapsed / 1e6)
        print()
        print(f"ZIP of {files} files of {each} bytes against sendfile of one file of "
              f"{files * each} bytes, MB/s of body")
        print(f"{'':{LABEL}} {'median':>9} {'spread':>15} {'server cores busy':>18}")
        for name, label in (("zip", "?zip"), ("file", "one file")):
            print(summary(label, [r for r in rates[name] if r]) +
                  f" {statistics.median(cpu[name]):18.2f}")
        print(ratio_line("?zip / one file", rates["zip"], rates["file"]))
        print(memory_line("?zip: memory", memory["zip"]))
        print(memory_line("one file: memory", memory["file"]))
        for failure in failures:
            print("FAILED:", failure)
        return not failures
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--dir", default=None,
                        help="where to write the files (default: the system's temporary folder)")
    parser.add_argument("--no-zip", action="store_true", help="leave out the ZIP case")
    parser.add_argument("--no-uploads", action="store_true", help="leave out the upload cases")
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    if not 1 <= args.reps <= 50:
        parser.error("--reps is 1 to 50")
    os.environ["PATH"] += ":/usr/sbin"
    if not args.no_build:
        benchmark.run([os.path.join(benchmark.ROOT, "scripts", "install-deps.sh")])
        benchmark.run(["cmake", "--preset", "default"], cwd=benchmark.ROOT,
                      stdout=subprocess.DEVNULL)
        benchmark.run(["cmake", "--build", "--preset", "default", "--target", "qv-serve"],
                      cwd=benchmark.ROOT, stdout=subprocess.DEVNULL)
    if shutil.which("nginx") is None or shutil.which("taskset") is None:
        print("installing Debian's nginx (with its WebDAV module, for PUT) through "
              "bench/install-peers.sh", flush=True)
        benchmark.run([os.path.join(benchmark.ROOT, "bench", "install-peers.sh")])
    for tool in ("nginx", "taskset"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: run bench/install-peers.sh (apt-get install nginx)")
    modules = subprocess.run(["nginx", "-V"], capture_output=True, text=True).stderr
    if "http_dav_module" not in modules:
        sys.exit("this nginx has no WebDAV module (ngx_http_dav_module): install Debian's nginx")

    count = os.cpu_count() or 2
    cores = {"server": "0"}
    # The clients (this process's threads) on the next cores, clear of the servers'.
    client_cores = set(range(1, min(count, 5))) or {0}
    os.sched_setaffinity(0, client_cores)
    work = tempfile.mkdtemp(prefix="qv-upload-bench-", dir=args.dir)
    os.chmod(work, 0o755)
    ok = True
    try:
        print(f"servers on core {cores['server']}, clients on cores "
              f"{','.join(map(str, sorted(client_cores)))}, {args.reps} repetitions", flush=True)
        if not args.no_uploads:
            source = os.path.join(work, "source.bin")
            write_random(source, GIB)
            warm_cache(source)
            ok = upload_cases(args, work, source, cores)
            os.unlink(source)
        if not args.no_zip:
            ok = zip_case(args, work, cores) and ok
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
