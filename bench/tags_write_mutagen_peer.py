#!/usr/bin/python3
"""The tag-writing benchmark's peer: sets the title (TIT2) of every file given with
mutagen, keeping each tag's version, as `zorvex-cli tags --set TIT2=TITLE FILE...` does."""
import sys

from mutagen.id3 import ID3, TIT2


def main():
    title = sys.argv[1]
    for path in sys.argv[2:]:
        tag = ID3(path)
        tag.setall("TIT2", [TIT2(encoding=0, text=[title])])
        tag.save(path, v2_version=tag.version[1])


if __name__ == "__main__":
    main()
