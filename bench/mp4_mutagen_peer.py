#!/usr/bin/python3
"""The MP4 benchmark's peer: reads the tags of every M4A file under a folder with mutagen
and prints what zorvex-flac-bench (the format-neutral layer's reader) prints: per file one
line per value of each field shown, `path<TAB>field<TAB>value` (a track or disc as n or
n/total), the other items as `path<TAB>other:KEY<TAB>value` (a freeform item by its
name), and `path<TAB>picture<TAB>TYPE SIZE` per cover (all front covers)."""
import os
import sys

from mutagen.mp4 import MP4

FIELDS = [("Title", "\xa9nam"), ("Artist", "\xa9ART"), ("Album", "\xa9alb"), ("Album artist", "aART"),
          ("Year", "\xa9day"), ("Track", "trkn"), ("Disc", "disk"), ("Genre", "\xa9gen"), ("Comment", "\xa9cmt")]
SHOWN = {key for _, key in FIELDS} | {"covr"}


def text(value):
    if isinstance(value, tuple):
        return "%d/%d" % value if value[1] else "%d" % value[0]
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, bytes):
        return value.decode("utf-8")
    return str(value)


def main():
    out = sys.stdout
    for root, _, names in os.walk(sys.argv[1]):
        for name in names:
            path = os.path.join(root, name)
            tags = MP4(path).tags or {}
            for label, key in FIELDS:
                for value in tags.get(key, []):
                    out.write("%s\t%s\t%s\n" % (path, label, text(value)))
            for key, values in tags.items():
                if key in SHOWN:
                    continue
                shown = key.split(":", 2)[2] if key.startswith("----:") else key
                for value in values if isinstance(values, list) else [values]:
                    out.write("%s\tother:%s\t%s\n" % (path, shown, text(value)))
            for cover in tags.get("covr", []):
                out.write("%s\tpicture\t3 %d\n" % (path, len(cover)))


if __name__ == "__main__":
    main()
