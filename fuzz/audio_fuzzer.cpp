// libFuzzer target: any bytes read as an MP3 file's audio information, from the end of its
// tag and from an offset the bytes choose, and as the start of a text file for a preview.
// What comes out must lie within the bytes and make sense as numbers and text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/Stream.h"
#include "platform/TextPreview.h"
#include "tags/AudioInfo.h"

using namespace zorvex;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckAudio(const std::optional<TAudioInfo>& info, std::size_t size) {
  if (!info) return;
  Check(info->First.Offset + 4 <= size);
  Check(std::isfinite(info->Seconds) && info->Seconds >= 0);
  Check(!FormatAudioInfo(*info).empty() && !FormatPlayingTime(info->Seconds).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
  CheckAudio(ReadAudioInfoAfterTag(stream), size);
  if (size > 0) CheckAudio(ReadAudioInfo(stream, data[0] * 7u), size);

  const TTextPreview preview = MakeTextPreview(data, size, size % 2 == 1);
  std::size_t lines = 0;
  for (const char16_t c : preview.Text) {
    Check(c != u'\r' && c != u'\0');
    lines += c == u'\n';
  }
  Check(lines <= kTextPreviewLines && (!preview.Binary || preview.Text.empty()));
  return 0;
}
