#!/usr/bin/python3
"""python3-mutagen's side of the FLAC tests.

usage:
  flac_mutagen.py tag FILE PADDING [KEY=VALUE | @TYPE:MIME:DESCRIPTION:PICTUREFILE]...
      replaces the file's Vorbis comment and pictures with those given, saved with
      PADDING bytes of padding
  flac_mutagen.py dump FILE
      prints what mutagen reads, one line per item, tab-separated:
        vendor  TEXT
        comment KEY VALUE            (in the order stored, the key as stored)
        picture TYPE MIME DESCRIPTION SIZE WIDTH HEIGHT HEXBYTES-OF-AT-MOST-16
        info    SAMPLE_RATE CHANNELS BITS TOTAL_SAMPLES"""
import sys

from mutagen.flac import FLAC, Picture


def tag(path, padding, items):
    audio = FLAC(path)
    audio.clear()
    audio.clear_pictures()
    for item in items:
        if item.startswith("@"):
            kind, mime, desc, source = item[1:].split(":", 3)
            picture = Picture()
            picture.type = int(kind)
            picture.mime = mime
            picture.desc = desc
            picture.width, picture.height, picture.depth = 2, 3, 24
            with open(source, "rb") as f:
                picture.data = f.read()
            audio.add_picture(picture)
        else:
            key, value = item.split("=", 1)
            if audio.tags is None:
                audio.add_tags()
            audio.tags.append((key, value))
    audio.save(padding=lambda info: padding)


def dump(path):
    audio = FLAC(path)
    out = []
    if audio.tags is not None:
        out.append("vendor\t" + audio.tags.vendor)
        for key, value in audio.tags:
            out.append("comment\t%s\t%s" % (key, value))
    for p in audio.pictures:
        out.append("picture\t%d\t%s\t%s\t%d\t%d\t%d\t%s" % (p.type, p.mime, p.desc, len(p.data), p.width, p.height,
                                                          p.data[:16].hex()))
    i = audio.info
    out.append("info\t%d\t%d\t%d\t%d" % (i.sample_rate, i.channels, i.bits_per_sample, i.total_samples))
    sys.stdout.write("\n".join(out) + "\n")


def main():
    if sys.argv[1] == "tag":
        tag(sys.argv[2], int(sys.argv[3]), sys.argv[4:])
    else:
        dump(sys.argv[2])


if __name__ == "__main__":
    main()
