#pragma once
// The phrase test of tagged audio files: for MP3 files the phrase in the text frames of
// the ID3v2 tag at the start of the file; for FLAC, Ogg and MP4 files in the values of
// their tags as the format-neutral tag layer reads them.
#include <atomic>
#include <string>
#include <string_view>

namespace zorvex {

class TFileStream;
class TFolderListing;
class TID3v2Frame;
class TID3v2Tag;

/// Whether `Phrase` (the target phrase: already lower-cased when case is ignored) occurs
/// in a text frame of the tag at the start of the file `FileName`, as the tag test
/// defines it (spaces removed on both sides, frame text lower-cased, only the part before
/// the first U+0000). Any failure answers false. Reads the tag and nothing of the audio.
/// With `Folder`, the open folder that holds the file, the file is opened inside it. Once
/// `Stop` (if given) is raised, the reading ends at its next block and the answer is false.
/// `KnownRegular` and `Opened`: see OpenContentFile.
bool TagTextContains(const std::u16string& FileName, const std::u16string& Phrase,
                     const TFolderListing* Folder = nullptr, const std::atomic<bool>* Stop = nullptr,
                     bool KnownRegular = false, TFileStream* Opened = nullptr);

/// Whether `Phrase` occurs in a value of the tags of the FLAC, Ogg or MP4 file `FileName`
/// under the rules of TagTextContains, each value taken as one frame's text: the fields'
/// and the format's other fields' values, never their names, the pictures or the audio.
/// The tags are read wherever they lie in the file (after a large block, across Ogg pages).
/// Any failure answers false; `Folder`, `Stop`, `KnownRegular` and `Opened` as for
/// TagTextContains.
bool AudioTagTextContains(const std::u16string& FileName, const std::u16string& Phrase,
                          const TFolderListing* Folder = nullptr, const std::atomic<bool>* Stop = nullptr,
                          bool KnownRegular = false, TFileStream* Opened = nullptr);

/// Whether the content test of the file at `FileName` is the ID3v2 tag test: its path,
/// lower-cased unit by unit, ends in "mp3". (FLAC, Ogg and MP4 names take
/// AudioTagTextContains; a library index stores the ID3v2 texts only.)
bool TakesTagTest(std::u16string_view FileName);

/// The target phrase as the tag test looks for it: without its spaces. An empty one
/// never occurs.
std::u16string TagSearchPhrase(std::u16string_view Phrase);

/// The text of one frame as the tag test searches it: lower-cased unit by unit, cut at
/// its first U+0000 (the first value only), without spaces. Throws when the frame's text
/// cannot be taken. A library index stores these and tests them with TagSearchTextHolds.
std::u16string TagSearchText(const TID3v2Frame& Frame);

/// Whether a frame's search text (TagSearchText) holds a search phrase (TagSearchPhrase).
bool TagSearchTextHolds(std::u16string_view Text, std::u16string_view SearchPhrase);

/// Whether the spaceless `phrase` occurs in the first value of one of the tag's text
/// frames, lower-cased and spaceless.
bool TagFramesContain(const TID3v2Tag& tag, const std::u16string& phrase);

}  // namespace zorvex
