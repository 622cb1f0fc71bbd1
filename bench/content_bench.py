#!/usr/bin/env python3
"""Times the phrase search in one run against its peers:

1. body text: `zorvex-cli find -m '*.txt' -p PHRASE` against `grep -rilF --include='*.txt' PHRASE`
   over a generated tree of text files (ASCII phrase, case ignored);
2. tags: `zorvex-cli find -m '*.mp3' -p PHRASE` over MP3 files of realistic size (an ID3v2
   tag and a few MiB of audio each), first against `grep -rilF --include='*.mp3' PHRASE`,
   which reads whole files (what a user without a tag-aware tool does; not the same
   work), then like for like against a tag-aware peer, mutagen reading each file's tag
   and testing the phrase by the same rule (content_mutagen_peer.py), and against the same
   name search without a phrase;
3. peak memory of the body search when one of the files is a 2 GiB (sparse) file.

Before timing, every tool's list of matching files must equal, sorted, the list of files
that the generator planted the phrase in.

usage: bench/content_bench.py [--cli build/release/cli/zorvex-cli] [--root /tmp/zorvex-bench-content] [--runs 5]
"""
import argparse
import os
import random
import shutil
import statistics
import struct
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PHRASE = "zeppelin"
WORDS = ("the quick brown fox jumps over lazy dog music album track artist record "
         "guitar drums bass vocal live studio remaster edition volume side").split()


def make_text_tree(root, files=3000, seed=7):
    """Returns the paths of the files that hold the phrase."""
    rng = random.Random(seed)
    planted = []
    for i in range(files):
        folder = os.path.join(root, f"dir{i % 60:02d}")
        os.makedirs(folder, exist_ok=True)
        words = [rng.choice(WORDS) for _ in range(rng.randrange(1000, 12000))]
        text = " ".join(words)
        lines = [text[k:k + 72] for k in range(0, len(text), 72)]
        if i % 20 == 0:  # one file in 20 holds the phrase, in some case, on some line
            k = rng.randrange(len(lines))
            lines[k] += " " + rng.choice(["Zeppelin", "ZEPPELIN", "zeppelin"])
            planted.append(os.path.join(folder, f"notes {i:05d}.txt"))
        lines = "\n".join(lines)
        with open(os.path.join(folder, f"notes {i:05d}.txt"), "w") as f:
            f.write(lines)
        if i % 10 == 0:
            with open(os.path.join(folder, f"other {i:05d}.dat"), "w") as f:
                f.write(PHRASE)  # never searched: wrong mask
    return planted


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def frame(fid, text):
    data = b"\x00" + text.encode("latin-1")
    return fid.encode() + struct.pack(">I", len(data)) + b"\x00\x00" + data


def make_mp3_tree(root, files=400, seed=11):
    """Returns the paths of the files whose tag holds the phrase."""
    rng = random.Random(seed)
    planted = []
    artists = ["Miles Davis", "Nina Simone", "Led Zeppelin", "Kraftwerk", "Björk", "Fela Kuti"]
    for i in range(files):
        folder = os.path.join(root, f"album{i % 40:02d}")
        os.makedirs(folder, exist_ok=True)
        artist = artists[i % len(artists)]
        frames = frame("TIT2", f"Track {i}") + frame("TPE1", artist) + frame("TALB", f"Album {i % 40}")
        frames += b"APIC" + struct.pack(">I", 0) + b"\x00\x00"  # an empty picture frame
        padding = rng.randrange(1024, 100 * 1024)
        tag = b"ID3\x03\x00\x00" + syncsafe(len(frames) + padding) + frames + bytes(padding)
        audio = rng.randbytes(rng.randrange(2, 6) * 1024 * 1024)
        path = os.path.join(folder, f"{i:03d} {artist}.mp3")
        if PHRASE in artist.lower():
            planted.append(path)
        with open(path, "wb") as f:
            f.write(tag + audio.replace(b"eppel", b"epel"))
    return planted


def timed(cmd):
    start = time.perf_counter()
    res = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start, res.stdout


