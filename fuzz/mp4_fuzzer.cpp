// libFuzzer target: any bytes read as an MP4 file, with and without the pictures' bytes,
// which must give the same tags; then a title (from the bytes) written into it, which must
// read back as that title with every other field, the other items, the pictures and the
// audio's facts as they were, and every chunk offset pointing at the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Stream.h"
#include "tags/AudioTags.h"
#include "tags/Mp4.h"

using namespace zorvex;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool SamePictures(const TAudioTags& a, const TAudioTags& b) {
  if (a.Pictures.size() != b.Pictures.size()) return false;
  for (std::size_t i = 0; i < a.Pictures.size(); ++i) {
    const TAudioPicture &p = a.Pictures[i], &q = b.Pictures[i];
    if (p.Type != q.Type || p.Mime != q.Mime || p.Size != q.Size) return false;
  }
  return true;
}

std::vector<std::uint8_t> BytesAt(TStream& stream, std::uint64_t offset) {
  std::vector<std::uint8_t> b(8);
  stream.Seek(offset);
  b.resize(stream.Read(b.data(), b.size()));
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  TMemoryStream stream(bytes);
  const TAudioTags full = ReadAudioTags(stream, u"fuzz.m4a", true);
  TMemoryStream again(bytes);
  const TAudioTags light = ReadAudioTags(again, u"fuzz.m4a", false);
  Check(full.Fields == light.Fields && full.OtherFields == light.OtherFields && full.Error == light.Error);
  Check(SamePictures(full, light));
  for (const TAudioPicture& p : full.Pictures) Check(p.Bytes.size() == p.Size && p.Size <= size);
  for (const TAudioPicture& p : light.Pictures) Check(p.Bytes.empty());
  if (full.Format != TAudioFormat::MP4) return 0;

  // A title made of the input's last bytes, as letters.
  std::u16string title;
  for (std::size_t i = size > 8 ? size - 8 : 0; i < size; ++i) title += char16_t(u'a' + data[i] % 26);
  TAudioEdits edits;
  edits.Fields[afTitle] = std::vector<std::u16string>{title, u"second"};
  TMp4WritePlan plan;
  TMemoryStream source(bytes);
  if (!PlanMp4Write(source, edits, size % 2 == 0, plan).empty()) return 0;
  Check(plan.Offset + plan.OldLength <= size);
  Check(!plan.InPlace || plan.Bytes.size() == plan.OldLength);
  std::vector<std::uint8_t> written(data, data + plan.Offset);
  written.insert(written.end(), plan.Bytes.begin(), plan.Bytes.end());
  written.insert(written.end(), data + plan.Offset + plan.OldLength, data + size);
  TMemoryStream writtenStream(written);
  TAudioTags after;
  TMp4Layout layout;
  ReadMp4Tags(writtenStream, false, after, &layout);
  Check(layout.Moov() != nullptr);

  // Every chunk outside the rewritten bytes is where its offset says, moved or not.
  TMemoryStream oldStream(bytes);
  TAudioTags ignored;
  TMp4Layout oldLayout;
  ReadMp4Tags(oldStream, false, ignored, &oldLayout);
  const std::vector<std::uint64_t> oldOffsets = Mp4ChunkOffsets(oldStream, oldLayout);
  const std::vector<std::uint64_t> newOffsets = Mp4ChunkOffsets(writtenStream, layout);
  Check(oldOffsets.size() == newOffsets.size());
  const std::uint64_t shift = plan.Bytes.size() - plan.OldLength;
  for (std::size_t i = 0; i < oldOffsets.size(); ++i) {
    if (oldOffsets[i] < plan.Offset) Check(newOffsets[i] == oldOffsets[i]);
    if (oldOffsets[i] < plan.Offset + plan.OldLength) continue;
    Check(newOffsets[i] == oldOffsets[i] + shift);
    Check(BytesAt(oldStream, oldOffsets[i]) == BytesAt(writtenStream, newOffsets[i]));
  }
  if (!full.Error.empty()) return 0;  // a damaged item went through as it was
  Check(after.Error.empty());
  Check(after.Fields[afTitle] == *edits.Fields[afTitle]);
  for (int field = 0; field < afFieldCount; ++field)
    if (field != afTitle) Check(after.Fields[field] == full.Fields[field]);
  Check(after.OtherFields == full.OtherFields);
  Check(SamePictures(after, light));
  Check(after.Audio.Samples == full.Audio.Samples && after.Audio.SampleRate == full.Audio.SampleRate &&
        after.Audio.BitRate == full.Audio.BitRate && after.Audio.Codec == full.Audio.Codec);
  return 0;
}
