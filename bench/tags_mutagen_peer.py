#!/usr/bin/python3
"""The benchmark's peer: reads the ID3v2 tag of every file under a folder with mutagen
and prints one line per text frame, `path<TAB>ID<TAB>text`, the text escaped as
`zorvex-cli tags` prints it (several values, and a user text's description and value,
joined by U+0000), so that the two readers' lists can be compared line for line."""
import os
import sys

from mutagen.id3 import ID3, Frames_2_2, ID3NoHeaderError

# mutagen reads ID3v2.2 frames into their 2.3 kinds; their own identifiers, back.
ID_2_2 = {kind.__base__.__name__: name for name, kind in Frames_2_2.items()}


def escaped(text):
    out = []
    for ch in text:
        c = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch in "\0\t\n\r":
            out.append({"\0": "\\0", "\t": "\\t", "\n": "\\n", "\r": "\\r"}[ch])
        elif c < 0x20:
            out.append("\\x%02X" % c)
        elif 0xD800 <= c <= 0xDFFF:
            out.append("\\u%04X" % c)
        else:
            out.append(ch)
    return "".join(out)


def main():
    out = sys.stdout
    for root, _, names in os.walk(sys.argv[1]):
        for name in names:
            path = os.path.join(root, name)
            try:
                tag = ID3(path, translate=False)
            except ID3NoHeaderError:
                continue
            for frame in tag.values():
                if not frame.FrameID.startswith("T"):
                    continue
                frame_id = ID_2_2[frame.FrameID] if tag.version[1] == 2 else frame.FrameID
                values = [str(v) for v in frame.text]
                if hasattr(frame, "desc"):
                    values.insert(0, frame.desc)
                out.write("%s\t%s\t%s\n" % (path, frame_id, escaped("\0".join(values))))


if __name__ == "__main__":
    main()
