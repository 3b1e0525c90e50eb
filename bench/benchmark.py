#!/usr/bin/env python3
"""Measures qv-serve side by side with Debian's nginx and lighttpd and the reference floors.

Every server runs pinned to the same core, the load generator on other cores; the runs are
interleaved (for each repetition, each case, each server), and each ratio is taken within one
repetition, then its median and spread over the repetitions are printed.

A case measures the servers only when its best floor beats every server by a clear margin (a
floor does the least a server can do, so when none is clearly ahead, the load generator may be the
limit), or when the load generator, driving two copies of the case's floor on two cores at once,
carries clearly more than the best server (so the servers, not the client, set the figure); a case
where neither holds is marked "client-bound" in the table.

    bench/benchmark.py            # the full run (about 10 minutes)
    bench/benchmark.py --quick    # 3 short repetitions (under 2 minutes)
"""
import argparse
import os
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "default")
QV_SERVE = os.path.join(BUILD, "tools", "qv-serve")
LOADGEN = os.path.join(BUILD, "bench", "loadgen")
FLOOR = os.path.join(BUILD, "bench", "floor_server")
# How far the best floor must be ahead of the best server, within one repetition, in the median
# over the repetitions, for a case to show the servers rather than the load generator.
CLEAR_MARGIN = 1.10


def run(cmd, **kwargs):
    return subprocess.run(cmd, check=True, **kwargs)


def build():
    run(["cmake", "--preset", "default"], cwd=ROOT, stdout=subprocess.DEVNULL)
    run(["cmake", "--build", "--preset", "default", "--target", "qv-serve", "loadgen",
         "floor_server"], cwd=ROOT, stdout=subprocess.DEVNULL)


def local_ip():
    """The address qv-serve fills in for $ip: its first non-internal IPv4 address."""
    out = subprocess.run(["ip", "-4", "-o", "addr", "show"], capture_output=True, text=True)
    for line in out.stdout.splitlines():
        match = re.search(r"inet (\d+\.\d+\.\d+\.\d+)", line)
        if match and not match.group(1).startswith("127."):
            return match.group(1)
    return "127.0.0.1"


