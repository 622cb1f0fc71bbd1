#!/usr/bin/python3
"""The mixed-format benchmark's tag-aware peer, python3-mutagen reading every MP3 and FLAC
file under a folder by the rules of zorvex-cli:

  search PHRASE FOLDER   prints the path of each file whose tags hold the phrase, as
                         `zorvex-cli find -p` looks for it: an MP3 file's text frames (the
                         first value, up to its first U+0000), a FLAC file's comment
                         values (never the keys), lower-cased, spaces removed on both sides
  copy FOLDER DEST       copies each file into DEST/"ARTIST - ALBUM"/ as
                         `zorvex-cli copy --naming artist-album` names it: the first artist
                         (else the album artist) and the first album, upper-cased, "%ALBUM%"
                         as VARIOUS, " - ALBUM" without an artist; files without either
                         go into DEST itself"""
import os
import shutil
import sys

from mutagen.flac import FLAC, FLACNoHeaderError
from mutagen.id3 import ID3, ID3NoHeaderError


def files(folder):
    for root, _, names in os.walk(folder):
        for name in sorted(names):
            lower = name.lower()
            if lower.endswith(".mp3") or lower.endswith(".flac"):
                yield os.path.join(root, name)


def mp3_texts(path):
    try:
        tag = ID3(path, translate=False)
    except (ID3NoHeaderError, OSError):
        return []
    out = []
    for frame in tag.values():
        if frame.FrameID.startswith("T"):
            out.append(frame.desc if hasattr(frame, "desc") else (str(frame.text[0]) if frame.text else ""))
    return out


def flac_comment(path):
    try:
        tags = FLAC(path).tags
    except (FLACNoHeaderError, OSError):
        return []
    return list(tags) if tags is not None else []


def search(phrase, folder):
    phrase = phrase.lower().replace(" ", "")
    for path in files(folder):
        texts = mp3_texts(path) if path.lower().endswith(".mp3") else [v for _, v in flac_comment(path)]
        if any(phrase in t.split("\0")[0].lower().replace(" ", "") for t in texts):
            print(path)


def names(path):
    if path.lower().endswith(".mp3"):
        try:
            tag = ID3(path, translate=False)
        except (ID3NoHeaderError, OSError):
            return "", ""
        first = lambda ids: next((str(tag[i].text[0]).strip() for i in ids if i in tag and tag[i].text
                                  and str(tag[i].text[0]).strip()), "")
        return first(["TPE1"]) or first(["TPE2"]), first(["TALB"])
    comment = flac_comment(path)
    first = lambda key: next((v.strip() for k, v in comment if k.upper() == key and v.strip()), "")
    return first("ARTIST") or first("ALBUMARTIST"), first("ALBUM")


def copy(folder, dest):
    for path in files(folder):
        artist, album = (n.upper() for n in names(path))
        if album == "%ALBUM%":
            album = "VARIOUS"
        folder_name = artist + (" - " + album if album else "")
        target = os.path.join(dest, folder_name) if folder_name else dest
        os.makedirs(target, exist_ok=True)
        shutil.copy2(path, os.path.join(target, os.path.basename(path)))


def main():
    if sys.argv[1] == "search":
        search(sys.argv[2], sys.argv[3])
    else:
        copy(sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    main()
