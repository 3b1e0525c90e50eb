#!/usr/bin/env python3
"""Measures qv-stats against `wc -l` on a 1 GB access log written by bench/log_generator.

The log is written once under /tmp through the server's own access log, read once to bring it
into the page cache, then `wc -l` and `qv-stats --csv` run in turn for each repetition. The speed
ratio (time of wc -l over time of qv-stats, so 1.0 is as fast as wc) is taken within each
repetition; its median and spread are printed, with qv-stats' peak memory. The log is deleted at
the end.

    bench/stats_benchmark.py                 # 1024 MiB, 5 repetitions
    bench/stats_benchmark.py --size-mb 256 --repetitions 3
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "default")
QV_STATS = os.path.join(BUILD, "tools", "qv-stats")
GENERATOR = os.path.join(BUILD, "bench", "log_generator")


def timed(cmd):
    """Runs `cmd` with its output discarded; returns its wall time and peak memory in KiB."""
    start = time.perf_counter()
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{cmd[0]} failed with status {status}")
    return elapsed, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=int, default=1024)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--days", type=int, default=30)
    args = parser.parse_args()
    for program in (QV_STATS, GENERATOR):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is missing: build the default preset first")
    free = shutil.disk_usage("/tmp").free
    if free < args.size_mb * 1024 * 1024 * 2:
        sys.exit(f"/tmp has {free // 2**20} MiB free, too little for a {args.size_mb} MiB log")

    directory = tempfile.mkdtemp(prefix="qv-stats-bench-", dir="/tmp")
    log = os.path.join(directory, "Log.log")
    try:
        start = time.perf_counter()
        subprocess.run([GENERATOR, directory, str(args.size_mb), "", str(args.days)], check=True,
                       env=dict(os.environ, LC_ALL="C.UTF-8"))
        size = os.path.getsize(log)
        print(f"log: {size / 2**20:.0f} MiB written in {time.perf_counter() - start:.1f} s")
        # Both read from the page cache, not from the disk.
        timed(["wc", "-l", log])
        ratios, wc_times, qv_times, memory = [], [], [], []
        for _ in range(args.repetitions):
            wc_time, _ = timed(["wc", "-l", log])
            qv_time, qv_memory = timed([QV_STATS, "--csv", log])
            wc_times.append(wc_time)
            qv_times.append(qv_time)
            memory.append(qv_memory)
            ratios.append(wc_time / qv_time)
        print(f"wc -l:    median {statistics.median(wc_times):.3f} s "
              f"({size / 2**30 / statistics.median(wc_times):.2f} GiB/s)")
        print(f"qv-stats: median {statistics.median(qv_times):.3f} s "
              f"({size / 2**30 / statistics.median(qv_times):.2f} GiB/s), "
              f"peak memory {max(memory) // 1024} MiB")
        print(f"speed of qv-stats relative to wc -l: median {statistics.median(ratios):.2f}, "
              f"spread {min(ratios):.2f} to {max(ratios):.2f} over {len(ratios)} repetitions "
              f"(target: at least 0.25)")
    finally:
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
