#!/usr/bin/env python3
"""Times `zorvex-cli find -m '*.mp3'` against GNU find (and bfs, when installed) printing
the same fields, in one run, with output to a file, after checking that every tool
prints the same sorted list. Prints medians, ratios and peak memory.

usage: bench/find_bench.py [--cli build/release/cli/zorvex-cli] [--tree /tmp/zorvex-bench-tree] [--runs 7]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run(cmd, out_path):
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        subprocess.run(cmd, stdout=out, stderr=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start


def listing(out_path, from_find):
    """The sorted lines of one tool's output, in zorvex-cli's form: name, folder, size in
    KiB rounded up with "KB", and the modification time to the second (find prints bytes
    and nanoseconds)."""
    lines = []
    for line in open(out_path, "rb").read().decode("utf-8", "surrogateescape").splitlines():
        name, folder, size, modified = line.split("\t")
        if from_find:
            size = "%dKB" % ((int(size) + 1023) // 1024)
            day, clock = modified.split(" ")
            hours, minutes, seconds = clock.split(":")
            whole = int(float(seconds))
            modified = "%s %s:%s:%02d" % (day, hours, minutes, whole)
        lines.append("\t".join((name, folder, size, modified)))
    return sorted(lines)


def peak_kib(cmd):
    res = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=True)
    return int(res.stderr.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(HERE, "..", "build", "release", "cli", "zorvex-cli"))
    ap.add_argument("--tree", default=os.path.join(tempfile.gettempdir(), "zorvex-bench-tree"))
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()

    subprocess.run([sys.executable, os.path.join(HERE, "make_tree.py"), args.tree], check=True)
    tree = os.path.abspath(args.tree)
    # Check the tree against what the generator says it made.
    manifest = dict(kv.split("=") for kv in open(os.path.join(tree, ".manifest")).read().split())
    folders = files = mp3 = 0
    for _, dirs, names in os.walk(tree):
        folders += len(dirs)
        files += len(names)
        mp3 += sum(1 for n in names if n.lower().endswith(".mp3"))
    assert folders + 1 == int(manifest["folders"]), (folders, manifest)
    assert files - 1 == int(manifest["files"]), (files, manifest)  # .manifest itself
    assert mp3 == int(manifest["mp3"]), (mp3, manifest)
    print(f"tree: {tree}: {folders + 1} folders, {files - 1} files, {mp3} *.mp3")

    printf = "%f\t%h/\t%s\t%TY-%Tm-%Td %TH:%TM:%TS\n"
    tools = {
        "zorvex": [args.cli, "find", "-m", "*.mp3", tree],
        "zorvex --threaded": [args.cli, "find", "--threaded", "-m", "*.mp3", tree],
        "zorvex --jobs 1": [args.cli, "find", "--jobs", "1", "-m", "*.mp3", tree],
        "zorvex --jobs 8": [args.cli, "find", "--jobs", "8", "-m", "*.mp3", tree],
        "GNU find": ["find", tree, "-iname", "*.mp3", "-printf", printf],
    }
    if shutil.which("bfs"):
        tools["bfs"] = ["bfs", tree, "-iname", "*.mp3", "-printf", printf]

    outdir = tempfile.mkdtemp(prefix="zorvex-bench-out-")
    times = {name: [] for name in tools}
    expected = None
    for name, cmd in tools.items():  # warm the cache and check the outputs agree, line for line
        out = os.path.join(outdir, "warm.txt")
        run(cmd, out)
        lines = listing(out, from_find=not name.startswith("zorvex"))
        assert len(lines) == mp3, f"{name} printed {len(lines)} lines, expected {mp3}"
        if expected is None:
            expected = lines
        elif lines != expected:
            diff = next(i for i, (a, b) in enumerate(zip(lines, expected)) if a != b)
            sys.exit(f"{name} differs from zorvex at line {diff + 1}:\n  {lines[diff]}\n  {expected[diff]}")
    print(f"outputs: the same {len(expected)} lines (name, folder, size, time) from every tool")
    for _ in range(args.runs):  # interleaved, so drift hits every tool alike
        for name, cmd in tools.items():
            times[name].append(run(cmd, os.path.join(outdir, "out.txt")))
    shutil.rmtree(outdir)

    base = statistics.median(times["GNU find"])
    print(f"{'tool':<20}{'median s':>10}{'ratio to find':>15}{'peak MiB':>10}")
    for name, cmd in tools.items():
        med = statistics.median(times[name])
        print(f"{name:<20}{med:>10.3f}{med / base:>15.2f}{peak_kib(cmd) / 1024:>10.1f}")


if __name__ == "__main__":
    main()
