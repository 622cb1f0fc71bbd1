// libFuzzer target: any bytes read as an Ogg file, with and without the pictures' bytes,
// which must give the same tags (most inputs with their pages' checksums made right
// first, so that the mutations reach past the checksum test); then a title (from the bytes) written into it, which must
// read back as that title with every other field, the pictures, the audio facts and the
// audio pages as they were.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Stream.h"
#include "platform/WriteStream.h"
#include "tags/AudioTags.h"
#include "tags/Ogg.h"

using namespace zorvex;

namespace {

// Stops the run at a broken rule, saying which.
#define Check(condition)                                                               \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "ogg_fuzzer: %s does not hold (line %d)\n", #condition, __LINE__); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (false)

bool SamePictures(const TAudioTags& a, const TAudioTags& b) {
  if (a.Pictures.size() != b.Pictures.size()) return false;
  for (std::size_t i = 0; i < a.Pictures.size(); ++i) {
    const TAudioPicture &p = a.Pictures[i], &q = b.Pictures[i];
    if (p.Type != q.Type || p.Mime != q.Mime || p.Description != q.Description || p.Size != q.Size) return false;
  }
  return true;
}

// Sets the checksum of each page that follows the one before it from the start.
void FixChecksums(std::vector<std::uint8_t>& b) {
  for (std::size_t at = 0; b.size() - at >= 27 && std::memcmp(b.data() + at, "OggS", 4) == 0;) {
    std::size_t length = 27 + b[at + 26];
    if (b.size() - at < length) return;
    for (std::size_t i = 0; i < b[at + 26]; ++i) length += b[at + 27 + i];
    if (b.size() - at < length) return;
    std::memset(b.data() + at + 22, 0, 4);
    const std::uint32_t crc = OggChecksum(b.data() + at, length);
    for (int i = 0; i < 4; ++i) b[at + 22 + i] = std::uint8_t(crc >> (8 * i));
    at += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  std::vector<std::uint8_t> bytes(input, input + size);
  if (size % 4 != 0) FixChecksums(bytes);
  const std::uint8_t* data = bytes.data();
  TMemoryStream stream(bytes);
  const TAudioTags full = ReadAudioTags(stream, u"fuzz.ogg", true);
  TMemoryStream again(bytes);
  const TAudioTags light = ReadAudioTags(again, u"fuzz.ogg", false);
  Check(full.Fields == light.Fields && full.OtherFields == light.OtherFields && full.Error == light.Error);
  Check(SamePictures(full, light));
  for (const TAudioPicture& p : full.Pictures) Check(p.Bytes.size() == p.Size && p.Size <= size);
  for (const TAudioPicture& p : light.Pictures) Check(p.Bytes.empty());
  if (full.Format != TAudioFormat::Ogg) return 0;

  // A title made of the input's last bytes, as letters; its length from them too, so that
  // both the in-place and the renumbering writes are reached.
  std::u16string title;
  for (std::size_t i = size > 8 ? size - 8 : 0; i < size; ++i) title += char16_t(u'a' + data[i] % 26);
  if (size > 0) title.resize(title.size() + std::size_t(data[0]) * 37, u'z');
  TAudioEdits edits;
  edits.Fields[afTitle] = std::vector<std::u16string>{title, u"second"};
  TOggWritePlan plan;
  TMemoryStream source(bytes);
  if (!PlanOggWrite(source, edits, size % 2 == 0, plan).empty()) return 0;
  Check(plan.OldAudioStart <= size);
  Check(!plan.InPlace || (plan.Head.size() == plan.OldAudioStart && plan.SequenceShift == 0));
  TMemoryWriteStream written(plan.Head);
  written.Seek(plan.Head.size());
  if (!CopyOggPages(source, plan, written).empty()) {
    Check(plan.SequenceShift != 0);  // only pages numbered anew are looked at
    return 0;
  }
  // Pages are numbered anew in place: the audio takes the same bytes.
  Check(written.Size() - plan.Head.size() == size - plan.OldAudioStart);
  TAudioTags after;
  TOggLayout layout;
  written.Seek(0);
  ReadOggTags(written, false, after, &layout);
  Check(layout.AudioStart == plan.Head.size());
  if (!full.Error.empty()) return 0;  // a damaged tail or picture went through as it was
  Check(after.Error.empty());
  Check(after.Fields[afTitle] == *edits.Fields[afTitle]);
  for (int field = 0; field < afFieldCount; ++field)
    if (field != afTitle) Check(after.Fields[field] == full.Fields[field]);
  Check(after.OtherFields == full.OtherFields && after.Vendor == full.Vendor);
  Check(SamePictures(after, light));
  Check(after.Audio.Samples == full.Audio.Samples && after.Audio.SampleRate == full.Audio.SampleRate &&
        after.Audio.Channels == full.Audio.Channels);
  return 0;
}
