// libFuzzer target: any bytes read as a FLAC file, with and without the pictures' bytes,
// which must give the same tags; then a title (from the bytes) written into it, which must
// read back as that title with every other field, the pictures and the audio's bytes as
// they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Stream.h"
#include "tags/AudioTags.h"
#include "tags/Flac.h"

using namespace zorvex;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool SamePictures(const TAudioTags& a, const TAudioTags& b) {
  if (a.Pictures.size() != b.Pictures.size()) return false;
  for (std::size_t i = 0; i < a.Pictures.size(); ++i) {
    const TAudioPicture &p = a.Pictures[i], &q = b.Pictures[i];
    if (p.Type != q.Type || p.Mime != q.Mime || p.Description != q.Description || p.Size != q.Size) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  TMemoryStream stream(bytes);
  const TAudioTags full = ReadAudioTags(stream, u"fuzz.flac", true);
  TMemoryStream again(bytes);
  const TAudioTags light = ReadAudioTags(again, u"fuzz.flac", false);
  Check(full.Fields == light.Fields && full.OtherFields == light.OtherFields && full.Error == light.Error);
  Check(SamePictures(full, light));
  for (const TAudioPicture& p : full.Pictures) Check(p.Bytes.size() == p.Size && p.Size <= size);
  for (const TAudioPicture& p : light.Pictures) Check(p.Bytes.empty());
  if (full.Format != TAudioFormat::Flac) return 0;

  // A title made of the input's last bytes, as letters.
  std::u16string title;
  for (std::size_t i = size > 8 ? size - 8 : 0; i < size; ++i) title += char16_t(u'a' + data[i] % 26);
  TAudioEdits edits;
  edits.Fields[afTitle] = std::vector<std::u16string>{title, u"second"};
  TFlacWritePlan plan;
  TMemoryStream source(bytes);
  if (!PlanFlacWrite(source, edits, size % 2 == 0, plan).empty()) return 0;
  Check(plan.OldAudioStart <= size);
  Check(!plan.InPlace || plan.Head.size() == plan.OldAudioStart);
  std::vector<std::uint8_t> written = plan.Head;
  written.insert(written.end(), data + plan.OldAudioStart, data + size);
  TMemoryStream writtenStream(written);
  TAudioTags after;
  TFlacLayout layout;
  ReadFlacTags(writtenStream, false, after, &layout);
  Check(layout.AudioStart == plan.Head.size());
  if (!full.Error.empty()) return 0;  // a damaged block went through as it was
  Check(after.Error.empty());
  Check(after.Fields[afTitle] == *edits.Fields[afTitle]);
  for (int field = 0; field < afFieldCount; ++field)
    if (field != afTitle) Check(after.Fields[field] == full.Fields[field]);
  Check(after.OtherFields == full.OtherFields);
  Check(SamePictures(after, light));
  Check(after.Audio.Samples == full.Audio.Samples && after.Audio.SampleRate == full.Audio.SampleRate &&
        after.Audio.BitRate == full.Audio.BitRate);
  return 0;
}
