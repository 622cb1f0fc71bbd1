#!/usr/bin/env python3
"""Writes a tree of tagged Ogg Vorbis and Opus files for the Ogg tag benchmark. The audio
(0.1 s) is encoded once by oggenc and once by opusenc; each file gets its own comment
header (every field the reader shows, several values, the second names of album artist,
date and comment, other keys), a picture in a third of the files (4 to 64 KiB, base64 in
a METADATA_BLOCK_PICTURE comment, so that the comment spans several pages) and padding;
its pages are laid out anew and the audio pages numbered after them.
Prints the number of files and of comment lines (the pictures' left out)."""
import argparse
import base64
import math
import os
import random
import struct
import subprocess
import tempfile
import zlib

WORDS = ["sunshine", "river", "blue", "night", "caf\u00e9", "stra\u00dfe", "m\u00fcller", "\u00e9t\u00e9",
         "song", "live", "remix", "garden", "moon", "echo", "\u65e5\u672c", "orange"]

# The Ogg checksum is zlib's CRC-32 with every bit order reversed.
BITREV = bytes(int("{:08b}".format(i)[::-1], 2) for i in range(256))


def ogg_crc(data):
    return int("{:032b}".format(zlib.crc32(data.translate(BITREV), 0xFFFFFFFF) ^ 0xFFFFFFFF)[::-1], 2)


def page(flags, granule, serial, sequence, lacing, data):
    head = b"OggS" + bytes([0, flags]) + struct.pack("<qII", granule, serial, sequence) + b"\0\0\0\0"
    raw = bytearray(head + bytes([len(lacing)]) + bytes(lacing) + data)
    raw[22:26] = struct.pack("<I", ogg_crc(bytes(raw)))
    return bytes(raw)


def pages_of(data):
    """The pages of an Ogg file: (flags, granule, serial, sequence, lacing, data)."""
    out, at = [], 0
    while at < len(data):
        assert data[at:at + 4] == b"OggS"
        flags, granule, serial, sequence = data[at + 5], *struct.unpack("<qII", data[at + 6:at + 22])
        n = data[at + 26]
        lacing = list(data[at + 27:at + 27 + n])
        body = data[at + 27 + n:at + 27 + n + sum(lacing)]
        out.append((flags, granule, serial, sequence, lacing, body))
        at += 27 + n + sum(lacing)
    return out


def packets_of(pages):
    packets, current = [], b""
    for *_, lacing, body in pages:
        at = 0
        for lace in lacing:
            current += body[at:at + lace]
            at += lace
            if lace < 255:
                packets.append(current)
                current = b""
    return packets


def encoded(codec):
    """The identification page, the setup packet (Vorbis) and the audio pages."""
    with tempfile.TemporaryDirectory() as work:
        wav, out = os.path.join(work, "a.wav"), os.path.join(work, "a.ogg")
        rnd = random.Random(7)
        frames = b"".join(struct.pack("<hh", int(8000 * math.sin(i * 0.06)) + rnd.randint(-500, 500),
                                      int(3000 * math.sin(i * 0.01))) for i in range(4410))
        with open(wav, "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt " +
                    struct.pack("<IHHIIHH", 16, 1, 2, 44100, 44100 * 4, 4, 16) + b"data" +
                    struct.pack("<I", len(frames)) + frames)
        if codec == "vorbis":
            subprocess.run(["oggenc", "-Q", "-o", out, wav], check=True)
        else:
            subprocess.run(["opusenc", "--quiet", wav, out], check=True)
        pages = pages_of(open(out, "rb").read())
    headers = 3 if codec == "vorbis" else 2
    packets = packets_of(pages)
    # The header pages: those up to the one on which the last header packet ends.
    count, ended = 0, 0
    for p in pages:
        count += 1
        ended += sum(1 for lace in p[4] if lace < 255)
        if ended >= headers:
            break
    return pages[0], packets[2] if codec == "vorbis" else None, pages[count:]


def comment(entries, vendor, prefix, padding):
    out = prefix + struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", len(entries))
    for key, value in entries:
        e = (key + "=" + value).encode("utf-8")
        out += struct.pack("<I", len(e)) + e
    if prefix == b"\x03vorbis":
        out += b"\x01"
    return out + bytes(padding)


def picture(rnd):
    data = bytes(rnd.getrandbits(8) for _ in range(64)) * rnd.randint(64, 1024)
    mime, desc = b"image/jpeg", "cover".encode()
    block = (struct.pack(">II", 3, len(mime)) + mime + struct.pack(">I", len(desc)) + desc +
             struct.pack(">IIIII", 500, 500, 24, 0, len(data)) + data)
    return base64.b64encode(block).decode("ascii")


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


def write_file(path, first, setup, audio, packet):
    """The identification page, the comment and setup on pages of at most 255 segments, the
    audio pages numbered after them."""
    serial = first[2]
    lacing, data = [], b""
    for p in [packet] + ([setup] if setup else []):
        lacing += [255] * (len(p) // 255) + [len(p) % 255]
        data += p
    out = [page(*first)]
    sequence, at, continued = 1, 0, False
    for start in range(0, len(lacing), 255):
        chunk = lacing[start:start + 255]
        ends = any(lace < 255 for lace in chunk)
        out.append(page(1 if continued else 0, 0 if ends else -1, serial, sequence, chunk, data[at:at + sum(chunk)]))
        at += sum(chunk)
        continued = chunk[-1] == 255
        sequence += 1
    for flags, granule, _, _, lace, body in audio:
        out.append(page(flags, granule, serial, sequence, lace, body))
        sequence += 1
    with open(path, "wb") as f:
        f.write(b"".join(out))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--files", type=int, default=1000, help="files of each codec")
    args = parser.parse_args()
    streams = {"vorbis": encoded("vorbis"), "opus": encoded("opus")}
    rnd = random.Random(1)
    lines = 0
    for i in range(2 * args.files):
        codec = "vorbis" if i % 2 == 0 else "opus"
        first, setup, audio = streams[codec]
        sub = os.path.join(args.folder, "album%03d" % (i // 20))
        os.makedirs(sub, exist_ok=True)
        entries = entries_for(rnd)
        lines += len(entries)
        if i % 3 == 0:
            entries.insert(rnd.randint(0, len(entries)), ("METADATA_BLOCK_PICTURE", picture(rnd)))
        if codec == "vorbis":
            packet = comment(entries, b"Xiph.Org libVorbis I 20200704 (Reducing Environment)", b"\x03vorbis",
                             rnd.choice([0, 0, 512]))
        else:
            packet = comment(entries, b"libopus 1.3.1, libopusenc 0.2.1", b"OpusTags", rnd.choice([0, 512, 4096]))
        name = "track%05d.%s" % (i, "ogg" if codec == "vorbis" else "opus")
        write_file(os.path.join(sub, name), first, setup, audio, packet)
    print("files %d comments %d" % (2 * args.files, lines))


if __name__ == "__main__":
    main()
