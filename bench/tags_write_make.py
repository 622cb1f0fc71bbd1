#!/usr/bin/env python3
"""Writes (or restores) the tree of the tag-writing benchmark: FILES files of 5 MiB, each
an ID3v2.3 tag (title, artist, album, comment) and MPEG-like audio that differs per file.
The files named fit-* have 32 KiB of padding, so a longer title fits in place; the files
named grow-* have 16 bytes, so it does not. With --restore, files are brought back to
that state: the tag area only where a write could only have changed it in place.

Also: --check BEFORE|AFTER LISTFILE records or compares, for every file, its inode and a
hash of the bytes after its tag, and prints how many fit-* files kept their inode."""
import argparse
import hashlib
import os
import random
import struct
import sys

SIZE = 5 << 20
FIT_PADDING = 32 << 10
GROW_PADDING = 16


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def frame(fid, body):
    return fid.encode() + struct.pack(">I", len(body)) + b"\0\0" + body


def tag(index, padding):
    frames = (frame("TIT2", b"\0Old title %d" % index) + frame("TPE1", b"\0Some Artist")
              + frame("TALB", b"\0Some Album") + frame("COMM", b"\0engcomment\0A comment of the file"))
    return b"ID3\3\0\0" + syncsafe(len(frames) + padding) + frames + bytes(padding)


def audio_base():
    rnd = random.Random(1)
    frame_bytes = bytearray(rnd.randbytes(417))
    frame_bytes[0:4] = b"\xFF\xFB\x90\x64"
    block = bytes(frame_bytes) * (SIZE // 417 + 1)
    return block


def name(index, files):
    return ("fit-%05d.mp3" if index < files // 2 else "grow-%05d.mp3") % index


def write_tree(folder, files, restore):
    base = audio_base()
    for index in range(files):
        path = os.path.join(folder, name(index, files))
        fits = index < files // 2
        head = tag(index, FIT_PADDING if fits else GROW_PADDING)
        if restore and fits and os.path.exists(path):
            with open(path, "r+b") as out:  # an in-place write changed the tag area only
                out.write(head)
            continue
        body = struct.pack(">Q", index) + base[8:SIZE - len(head)]
        with open(path, "wb") as out:
            out.write(head)
            out.write(body)


def tag_end(data):
    h = data[:10]
    if h[:3] != b"ID3":
        return 0
    return ((h[6] << 21) | (h[7] << 14) | (h[8] << 7) | h[9]) + 10


def check(folder, mode, listfile):
    state = {}
    for entry in sorted(os.listdir(folder)):
        path = os.path.join(folder, entry)
        with open(path, "rb") as f:
            data = f.read()
        state[entry] = (os.stat(path).st_ino, hashlib.sha1(data[tag_end(data):]).hexdigest())
    if mode == "before":
        with open(listfile, "w") as out:
            for entry, (inode, digest) in state.items():
                out.write("%s %d %s\n" % (entry, inode, digest))
        return 0
    before = {}
    with open(listfile) as f:
        for line in f:
            entry, inode, digest = line.split()
            before[entry] = (int(inode), digest)
    audio_kept = sum(1 for e in state if state[e][1] == before[e][1])
    fit_inode_kept = sum(1 for e in state if e.startswith("fit-") and state[e][0] == before[e][0])
    grow_rewritten = sum(1 for e in state if e.startswith("grow-") and state[e][0] != before[e][0])
    print("files %d audio_kept %d fit_inode_kept %d grow_new_inode %d"
          % (len(state), audio_kept, fit_inode_kept, grow_rewritten))
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--restore", action="store_true")
    parser.add_argument("--check", nargs=2, metavar=("MODE", "LISTFILE"))
    args = parser.parse_args()
    if args.check:
        return check(args.folder, args.check[0], args.check[1])
    write_tree(args.folder, args.files, args.restore)
    print("files %d fit %d grow %d" % (args.files, args.files // 2, args.files - args.files // 2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
