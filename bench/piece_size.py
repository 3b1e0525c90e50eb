#!/usr/bin/env python3
"""Finds the best piece size for streaming large files on this machine.

Runs the streaming floor (sendfile in turns, as qv-serve sends a large file) with several piece
sizes side by side, pinned to one core, the load generator on others, interleaved repetitions,
and prints the median MB/s of each size and its ratio to 256 KiB (qv-serve's piece).

    bench/piece_size.py [--reps N] [--seconds S] [--connections C]
"""
import argparse
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchmark  # noqa: E402

SIZES_KIB = [64, 128, 256, 512, 1024, 4096]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reps", type=int, default=7)
    parser.add_argument("--seconds", type=float, default=1.5)
    parser.add_argument("--connections", type=int, default=4)
    args = parser.parse_args()
    benchmark.build()
    cores = os.cpu_count() or 2
    load_cores = f"1-{min(cores - 1, 4)}" if cores > 2 else "1"
    load_threads = max(1, min(cores - 1, 4))
    work = tempfile.mkdtemp(prefix="qv-piece-")
    with open(os.path.join(work, "10m.bin"), "wb") as f:
        f.write(b"BEGIN\0" + os.urandom(10 * 1024 * 1024 - 6))
    servers = {}
    try:
        for kib in SIZES_KIB:
            port = benchmark.free_port()
            os.environ["QV_FLOOR_PIECE_KIB"] = str(kib)
            servers[kib] = benchmark.Server(f"floor {kib} KiB",
                                            [benchmark.FLOOR, "--port", str(port), "--stream",
                                             work, "10m.bin"], port, "BEGIN", "0")
        for server in servers.values():
            server.wait_ready()
        rates = {kib: [] for kib in SIZES_KIB}
        for rep in range(args.reps):
            for kib, server in servers.items():
                result = benchmark.loadgen(server.port, "/10m.bin", args.connections,
                                           args.seconds, 10 * 1024 * 1024, "BEGIN", load_cores,
                                           load_threads)
                rates[kib].append(result["mbps"])
        base = rates[256]
        print(f"{'piece':>10} {'MB/s':>8} {'/ 256 KiB':>10} {'spread':>12}")
        for kib in SIZES_KIB:
            ratios = [a / b for a, b in zip(rates[kib], base)]
            print(f"{kib:>7} KiB {statistics.median(rates[kib]):>8.0f} "
                  f"{statistics.median(ratios):>10.2f} {min(ratios):>5.2f}-{max(ratios):.2f}")
    finally:
        for server in servers.values():
            server.stop()


if __name__ == "__main__":
    main()
