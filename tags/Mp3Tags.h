#pragma once
// MP3 files behind the format-neutral tag layer: the ID3v2 tag at the start (the tag
// reader and writer of Tonwerk.h, with their fields of TagFields.h) and the MPEG audio
// (AudioInfo.h).
#include <string>

#include "tags/AudioTags.h"

namespace zorvex {

class TReadWriteFileStream;
class TStream;

/// Reads the ID3v2 tag and the audio facts of the MP3 file at offset 0 of `stream` into
/// `tags`. A damaged tag gives the frames before the damage and the reader's message in
/// Error; a file without a tag is no error. The pictures' bytes are dropped unless wanted.
void ReadMp3Tags(TStream& stream, bool wantPictures, TAudioTags& tags);

/// Writes `edits` into the MP3 file open as `file`, shown to the user as `name`, through
/// the ID3v2 writer (in place into the old tag's room, else a new file). Empty on success,
/// else why.
std::u16string WriteMp3File(TReadWriteFileStream& file, const std::u16string& name, const TAudioEdits& edits);

}  // namespace zorvex
