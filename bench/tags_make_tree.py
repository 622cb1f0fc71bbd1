#!/usr/bin/env python3
"""Writes a tree of tagged files for the tag benchmark: ID3v2.2, 2.3 and 2.4 tags of 1 to
100 KiB (text frames in every encoding, comments, user texts, a picture and padding),
each followed by a little MPEG audio. Prints the number of files and of text frames."""
import argparse
import os
import random
import struct


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def frame(major, fid, body):
    if major == 2:
        return fid.encode() + struct.pack(">I", len(body))[1:] + body
    size = syncsafe(len(body)) if major == 4 else struct.pack(">I", len(body))
    return fid.encode() + size + b"\0\0" + body


def text(major, rnd, value):
    choice = rnd.randrange(4 if major == 4 else 2)
    if choice == 0:
        return b"\0" + value.encode("latin-1", "replace")
    if choice == 1:
        return b"\1" + value.encode("utf-16")  # with a byte order mark
    if choice == 2:
        return b"\2" + value.encode("utf-16-be")
    return b"\3" + value.encode("utf-8")


WORDS = ["sunshine", "superman", "river", "blue", "night", "caf\u00e9", "stra\u00dfe", "m\u00fcller",
         "\u00e9t\u00e9", "song", "live", "remix", "garden", "moon", "echo", "paper", "orange"]

IDS = {
    2: {"title": "TT2", "artist": "TP1", "album": "TAL", "track": "TRK", "year": "TYE", "genre": "TCO",
        "user": "TXX", "comment": "COM", "picture": "PIC"},
    3: {"title": "TIT2", "artist": "TPE1", "album": "TALB", "track": "TRCK", "year": "TYER", "genre": "TCON",
        "user": "TXXX", "comment": "COMM", "picture": "APIC"},
    4: {"title": "TIT2", "artist": "TPE1", "album": "TALB", "track": "TRCK", "year": "TDRC", "genre": "TCON",
        "user": "TXXX", "comment": "COMM", "picture": "APIC"},
}


def phrase(rnd, n):
    return " ".join(rnd.choice(WORDS) for _ in range(n)).title()


def make_tag(rnd, major, target):
    ids = IDS[major]
    frames = []
    text_frames = 0
    for key in ("title", "artist", "album"):
        frames.append(frame(major, ids[key], text(major, rnd, phrase(rnd, rnd.randint(1, 5)))))
    frames.append(frame(major, ids["track"], text(major, rnd, "%d/%d" % (rnd.randint(1, 12), 12))))
    frames.append(frame(major, ids["year"], text(major, rnd, str(rnd.randint(1950, 2024)))))
    frames.append(frame(major, ids["genre"], text(major, rnd, "(%d)" % rnd.randint(0, 125))))
    text_frames += 6
    for i in range(rnd.randint(0, 3)):
        body = text(major, rnd, "replaygain_%d" % i)
        frames.append(frame(major, ids["user"], body + (b"\0" if body[0] in (0, 3) else b"\0\0") +
                            ("-%d.%02d dB" % (rnd.randint(0, 9), rnd.randint(0, 99))).encode()))
        text_frames += 1
    comment = phrase(rnd, rnd.randint(3, 20))
    frames.append(frame(major, ids["comment"], b"\0eng\0" + comment.encode("latin-1", "replace")))
    used = 10 + sum(len(f) for f in frames)
    room = target - used - 20
    if room > 64:
        if major == 2:
            head = b"\0JPG\3\0"
        else:
            head = b"\0image/jpeg\0\3\0"
        picture = bytes(rnd.getrandbits(8) for _ in range(min(room - len(head), 256)))
        picture += b"\xAA" * (room - len(head) - len(picture))
        frames.append(frame(major, ids["picture"], head + picture))
    body = b"".join(frames)
    padding = max(0, target - 10 - len(body))
    body += b"\0" * padding
    return b"ID3" + bytes([major, 0, 0]) + syncsafe(len(body)) + body, text_frames


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("folder")
    parser.add_argument("--files", type=int, default=4000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rnd = random.Random(args.seed)
    audio = (b"\xFF\xFB\x90\x64" + b"\x00" * 413) * 5
    text_frames = 0
    for n in range(args.files):
        folder = os.path.join(args.folder, "artist%02d" % (n % 40), "album%02d" % (n // 40 % 10))
        os.makedirs(folder, exist_ok=True)
        major = rnd.choice((2, 3, 3, 4, 4))
        # Sizes from 1 to 100 KiB, most of them small, as real tags are.
        target = int(1024 * 100 ** rnd.random())
        tag, frames = make_tag(rnd, major, target)
        text_frames += frames
        with open(os.path.join(folder, "track%05d.mp3" % n), "wb") as out:
            out.write(tag + audio)
    print("files %d text_frames %d" % (args.files, text_frames))


if __name__ == "__main__":
    main()
