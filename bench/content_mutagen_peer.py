#!/usr/bin/python3
"""The content benchmark's tag-aware peer: under a folder, reads the ID3v2 tag of every
*.mp3 file with mutagen and prints the path of each file whose text frames hold the
phrase, by the rule of `zorvex-cli find -p`: the frame's text up to its first U+0000
(a user text's description), lower-cased, spaces removed on both sides.

usage: content_mutagen_peer.py PHRASE FOLDER"""
import os
import sys

from mutagen.id3 import ID3, ID3NoHeaderError


def first_text(frame):
    if hasattr(frame, "desc"):
        return frame.desc
    return str(frame.text[0]) if frame.text else ""


def main():
    phrase = sys.argv[1].lower().replace(" ", "")
    for root, _, names in os.walk(sys.argv[2]):
        for name in names:
            if not name.lower().endswith(".mp3"):
                continue
            path = os.path.join(root, name)
            try:
                tag = ID3(path, translate=False)
            except (ID3NoHeaderError, OSError):
                continue
            if any(phrase in first_text(f).lower().replace(" ", "")
                   for f in tag.values() if f.FrameID.startswith("T")):
                print(path)


if __name__ == "__main__":
    main()