class Server:
    """A server process started by the benchmark and ended by its process id."""

    def __init__(self, name, cmd, port, expect_text, core, cwd=None):
        self.name, self.port, self.expect_text = name, port, expect_text
        self.proc = subprocess.Popen(["taskset", "-c", core] + cmd, cwd=cwd,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait_ready(self):
        deadline = time.time() + 10
        import socket
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError(f"{self.name} does not accept connections")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_nginx(prefix, root, port, http_extra="", server_extra=""):
    """A private nginx serving `root`; the extras are added to its http and its server block."""
    os.makedirs(os.path.join(prefix, "logs"), exist_ok=True)
    conf = os.path.join(prefix, "nginx.conf")
    temp = {k: os.path.join(prefix, k) for k in ("body", "proxy", "fastcgi", "uwsgi", "scgi")}
    with open(conf, "w") as f:
        f.write(f"""worker_processes 1;
daemon off;
master_process on;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    sendfile on;{http_extra}
    client_body_temp_path {temp['body']};
    proxy_temp_path {temp['proxy']};
    fastcgi_temp_path {temp['fastcgi']};
    uwsgi_temp_path {temp['uwsgi']};
    scgi_temp_path {temp['scgi']};
    types {{ text/html html; application/octet-stream bin; }}
    server {{ listen 127.0.0.1:{port} backlog=4096; root {root};{server_extra} }}
}}
""")
    return ["nginx", "-p", prefix, "-c", conf]


def write_lighttpd(prefix, root, port):
    os.makedirs(prefix, exist_ok=True)
    conf = os.path.join(prefix, "lighttpd.conf")
    with open(conf, "w") as f:
        f.write(f"""server.document-root = "{root}"
server.bind = "127.0.0.1"
server.port = {port}
server.modules = ()
server.errorlog = "{prefix}/error.log"
server.max-connections = 4096
server.listen-backlog = 4096
mimetype.assign = (".html" => "text/html", ".bin" => "application/octet-stream")
""")
    return ["lighttpd", "-D", "-f", conf]


def loadgen(port, path, connections, seconds, expect_bytes, expect_text, cores, threads):
    cmd = ["taskset", "-c", cores, LOADGEN, "--port", str(port), "--path", path,
           "--connections", str(connections), "--threads", str(threads), "--seconds", str(seconds),
           "--expect-bytes", str(expect_bytes), "--expect-text", expect_text, "--timeout-ms", "10000"]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(cmd, capture_output=True, text=True).stdout.strip()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = dict((k, float(v)) for k, v in (item.split("=") for item in out.split()))
    result["mbps"] = result["mbytes"] / result["seconds"] if result["seconds"] > 0 else 0.0
    # The cores the load generator kept busy: well below its threads means it was not the limit.
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    result["client_cores"] = cpu / result["seconds"] if result["seconds"] > 0 else 0.0
    return result


def loadgen_pair(ports, path, connections, seconds, expect_bytes, expect_text, cores, threads):
    """Two load generators at once on the same cores, one per port; their summed rates."""
    procs = [subprocess.Popen(
        ["taskset", "-c", cores, LOADGEN, "--port", str(port), "--path", path, "--connections",
         str(connections), "--threads", str(threads), "--seconds", str(seconds), "--expect-bytes",
         str(expect_bytes), "--expect-text", expect_text, "--timeout-ms", "10000"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True) for port in ports]
    total = {"rps": 0.0, "mbps": 0.0}
    for proc in procs:
        out = proc.communicate(timeout=seconds + 60)[0].strip()
        result = dict((k, float(v)) for k, v in (item.split("=") for item in out.split()))
        total["rps"] += result["rps"]
        total["mbps"] += result["mbytes"] / result["seconds"] if result["seconds"] > 0 else 0.0
    return total


def resident_and_descriptors(pid):
    with open(f"/proc/{pid}/status") as f:
        status = dict(line.split(":", 1) for line in f if ":" in line)
    hwm = int(status["VmHWM"].split()[0])
    rss = int(status["VmRSS"].split()[0])
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    return hwm, rss, fds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="3 repetitions of 1 s each")
    parser.add_argument("--reps", type=int, default=9)
    parser.add_argument("--seconds", type=float, default=1.5)
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    if args.quick:
        args.reps, args.seconds = 3, 1.0
    os.environ["PATH"] += ":/usr/sbin"
    if not args.no_build:
        # Both scripts install only what is missing and return at once when nothing is.
        run([os.path.join(ROOT, "scripts", "install-deps.sh")])
        build()
    if any(shutil.which(tool) is None for tool in ("nginx", "lighttpd", "taskset")):
        run([os.path.join(ROOT, "bench", "install-peers.sh")])
    for tool in ("nginx", "lighttpd", "taskset"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing after bench/install-peers.sh")

    cores = os.cpu_count() or 2
    server_core = "0"
    load_cores = f"1-{min(cores - 1, 4)}" if cores > 2 else "1"
    load_threads = max(1, min(cores - 1, 4))
    # The core for the floors' twins, clear of the server's and the load generator's.
    twin_core = str(min(cores - 1, 5)) if cores >= 6 else None
    ip = local_ip()

    work = tempfile.mkdtemp(prefix="qv-bench-")
    # nginx's workers drop to an unprivileged user when it is started as root.
    os.chmod(work, 0o755)
    root = os.path.join(work, "root")
    os.makedirs(root)
    page = "<html><body><p>Address $ip.</p>" + "x" * 960 + "</body></html>\n"
    counted = "<html><body><p>Address $ip, visit $counter.</p>" + "x" * 940 + "</body></html>\n"
    with open(os.path.join(root, "page.html"), "w") as f:
        f.write(page)
    with open(os.path.join(root, "counted.html"), "w") as f:
        f.write(counted)
    with open(os.path.join(root, "100k.html"), "w") as f:
        f.write("BEGIN " + "y" * (100 * 1024 - 7) + "\n")
    with open(os.path.join(root, "10m.bin"), "wb") as f:
        f.write(b"BEGIN\0" + os.urandom(10 * 1024 * 1024 - 6))

    servers = []
    try:
        qv_app = os.path.join(work, "app-plain")
        qv_opts_app = os.path.join(work, "app-options")
        os.makedirs(qv_app)
        os.makedirs(qv_opts_app)
        ports = [free_port() for _ in range(10)]
        qv = Server("qv-serve", [QV_SERVE, "--port", str(ports[0]), "--root", root,
                                 "--appdir", qv_app], ports[0], "Address " + ip, server_core)
        qv_opts = Server("qv-serve+log+counter",
                         [QV_SERVE, "--port", str(ports[1]), "--root", root, "--appdir",
                          qv_opts_app, "--logging", "--counter"], ports[1], "Address " + ip,
                         server_core)
        nginx = Server("nginx", write_nginx(os.path.join(work, "nginx"), root, ports[2]),
                       ports[2], "Address $ip", server_core)
        lighttpd = Server("lighttpd",
                          write_lighttpd(os.path.join(work, "lighttpd"), root, ports[3]),
                          ports[3], "Address $ip", server_core)
        page_floor = Server("page floor",
                            [FLOOR, "--port", str(ports[4]), "--page", root, "page.html", ip],
                            ports[4], "Address " + ip, server_core)
        # The same floor on the 100 KB page: what reading it afresh and sending it costs at least.
        large_page_floor = Server("page floor",
                                  [FLOOR, "--port", str(ports[6]), "--page", root, "100k.html",
                                   ip], ports[6], "BEGIN", server_core)
        # The page floors once more, half-closing after the answer and reading until the client's
        # end as qv-serve does so that no reset cuts an answer: what that close costs at least.
        lingering_floor = Server("lingering page floor",
                                 ["env", "QV_FLOOR_LINGER=1", FLOOR, "--port", str(ports[8]),
                                  "--page", root, "page.html", ip], ports[8], "Address " + ip,
                                 server_core)
        large_lingering_floor = Server("lingering page floor",
                                       ["env", "QV_FLOOR_LINGER=1", FLOOR, "--port",
                                        str(ports[9]), "--page", root, "100k.html", ip],
                                       ports[9], "BEGIN", server_core)
        constant_floor = Server("constant floor",
                                [FLOOR, "--port", str(ports[5]), "--constant",
                                 os.path.join(root, "page.html"), ip], ports[5], "Address " + ip,
                                server_core)
        # The 10 MB file opened afresh per request and sent with sendfile in turns across the
        # connections, its pieces beginning inside a page as qv-serve's do: the least a server
        # that sends large files as stored can do.
        stream_env = ["env", "QV_FLOOR_SHIFT=232"]
        streaming_floor = Server("streaming floor",
                                 stream_env + [FLOOR, "--port", str(ports[7]), "--stream", root,
                                               "10m.bin"], ports[7], "BEGIN", server_core)
        servers = [qv, qv_opts, nginx, lighttpd, page_floor, large_page_floor, lingering_floor,
                   large_lingering_floor, constant_floor, streaming_floor]
        # A second copy of each case's floor on a core of its own: the load generator driving
        # both at once shows how much more than one server it can carry.
        twins = {}
        if twin_core is not None:
            for floor, env, cmd_tail in ((page_floor, [], ["--page", root, "page.html", ip]),
                                         (large_page_floor, [], ["--page", root, "100k.html", ip]),
                                         (streaming_floor, stream_env,
                                          ["--stream", root, "10m.bin"])):
                port = free_port()
                twins[floor] = Server(floor.name + " twin", env + [FLOOR, "--port", str(port)] +
                                      cmd_tail, port, floor.expect_text, twin_core)
            servers += list(twins.values())
        for server in servers:
            server.wait_ready()

        # case name, path, connections in flight, minimum bytes, text, servers measured
        peers = [qv, nginx, lighttpd, page_floor, lingering_floor, constant_floor]
        cases = [
            ("1 KB @1", "/page.html", 1, len(page), None, peers),
            ("1 KB @16", "/page.html", 16, len(page), None, peers),
            ("1 KB @64", "/page.html", 64, len(page), None, peers),
            ("100 KB @16", "/100k.html", 16, 100 * 1024, "BEGIN",
             [qv, nginx, lighttpd, large_page_floor, large_lingering_floor]),
            ("10 MB @4", "/10m.bin", 4, 10 * 1024 * 1024, "BEGIN",
             [qv, nginx, lighttpd, streaming_floor]),
            ("1 KB @16 log+counter", "/counted.html", 16, len(counted), None, [qv_opts]),
        ]
        print(f"servers on core {server_core}, load generator on cores {load_cores} "
              f"({load_threads} threads), {args.reps} repetitions of {args.seconds} s, $ip={ip}",
              flush=True)
        # Warm-up: every server and file once, briefly.
        warm_answered = 0
        for name, path, conns, size, text, group in cases:
            for server in group:
                warm = loadgen(server.port, path, conns, 0.3, size, text or server.expect_text,
                               load_cores, load_threads)
                if server is qv_opts:
                    warm_answered += int(warm["good"])
        results = {}  # (case, server) -> list of result dicts, one per repetition
        capacity = {}  # case -> the summed rates of two floors driven at once, per repetition
        for rep in range(args.reps):
            for name, path, conns, size, text, group in cases:
                for server in group:
                    result = loadgen(server.port, path, conns, args.seconds, size,
                                     text or server.expect_text, load_cores, load_threads)
                    results.setdefault((name, server.name), []).append(result)
                floor = next((f for f in group if f in twins), None)
                if floor is not None:
                    pair = loadgen_pair([floor.port, twins[floor].port], path, conns,
                                        args.seconds, size, text or floor.expect_text,
                                        load_cores, load_threads)
                    capacity.setdefault(name, []).append(pair)
            print(f"repetition {rep + 1}/{args.reps} done", flush=True)

        # Every request to the options-on server asked for the counted page, so its count must
        # equal the requests it logged, one line each, warm-up included.
        with open(os.path.join(qv_opts_app, "Log.log"), "rb") as f:
            log_lines = f.read().count(b"\r\n")
        with open(os.path.join(qv_opts_app, "counter.ini"), "rb") as f:
            counter_value = int(f.read().strip())
        answered = warm_answered + sum(int(r["good"]) for r in
                                       results[("1 KB @16 log+counter", qv_opts.name)])

        def median(values):
            return statistics.median(values) if values else float("nan")

        def floor_lead(group, name):
            """Per repetition, the best floor's req/s over the best server's; None without both."""
            floors = [s.name for s in group if "floor" in s.name]
            others = [s.name for s in group if "floor" not in s.name]
            if not floors or not others:
                return None
            leads = []
            for i in range(args.reps):
                best_floor = max(results[(name, f)][i]["rps"] for f in floors)
                best_server = max(results[(name, o)][i]["rps"] for o in others)
                if best_server > 0:
                    leads.append(best_floor / best_server)
            return leads or None

        def client_lead(group, name):
            """Per repetition, what the client carried for two floors over the best server."""
            others = [s.name for s in group if "floor" not in s.name]
            if name not in capacity or not others:
                return None
            key = "mbps" if name == "10 MB @4" else "rps"
            leads = []
            for i, pair in enumerate(capacity[name]):
                best_server = max(results[(name, o)][i][key] for o in others)
                if best_server > 0:
                    leads.append(pair[key] / best_server)
            return leads or None

        # A case shows the servers, not the client, when a floor is clearly ahead of them all, or
        # when the client carries clearly more than the best server once it has two to drive.
        client_bound = {}
        for name, path, conns, size, text, group in cases:
            leads = floor_lead(group, name)
            carried = client_lead(group, name)
            client_bound[name] = leads is not None and median(leads) < CLEAR_MARGIN and (
                carried is None or median(carried) < CLEAR_MARGIN)

        print()
        print(f"{'case':24} {'server':22} {'req/s':>10} {'MB/s':>8} {'p99 ms':>8} {'errors':>7} "
              f"{'client cores':>12} {'':12}")
        for name, path, conns, size, text, group in cases:
            for server in group:
                runs = results[(name, server.name)]
                errors = sum(int(r["refused"] + r["reset"] + r["short"] + r["wrong"] +
                                 r["timeout"] + r["other"]) for r in runs)
                note = "client-bound" if client_bound[name] else ""
                print(f"{name:24} {server.name:22} {median([r['rps'] for r in runs]):10.0f} "
                      f"{median([r['mbps'] for r in runs]):8.0f} "
                      f"{median([r['p99_ms'] for r in runs]):8.3f} {errors:7d} "
                      f"{median([r['client_cores'] for r in runs]):12.2f} {note:12}")
        print()
        print(f"{'best floor / best server (per repetition)':44} {'median':>7} {'spread':>15}")
        for name, path, conns, size, text, group in cases:
            leads = floor_lead(group, name)
            if leads is None:
                print(f"{name:44} {'no floor in this case':>23}")
                continue
            verdict = ("client-bound: no floor clearly ahead" if client_bound[name] else
                       f"the client is not the limit (floor ahead by {CLEAR_MARGIN:.2f} or more)"
                       if median(leads) >= CLEAR_MARGIN else
                       "no floor clearly ahead, but the client carries more (below)")
            print(f"{name:44} {median(leads):7.2f} {min(leads):7.2f}-{max(leads):<7.2f} "
                  f"{verdict}")
        print()
        print(f"{'client with two floors at once / best server':44} {'median':>7} {'spread':>15}")
        if not twins:
            print(f"{'not measured: fewer than 6 cores':44}")
        for name, path, conns, size, text, group in cases:
            carried = client_lead(group, name)
            if carried is None:
                continue
            verdict = (f"the client is not the limit (carries {CLEAR_MARGIN:.2f} or more)"
                       if median(carried) >= CLEAR_MARGIN else "no clear headroom")
            print(f"{name:44} {median(carried):7.2f} {min(carried):7.2f}-{max(carried):<7.2f} "
                  f"{verdict}")
        print()
        print(f"{'ratio (median of per-repetition ratios)':44} {'median':>7} {'spread':>15}")

        def ratio_row(label, a_case, a_server, b_case, b_server, key="rps"):
            a = results.get((a_case, a_server))
            b = results.get((b_case, b_server))
            if not a or not b:
                return
            ratios = [x[key] / y[key] for x, y in zip(a, b) if y[key] > 0]
            if not ratios:
                print(f"{label:44} {'no answers':>7}")
                return
            print(f"{label:44} {median(ratios):7.2f} {min(ratios):7.2f}-{max(ratios):<7.2f}")

        for name, path, conns, size, text, group in cases[:5]:
            for peer in ("nginx", "lighttpd", "page floor", "lingering page floor",
                         "constant floor", "streaming floor"):
                if any(s.name == peer for s in group):
                    ratio_row(f"{name}: qv-serve / {peer}", name, "qv-serve", name, peer)
        # The large file's aim is in bytes a second; the peers' answers carry headers besides.
        for peer in ("nginx", "lighttpd", "streaming floor"):
            ratio_row(f"10 MB @4 in MB/s: qv-serve / {peer}", "10 MB @4", "qv-serve", "10 MB @4",
                      peer, key="mbps")
        ratio_row("log+counter / options off (1 KB @16)", "1 KB @16 log+counter",
                  qv_opts.name, "1 KB @16", "qv-serve")
        for name in ("1 KB @64",):
            qv_p99 = [r["p99_ms"] for r in results[(name, "qv-serve")]]
            best = [min(n["p99_ms"], l["p99_ms"]) for n, l in
                    zip(results[(name, "nginx")], results[(name, "lighttpd")])]
            print(f"{name}: p99 qv-serve / better peer{'':17} "
                  f"{median([q / b for q, b in zip(qv_p99, best) if b > 0]):7.2f}")
        hwm, rss, fds = resident_and_descriptors(qv.proc.pid)
        print()
        print(f"qv-serve: peak resident {hwm} KiB, resident now {rss} KiB, open descriptors {fds}")
        exact = counter_value == log_lines == answered
        print(f"log+counter: counter.ini = {counter_value}, log lines = {log_lines}, "
              f"good answers = {answered} ({'exact' if exact else 'MISMATCH'})")
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
