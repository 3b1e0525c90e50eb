#!/usr/bin/env python3
"""Compares ways of streaming a 10 MB file side by side: the streaming floor's variants, lighttpd
and qv-serve (one or more builds), each pinned to core 0, the load generator on others.

Each repetition measures every server once, in turn, so that the noise of a shared machine falls
on all of them alike; the table gives each one's median MB/s and the median and spread of its
per-repetition ratio to the first server named (or the one given with --base).

    bench/stream_experiments.py [--reps N] [--seconds S] [--connections C]
                                [--variants NAME,...] [--qv NAME=PATH ...] [--no-peer]
                                [--base NAME]

A variant is a set of the floor's QV_FLOOR_* settings (see bench/floor_server.cpp).
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchmark  # noqa: E402

# The floor sends without delay unless QV_FLOOR_NODELAY=0 ("nagle" below).
VARIANTS = {
    "floor": {},
    "nagle": {"QV_FLOOR_NODELAY": "0"},
    "pass": {"QV_FLOOR_TURNS": "pass"},
    "pass+nagle": {"QV_FLOOR_TURNS": "pass", "QV_FLOOR_NODELAY": "0"},
    "header-cork": {"QV_FLOOR_HEADER": "cork"},
    "header-cork+align": {"QV_FLOOR_HEADER": "cork", "QV_FLOOR_ALIGN": "1"},
    "nagle+header-cork": {"QV_FLOOR_NODELAY": "0", "QV_FLOOR_HEADER": "cork"},
    "header-more": {"QV_FLOOR_HEADER": "more"},
    "sndbuf4m": {"QV_FLOOR_SNDBUF": str(4 << 20)},
    "nagle+sndbuf4m": {"QV_FLOOR_NODELAY": "0", "QV_FLOOR_SNDBUF": str(4 << 20)},
    "lowat512k": {"QV_FLOOR_LOWAT": str(512 << 10)},
    "nagle+lowat512k": {"QV_FLOOR_NODELAY": "0", "QV_FLOOR_LOWAT": str(512 << 10)},
    "shared": {"QV_FLOOR_SHARED": "1"},
    # Pieces that begin inside a page, and, to tell that from a shorter first piece, a shift of
    # a whole page.
    "shift232": {"QV_FLOOR_SHIFT": "232"},
    "shift4096": {"QV_FLOOR_SHIFT": "4096"},
    "nagle+shared": {"QV_FLOOR_NODELAY": "0", "QV_FLOOR_SHARED": "1"},
}
FLOOR_ENV = ("QV_FLOOR_NODELAY", "QV_FLOOR_HEADER", "QV_FLOOR_ALIGN", "QV_FLOOR_TURNS",
             "QV_FLOOR_SNDBUF", "QV_FLOOR_LOWAT", "QV_FLOOR_SHARED", "QV_FLOOR_PIECE_KIB",
             "QV_FLOOR_SHIFT")


def start_floor(root, env):
    for key in FLOOR_ENV:
        os.environ.pop(key, None)
    os.environ.update(env)
    port = benchmark.free_port()
    server = benchmark.Server("floor", [benchmark.FLOOR, "--port", str(port), "--stream", root,
                                        "10m.bin"], port, "BEGIN", "0")
    for key in FLOOR_ENV:
        os.environ.pop(key, None)
    return server


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=9)
    parser.add_argument("--seconds", type=float, default=0.8)
    parser.add_argument("--connections", type=int, default=4)
    parser.add_argument("--variants", default="floor,nagle,pass,pass+nagle")
    parser.add_argument("--qv", action="append", default=[],
                        help="NAME=PATH of a qv-serve build to measure; the tree's own if none")
    parser.add_argument("--no-qv", action="store_true")
    parser.add_argument("--no-peer", action="store_true", help="leave lighttpd out")
    parser.add_argument("--base", help="the server the ratios are taken to; the first if unset")
    parser.add_argument("--time-limit", type=float, default=600,
                        help="stop repeating after this many seconds")
    args = parser.parse_args()
    os.environ["PATH"] += ":/usr/sbin"
    cores = os.cpu_count() or 2
    load_cores = f"1-{min(cores - 1, 4)}" if cores > 2 else "1"
    load_threads = max(1, min(cores - 1, 4))
    size = 10 * 1024 * 1024

    work = tempfile.mkdtemp(prefix="qv-stream-")
    os.chmod(work, 0o755)
    root = os.path.join(work, "root")
    os.makedirs(root)
    with open(os.path.join(root, "10m.bin"), "wb") as f:
        f.write(b"BEGIN\0" + os.urandom(size - 6))
    servers = []  # (name, Server)
    try:
        for name in args.variants.split(","):
            if name:
                servers.append((name, start_floor(root, VARIANTS[name])))
        if not args.no_peer and shutil.which("lighttpd"):
            port = benchmark.free_port()
            servers.append(("lighttpd", benchmark.Server(
                "lighttpd", benchmark.write_lighttpd(os.path.join(work, "lighttpd"), root, port),
                port, "BEGIN", "0")))
        builds = [q.split("=", 1) for q in args.qv] or ([] if args.no_qv else
                                                         [("qv-serve", benchmark.QV_SERVE)])
        for name, path in builds:
            port = benchmark.free_port()
            app = os.path.join(work, "app-" + name)
            os.makedirs(app)
            servers.append((name, benchmark.Server(
                name, [path, "--port", str(port), "--root", root, "--appdir", app], port,
                "BEGIN", "0")))
        for _, server in servers:
            server.wait_ready()
        for _, server in servers:
            benchmark.loadgen(server.port, "/10m.bin", args.connections, 0.2, size, "BEGIN",
                              load_cores, load_threads)
        rates = {name: [] for name, _ in servers}
        errors = {name: 0 for name, _ in servers}
        started = time.time()
        for rep in range(args.reps):
            if time.time() - started > args.time_limit:
                break
            # The order turns each repetition, so no server always follows the same one.
            order = servers[rep % len(servers):] + servers[:rep % len(servers)]
            for name, server in order:
                r = benchmark.loadgen(server.port, "/10m.bin", args.connections, args.seconds,
                                      size, "BEGIN", load_cores, load_threads)
                rates[name].append(r["mbps"])
                errors[name] += int(r["short"] + r["wrong"] + r["reset"] + r["timeout"] +
                                    r["refused"] + r["other"])
        base_name = args.base or servers[0][0]
        base = rates[base_name]
        print(f"{len(base)} repetitions of {args.seconds} s, {args.connections} connections")
        print(f"{'server':28} {'MB/s':>7} {'min-max':>11} {'/ ' + base_name:>12} {'spread':>11}"
              f" {'errors':>6}")
        for name, _ in servers:
            values = rates[name]
            ratios = [a / b for a, b in zip(values, base) if b > 0]
            print(f"{name:28} {statistics.median(values):7.0f} "
                  f"{min(values):5.0f}-{max(values):<5.0f} {statistics.median(ratios):12.2f} "
                  f"{min(ratios):5.2f}-{max(ratios):<5.2f} {errors[name]:6d}")
    finally:
        for _, server in servers:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
