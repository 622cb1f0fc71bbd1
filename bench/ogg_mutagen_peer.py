#!/usr/bin/python3
"""The Ogg benchmark's peer: reads the tags of every Ogg Vorbis and Opus file under a
folder with mutagen and prints what zorvex-flac-bench prints (see flac_mutagen_peer.py):
the fields by the same rules, one line per value; the other comments; and
`path<TAB>picture<TAB>TYPE SIZE` per METADATA_BLOCK_PICTURE comment, decoded as a
mutagen user decodes it."""
import base64
import os
import sys

from mutagen.flac import Picture
from mutagen.oggopus import OggOpus
from mutagen.oggvorbis import OggVorbis

FIELDS = [("Title", "TITLE", None, None), ("Artist", "ARTIST", None, None), ("Album", "ALBUM", None, None),
          ("Album artist", "ALBUMARTIST", "ALBUM ARTIST", None), ("Year", "DATE", "YEAR", None),
          ("Track", "TRACKNUMBER", None, "TRACKTOTAL"), ("Disc", "DISCNUMBER", None, "DISCTOTAL"),
          ("Genre", "GENRE", None, None), ("Comment", "COMMENT", "DESCRIPTION", None)]
PICTURE_KEYS = ("METADATA_BLOCK_PICTURE", "COVERART", "COVERARTMIME")


def main():
    out = sys.stdout
    for root, _, names in os.walk(sys.argv[1]):
        for name in names:
            path = os.path.join(root, name)
            audio = OggOpus(path) if name.endswith(".opus") else OggVorbis(path)
            entries = list(audio.tags) if audio.tags is not None else []
            keys = [k.upper() for k, _ in entries]
            shown = [False] * len(entries)
            for label, key, second, total in FIELDS:
                at = [i for i, k in enumerate(keys) if k == key]
                if not at and second:
                    at = [i for i, k in enumerate(keys) if k == second]
                values = [entries[i][1] for i in at]
                for i in at:
                    shown[i] = True
                if total and len(values) == 1 and "/" not in values[0]:
                    totals = [i for i, k in enumerate(keys) if k == total]
                    if len(totals) == 1:
                        values[0] += "/" + entries[totals[0]][1]
                        shown[totals[0]] = True
                for value in values:
                    out.write("%s\t%s\t%s\n" % (path, label, value))
            for i, (key, value) in enumerate(entries):
                if not shown[i] and keys[i] not in PICTURE_KEYS:
                    out.write("%s\tother:%s\t%s\n" % (path, key, value))
            for i, (key, value) in enumerate(entries):
                if keys[i] == "METADATA_BLOCK_PICTURE":
                    p = Picture(base64.b64decode(value))
                    out.write("%s\tpicture\t%d %d\n" % (path, p.type, len(p.data)))


if __name__ == "__main__":
    main()
