#!/usr/bin/env python3
"""Times searches over a file system that answers each request after a delay (default
1 ms, a LAN round trip): delayfs, a FUSE pass-through serving requests concurrently,
mounted over each benchmark tree. In one run: `zorvex-cli find` with one question at a
time (--jobs 1, the serial walk) and with its automatic read-ahead, against GNU find and
bfs over the same mount; then a tag phrase search over tagged MP3 files, serial and
automatic; with --parts cold, the local 200,000-file tree with the kernel's caches dropped
before each run. Prints medians and ratios. Needs root (or /dev/fuse access), fuse3 and
libfuse3-dev.

usage: bench/fuse_delay/fuse_bench.py [--cli build/release/cli/zorvex-cli] [--runs 3]
       [--delay-us 1000] [--work /tmp/zorvex-fuse-bench] [--parts small,large,tags]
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
BENCH = os.path.dirname(HERE)
PRINTF = "%f\t%h/\t%s\t%TY-%Tm-%Td %TH:%TM:%TS\n"


def build_delayfs(work):
    exe = os.path.join(work, "delayfs")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"], capture_output=True, text=True,
                           check=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", exe, os.path.join(HERE, "delayfs.c")] + flags, check=True)
    return exe


class Mount:
    """delayfs mounted over `tree` itself while the block runs."""

    def __init__(self, exe, tree, delay_us):
        self.cmd = [exe, tree, tree, f"--delay-us={delay_us}"]
        self.tree = tree

    def __enter__(self):
        subprocess.run(self.cmd, check=True)
        for _ in range(100):
            if os.path.ismount(self.tree):
                return self
            time.sleep(0.05)
        raise SystemExit("delayfs did not mount")

    def __exit__(self, *exc):
        subprocess.run(["fusermount3", "-u", self.tree], check=False)


def expire_fuse_cache():
    # The kernel keeps what a FUSE file system answered for a second: let it expire, so
    # each run asks its questions afresh.
    time.sleep(1.2)


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def timed(cmd, before=expire_fuse_cache):
    before()
    start = time.perf_counter()
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    return time.perf_counter() - start, out.count(b"\n")


def compare(title, tools, expected, runs, base, before=expire_fuse_cache):
    times = {name: [] for name in tools}
    for _ in range(runs):  # interleaved, so drift hits every tool alike
        for name, cmd in tools.items():
            took, lines = timed(cmd, before)
            assert lines == expected, f"{name} printed {lines} lines, expected {expected}"
            times[name].append(took)
    print(f"\n{title}")
    print(f"{'tool':<28}{'median s':>10}   ratio to {base}")
    ref = statistics.median(times[base])
    for name in tools:
        med = statistics.median(times[name])
        print(f"{name:<28}{med:>10.3f}{med / ref:>12.2f}")
    return {name: statistics.median(t) for name, t in times.items()}


def name_tools(cli, tree):
    """The name search of `tree` serial and automatic, and its peers printing the same fields."""
    tools = {
        "zorvex --jobs 1": [cli, "find", "--jobs", "1", "-m", "*.mp3", tree],
        "zorvex (automatic)": [cli, "find", "-m", "*.mp3", tree],
        "GNU find": ["find", tree, "-iname", "*.mp3", "-printf", PRINTF],
    }
    if shutil.which("bfs"):
        tools["bfs"] = ["bfs", tree, "-iname", "*.mp3", "-printf", PRINTF]
    return tools


def name_search(exe, cli, work, folders, files, runs, delay_us):
    tree = os.path.join(work, f"tree-{files}")
    subprocess.run([sys.executable, os.path.join(BENCH, "make_tree.py"), tree, "--folders", str(folders),
                    "--files", str(files)], check=True)
    mp3 = int(open(os.path.join(tree, ".manifest")).read().split()[2].split("=")[1])
    tools = name_tools(cli, tree)
    with Mount(exe, tree, delay_us):
        compare(f"name search, {folders} folders, {files} files ({mp3} *.mp3), {delay_us} us a request",
                tools, mp3, runs, "GNU find")


def tag_search(exe, cli, work, files, runs, delay_us):
    tree = os.path.join(work, f"tags-{files}")
    if not os.path.isdir(tree):
        made = subprocess.run([sys.executable, os.path.join(BENCH, "tags_make_tree.py"), tree, "--files", str(files)],
                              capture_output=True, text=True, check=True).stdout
        print(f"tags tree: {made.strip()}")
    # A phrase some tags hold: count the matches on the tree without the delay first.
    phrase = "sunshine"
    expected = timed([cli, "find", "--jobs", "1", "-m", "*.mp3", "-p", phrase, tree])[1]
    tools = {
        "zorvex --jobs 1 (before)": [cli, "find", "--jobs", "1", "-m", "*.mp3", "-p", phrase, tree],
        "zorvex (automatic)": [cli, "find", "-m", "*.mp3", "-p", phrase, tree],
    }
    with Mount(exe, tree, delay_us):
        compare(f"tag phrase search \"{phrase}\", {files} tagged MP3 files ({expected} matches), {delay_us} us a request",
                tools, expected, runs, "zorvex --jobs 1 (before)")


def cold_search(cli, runs):
    """The 200,000-file tree of the find benchmark on the local disk, the kernel's caches
    dropped before each run (needs root)."""
    tree = os.path.join(tempfile.gettempdir(), "zorvex-bench-tree")  # shared with find_bench.py
    subprocess.run([sys.executable, os.path.join(BENCH, "make_tree.py"), tree], check=True)
    mp3 = int(open(os.path.join(tree, ".manifest")).read().split()[2].split("=")[1])
    tools = {
        "zorvex (automatic)": [cli, "find", "-m", "*.mp3", tree],
        "zorvex --jobs 1": [cli, "find", "--jobs", "1", "-m", "*.mp3", tree],
        "zorvex --jobs 8": [cli, "find", "--jobs", "8", "-m", "*.mp3", tree],
        "GNU find": ["find", tree, "-iname", "*.mp3", "-printf", PRINTF],
    }
    if shutil.which("bfs"):
        tools["bfs"] = ["bfs", tree, "-iname", "*.mp3", "-printf", PRINTF]
    compare(f"cold cache, local disk, 200,000 files ({mp3} *.mp3)", tools, mp3, runs,
            "bfs" if "bfs" in tools else "GNU find", drop_caches)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(BENCH, "..", "build", "release", "cli", "zorvex-cli"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--delay-us", type=int, default=1000)
    ap.add_argument("--work", default="/tmp/zorvex-fuse-bench")
    ap.add_argument("--parts", default="small,large,tags",
                    help="which comparisons: small (3,000 files), large (20,000 files), tags, and cold "
                    "(200,000 local files with the caches dropped before each run)")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    exe = build_delayfs(args.work)
    cli = os.path.abspath(args.cli)
    parts = args.parts.split(",")
    if "small" in parts:
        name_search(exe, cli, args.work, 331, 3000, args.runs, args.delay_us)
    if "large" in parts:
        name_search(exe, cli, args.work, 2000, 20000, args.runs, args.delay_us)
    if "tags" in parts:
        tag_search(exe, cli, args.work, 2000, args.runs, args.delay_us)
    if "cold" in parts:
        cold_search(cli, args.runs)


if __name__ == "__main__":
    main()
