#!/usr/bin/env python3
"""Times zorvex-cli on a library of MP3 and FLAC files side by side, in one run against a
python3-mutagen script doing the same work by the same rules (mixed_tags_mutagen_peer.py):

1. a tag phrase search: `zorvex-cli find -p PHRASE` against the peer's search; the same
   name search without a phrase is shown beside them;
2. a copy by "ARTIST - ALBUM": `zorvex-cli copy --naming artist-album` against the peer
   reading each file's artist and album and copying it (shutil.copy2) into that folder.

The library: half MP3 files (an ID3v2.3 tag with padding, then random bytes for the
audio), half FLAC files (STREAMINFO, in one file of three a seek table and in one of
three a 256 KiB front cover before the Vorbis comment, padding, then random bytes for the
frames), built byte by byte. Before timing, each tool's list of matches must equal,
sorted, the files the generator planted the phrase in (in MP3 and FLAC files alike), and
each copy must put every file in the folder the generator expects, byte for byte.

usage: bench/mixed_tags_bench.py [--cli build/release/cli/zorvex-cli] [--root /tmp/zorvex-bench-mixed]
                                 [--files 2000] [--runs 5]
"""
import argparse
import filecmp
import os
import random
import shutil
import statistics
import struct
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PHRASE = "led zeppelin"
ARTISTS = ["Miles Davis", "Nina Simone", "Led Zeppelin", "Kraftwerk", "Björk", "Fela Kuti", "Can", "Sun Ra"]


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def id3_frame(fid, text):
    data = b"\x01" + text.encode("utf-16")  # UTF-16 with a byte order mark
    return fid.encode() + struct.pack(">I", len(data)) + b"\x00\x00" + data


def flac_block(kind, body, last=False):
    return bytes([kind | (0x80 if last else 0)]) + len(body).to_bytes(3, "big") + body


def vorbis_comment(entries):
    vendor = b"bench"
    out = struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", len(entries))
    for e in entries:
        data = e.encode()
        out += struct.pack("<I", len(data)) + data
    return out


def stream_info(samples):
    packed = (44100 << 44) | (1 << 41) | (15 << 36) | samples
    return struct.pack(">HH", 4096, 4096) + bytes(6) + packed.to_bytes(8, "big") + bytes(16)


