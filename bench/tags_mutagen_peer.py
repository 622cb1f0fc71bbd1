#!/usr/bin/python3
"""The benchmark's peer: reads the ID3v2 tag of every file under a folder with mutagen
and the text of every text frame. Prints the number of files and of text frames read."""
import os
import sys

from mutagen.id3 import ID3, ID3NoHeaderError


def main():
    files = frames = 0
    for root, _, names in os.walk(sys.argv[1]):
        for name in names:
            try:
                tag = ID3(os.path.join(root, name))
            except ID3NoHeaderError:
                continue
            files += 1
            for frame in tag.values():
                if frame.FrameID.startswith("T"):
                    str(frame)
                    frames += 1
    print("files %d text_frames %d" % (files, frames))


if __name__ == "__main__":
    main()
