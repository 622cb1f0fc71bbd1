#!/usr/bin/env python3
"""Times `zorvex-cli copy --naming path` of 2 GiB in files of 5 MiB against `cp -r` of the
same files, in one run, on one file system. Prints medians, the ratio, and the peak memory
of zorvex-cli for 5 MiB files and for one file of 1 GiB (memory must not grow with size).

usage: bench/copy_bench.py [--cli build/release/cli/zorvex-cli] [--dir /tmp/zorvex-copy-bench]
                           [--runs 5] [--mib 2048] [--file-mib 5]
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def make_tree(src, total_mib, file_mib, per_folder=10):
    """Files of file_mib MiB, per_folder to a folder; each file's bytes differ from the others'."""
    count = total_mib // file_mib
    block = os.urandom(file_mib << 20)
    for i in range(count):
        folder = os.path.join(src, f"album{i // per_folder:03d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"track{i:04d}.mp3"), "wb") as out:
            out.write(i.to_bytes(8, "little") + block[8:])
    return count


def tree_stats(root):
    files = size = 0
    for folder, _, names in os.walk(root):
        for name in names:
            files += 1
            size += os.path.getsize(os.path.join(folder, name))
    return files, size


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def timed(cmd):
    """Wall seconds and CPU seconds (user + system) of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    assert os.waitstatus_to_exitcode(status) == 0, cmd
    return wall, usage.ru_utime + usage.ru_stime


def peak_kib(cmd):
    res = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=True)
    return int(res.stderr.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(HERE, "..", "build", "release", "cli", "zorvex-cli"))
    ap.add_argument("--dir", default="/tmp/zorvex-copy-bench")
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--mib", type=int, default=2048)
    ap.add_argument("--file-mib", type=int, default=5)
    args = ap.parse_args()

    shutil.rmtree(args.dir, ignore_errors=True)
    src = os.path.join(args.dir, "src")
    count = make_tree(src, args.mib, args.file_mib)
    files, size = tree_stats(src)
    assert files == count and size == count * (args.file_mib << 20), (files, size, count)
    print(f"source: {src}: {files} files, {size / (1 << 30):.2f} GiB")

    dest = {"zorvex copy": os.path.join(args.dir, "zorvex"), "cp -r": os.path.join(args.dir, "cp")}
    tools = {
        "zorvex copy": [args.cli, "copy", "--naming", "path", "--dest", dest["zorvex copy"], src],
        "cp -r": ["cp", "-r", src, dest["cp -r"]],
    }

    def fresh():
        for d in dest.values():
            shutil.rmtree(d, ignore_errors=True)
        subprocess.run(["sync"], check=True)  # no writeback of one run spills into the next

    # Warm the cache and check that both made the same files.
    sample = os.path.join("album000", "track0000.mp3")
    for name, cmd in tools.items():
        fresh()
        timed(cmd)
        made = dest[name]
        assert tree_stats(made) == (files, size), (name, tree_stats(made))
        assert digest(os.path.join(made, sample)) == digest(os.path.join(src, sample)), name

    # Interleaved, the order flipped every round, so that drift and the writeback of
    # earlier rounds hit both alike. Wall time on a shared machine swings with its disk;
    # the CPU time (user + system) shows the work each tool asks of the kernel.
    walls = {name: [] for name in tools}
    cpus = {name: [] for name in tools}
    names = list(tools)
    for round_ in range(args.runs):
        for name in names if round_ % 2 == 0 else reversed(names):
            fresh()
            wall, cpu = timed(tools[name])
            walls[name].append(wall)
            cpus[name].append(cpu)
    fresh()

    base_wall = statistics.median(walls["cp -r"])
    base_cpu = statistics.median(cpus["cp -r"])
    print(f"{'tool':<14}{'median s':>10}{'GiB/s':>8}{'ratio':>7}{'cpu s':>8}{'ratio':>7}   wall times")
    for name in tools:
        wall, cpu = statistics.median(walls[name]), statistics.median(cpus[name])
        runs = " ".join(f"{t:.2f}" for t in walls[name])
        print(f"{name:<14}{wall:>10.3f}{size / (1 << 30) / wall:>8.2f}{wall / base_wall:>7.2f}"
              f"{cpu:>8.3f}{cpu / base_cpu:>7.2f}   {runs}")

    # Memory: the same command over files of 5 MiB and over one file of 1 GiB.
    small = peak_kib(tools["zorvex copy"])
    fresh()
    big_src = os.path.join(args.dir, "big")
    make_tree(big_src, 1024, 1024)
    big_dest = os.path.join(args.dir, "big-dest")
    big = peak_kib([args.cli, "copy", "--naming", "path", "--dest", big_dest, big_src])
    cp_big = peak_kib(["cp", "-r", big_src, os.path.join(args.dir, "big-cp")])
    print(f"peak memory, zorvex copy: {small / 1024:.1f} MiB with {args.file_mib} MiB files, "
          f"{big / 1024:.1f} MiB with one 1 GiB file (cp -r: {cp_big / 1024:.1f} MiB)")
    shutil.rmtree(args.dir, ignore_errors=True)


if __name__ == "__main__":
    main()
