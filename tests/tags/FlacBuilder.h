#pragma once
// FLAC images built byte by byte for the tests and the fuzzer's seeds: STREAMINFO, a
// Vorbis comment and a picture whose counts and lengths may claim more than they hold,
// and the blocks put together behind "fLaC".
#include <cstdint>
#include <string>
#include <vector>

namespace zorvex::test::flac {

using TBytes = std::vector<std::uint8_t>;

/// A metadata block: its type and body.
struct TBlockSpec {
  std::uint8_t type;
  TBytes body;
};

/// A STREAMINFO body.
inline TBytes StreamInfo() {
  // Block sizes 4096, frame sizes unknown, 44100 Hz, 2 channels, 16 bits, 44100 samples.
  TBytes b = {0x10, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0};
  const std::uint64_t packed = (std::uint64_t(44100) << 44) | (std::uint64_t(1) << 41) | (std::uint64_t(15) << 36) | 44100;
  for (int i = 7; i >= 0; --i) b.push_back(std::uint8_t(packed >> (8 * i)));
  b.resize(34, 0xAB);  // the MD5
  return b;
}

/// 32-bit words, little- and big-endian; bytes appended; the bytes of a text.
inline TBytes LittleWord(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }
inline TBytes BigWord(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }
inline TBytes& operator+=(TBytes& a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline TBytes Str(const std::string& s) { return TBytes(s.begin(), s.end()); }

/// A Vorbis comment of the vendor "test"; `claimedCount`, when given, is the count it claims.
inline TBytes Comment(const std::vector<std::string>& entries, std::uint32_t claimedCount = 0xFFFFFFFF) {
  TBytes b = LittleWord(4);
  b += Str("test");
  b += LittleWord(claimedCount == 0xFFFFFFFF ? std::uint32_t(entries.size()) : claimedCount);
  for (const std::string& e : entries) {
    b += LittleWord(std::uint32_t(e.size()));
    b += Str(e);
  }
  return b;
}

/// A PNG front cover whose length claims `claimedSize` bytes and that holds `realSize`.
inline TBytes Picture(std::uint32_t claimedSize, std::size_t realSize) {
  TBytes b = BigWord(3);
  b += BigWord(9);
  b += Str("image/png");
  b += BigWord(0);
  for (int i = 0; i < 4; ++i) b += BigWord(0);
  b += BigWord(claimedSize);
  b.resize(b.size() + realSize, 0x55);
  return b;
}

/// Bytes standing for the audio frames.
inline TBytes FakeAudio() {
  TBytes b = {0xFF, 0xF8};
  for (int i = 0; i < 3000; ++i) b.push_back(std::uint8_t(i * 13));
  return b;
}

/// "fLaC" and the blocks, the last one flagged, behind `front` and before `audio`.
inline TBytes Flac(const std::vector<TBlockSpec>& blocks, const TBytes& audio = FakeAudio(), const TBytes& front = {}) {
  TBytes out = front;
  out += Str("fLaC");
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::uint32_t n = std::uint32_t(blocks[i].body.size());
    out.insert(out.end(), {std::uint8_t(blocks[i].type | (i + 1 == blocks.size() ? 0x80 : 0)), std::uint8_t(n >> 16),
                           std::uint8_t(n >> 8), std::uint8_t(n)});
    out += blocks[i].body;
  }
  out += audio;
  return out;
}

}  // namespace zorvex::test::flac
