#!/usr/bin/python3
"""python3-mutagen's side of the MP4 tests.

usage:
  mp4_mutagen.py tag FILE PADDING [KEY=VALUE | @FORMAT:PICTUREFILE]...
      replaces the file's tags with those given, saved with PADDING bytes of padding.
      KEY is an item's type (\xa9nam, aART, ...; "trkn" and "disk" take N/TOTAL, "tmpo"
      and "cpil" a number), or ----:MEAN:NAME for a freeform item;
      a key given twice gets two values. FORMAT is jpeg or png.
  mp4_mutagen.py dump FILE
      prints what mutagen reads, one line per value, tab-separated, as the tests compare:
        field  LABEL VALUE       (the shown fields, in their order; a number pair as N or N/TOTAL)
        other  KEY VALUE         (other items in the order read; a freeform one by its name)
        picture MIME SIZE HEXBYTES-OF-AT-MOST-16
        info   CODEC SAMPLE_RATE CHANNELS BITS SECONDS BITRATE"""
import sys

from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm

FIELDS = [("Title", "\xa9nam"), ("Artist", "\xa9ART"), ("Album", "\xa9alb"), ("Album artist", "aART"),
          ("Year", "\xa9day"), ("Track", "trkn"), ("Disc", "disk"), ("Genre", "\xa9gen"), ("Comment", "\xa9cmt")]


def tag(path, padding, items):
    audio = MP4(path)
    if audio.tags is None:
        audio.add_tags()
    audio.tags.clear()
    values = {}
    for item in items:
        if item.startswith("@"):
            kind, source = item[1:].split(":", 1)
            with open(source, "rb") as f:
                cover = MP4Cover(f.read(), MP4Cover.FORMAT_JPEG if kind == "jpeg" else MP4Cover.FORMAT_PNG)
            values.setdefault("covr", []).append(cover)
            continue
        key, value = item.split("=", 1)
        if key in ("trkn", "disk"):
            n, _, total = value.partition("/")
            value = (int(n), int(total or 0))
        elif key == "tmpo":
            value = int(value)
        elif key == "cpil":
            value = bool(int(value))
        elif key.startswith("----:"):
            value = MP4FreeForm(value.encode("utf-8"))
        if key == "cpil":
            values[key] = value
        else:
            values.setdefault(key, []).append(value)
    for key, value in values.items():
        audio.tags[key] = value
    audio.save(padding=lambda info: padding)


def text(value):
    if isinstance(value, tuple):
        return "%d/%d" % value if value[1] else "%d" % value[0]
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, bytes):
        return value.decode("utf-8")
    return str(value)


def dump(path):
    audio = MP4(path)
    out = []
    tags = audio.tags or {}
    shown = dict(FIELDS)
    for label, key in FIELDS:
        for value in tags.get(key, []):
            out.append("field\t%s\t%s" % (label, text(value)))
    for key, values in tags.items():
        if key in shown.values() or key == "covr":
            continue
        name = key.split(":", 2)[2] if key.startswith("----:") else key
        for value in values if isinstance(values, list) else [values]:
            out.append("other\t%s\t%s" % (name, text(value)))
    for cover in tags.get("covr", []):
        mime = "image/png" if cover.imageformat == MP4Cover.FORMAT_PNG else "image/jpeg"
        out.append("picture\t%s\t%d\t%s" % (mime, len(cover), bytes(cover)[:16].hex()))
    i = audio.info
    out.append("info\t%s\t%d\t%d\t%d\t%.3f\t%d" % (i.codec_description.split()[0], i.sample_rate, i.channels,
                                                   i.bits_per_sample, i.length, i.bitrate))
    sys.stdout.write("\n".join(out) + "\n")


def main():
    if sys.argv[1] == "tag":
        tag(sys.argv[2], int(sys.argv[3]), sys.argv[4:])
    else:
        dump(sys.argv[2])


if __name__ == "__main__":
    main()
