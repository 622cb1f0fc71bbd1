// libFuzzer target: any bytes read as the start of a file with an ID3v2 tag, every frame
// decoded to text, with the system code page and with a catalogue code page.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Reporter.h"
#include "platform/Stream.h"
#include "tags/Tonwerk.h"

using namespace zorvex;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetReporter([](const std::u16string&, const std::u16string&) {});  // failures are expected here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
  TID3v2Tag tag;
  tag.ReadFromStream(stream);
  std::size_t sink = 0;
  for (const TID3v2Frame* frame : tag.GetAllFrames()) {
    sink += frame->GetText().size();
    sink += frame->FrameTypeDescription().size();
    sink += std::size_t(frame->FrameType()) + std::size_t(frame->FrameID());
    sink += frame->FlagUnknownStatus() + frame->FlagUnknownEncoding() + frame->FlagReadOnly();
  }
  // The same frames through a code page that converts, and one that cannot (727).
  static const TCodePage kPages[] = {kCyrillicCharCodes[0], kGreekCharCodes[1], kJapaneseCharCodes[0]};
  tag.SetAutoCorrectCodepage(true);
  tag.SetCharCode(kPages[size % 3]);
  for (const TID3v2Frame* frame : tag.GetAllTextFrames()) sink += frame->GetText().size();
  sink += tag.GetAllURLFrames().size() + tag.GetAllCommentFrames().size() + tag.GetAllPictureFrames().size();
  return sink == std::size_t(-1) ? 1 : 0;
}
