#!/usr/bin/env python3
"""The library index against plocate on one large tree, in one run.

Builds (once) a tree of plain files with bench/make_tree.py and a tree of tagged MP3
files with bench/tags_make_tree.py side by side, and checks their counts. Then, each timed
as the median of --runs runs with the peer in the same run:

- index build: `zorvex-cli index` from nothing, against `updatedb` (its own database,
  -U the tree) plus the tag reading a live tag search does (`zorvex-cli find -p` over the
  tagged tree); goal: at most twice that sum;
- `zorvex-cli index` with nothing changed (the folders settled), against a live walk
  (`zorvex-cli find -m '*.*'`, every entry looked at) and a live tag search; goal: at most
  half the live walk;
- a rare name: `find --indexed -m '*WORD*'` against `plocate -i WORD` (same files, by count);
- a tag phrase from the index (goal under 100 ms), against the live tag search;
- mask, size and date bounds from the index (goal under 50 ms), against the live search;
- the index's size per entry, with and without the tag texts, and the peak memory of each
  answer (goal under 200 MB).

usage: bench/index_bench.py [--cli build/release/cli/zorvex-cli] [--tree /tmp/zorvex-index-bench]
                            [--files 1000000] [--folders 50000] [--tagged 100000] [--runs 5]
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


def timed(cmd, out=subprocess.DEVNULL, env=None):
    """Wall seconds, processor seconds (user and system) and peak resident memory (KiB)
    of one run; its stdout goes to `out`. On a shared machine the processor time is the
    steadier figure: both are printed."""
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%U %S %M"] + cmd, stdout=out, stderr=subprocess.PIPE, env=env)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (proc.returncode, " ".join(cmd), proc.stderr.decode(errors="replace")))
    user, system, kib = proc.stderr.decode().strip().splitlines()[-1].split()
    return seconds, int(kib), float(user) + float(system)


def median_of(runs, cmd, before=None):
    times, cpu, memory = [], [], 0
    for _ in range(runs):
        if before:
            before()
        seconds, kib, processor = timed(cmd)
        times.append(seconds)
        cpu.append(processor)
        memory = max(memory, kib)
    return statistics.median(times), memory, statistics.median(cpu)


def lines_of(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout.splitlines()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default="build/release/cli/zorvex-cli")
    ap.add_argument("--tree", default="/tmp/zorvex-index-bench")
    ap.add_argument("--files", type=int, default=1_000_000)
    ap.add_argument("--folders", type=int, default=50_000)
    ap.add_argument("--tagged", type=int, default=100_000)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    cli = os.path.abspath(args.cli)
    for tool in ("updatedb", "plocate"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing: run scripts/bootstrap" % tool)

    tree = os.path.abspath(args.tree)
    files, tags = os.path.join(tree, "files"), os.path.join(tree, "tags")
    subprocess.run([sys.executable, os.path.join(HERE, "make_tree.py"), files, "--folders", str(args.folders),
                    "--files", str(args.files)], check=True)
    marker = os.path.join(tree, ".tags-made")
    if not os.path.exists(marker) or open(marker).read() != str(args.tagged):
        shutil.rmtree(tags, ignore_errors=True)
        made = subprocess.run([sys.executable, os.path.join(HERE, "tags_make_tree.py"), tags, "--files",
                               str(args.tagged)], check=True, stdout=subprocess.PIPE).stdout.decode()
        print("tagged tree:", made.strip())
        with open(marker, "w") as f:
            f.write(str(args.tagged))
    all_rows = lines_of([cli, "find", "-m", "*.*", "--attributes", "arhs", tree])
    wanted = args.files + args.tagged + 3  # .manifest, .tags-made and make_tree's own
    print("tree: %d files (%d plain, %d tagged MP3); load %s" % (len(all_rows), args.files, args.tagged,
                                                                open("/proc/loadavg").read().split()[0]))
    if len(all_rows) < args.files + args.tagged:
        sys.exit("the tree holds fewer files than asked for (%d < %d)" % (len(all_rows), wanted))

    work = tempfile.mkdtemp(prefix="zorvex-index-bench-")
    db = os.path.join(work, "library.index")
    locate_db = os.path.join(work, "plocate.db")
    rows = []

    def report(name, ours, peer, peer_name, goal=""):
        ratio = ours[0] / peer[0] if peer[0] > 0 else float("nan")
        cpu_ratio = ours[2] / peer[2] if peer[2] > 0 else float("nan")
        rows.append((name, ours, peer, peer_name, ratio, goal))
        print("%-30s %8.3f s (cpu %7.3f s) %7.1f MB | %-26s %8.3f s (cpu %7.3f s) | ratio %.2f, cpu %.2f %s" % (
            name, ours[0], ours[2], ours[1] / 1024, peer_name, peer[0], peer[2], ratio, cpu_ratio, goal))
        sys.stdout.flush()

    # Building from nothing.
    build = median_of(args.runs, [cli, "index", "--db", db, tree], before=lambda: os.path.exists(db) and os.remove(db))
    updatedb = median_of(args.runs, ["updatedb", "-l", "0", "-U", tree, "-o", locate_db])
    tag_read = median_of(args.runs, [cli, "find", "-m", "*.mp3", "-p", "no such words at all", tags])
    report("index build", build, (updatedb[0] + tag_read[0], 0, updatedb[2] + tag_read[2]), "updatedb + tag reading",
           "(goal <= 2)")
    print("    updatedb %.3f s, live tag reading %.3f s" % (updatedb[0], tag_read[0]))

    # Nothing changed, the folders settled.
    time.sleep(3.5)
    subprocess.run([cli, "index", "--db", db], check=True, stderr=subprocess.DEVNULL)
    refresh = median_of(args.runs, [cli, "index", "--db", db])
    walk = median_of(args.runs, [cli, "find", "-m", "*.*", tree])
    report("index, nothing changed", refresh, walk, "live walk (find -m '*.*')", "(goal <= 0.5)")
    report("index, nothing changed", refresh, tag_read, "live tag search", "")
    def entries_of(index, root):
        return len(lines_of([cli, "find", "--indexed", "--db", index, "-m", "*.*", "--attributes", "arhsd", root]))
    entries = entries_of(db, tree)
    size = os.path.getsize(db)
    print("index: %d bytes for %d entries: %.1f bytes per entry, tag texts included" % (size, entries, size / entries))
    plain_db = os.path.join(work, "plain.index")
    subprocess.run([cli, "index", "--db", plain_db, files], check=True, stderr=subprocess.DEVNULL)
    plain = entries_of(plain_db, files)
    print("index of the plain files alone (no tag texts): %d bytes for %d entries: %.1f bytes per entry (goal <= 120)"
          % (os.path.getsize(plain_db), plain, os.path.getsize(plain_db) / plain))

    # A rare name.
    word = "123456"
    ours = lines_of([cli, "find", "--indexed", "--db", db, "-m", "*%s*" % word, tree])
    theirs = lines_of(["plocate", "-d", locate_db, "-i", word])
    if len(ours) != len(theirs):
        sys.exit("rare name: %d rows against plocate's %d" % (len(ours), len(theirs)))
    report("rare name (%d found)" % len(ours), median_of(args.runs, [cli, "find", "--indexed", "--db", db, "-m",
                                                                      "*%s*" % word, tree]),
           median_of(args.runs, ["plocate", "-d", locate_db, "-i", word]), "plocate -i", "")

    # A tag phrase.
    phrase_query = ["-m", "*.mp3", "-p", "1987", tags]
    indexed = sorted(lines_of([cli, "find", "--indexed", "--db", db] + phrase_query))
    live = sorted(lines_of([cli, "find"] + phrase_query))
    if indexed != live:
        sys.exit("tag phrase: the index's %d rows differ from the live search's %d" % (len(indexed), len(live)))
    report("tag phrase (%d found)" % len(live), median_of(args.runs, [cli, "find", "--indexed", "--db", db] + phrase_query),
           median_of(args.runs, [cli, "find"] + phrase_query), "live search", "(goal < 100 ms)")

    # Mask, size and date.
    bounded = ["-m", "*.mp3", "--min-size", "4000000", "--max-size", "4100000", "--modified-after", "2000-01-01", tree]
    indexed = sorted(lines_of([cli, "find", "--indexed", "--db", db] + bounded))
    live = sorted(lines_of([cli, "find"] + bounded))
    if indexed != live:
        sys.exit("size and date: the index's %d rows differ from the live search's %d" % (len(indexed), len(live)))
    report("mask+size+date (%d found)" % len(live), median_of(args.runs, [cli, "find", "--indexed", "--db", db] + bounded),
           median_of(args.runs, [cli, "find"] + bounded), "live search", "(goal < 50 ms)")

    print("load at the end %s" % open("/proc/loadavg").read().split()[0])
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
