#!/usr/bin/python3
"""Writes a tree of tagged M4A files for the MP4 tag benchmark. Three short files are
encoded once by ffmpeg (AAC with moov before the audio, AAC with moov after it, ALAC);
each file of the tree is a copy of one of them tagged by mutagen with its own items: every
field the reader shows, several values, a track and disc with totals, freeform and other
items, and a cover in a third of the files (4 to 64 KiB). Prints the number of files and
of the lines the readers print for them."""
import argparse
import os
import random
import subprocess
import tempfile

from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm

WORDS = ["sunshine", "river", "blue", "night", "caf\u00e9", "stra\u00dfe", "m\u00fcller", "\u00e9t\u00e9",
         "song", "live", "remix", "garden", "moon", "echo", "\u65e5\u672c", "orange"]


def encoded(work):
    """The bytes of the three base files."""
    kinds = [["-ac", "2", "-c:a", "aac", "-movflags", "+faststart"], ["-ac", "2", "-c:a", "aac"],
             ["-c:a", "alac", "-movflags", "+faststart"]]
    out = []
    for i, options in enumerate(kinds):
        path = os.path.join(work, "%d.m4a" % i)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.2"] +
                       options + [path], check=True)
        out.append(open(path, "rb").read())
    return out


def words(rnd, n):
    return " ".join(rnd.choice(WORDS) for _ in range(n))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--files", type=int, default=2000)
    args = parser.parse_args()
    rnd = random.Random(11)
    lines = 0
    with tempfile.TemporaryDirectory() as work:
        bases = encoded(work)
    for i in range(args.files):
        folder = os.path.join(args.folder, "d%03d" % (i // 100))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "track %04d.m4a" % i)
        with open(path, "wb") as f:
            f.write(bases[i % 3])
        audio = MP4(path)
        if audio.tags is None:
            audio.add_tags()
        tags = audio.tags
        tags.clear()
        tags["\xa9nam"] = [words(rnd, 3)]
        tags["\xa9ART"] = [words(rnd, 2) for _ in range(1 + (i % 4 == 0))]
        tags["\xa9alb"] = [words(rnd, 2)]
        tags["aART"] = [words(rnd, 1)]
        tags["\xa9day"] = [str(1960 + i % 60)]
        tags["trkn"] = [(1 + i % 12, 12)]
        tags["disk"] = [(1, 2)] if i % 2 else [(1, 0)]
        tags["\xa9gen"] = [rnd.choice(["Rock", "Pop", "Jazz"])]
        tags["\xa9cmt"] = [words(rnd, 6)]
        tags["----:com.apple.iTunes:MusicBrainz Track Id"] = [MP4FreeForm(("%08x-abcd" % i).encode())]
        tags["tmpo"] = [60 + i % 100]
        tags["\xa9too"] = ["bench"]
        if i % 3 == 0:
            tags["covr"] = [MP4Cover(bytes(rnd.getrandbits(8) for _ in range(rnd.randint(4096, 65536))),
                                     MP4Cover.FORMAT_JPEG)]
        lines += sum(len(v) if isinstance(v, list) else 1 for v in tags.values())
        audio.save()
    print("files %d lines %d" % (args.files, lines))


if __name__ == "__main__":
    main()
