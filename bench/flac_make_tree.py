#!/usr/bin/env python3
"""Writes a tree of tagged FLAC files for the FLAC tag benchmark. The audio (0.1 s) is
encoded once by `flac`; each file gets its own metadata: a seek table, a Vorbis comment
(every field the reader shows, several values, the second names of album artist, date and
comment, other keys), a picture in a third of the files (4 to 64 KiB) and padding.
Prints the number of files and of comment lines."""
import argparse
import math
import os
import random
import struct
import subprocess
import tempfile

WORDS = ["sunshine", "river", "blue", "night", "caf\u00e9", "stra\u00dfe", "m\u00fcller", "\u00e9t\u00e9",
         "song", "live", "remix", "garden", "moon", "echo", "\u65e5\u672c", "orange"]


def encoded_audio():
    """STREAMINFO's body and the audio frames of a short encoded stream."""
    with tempfile.TemporaryDirectory() as work:
        raw, out = os.path.join(work, "a.raw"), os.path.join(work, "a.flac")
        rnd = random.Random(7)
        with open(raw, "wb") as f:
            f.write(b"".join(struct.pack("<hh", int(8000 * math.sin(i * 0.06)) + rnd.randint(-500, 500),
                                         int(3000 * math.sin(i * 0.01))) for i in range(4410)))
        subprocess.run(["flac", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "--channels=2",
                        "--bps=16", "--sample-rate=44100", "--no-padding", "-o", out, raw], check=True)
        data = open(out, "rb").read()
    assert data[:4] == b"fLaC"
    at, streaminfo = 4, None
    while True:
        kind, length = data[at] & 0x7F, int.from_bytes(data[at + 1:at + 4], "big")
        if kind == 0:
            streaminfo = data[at + 4:at + 4 + length]
        last = data[at] & 0x80
        at += 4 + length
        if last:
            return streaminfo, data[at:]


def block(kind, body, last=False):
    return bytes([kind | (0x80 if last else 0)]) + len(body).to_bytes(3, "big") + body


def comment(entries):
    vendor = b"reference libFLAC 1.4.2 20221022"
    out = struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", len(entries))
    for key, value in entries:
        e = (key + "=" + value).encode("utf-8")
        out += struct.pack("<I", len(e)) + e
    return out


def picture(rnd):
    data = bytes(rnd.getrandbits(8) for _ in range(64)) * rnd.randint(64, 1024)
    mime, desc = b"image/jpeg", "cover".encode()
    return (struct.pack(">II", 3, len(mime)) + mime + struct.pack(">I", len(desc)) + desc +
            struct.pack(">IIIII", 500, 500, 24, 0, len(data)) + data)


def phrase(rnd, n):
    return " ".join(rnd.choice(WORDS) for _ in range(n)).title()


def entries_for(rnd):
    e = [("TITLE", phrase(rnd, rnd.randint(1, 5)))]
    e += [("ARTIST", phrase(rnd, 2)) for _ in range(rnd.randint(1, 3))]
    e.append(("ALBUM", phrase(rnd, rnd.randint(1, 4))))
    e.append((rnd.choice(["ALBUMARTIST", "ALBUM ARTIST", "albumartist"]), phrase(rnd, 2)))
    e.append((rnd.choice(["DATE", "YEAR", "date"]), str(rnd.randint(1950, 2024))))
    e.append(("TRACKNUMBER", str(rnd.randint(1, 12))))
    if rnd.random() < 0.7:
        e.append(("TRACKTOTAL", "12"))
    e.append(("DISCNUMBER", "%d/2" % rnd.randint(1, 2)))
    e += [("GENRE", rnd.choice(["Rock", "Jazz", "Pop", "Folk"])) for _ in range(rnd.randint(1, 2))]
    e.append((rnd.choice(["COMMENT", "DESCRIPTION"]), phrase(rnd, rnd.randint(3, 12))))
    e.append(("REPLAYGAIN_TRACK_GAIN", "%.2f dB" % rnd.uniform(-9, 3)))
    e.append(("MUSICBRAINZ_TRACKID", "%032x" % rnd.getrandbits(128)))
    rnd.shuffle(e)
    return e


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--files", type=int, default=2000)
    args = parser.parse_args()
    streaminfo, audio = encoded_audio()
    rnd = random.Random(1)
    lines = 0
    for i in range(args.files):
        sub = os.path.join(args.folder, "album%03d" % (i // 20))
        os.makedirs(sub, exist_ok=True)
        entries = entries_for(rnd)
        lines += len(entries)
        blocks = [block(0, streaminfo), block(3, bytes(18) * 2), block(4, comment(entries))]
        if i % 3 == 0:
            blocks.append(block(6, picture(rnd)))
        blocks.append(block(1, bytes(rnd.choice([0, 1024, 8192])), last=True))
        with open(os.path.join(sub, "track%05d.flac" % i), "wb") as f:
            f.write(b"fLaC" + b"".join(blocks) + audio)
    print("files %d comments %d" % (args.files, lines))


if __name__ == "__main__":
    main()
