#include "search/TagText.h"

#include <exception>

#include "platform/Reporter.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "search/BodyText.h"
#include "tags/Tonwerk.h"

namespace zorvex {

bool TagFramesContain(const TID3v2Tag& tag, const std::u16string& phrase) {
  std::u16string target = phrase;
  std::erase(target, u' ');
  if (target.empty()) return false;
  for (const TID3v2Frame* frame : tag.GetAllTextFrames()) {
    try {
      std::u16string text = LowerCaseUnits(frame->GetText());
      // Only the first value counts: the description of a user-defined text frame, the
      // first of several values.
      if (const std::size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
      std::erase(text, u' ');
      if (text.find(target) != std::u16string::npos) return true;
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

}  // namespace zorvex
