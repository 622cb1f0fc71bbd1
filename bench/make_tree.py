#!/usr/bin/env python3
"""Builds a deterministic synthetic folder tree for the search benchmarks.

Default: 10,000 folders holding 200,000 files, mixed-case names, 15% of them "*.mp3"
in some case; no links. Writes TREE/.manifest with what it made, so a benchmark can
check the tree before timing it. Re-running on a complete tree does nothing.
"""
import argparse
import os
import random

MP3_CASES = [".mp3", ".MP3", ".Mp3", ".mP3"]
OTHER_EXTS = [".txt", ".jpg", ".flac", ".ogg", ".nfo", ".m3u", ".pdf", ".mp4", ".cue", ".log", ""]
WORDS = ["alpha", "Bravo", "CHARLIE", "delta", "Echo", "foxtrot", "Golf", "hotel", "India",
         "juliet", "KILO", "lima", "Mike", "november", "Oscar", "papa", "Quebec", "romeo"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tree")
    ap.add_argument("--folders", type=int, default=10_000)
    ap.add_argument("--files", type=int, default=200_000)
    ap.add_argument("--mp3-share", type=float, default=0.15)
    ap.add_argument("--seed", type=int, default=20261215)
    args = ap.parse_args()

    manifest = os.path.join(args.tree, ".manifest")
    wanted = f"folders={args.folders} files={args.files} mp3={int(args.files * args.mp3_share)} seed={args.seed}\n"
    if os.path.exists(manifest) and open(manifest).read() == wanted:
        return
    if os.path.exists(args.tree) and os.listdir(args.tree):
        raise SystemExit(f"{args.tree} exists and is not a complete benchmark tree; remove it first")

    rng = random.Random(args.seed)
    # Folders: a random tree, each new folder below one made before (depth grows slowly).
    folders = [args.tree]
    os.makedirs(args.tree, exist_ok=True)
    for i in range(1, args.folders):
        parent = folders[rng.randrange(len(folders))] if i > 10 else args.tree
        name = f"{rng.choice(WORDS)} {i:05d}"
        path = os.path.join(parent, name)
        os.mkdir(path)
        folders.append(path)

    mp3_count = int(args.files * args.mp3_share)
    kinds = [True] * mp3_count + [False] * (args.files - mp3_count)
    rng.shuffle(kinds)
    for i, is_mp3 in enumerate(kinds):
        folder = folders[i % len(folders)]
        ext = rng.choice(MP3_CASES) if is_mp3 else rng.choice(OTHER_EXTS)
        name = f"{rng.choice(WORDS)}_{rng.choice(WORDS)} {i:06d}{ext}"
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.truncate(rng.randrange(0, 9_000_000))  # sparse: sizes without disk use
    with open(manifest, "w") as f:
        f.write(wanted)


if __name__ == "__main__":
    main()
