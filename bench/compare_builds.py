#!/usr/bin/env python3
"""Compares builds of qv-serve side by side on one case, for the before and after of a change.

Each named qv-serve binary and the page floor (plain and lingering) run pinned to core 0, the load
generator on the next cores; the runs are interleaved, each repetition starting with another
server, and every ratio is the median of the ratios within one repetition, with its spread.

    bench/compare_builds.py [--page 1k|100k] [--connections C] [--reps N] [--seconds S]
                            NAME=PATH [NAME=PATH ...]

The first build is the base the others are compared with. Build the binaries to compare first,
for example from a worktree of the earlier commit (cmake --build --preset default --target
qv-serve); the load generator and the floor are this tree's (build/default/bench).
"""
import argparse
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchmark  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", choices=("1k", "100k"), default="1k")
    parser.add_argument("--connections", type=int, default=16)
    parser.add_argument("--reps", type=int, default=12)
    parser.add_argument("--seconds", type=float, default=1.0)
    parser.add_argument("builds", nargs="+", metavar="NAME=PATH")
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.builds]
    if any(len(b) != 2 or not os.access(b[1], os.X_OK) for b in builds):
        parser.error("each build is NAME=PATH to an executable qv-serve")

    cores = os.cpu_count() or 2
    load_cores = f"1-{min(cores - 1, 4)}" if cores > 2 else "1"
    load_threads = max(1, min(cores - 1, 4))
    ip = benchmark.local_ip()
    work = tempfile.mkdtemp(prefix="qv-compare-")
    os.chmod(work, 0o755)
    root = os.path.join(work, "root")
    os.makedirs(root)
    if args.page == "1k":
        name = "page.html"
        text = "<html><body><p>Address $ip.</p>" + "x" * 960 + "</body></html>\n"
        expect_text = "Address " + ip
        size = len(text.replace("$ip", ip))
    else:
        name = "100k.html"
        text = "BEGIN " + "y" * (100 * 1024 - 7) + "\n"
        expect_text = "BEGIN"
        size = 100 * 1024
    with open(os.path.join(root, name), "w") as f:
        f.write(text)

    servers = []
    try:
        for build_name, path in builds:
            app = os.path.join(work, "app-" + build_name)
            os.makedirs(app)
            port = benchmark.free_port()
            servers.append(benchmark.Server(build_name, [path, "--port", str(port), "--root", root,
                                                         "--appdir", app], port, expect_text, "0"))
        for floor_name, env in (("page floor", []), ("lingering page floor",
                                                     ["env", "QV_FLOOR_LINGER=1"])):
            port = benchmark.free_port()
            servers.append(benchmark.Server(floor_name, env + [benchmark.FLOOR, "--port",
                                                               str(port), "--page", root, name,
                                                               ip], port, expect_text, "0"))
        for server in servers:
            server.wait_ready()
        for server in servers:
            benchmark.loadgen(server.port, "/" + name, args.connections, 0.3, size, expect_text,
                              load_cores, load_threads)
        rates = {s.name: [] for s in servers}
        for rep in range(args.reps):
            turn = rep % len(servers)
            for server in servers[turn:] + servers[:turn]:
                result = benchmark.loadgen(server.port, "/" + name, args.connections,
                                           args.seconds, size, expect_text, load_cores,
                                           load_threads)
                failed = sum(result[k] for k in ("refused", "reset", "short", "wrong", "timeout",
                                                 "other"))
                if failed:
                    print(f"{server.name}: {failed:.0f} answers not good", file=sys.stderr)
                rates[server.name].append(result["rps"])

        def ratio(a, b):
            pairs = [x / y for x, y in zip(rates[a], rates[b]) if y > 0]
            return statistics.median(pairs), min(pairs), max(pairs)

        print(f"{args.page} page @{args.connections}, {args.reps} repetitions of {args.seconds} s,"
              f" servers on core 0, load generator on cores {load_cores}")
        for server in servers:
            print(f"{server.name:24} {statistics.median(rates[server.name]):9.0f} req/s")
        base = builds[0][0]
        for build_name, _ in builds:
            for other in ([base] if build_name != base else []) + ["page floor",
                                                                   "lingering page floor"]:
                m, lo, hi = ratio(build_name, other)
                print(f"{build_name} / {other}: {m:.3f} ({lo:.2f}-{hi:.2f})")
    finally:
        for server in servers:
            server.stop()


if __name__ == "__main__":
    main()
