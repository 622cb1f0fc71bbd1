#!/usr/bin/env python3
"""Times `zorvex-cli copy --naming path` of 2 GiB in files of 5 MiB against `cp -r` of the
same files, in one run: onto the disk of --dir, and onto an exFAT image mounted through
FUSE (when this user may mount: root, exfatprogs, exfat-fuse). Every copied file's checksum
is compared with its source's. Prints medians, the ratios, the peak memory of zorvex-cli for
5 MiB files and for one file of 1 GiB (memory must not grow with size), and the disk use of
the copy of a 1 GiB sparse file with 5 bytes of data.

usage: bench/copy_bench.py [--cli build/release/cli/zorvex-cli] [--dir /tmp/zorvex-copy-bench]
                           [--runs 9] [--exfat-runs 3] [--mib 2048] [--file-mib 5]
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


def digests(root):
    """Relative path -> checksum of every file below root."""
    out = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            out[os.path.relpath(path, root)] = digest(path)
    return out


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


def commands(args, src, dest):
    return {
        "zorvex copy": [args.cli, "copy", "--naming", "path", "--dest", dest["zorvex copy"], src],
        "cp -r": ["cp", "-r", src, dest["cp -r"]],
    }


def compare(args, src, expected, where, runs):
    """Times both tools copying src below `where`; checks every copied file's checksum."""
    dest = {"zorvex copy": os.path.join(where, "zorvex"), "cp -r": os.path.join(where, "cp")}
    tools = commands(args, src, dest)

    def fresh():
        for d in dest.values():
            shutil.rmtree(d, ignore_errors=True)
        subprocess.run(["sync"], check=True)  # no writeback of one run spills into the next

    # Warm the cache and check that both made the same files, byte for byte.
    for name, cmd in tools.items():
        fresh()
        timed(cmd)
        made = digests(dest[name])
        assert made == expected, (name, len(made), len(expected),
                                  sorted(k for k in expected if made.get(k) != expected[k])[:5])

    # Interleaved, the order flipped every round, so that drift and the writeback of
    # earlier rounds hit both alike. Wall time on a shared machine swings with its disk;
    # the CPU time (user + system) shows the work each tool asks of the kernel.
    walls = {name: [] for name in tools}
    cpus = {name: [] for name in tools}
    names = list(tools)
    for round_ in range(runs):
        for name in names if round_ % 2 == 0 else reversed(names):
            fresh()
            wall, cpu = timed(tools[name])
            walls[name].append(wall)
            cpus[name].append(cpu)
    fresh()
    return {"walls": walls, "cpus": cpus, "dest": dest, "fresh": fresh}


def print_table(title, result, size):
    walls, cpus = result["walls"], result["cpus"]
    base_wall = statistics.median(walls["cp -r"])
    base_cpu = statistics.median(cpus["cp -r"])
    print(title + ": every copied file's checksum equals its source's")
    print(f"{'tool':<14}{'median s':>10}{'GiB/s':>8}{'ratio':>7}{'cpu s':>8}{'ratio':>7}   wall times")
    for name in walls:
        wall, cpu = statistics.median(walls[name]), statistics.median(cpus[name])
        runs = " ".join(f"{t:.2f}" for t in walls[name])
        print(f"{name:<14}{wall:>10.3f}{size / (1 << 30) / wall:>8.2f}{wall / base_wall:>7.2f}"
              f"{cpu:>8.3f}{cpu / base_cpu:>7.2f}   {runs}")


class ExfatImage:
    """An exFAT image of `mib` MiB on a loop device, mounted through exfat-fuse."""

    def __init__(self, folder, mib):
        self.folder, self.loop, self.mounted, self.why = folder, None, False, ""
        self.root = os.path.join(folder, "mnt")
        image = os.path.join(folder, "exfat.img")
        os.makedirs(self.root, exist_ok=True)
        with open(image, "wb") as f:
            f.truncate(mib << 20)
        steps = [["mkfs.exfat", image], ["losetup", "--find", "--show", image]]
        try:
            subprocess.run(steps[0], check=True, capture_output=True)
            self.loop = subprocess.run(steps[1], check=True, capture_output=True, text=True).stdout.strip()
            subprocess.run(["mount.exfat-fuse", self.loop, self.root], check=True, capture_output=True)
            self.mounted = True
        except (OSError, subprocess.CalledProcessError) as e:
            self.why = f"cannot mount an exFAT image here (needs root, exfatprogs, exfat-fuse): {e}"
            self.close()

    def close(self):
        if self.mounted:
            subprocess.run(["umount", self.root], check=False)
            self.mounted = False
        if self.loop:
            subprocess.run(["losetup", "-d", self.loop], check=False)
            self.loop = None
        shutil.rmtree(self.folder, ignore_errors=True)


def sparse(args):
    """Disk use of the copy of a 1 GiB file that holds 5 bytes of data."""
    src = os.path.join(args.dir, "sparse-src")
    os.makedirs(src, exist_ok=True)
    path = os.path.join(src, "sparse.bin")
    with open(path, "wb") as f:
        f.seek(512 << 20)
        f.write(b"hello")
        f.truncate(1 << 30)
    uses = {}
    for name, cmd, copy in [
            ("zorvex copy", [args.cli, "copy", "--naming", "path", "--dest", os.path.join(args.dir, "sparse-z"), src],
             os.path.join(args.dir, "sparse-z", "sparse-src", "sparse.bin")),
            ("cp -r", ["cp", "-r", src, os.path.join(args.dir, "sparse-cp")],
             os.path.join(args.dir, "sparse-cp", "sparse.bin"))]:
        timed(cmd)
        assert digest(copy) == digest(path), name
        uses[name] = os.stat(copy).st_blocks * 512
    print(f"1 GiB sparse file with 5 bytes of data: the copy takes {uses['zorvex copy'] / 1024:.0f} KiB "
          f"with zorvex copy, {uses['cp -r'] / 1024:.0f} KiB with cp -r")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(HERE, "..", "build", "release", "cli", "zorvex-cli"))
    ap.add_argument("--dir", default="/tmp/zorvex-copy-bench")
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--exfat-runs", type=int, default=3)
    ap.add_argument("--mib", type=int, default=2048)
    ap.add_argument("--file-mib", type=int, default=5)
    args = ap.parse_args()

    shutil.rmtree(args.dir, ignore_errors=True)
    src = os.path.join(args.dir, "src")
    count = make_tree(src, args.mib, args.file_mib)
    files, size = tree_stats(src)
    assert files == count and size == count * (args.file_mib << 20), (files, size, count)
    print(f"source: {src}: {files} files, {size / (1 << 30):.2f} GiB")

    expected = digests(src)
    disk = compare(args, src, expected, args.dir, args.runs)
    print_table(f"onto the disk of {args.dir}", disk, size)
    exfat = ExfatImage(os.path.join(args.dir, "exfat"), args.mib + 1024)
    if exfat.mounted:
        try:
            print_table("onto an exFAT image through FUSE", compare(args, src, expected, exfat.root, args.exfat_runs),
                        size)
        finally:
            exfat.close()
    else:
        print(f"exFAT: skipped ({exfat.why})")
    tools = commands(args, src, disk["dest"])
    fresh = disk["fresh"]
    sparse(args)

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
