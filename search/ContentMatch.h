#pragma once
// The contained-text tests: the phrase in the text frames of an MP3 file's ID3v2 tag,
// and the phrase in the body of any other file.
#include <cstdint>
#include <string>

#include "search/CharMaps.h"

namespace zorvex {

class TID3v2Tag;

/// Whether `Phrase` (the target phrase: already lower-cased when case is ignored) occurs
/// in a text frame of the tag at the start of the file `FileName`, as the tag test
/// defines it (spaces removed on both sides, frame text lower-cased, only the part before
/// the first U+0000). Any failure answers false. Reads the tag and nothing of the audio.
bool TagTextContains(const std::u16string& FileName, const std::u16string& Phrase);

/// Whether the spaceless `phrase` occurs in the first value of one of the tag's text
/// frames, lower-cased and spaceless.
bool TagFramesContain(const TID3v2Tag& tag, const std::u16string& phrase);

/// Whether `Phrase` occurs in the text of the regular file `FileName`, compared through
/// `CharMap`; with `WholeWord` only where the code units around it are not letters or
/// digits (or the file's start or end). A file beginning with a UTF-16 byte order mark is
/// read as UTF-16 of that order; any other as UTF-8 in which each byte outside a valid
/// sequence stands for its windows-1252 character. Reads fixed-size blocks and stops at
/// the first occurrence; any failure (no regular file, no access) answers false.
bool BodyTextContains(const std::u16string& FileName, const std::u16string& Phrase, std::int32_t PhraseLen,
                      bool WholeWord, const TCharMap& CharMap);

}  // namespace zorvex
