#pragma once
// Ogg images built byte by byte for the tests and the fuzzer's seeds: the header packets
// of Vorbis and Opus, pages made of packets (with a checksum computed here bit by bit,
// apart from the reader's own), and whole files of a stream or two.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/tags/FlacBuilder.h"

namespace zorvex::test::ogg {

using flac::TBytes;
using flac::operator+=;
using flac::Comment;
using flac::LittleWord;
using flac::Str;

/// The Ogg checksum, one bit at a time.
inline std::uint32_t SlowChecksum(const TBytes& page) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < page.size(); ++i) {
    crc ^= std::uint32_t(i >= 22 && i < 26 ? 0 : page[i]) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

/// A Vorbis identification header: `channels`, `rate` Hz, `nominal` bit/s.
inline TBytes VorbisIdentification(std::uint8_t channels = 2, std::uint32_t rate = 44100, std::uint32_t nominal = 128000) {
  TBytes b = Str("\x01vorbis");
  b += LittleWord(0);  // version
  b.push_back(channels);
  b += LittleWord(rate);
  b += LittleWord(0);        // maximum bit rate
  b += LittleWord(nominal);  // nominal
  b += LittleWord(0);        // minimum
  b.push_back(0xB8);         // block sizes 256 and 2048
  b.push_back(1);            // framing
  return b;
}

/// A Vorbis comment header of `entries`, its framing byte and `padding` zeros.
inline TBytes VorbisCommentPacket(const std::vector<std::string>& entries, std::size_t padding = 0, bool framing = true) {
  TBytes b = Str("\x03vorbis");
  b += Comment(entries);
  if (framing) b.push_back(1);
  b.resize(b.size() + padding, 0);
  return b;
}

/// Bytes standing for a Vorbis setup header.
inline TBytes VorbisSetup() {
  TBytes b = Str("\x05vorbis");
  for (int i = 0; i < 600; ++i) b.push_back(std::uint8_t(i * 7 + 3));
  return b;
}

/// An OpusHead packet: `channels`, `preSkip` samples, an input rate of 44.1 kHz.
inline TBytes OpusHead(std::uint8_t channels = 2, std::uint16_t preSkip = 312) {
  TBytes b = Str("OpusHead");
  b.push_back(1);  // version
  b.push_back(channels);
  b.push_back(std::uint8_t(preSkip));
  b.push_back(std::uint8_t(preSkip >> 8));
  b += LittleWord(44100);
  b.push_back(0);  // output gain
  b.push_back(0);
  b.push_back(0);  // channel mapping family
  return b;
}

/// An OpusTags packet of `entries` and `padding` zeros.
inline TBytes OpusTags(const std::vector<std::string>& entries, std::size_t padding = 0) {
  TBytes b = Str("OpusTags");
  b += Comment(entries);
  b.resize(b.size() + padding, 0);
  return b;
}

/// The pages of one logical stream, written one after another.
struct TStreamPages {
  std::uint32_t Serial = 0x12345678;
  std::uint32_t Sequence = 0;
  TBytes Out;

  /// Writes `packets` as pages of at most `maxSegments` lacing values each; the first page
  /// gets `flags` (kOggFirst), the last `lastFlags` (kOggLast); a page on which a packet
  /// ends gets `granule`, the others none.
  void Add(const std::vector<TBytes>& packets, std::uint64_t granule, std::uint8_t flags = 0, std::uint8_t lastFlags = 0,
           std::size_t maxSegments = 255) {
    std::vector<std::uint8_t> lacing;
    TBytes data;
    for (const TBytes& p : packets) {
      lacing.insert(lacing.end(), p.size() / 255, 255);
      lacing.push_back(std::uint8_t(p.size() % 255));
      data += p;
    }
    std::size_t next = 0, at = 0;
    bool continued = false;
    while (next < lacing.size()) {
      const std::size_t count = std::min(maxSegments, lacing.size() - next);
      bool ends = false;
      std::size_t bytes = 0;
      for (std::size_t i = next; i < next + count; ++i) ends = ends || lacing[i] < 255, bytes += lacing[i];
      const bool first = next == 0, last = next + count == lacing.size();
      TBytes page = Str("OggS");
      page.push_back(0);
      page.push_back(std::uint8_t((continued ? 1 : 0) | (first ? flags : 0) | (last ? lastFlags : 0)));
      const std::uint64_t g = ends ? granule : ~std::uint64_t(0);
      page += LittleWord(std::uint32_t(g));
      page += LittleWord(std::uint32_t(g >> 32));
      page += LittleWord(Serial);
      page += LittleWord(Sequence++);
      page += LittleWord(0);
      page.push_back(std::uint8_t(count));
      page.insert(page.end(), lacing.begin() + std::ptrdiff_t(next), lacing.begin() + std::ptrdiff_t(next + count));
      page.insert(page.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + bytes));
      const std::uint32_t crc = SlowChecksum(page);
      for (int i = 0; i < 4; ++i) page[22 + i] = std::uint8_t(crc >> (8 * i));
      Out += page;
      continued = lacing[next + count - 1] == 255;
      next += count;
      at += bytes;
    }
  }
};

/// Bytes standing for an audio packet.
inline TBytes AudioPacket(int n, std::size_t size = 300) {
  TBytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = std::uint8_t(n * 31 + i * 13);
  return b;
}

/// A whole file of one stream: the identification header alone on the first page, the
/// comment and (Vorbis) setup packets on the next, then `audioPages` pages of audio
/// packets, the last flagged as the stream's end, with granule positions 1000 apart.
inline TBytes OggFile(const TBytes& identification, const TBytes& comment, const TBytes* setup, int audioPages = 3,
                      std::uint32_t serial = 0x12345678, std::size_t maxSegments = 255) {
  TStreamPages s;
  s.Serial = serial;
  s.Add({identification}, 0, 0x02);
  std::vector<TBytes> headers = {comment};
  if (setup) headers.push_back(*setup);
  s.Add(headers, 0, 0, 0, maxSegments);
  for (int i = 0; i < audioPages; ++i)
    s.Add({AudioPacket(2 * i), AudioPacket(2 * i + 1)}, std::uint64_t(1000) * (i + 1), 0, i + 1 == audioPages ? 0x04 : 0);
  return s.Out;
}

/// A Vorbis file of the comment `entries`.
inline TBytes VorbisFile(const std::vector<std::string>& entries, std::size_t padding = 0) {
  const TBytes setup = VorbisSetup();
  return OggFile(VorbisIdentification(), VorbisCommentPacket(entries, padding), &setup);
}

/// An Opus file of the comment `entries`.
inline TBytes OpusFile(const std::vector<std::string>& entries, std::size_t padding = 0) {
  return OggFile(OpusHead(), OpusTags(entries, padding), nullptr);
}

}  // namespace zorvex::test::ogg
