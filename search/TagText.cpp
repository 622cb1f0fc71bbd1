#include "search/TagText.h"

#include <exception>
#include <limits>

#include "platform/Reporter.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "search/BodyText.h"
#include "tags/AudioTags.h"
#include "tags/Tonwerk.h"

namespace zorvex {

namespace {

// The phrase without its spaces, as the tag test looks for it.
std::u16string SpacelessTarget(const std::u16string& phrase) {
  std::u16string target = phrase;
  std::erase(target, u' ');
  return target;
}

// Whether the spaceless `target` stands in a tag's text: lower-cased, up to its first
// U+0000, without spaces.
bool TextContains(const std::u16string& tagText, const std::u16string& target) {
  std::u16string text = LowerCaseUnits(tagText);
  if (const std::size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
  std::erase(text, u' ');
  return text.find(target) != std::u16string::npos;
}

}  // namespace

bool TagFramesContain(const TID3v2Tag& tag, const std::u16string& phrase) {
  const std::u16string target = SpacelessTarget(phrase);
  if (target.empty()) return false;
  for (const TID3v2Frame* frame : tag.GetAllTextFrames()) {
    try {
      // Only the first value counts: the description of a user-defined text frame, the
      // first of several values.
      if (TextContains(frame->GetText(), target)) return true;
    } catch (...) {
      // A frame whose text cannot be taken does not match; the others still may.
    }
  }
  return false;
}

bool TagTextContains(const std::u16string& FileName, const std::u16string& Phrase, const TFolderListing* Folder,
                     const std::atomic<bool>* Stop, bool KnownRegular, TFileStream* Opened) {
  try {
    // A file without a tag, or that cannot be opened, has no frames.
    TFileStream own;
    TFileStream* const file = OpenContentFile(own, FileName, Folder, KnownRegular, Opened);
    if (file == nullptr) return false;
    file->SetStopFlag(Stop);
    TID3v2Tag tag;
    const TFileInHand inHand(FileName);  // the reader's reports name the file through it
    tag.ReadFromOpenFile(*file);
    return TagFramesContain(tag, Phrase);
  } catch (...) {
    return false;
  }
}

bool AudioTagTextContains(const std::u16string& FileName, const std::u16string& Phrase, const TFolderListing* Folder,
                          const std::atomic<bool>* Stop, bool KnownRegular, TFileStream* Opened) {
  try {
    const std::u16string target = SpacelessTarget(Phrase);
    if (target.empty()) return false;
    TFileStream own;
    TFileStream* const file = OpenContentFile(own, FileName, Folder, KnownRegular, Opened);
    if (file == nullptr) return false;
    file->SetStopFlag(Stop);
    // The comment of a FLAC file may follow a seek table or pictures of megabytes, and an
    // MP4 file's may follow its audio: the whole file is the reader's to look through.
    file->SetLimit(std::numeric_limits<std::uint64_t>::max());
    // A damaged file's values read before the fault are searched, as a damaged ID3v2 tag's are.
    const TAudioTags tags = ReadAudioTags(*file, FileName, false);
    for (const std::vector<std::u16string>& values : tags.Fields)
      for (const std::u16string& value : values)
        if (TextContains(value, target)) return true;
    for (const auto& [key, value] : tags.OtherFields)
      if (TextContains(value, target)) return true;
    return false;
  } catch (...) {
    return false;
  }
}

}  // namespace zorvex
