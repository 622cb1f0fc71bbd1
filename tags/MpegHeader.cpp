/*
 * Decodes the four-byte header of an MPEG audio frame and finds the first believable one in a run
 * of bytes. ParseMpegHeader unpacks the bit fields, turns two of the indexes into rates by the
 * tables here and works out the frame's length. FindMpegHeader tries it at one 0xFF byte after
 * another and uses that length to look for a matching header where the next frame should begin.
 * The text tables name the raw mode and emphasis values that TMpegHeader keeps.
 */
#include "tags/MpegHeader.h"

namespace zorvex {

const std::array<const char16_t*, 4> kMpegChannelModes{{
    u"Stereo", u"Joint stereo", u"Dual channel", u"Single channel (Mono)",
}};

const std::array<const char16_t*, 12> kMpegModeExtensions{{
    u"Bands 4 to 31", u"Bands 8 to 31", u"Bands 12 to 31", u"Bands 16 to 31",
    u"Bands 4 to 31", u"Bands 8 to 31", u"Bands 12 to 31", u"Bands 16 to 31",
    u"Intensity stereo off, MS stereo off", u"Intensity stereo on, MS stereo off",
    u"Intensity stereo off, MS stereo on", u"Intensity stereo on, MS stereo on",
}};

const std::array<const char16_t*, 4> kMpegEmphasis{{
    u"None", u"50/15 microseconds", u"Reserved", u"CCIT J.17",
}};

namespace {

// kbit/s by [MPEG 1 or not][layer - 1][index].
constexpr std::uint16_t kBitRates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

constexpr std::uint32_t kSampleRates[3] = {44100, 48000, 32000};  // MPEG 1; halved for 2, quartered for 2.5

}  // namespace

bool ParseMpegHeader(const std::uint8_t* p, TMpegHeader& header) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  const int versionBits = (p[1] >> 3) & 3, layerBits = (p[1] >> 1) & 3;
  const int rateIndex = p[2] >> 4, sampleIndex = (p[2] >> 2) & 3;
  // Refused before `header` is touched. The test also guards the tables: rate index 15 and sample
  // index 3 would read past their ends.
  if (versionBits == 1 || layerBits == 0 || rateIndex == 15 || sampleIndex == 3) return false;
  const bool mpeg1 = versionBits == 3;
  header.Version = mpeg1 ? "1" : versionBits == 2 ? "2" : "2.5";
  header.Layer = std::uint8_t(4 - layerBits);
  header.BitRate = kBitRates[mpeg1 ? 0 : 1][header.Layer - 1][rateIndex];
  header.SampleRate = kSampleRates[sampleIndex] >> (mpeg1 ? 0 : versionBits == 2 ? 1 : 2);
  header.Protected = (p[1] & 1) == 0;
  header.Padded = (p[2] & 2) != 0;
  header.ChannelMode = std::uint8_t(p[3] >> 6);
  header.ModeExtension = std::uint8_t((p[3] >> 4) & 3);
  header.Emphasis = std::uint8_t(p[3] & 3);
  const std::uint32_t bits = header.BitRate * 1000;
  if (header.BitRate == 0) {
    header.FrameLength = 0;
  } else if (header.Layer == 1) {
    header.FrameLength = (12 * bits / header.SampleRate + (header.Padded ? 1 : 0)) * 4;
  } else {
    // MPEG 1 layer III at 128 kbit/s and 44100 Hz gives 144 * 128000 / 44100 = 417 bytes, or 418
    // when padded. Layer III of MPEG 2 and 2.5 has half as many samples in a frame, hence 72.
    const std::uint32_t samples = (header.Layer == 3 && !mpeg1) ? 72 : 144;
    header.FrameLength = samples * bits / header.SampleRate + (header.Padded ? 1 : 0);
  }
  return true;
}

bool FindMpegHeader(const std::uint8_t* data, std::size_t n, TMpegHeader& header) {
  for (std::size_t i = 0; i + 4 <= n; ++i) {
    if (data[i] != 0xFF || !ParseMpegHeader(data + i, header) || header.FrameLength == 0) continue;
    const std::size_t next = i + header.FrameLength;
    TMpegHeader following;
    // A candidate too close to the end for a second header is accepted unchecked. After a false
    // return, `header` may still hold a rejected candidate's fields.
    if (next + 4 <= n &&
        (!ParseMpegHeader(data + next, following) || following.Version != header.Version ||
         following.Layer != header.Layer || following.SampleRate != header.SampleRate))
      continue;
    ParseMpegHeader(data + i, header);
    header.Offset = i;
    return true;
  }
  return false;
}

}  // namespace zorvex
