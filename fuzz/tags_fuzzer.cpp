// libFuzzer target: any bytes read as the start of a file with an ID3v2 tag, every frame
// decoded to text, with the system code page and with a catalogue code page; then the
// content getters, and the tag written back and read again, which must give the same
// frames and leave the bytes after the tag as they were.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Reporter.h"
#include "platform/Stream.h"
#include "platform/WriteStream.h"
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

  for (const TID3v2Frame* frame : tag.GetAllFrames()) {
    std::string bytes;
    std::u16string text;
    std::uint8_t type = 0;
    TBuffer picture;
    sink += frame->GetCommentsLyrics(bytes, text).size() + frame->GetUserdefinedURL(text).size();
    sink += frame->GetPicture(bytes, type, picture, text) + picture.size();
    sink += frame->GetRating(bytes) + frame->GetPersonalPlayCounter(bytes);
  }

  // Written back, a tag that was read whole reads as the same frames, and the bytes after
  // it are kept.
  if (tag.Exists() && !tag.Frames().empty() && tag.Size() <= size) {
    TMemoryStream again(std::vector<std::uint8_t>(data, data + size));
    TID3v2Tag first;
    if (first.ReadFromStream(again) != MP3ERR_None) return 0;
    TMemoryWriteStream out(std::vector<std::uint8_t>(data, data + size));
    if (first.WriteToStream(out) != MP3ERR_None) return 0;
    const std::vector<std::uint8_t>& written = out.Bytes();
    if (!std::equal(data + tag.Size(), data + size, written.end() - std::ptrdiff_t(size - tag.Size()))) __builtin_trap();
    TMemoryStream writtenStream(written);
    TID3v2Tag second;
    if (second.ReadFromStream(writtenStream) != MP3ERR_None) __builtin_trap();
    if (second.Frames().size() != first.Frames().size()) __builtin_trap();
    for (std::size_t i = 0; i < first.Frames().size(); ++i) {
      if (second.Frames()[i]->FrameIDString() != first.Frames()[i]->FrameIDString() ||
          second.Frames()[i]->Data() != first.Frames()[i]->Data())
        __builtin_trap();
    }
  }
  return sink == std::size_t(-1) ? 1 : 0;
}