def matched_paths(out):
    """The sorted paths a tool printed: a path per line, or zorvex-cli's name and folder."""
    paths = []
    for line in out.decode("utf-8", "surrogateescape").split("\n"):
        if line:
            fields = line.split("\t")
            paths.append(fields[1] + fields[0] if len(fields) >= 2 else line)
    return sorted(paths)


def peak_mib(cmd):
    res = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=False)
    return int(res.stderr.strip().splitlines()[-1]) / 1024


def compare(title, tools, expected, runs):
    times = {name: [] for name in tools}
    for name, cmd in tools.items():
        _, out = timed(cmd)
        got = matched_paths(out)
        if got != expected:
            missing, extra = sorted(set(expected) - set(got)), sorted(set(got) - set(expected))
            raise SystemExit(f"{name}: {len(got)} matches, expected {len(expected)}; "
                             f"missing {missing[:3]}, not expected {extra[:3]}")
    for _ in range(runs):
        for name, cmd in tools.items():
            times[name].append(timed(cmd)[0])
    base_name = next(iter(tools))
    print(f"\n{title} ({len(expected)} matching files, the same list from every tool)")
    print(f"{'tool':<34}{'median s':>10}{'ratio':>8}")
    base = statistics.median(times[base_name])
    for name in tools:
        med = statistics.median(times[name])
        print(f"{name:<34}{med:>10.3f}{med / base:>8.2f}")
    return {name: statistics.median(t) for name, t in times.items()}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(HERE, "..", "build", "release", "cli", "zorvex-cli"))
    ap.add_argument("--root", default=os.path.join(tempfile.gettempdir(), "zorvex-bench-content"))
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    cli = os.path.abspath(args.cli)
    args.root = os.path.abspath(args.root)  # the tools print absolute paths

    shutil.rmtree(args.root, ignore_errors=True)
    text_root, mp3_root = os.path.join(args.root, "text"), os.path.join(args.root, "mp3")
    text_hits = sorted(make_text_tree(text_root))
    mp3_hits = sorted(make_mp3_tree(mp3_root))
    size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(args.root) for f in fs)
    print(f"data: {args.root}, {size / 2**20:.0f} MiB")

    compare("body text, case ignored", {
        "grep -rilF --include='*.txt'": ["grep", "-rilF", "--include=*.txt", PHRASE, text_root],
        "zorvex find -m '*.txt' -p": [cli, "find", "-m", "*.txt", "-p", PHRASE, text_root],
    }, text_hits, args.runs)
    compare("MP3 tags, against grep reading whole files (no tag-aware tool)", {
        "grep -rilF --include='*.mp3'": ["grep", "-rilF", "--include=*.mp3", PHRASE, mp3_root],
        "zorvex find -m '*.mp3' -p": [cli, "find", "-m", "*.mp3", "-p", PHRASE, mp3_root],
    }, mp3_hits, args.runs)
    peer = ["/usr/bin/python3", os.path.join(HERE, "content_mutagen_peer.py"), PHRASE, mp3_root]
    res = compare("MP3 tags, like for like: a tag-aware peer reading each file's tag", {
        "mutagen (content_mutagen_peer.py)": peer,
        "zorvex find -m '*.mp3' -p": [cli, "find", "-m", "*.mp3", "-p", PHRASE, mp3_root],
    }, mp3_hits, args.runs)
    name_only = statistics.median(timed([cli, "find", "-m", "*.mp3", mp3_root])[0] for _ in range(args.runs))
    base = res["mutagen (content_mutagen_peer.py)"]
    print(f"{'zorvex find -m *.mp3 (no phrase)':<34}{name_only:>10.3f}{name_only / base:>8.2f}")

    big = os.path.join(text_root, "big.txt")
    with open(big, "wb") as f:
        f.truncate(2 * 1024**3)
    print(f"\npeak memory of the body search with a 2 GiB file: "
          f"{peak_mib([cli, 'find', '-m', 'big.txt', '-p', PHRASE, text_root]):.1f} MiB")
    shutil.rmtree(args.root)


if __name__ == "__main__":
    main()
