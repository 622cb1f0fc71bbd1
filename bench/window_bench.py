#!/usr/bin/env python3
"""Times the window against the command-line tool in one run, on Qt's offscreen platform.

1. A threaded search for *.mp3 in the 200,000-file tree of make_tree.py: the window from
   the click on "Start seaching" to its summary (zorvex-window-bench search) against the
   whole run of `zorvex-cli find --threaded` writing the same matches to a file.
2. 1,000,000 rows appended to the shown list, then sorted by each column in turn, with
   the peak memory of that process.
Prints medians and ratios.

usage: bench/window_bench.py [--build build/release] [--tree /tmp/zorvex-bench-tree] [--runs 7]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def figures(cmd):
    """Runs the window driver; returns {step: seconds} and the peak memory in KiB."""
    res = subprocess.run(["/usr/bin/time", "-f", "peak %M"] + cmd, capture_output=True, text=True, check=True)
    steps = {}
    for line in res.stdout.splitlines():
        name, seconds, *counts = line.split()
        steps[name] = (float(seconds), [int(c) for c in counts])
    peak = int(res.stderr.strip().splitlines()[-1].split()[1])
    return steps, peak


def cli_run(cmd, out_path):
    """Runs the command-line peer; returns its whole run's seconds and the seconds of its
    own summary line (the search alone, as the window's figure is)."""
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        res = subprocess.run(cmd, stdout=out, stderr=subprocess.PIPE, check=True)
        wall = time.perf_counter() - start
    summary = res.stderr.decode().strip().splitlines()[-1]  # "... found - 1.234 second(s)"
    return wall, float(summary.rsplit(" - ", 1)[1].split()[0].replace(",", "."))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    ap.add_argument("--tree", default=os.path.join(tempfile.gettempdir(), "zorvex-bench-tree"))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--rows", type=int, default=1_000_000)
    args = ap.parse_args()
    window = os.path.join(args.build, "ui", "zorvex-window-bench")
    cli = os.path.join(args.build, "cli", "zorvex-cli")

    subprocess.run([sys.executable, os.path.join(HERE, "make_tree.py"), args.tree], check=True)
    manifest = dict(kv.split("=") for kv in open(os.path.join(args.tree, ".manifest")).read().split())
    mp3, folders = int(manifest["mp3"]), int(manifest["folders"])
    print(f"tree: {args.tree}: {folders} folders, {manifest['files']} files, {mp3} *.mp3")

    # 1. The search, interleaved with the peer so that drift hits both alike.
    win_cmd = [window, "search", args.tree, "*.mp3"]
    cli_cmd = [cli, "find", "--threaded", "-m", "*.mp3", args.tree]
    out = os.path.join(tempfile.mkdtemp(prefix="zorvex-bench-out-"), "out.txt")
    steps, _ = figures(win_cmd)  # warm the cache and check the counts
    assert steps["search"][1] == [mp3, folders], steps
    cli_run(cli_cmd, out)
    assert sum(1 for _ in open(out, "rb")) == mp3
    win_times, cli_times, cli_summaries, win_peaks = [], [], [], []
    for _ in range(args.runs):
        steps, peak = figures(win_cmd)
        win_times.append(steps["search"][0])
        win_peaks.append(peak)
        wall, summary = cli_run(cli_cmd, out)
        cli_times.append(wall)
        cli_summaries.append(summary)
    os.remove(out)
    w, c, s = statistics.median(win_times), statistics.median(cli_times), statistics.median(cli_summaries)
    print(f"{'threaded search':<34}{'median s':>10}{'ratio':>8}")
    print(f"{'zorvex-cli find --threaded, summary':<34}{s:>10.3f}{1.0:>8.2f}   (the search alone, by its own summary)")
    print(f"{'window, click to summary':<34}{w:>10.3f}{w / s:>8.2f}   (goal <= 1.20; "
          f"peak {statistics.median(win_peaks) / 1024:.0f} MiB)")
    print(f"{'zorvex-cli find --threaded, whole':<34}{c:>10.3f}{c / s:>8.2f}   (process start and exit included)")

    # 2. A million rows.
    runs = [figures([window, "rows", str(args.rows)]) for _ in range(3)]
    for steps, _ in runs:
        assert steps["append"][1] == [args.rows], steps
    print(f"\n{args.rows:,} rows{'':<20}{'median s':>10}   (goal <= 1.00 each)")
    for name in ["append", "sort-name", "sort-location", "sort-size", "sort-modified"]:
        print(f"{name:<30}{statistics.median(s[name][0] for s, _ in runs):>10.3f}")
    print(f"{'peak memory':<30}{statistics.median(p for _, p in runs) / 1024:>10.0f} MiB   (goal < 400; "
          f"includes the generated input rows)")


if __name__ == "__main__":
    main()