def make_library(root, files, seed=5):
    """Returns the planted paths and {path: relative copy target}."""
    rng = random.Random(seed)
    cover = bytes([0xFF, 0xD8, 0xFF, 0xE0]) + rng.randbytes(256 << 10) + bytes([0xFF, 0xD9])
    planted, targets = [], {}
    for i in range(files):
        folder = os.path.join(root, f"shelf{i % 50:02d}")
        os.makedirs(folder, exist_ok=True)
        artist = ARTISTS[(i // 2) % len(ARTISTS)]  # each artist in both formats
        album = f"Album {i % 37}"
        audio = rng.randbytes(rng.randrange(128, 384) * 1024).replace(b"eppel", b"epel")
        if i % 2 == 0:
            frames = id3_frame("TIT2", f"Track {i}") + id3_frame("TPE1", artist) + id3_frame("TALB", album)
            padding = rng.randrange(1024, 64 * 1024)
            data = b"ID3\x03\x00\x00" + syncsafe(len(frames) + padding) + frames + bytes(padding) + audio
            name = f"{i:04d}.mp3"
        else:
            blocks = [(0, stream_info(44100 * 180))]
            if i % 3 == 0:
                blocks.append((3, bytes(18 * 200)))  # a seek table of 200 points
            if i % 3 == 1:
                pic = struct.pack(">II", 3, 10) + b"image/jpeg" + struct.pack(">IIIIII", 0, 500, 500, 24, 0, len(cover)) + cover
                blocks.append((6, pic))
            # The artist as album artist in one file of four: the copy names it all the same.
            key = "ALBUMARTIST" if i % 4 == 1 else "ARTIST"
            entries = [f"TITLE=Track {i}", f"{key}={artist}", f"ALBUM={album}"]
            if i % 5 == 3:
                entries.append("LEDZEPPELIN=no")  # a key is no value: never a match
            blocks.append((4, vorbis_comment(entries)))
            blocks.append((1, bytes(8192)))
            data = b"fLaC" + b"".join(flac_block(k, b, n == len(blocks) - 1) for n, (k, b) in enumerate(blocks))
            data += b"\xFF\xF8" + audio
            name = f"{i:04d}.flac"
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        if PHRASE.replace(" ", "") in artist.lower().replace(" ", ""):
            planted.append(path)
        targets[path] = os.path.join(f"{artist.upper()} - {album.upper()}", name)
    return sorted(planted), targets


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


def report(title, times, count):
    print(f"\n{title} ({count} files)")
    print(f"{'tool':<44}{'median s':>10}{'ratio':>8}")
    base = statistics.median(next(iter(times.values())))
    for name, t in times.items():
        med = statistics.median(t)
        print(f"{name:<44}{med:>10.3f}{med / base:>8.2f}")


def check_copy(dest, targets):
    for source, relative in targets.items():
        target = os.path.join(dest, relative)
        if not os.path.isfile(target) or not filecmp.cmp(source, target, shallow=False):
            raise SystemExit(f"{dest}: {relative} is missing or differs from {source}")
    copied = sum(len(names) for _, _, names in os.walk(dest))
    if copied != len(targets):
        raise SystemExit(f"{dest}: {copied} files, expected {len(targets)}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(HERE, "..", "build", "release", "cli", "zorvex-cli"))
    ap.add_argument("--root", default=os.path.join(tempfile.gettempdir(), "zorvex-bench-mixed"))
    ap.add_argument("--files", type=int, default=2000)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    cli = os.path.abspath(args.cli)
    args.root = os.path.abspath(args.root)
    shutil.rmtree(args.root, ignore_errors=True)
    lib, dest = os.path.join(args.root, "library"), os.path.join(args.root, "dest")
    planted, targets = make_library(lib, args.files)
    size = sum(os.path.getsize(p) for p in targets)
    mp3 = sum(p.endswith(".mp3") for p in targets)
    print(f"data: {lib}, {len(targets)} files ({mp3} MP3, {len(targets) - mp3} FLAC), {size / 2**20:.0f} MiB; "
          f"{len(planted)} hold the phrase ({sum(p.endswith('.flac') for p in planted)} of them FLAC)")

    peer = ["/usr/bin/python3", os.path.join(HERE, "mixed_tags_mutagen_peer.py")]
    tools = {
        "mutagen (mixed_tags_mutagen_peer.py search)": peer + ["search", PHRASE, lib],
        "zorvex find -p": [cli, "find", "-p", PHRASE, lib],
    }
    for name, cmd in tools.items():
        got = matched_paths(timed(cmd)[1])
        if got != planted:
            raise SystemExit(f"{name}: {len(got)} matches, expected {len(planted)}; "
                             f"missing {sorted(set(planted) - set(got))[:3]}, extra {sorted(set(got) - set(planted))[:3]}")
    times = {name: [] for name in tools}
    times["zorvex find (no phrase)"] = []
    tools["zorvex find (no phrase)"] = [cli, "find", lib]
    for _ in range(args.runs):
        for name, cmd in tools.items():
            times[name].append(timed(cmd)[0])
    report("tag phrase search, MP3 and FLAC, the same list from both tools", times, len(targets))

    copies = {
        "mutagen + shutil.copy2 (peer copy)": peer + ["copy", lib, dest],
        "zorvex copy --naming artist-album": [cli, "copy", "--dest", dest, "--naming", "artist-album", lib],
    }
    times = {name: [] for name in copies}
    for run in range(args.runs):
        for name, cmd in copies.items():
            shutil.rmtree(dest, ignore_errors=True)
            subprocess.run(["sync"], check=False)
            times[name].append(timed(cmd)[0])
            if run == 0:
                check_copy(dest, targets)
    report("copy by \"ARTIST - ALBUM\", every file in its folder byte for byte", times, len(targets))
    shutil.rmtree(args.root)


if __name__ == "__main__":
    main()
