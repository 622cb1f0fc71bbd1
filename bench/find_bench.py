#!/usr/bin/env python3
"""Times `zorvex-cli find -m '*.mp3'` against GNU find, bfs and fd (fdfind) in one run,
with output to a file, after checking that every tool finds the same files (find and bfs
print the same fields, and their sorted lists must equal ours line for line; fd prints
paths, which must be the same set). Prints medians, ratios to find and to bfs, and peak
memory. Then, on the same tree, the mask with size and date bounds against find and bfs
(-size, -newermt); a body phrase with a mask against `grep -rilF --include` on a tree of
text files (bench/content_bench.py makes it); the mask alone with a cold cache (the
caches dropped before each run; as root only). Then the deep trees: a chain of folders
and a comb (each level holds the chain and a side folder) under `ulimit -n 1024`,
automatic and --jobs 8 against --jobs 1, with the same output required; time and peak
memory of each. The load average is printed at the start and at the end.

usage: bench/find_bench.py [--cli build/release/cli/zorvex-cli] [--tree /tmp/zorvex-bench-tree] [--runs 7]
                           [--chain 10000] [--comb 3000] [--text /tmp/zorvex-bench-text] [--cold-runs 3]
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


def peak_kib(cmd, limit=None):
    res = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=True, preexec_fn=limit)
    return int(res.stderr.strip().splitlines()[-1])


def make_deep(root, depth, comb):
    """A chain of `depth` folders below `root`, built inside each folder in turn (the full
    paths outgrow PATH_MAX); with `comb` every level also holds a side folder and a file."""
    if os.path.isdir(root) and open(os.path.join(root, ".depth")).read() == str(depth):
        return
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(depth):
        os.mkdir("level-folder", dir_fd=fd)
        if comb:
            os.mkdir("side-folder", dir_fd=fd)
            os.close(os.open("song.mp3", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
        child = os.open("level-folder", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = child
    os.close(fd)
    with open(os.path.join(root, ".depth"), "w") as f:
        f.write(str(depth))


def low_limit():
    import resource
    resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024))


def deep_bench(cli, tree, depth, comb, runs):
    make_deep(tree, depth, comb)
    limit = low_limit if comb else None
    modes = {"--jobs 1": ["--jobs", "1"], "automatic": [], "--jobs 8": ["--jobs", "8"]}
    outdir = tempfile.mkdtemp(prefix="zorvex-bench-out-")
    times = {name: [] for name in modes}
    outputs = {}
    for _ in range(runs):
        for name, extra in modes.items():
            out = os.path.join(outdir, "deep.txt")
            with open(out, "wb") as f:
                start = time.perf_counter()
                subprocess.run([cli, "find"] + extra + ["-m", "*.mp3", tree], stdout=f,
                               stderr=subprocess.DEVNULL, check=True, preexec_fn=limit)
                times[name].append(time.perf_counter() - start)
            outputs.setdefault(name, open(out, "rb").read())
    shutil.rmtree(outdir)
    for name in modes:
        assert outputs[name] == outputs["--jobs 1"], f"{name} prints other lines than --jobs 1"
    kind = f"comb of {depth} levels, ulimit -n 1024" if comb else f"chain of {depth} levels"
    print(f"{kind}: the same output in every mode")
    base = statistics.median(times["--jobs 1"])
    base_mem = peak_kib([cli, "find", "--jobs", "1", "-m", "*.mp3", tree], limit)
    print(f"{'mode':<20}{'median s':>10}{'ratio':>8}{'peak MiB':>10}{'ratio':>8}")
    for name, extra in modes.items():
        med = statistics.median(times[name])
        mem = peak_kib([cli, "find"] + extra + ["-m", "*.mp3", tree], limit)
        print(f"{name:<20}{med:>10.3f}{med / base:>8.2f}{mem / 1024:>10.1f}{mem / base_mem:>8.2f}")


def interleaved(tools, runs, out_path, before=None):
    """Median seconds of each tool over `runs` rounds, the tools taking turns in each."""
    times = {name: [] for name in tools}
    for _ in range(runs):
        for name, cmd in tools.items():
            if before:
                before()
            times[name].append(run(cmd, out_path))
    return {name: statistics.median(t) for name, t in times.items()}


def print_ratios(title, medians, base_name, extra=""):
    print(f"\n{title}{extra}")
    base = medians[base_name]
    print(f"{'tool':<34}{'median s':>10}{'ratio':>8}")
    for name, med in medians.items():
        print(f"{name:<34}{med:>10.3f}{med / base:>8.2f}")


def bounds_bench(cli, tree, printf, runs):
    """The mask with size and date bounds: 1,000,000 to 5,000,000 bytes, modified after
    2000-01-01 (which every file is: the bound is tested, not selective)."""
    tools = {
        "zorvex": [cli, "find", "-m", "*.mp3", "--min-size", "1000000", "--max-size", "5000000",
                   "--modified-after", "2000-01-01", tree],
        "GNU find": ["find", tree, "-iname", "*.mp3", "-size", "+999999c", "-size", "-5000001c",
                     "-newermt", "2000-01-01", "-printf", printf],
    }
    if shutil.which("bfs"):
        tools["bfs"] = ["bfs", tree, "-iname", "*.mp3", "-size", "+999999c", "-size", "-5000001c",
                        "-newermt", "2000-01-01", "-printf", printf]
    outdir = tempfile.mkdtemp(prefix="zorvex-bench-out-")
    out = os.path.join(outdir, "out.txt")
    expected = None
    for name, cmd in tools.items():
        run(cmd, out)
        lines = listing(out, from_find=name != "zorvex")
        if expected is None:
            expected = lines
        elif lines != expected:
            sys.exit(f"bounds: {name} prints other files than zorvex ({len(lines)} against {len(expected)})")
    medians = interleaved(tools, runs, out)
    shutil.rmtree(outdir)
    print_ratios("mask with size and date bounds", medians, "zorvex", f" ({len(expected)} files, the same from every tool)")


def phrase_bench(cli, root, runs):
    """A body phrase with a mask, against grep over the same files."""
    sys.path.insert(0, HERE)
    import content_bench
    stamp = os.path.join(root, ".made")
    if not os.path.exists(stamp):
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
        planted = content_bench.make_text_tree(root)
        with open(stamp, "w") as f:
            f.write("\n".join(planted))
    planted = sorted(open(stamp).read().split("\n"))
    phrase = content_bench.PHRASE
    tools = {
        "zorvex -m '*.txt' -p": [cli, "find", "-m", "*.txt", "-p", phrase, root],
        "grep -rilF --include='*.txt'": ["grep", "-rilF", "--include=*.txt", phrase, root],
    }
    outdir = tempfile.mkdtemp(prefix="zorvex-bench-out-")
    out = os.path.join(outdir, "out.txt")
    for name, cmd in tools.items():
        with open(out, "wb") as f:
            subprocess.run(cmd, stdout=f, stderr=subprocess.DEVNULL, check=False)
        got = content_bench.matched_paths(open(out, "rb").read())
        if got != planted:
            sys.exit(f"phrase: {name} finds {len(got)} files, the generator planted {len(planted)}")
    times = {name: [] for name in tools}
    for _ in range(runs):
        for name, cmd in tools.items():
            with open(out, "wb") as f:
                start = time.perf_counter()
                subprocess.run(cmd, stdout=f, stderr=subprocess.DEVNULL, check=False)
                times[name].append(time.perf_counter() - start)
    shutil.rmtree(outdir)
    medians = {name: statistics.median(t) for name, t in times.items()}
    print_ratios("body phrase with a mask", medians, "zorvex -m '*.txt' -p", f" ({len(planted)} files, the same from both)")


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def cold_bench(tools, runs):
    """The mask alone with nothing of the tree in memory: the caches are dropped before
    every run of every tool (which slows whatever else the machine runs meanwhile)."""
    outdir = tempfile.mkdtemp(prefix="zorvex-bench-out-")
    medians = interleaved(tools, runs, os.path.join(outdir, "out.txt"), before=drop_caches)
    shutil.rmtree(outdir)
    print_ratios("mask alone, cold cache", medians, "zorvex", f" ({runs} runs each, the caches dropped before each)")
    if "bfs" in medians:
        print(f"zorvex to bfs: {medians['zorvex'] / medians['bfs']:.2f}")


def load_average():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(HERE, "..", "build", "release", "cli", "zorvex-cli"))
    ap.add_argument("--tree", default=os.path.join(tempfile.gettempdir(), "zorvex-bench-tree"))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--chain", type=int, default=10000, help="levels of the chain (0: none)")
    ap.add_argument("--comb", type=int, default=3000, help="levels of the comb (0: none)")
    ap.add_argument("--text", default=os.path.join(tempfile.gettempdir(), "zorvex-bench-text"),
                    help="tree of text files for the phrase search ('': none)")
    ap.add_argument("--cold-runs", type=int, default=3, help="runs with a cold cache (0: none; root only)")
    args = ap.parse_args()
    print(f"load average: {load_average()}")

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
    if shutil.which("fdfind"):
        # Hidden and ignored files included, a glob matched without regard to case.
        tools["fd"] = ["fdfind", "-u", "-g", "--ignore-case", "*.mp3", tree]

    outdir = tempfile.mkdtemp(prefix="zorvex-bench-out-")
    times = {name: [] for name in tools}
    expected = None
    for name, cmd in tools.items():  # warm the cache and check the outputs agree, line for line
        out = os.path.join(outdir, "warm.txt")
        run(cmd, out)
        if name == "fd":
            paths = open(out, "rb").read().decode("utf-8", "surrogateescape").splitlines()
            found = sorted(os.path.join(os.path.abspath(line.split("\t")[1]), line.split("\t")[0])
                           for line in expected)
            assert sorted(os.path.abspath(p) for p in paths) == found, "fd finds other files"
            continue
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
    bfs = statistics.median(times["bfs"]) if "bfs" in times else None
    print(f"{'tool':<20}{'median s':>10}{'ratio to find':>15}{'ratio to bfs':>14}{'peak MiB':>10}")
    for name, cmd in tools.items():
        med = statistics.median(times[name])
        to_bfs = f"{med / bfs:>14.2f}" if bfs else f"{'-':>14}"
        print(f"{name:<20}{med:>10.3f}{med / base:>15.2f}{to_bfs}{peak_kib(cmd) / 1024:>10.1f}")

    bounds_bench(args.cli, tree, printf, args.runs)
    if args.text:
        phrase_bench(args.cli, os.path.abspath(args.text), args.runs)
    deep = os.path.join(tempfile.gettempdir(), "zorvex-bench-deep")
    if args.chain:
        deep_bench(args.cli, deep + "-chain", args.chain, False, max(3, args.runs // 2))
    if args.comb:
        deep_bench(args.cli, deep + "-comb", args.comb, True, max(3, args.runs // 2))
    # Last: what it drops, every case above would read from the disk again.
    if args.cold_runs and os.geteuid() == 0 and os.access("/proc/sys/vm/drop_caches", os.W_OK):
        cold = {name: tools[name] for name in ("zorvex", "bfs", "GNU find") if name in tools}
        cold_bench(cold, args.cold_runs)
    print(f"\nload average: {load_average()}")


if __name__ == "__main__":
    main()
