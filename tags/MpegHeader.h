#pragma once
// The header of an MPEG audio frame (ISO/IEC 11172-3 and its MPEG 2 and 2.5 extensions):
// finding the first one after a tag, its fields, and the texts that name them.
#include <array>
#include <cstddef>
#include <cstdint>

namespace zorvex {

/// Channel modes 0 to 3, from "Stereo" to "Single channel (Mono)".
extern const std::array<const char16_t*, 4> kMpegChannelModes;
/// Mode extensions: the four band ranges of layer I (0-3), the same for layer II (4-7),
/// and the four intensity and mid-side stereo combinations of layer III (8-11).
extern const std::array<const char16_t*, 12> kMpegModeExtensions;
/// Emphasis values 0 to 3, from "None" to "CCIT J.17".
extern const std::array<const char16_t*, 4> kMpegEmphasis;

/// The fields of one MPEG audio frame header.
struct TMpegHeader {
  std::uint64_t Offset = 0;        // where the header starts in the searched bytes
  const char* Version = "";        // "1", "2" or "2.5"
  std::uint8_t Layer = 0;          // 1, 2 or 3
  std::uint32_t BitRate = 0;       // kbit/s; 0 for the free format
  std::uint32_t SampleRate = 0;    // Hz
  std::uint8_t ChannelMode = 0;    // index into kMpegChannelModes
  std::uint8_t ModeExtension = 0;  // the two bits as stored
  std::uint8_t Emphasis = 0;       // index into kMpegEmphasis
  bool Protected = false;          // a CRC follows the header
  bool Padded = false;
  std::uint32_t FrameLength = 0;   // bytes, header included; 0 for the free format

  /// The text of the mode extension for this layer.
  const char16_t* ModeExtensionText() const { return kMpegModeExtensions[(Layer - 1) * 4 + ModeExtension]; }
};

/// Reads the four bytes at `p` as a frame header; false when they are none (no sync,
/// a reserved version, layer or sample rate, or the bad bit rate index).
bool ParseMpegHeader(const std::uint8_t* p, TMpegHeader& header);

/// The first frame header in the n bytes: one whose following frame, where the bytes
/// reach that far, starts with a header of the same version, layer and sample rate.
/// Free-format headers, whose frame length cannot be checked so, are passed over.
bool FindMpegHeader(const std::uint8_t* data, std::size_t n, TMpegHeader& header);

}  // namespace zorvex
