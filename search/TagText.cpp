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

// A tag's text as the tag test searches it: lower-cased unit by unit, cut at its first
// U+0000 (the first value only), without spaces.
std::u16string SearchTextOf(const std::u16string& tagText) {
  std::u16string text = LowerCaseUnits(tagText);
  if (const std::size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
  std::erase(text, u' ');
  return text;
}

// Whether the spaceless `target` stands in a tag's text.
bool TextContains(const std::u16string& tagText, const std::u16string& target) {
  return TagSearchTextHolds(SearchTextOf(tagText), target);
}

}  // namespace

bool TakesTagTest(std::u16string_view FileName) { return LowerCaseUnits(FileName).ends_with(u"mp3"); }

std::u16string TagSearchPhrase(std::u16string_view Phrase) {
  std::u16string target(Phrase);
  std::erase(target, u' ');
  return target;
}

std::u16string TagSearchText(const TID3v2Frame& Frame) {
  // Only the first value counts: the description of a user-defined text frame, the
  // first of several values.
  return SearchTextOf(Frame.GetText());
}

bool TagSearchTextHolds(std::u16string_view Text, std::u16string_view SearchPhrase) {
  return !SearchPhrase.empty() && Text.find(SearchPhrase) != std::u16string_view::npos;
}

bool TagFramesContain(const TID3v2Tag& tag, const std::u16string& phrase) {
  const std::u16string target = TagSearchPhrase(phrase);
  if (target.empty()) return false;
  for (const TID3v2Frame* frame : tag.GetAllTextFrames()) {
    try {
      if (TagSearchTextHolds(TagSearchText(*frame), target)) return true;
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
    const std::u16string target = TagSearchPhrase(Phrase);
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
