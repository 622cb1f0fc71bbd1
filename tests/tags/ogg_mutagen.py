#!/usr/bin/python3
"""python3-mutagen's side of the Ogg Vorbis and Opus tests.

usage:
  ogg_mutagen.py tag FILE PADDING [KEY=VALUE | @TYPE:MIME:DESCRIPTION:PICTUREFILE | %MIME:PICTUREFILE]...
      replaces the file's comments with those given, saved with PADDING bytes of padding;
      @ adds a METADATA_BLOCK_PICTURE comment, % the old COVERART and COVERARTMIME pair
  ogg_mutagen.py dump FILE
      prints what mutagen reads, one line per item, tab-separated:
        vendor  TEXT
        comment KEY VALUE            (in the order stored, pictures left out)
        picture TYPE MIME DESCRIPTION SIZE WIDTH HEIGHT HEXBYTES-OF-AT-MOST-16
        info    CHANNELS SAMPLE_RATE LENGTH_IN_MS BITRATE   (- where mutagen gives none)"""
import base64
import sys

import mutagen
from mutagen.flac import Picture

PICTURE_KEYS = ("METADATA_BLOCK_PICTURE", "COVERART", "COVERARTMIME")


def tag(path, padding, items):
    audio = mutagen.File(path)
    audio.tags.clear()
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
            audio.tags.append(("METADATA_BLOCK_PICTURE", base64.b64encode(picture.write()).decode("ascii")))
        elif item.startswith("%"):
            mime, source = item[1:].split(":", 1)
            with open(source, "rb") as f:
                audio.tags.append(("COVERART", base64.b64encode(f.read()).decode("ascii")))
            audio.tags.append(("COVERARTMIME", mime))
        else:
            key, value = item.split("=", 1)
            audio.tags.append((key, value))
    audio.save(padding=lambda info: padding)


def dump(path):
    audio = mutagen.File(path)
    out = ["vendor\t" + audio.tags.vendor]
    pictures = []
    mimes = [v for k, v in audio.tags if k.upper() == "COVERARTMIME"]
    for key, value in audio.tags:
        if key.upper() == "METADATA_BLOCK_PICTURE":
            pictures.append(Picture(base64.b64decode(value)))
        elif key.upper() == "COVERART":
            p = Picture()
            p.type, p.data = 3, base64.b64decode(value)
            p.mime = mimes.pop(0) if mimes else ""
            pictures.append(p)
        elif key.upper() not in PICTURE_KEYS:
            out.append("comment\t%s\t%s" % (key, value))
    for p in pictures:
        out.append("picture\t%d\t%s\t%s\t%d\t%d\t%d\t%s" % (p.type, p.mime, p.desc, len(p.data), p.width, p.height,
                                                          p.data[:16].hex()))
    i = audio.info
    rate = getattr(i, "sample_rate", None)
    bitrate = getattr(i, "bitrate", None)
    out.append("info\t%d\t%s\t%d\t%s" % (i.channels, "-" if rate is None else rate, round(i.length * 1000),
                                         "-" if bitrate is None else bitrate))
    sys.stdout.write("\n".join(out) + "\n")


def main():
    if sys.argv[1] == "tag":
        tag(sys.argv[2], int(sys.argv[3]), sys.argv[4:])
    else:
        dump(sys.argv[2])


if __name__ == "__main__":
    main()
