#!/usr/bin/python3
"""What python3-mutagen reads of the MPEG audio of each file named: one line per file,
tab-separated: the path, the playing time in seconds, the bit rate in bit/s, the sample
rate in Hz and the number of channels; or the path and "none" when mutagen finds no audio.

usage: mutagen_audio_info.py FILE..."""
import sys

from mutagen import MutagenError
from mutagen.mp3 import MP3


def main():
    for path in sys.argv[1:]:
        try:
            info = MP3(path).info
        except (MutagenError, OSError):
            print(path + "\tnone")
            continue
        print("\t".join([path, repr(info.length), str(info.bitrate), str(info.sample_rate), str(info.channels)]))


if __name__ == "__main__":
    main()
