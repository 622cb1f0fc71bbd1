#include "tags/AudioInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/Stream.h"
#include "tags/Tonwerk.h"

namespace zorvex {

namespace {

using TBytes = std::vector<std::uint8_t>;

// Longer than any frame (2881 bytes at most): room for the frame found and the header of
// the next one that confirms it.
constexpr std::size_t kFrameReach = 4096;
// The file's end holds an ID3v1 tag (128 bytes) and before it an APEv2 footer (32).
constexpr std::size_t kTailBytes = 128 + 32;

// Appends up to `count` bytes read from `offset` on.
void AppendRead(TStream& stream, std::uint64_t offset, std::size_t count, TBytes& bytes) {
  const std::size_t old = bytes.size();
  bytes.resize(old + count);
  stream.Seek(offset);
  std::size_t done = 0;
  while (done < count) {
    const std::size_t n = stream.Read(bytes.data() + old + done, count - done);
    if (n == 0) break;
    done += n;
  }
  bytes.resize(old + done);
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::uint32_t LittleEndian32(const std::uint8_t* p) {
  return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}

bool IsMpeg1(const TMpegHeader& header) { return std::string_view(header.Version) == "1"; }

std::uint32_t SamplesPerFrame(const TMpegHeader& header) {
  if (header.Layer == 1) return 384;
  return header.Layer == 3 && !IsMpeg1(header) ? 576 : 1152;
}

bool SameStream(const TMpegHeader& a, const TMpegHeader& b) {
  return std::string_view(a.Version) == b.Version && a.Layer == b.Layer && a.SampleRate == b.SampleRate;
}

// A free-format header gives no frame length to check the next frame by: it is taken when
// another free-format header of the same stream follows within kFrameReach bytes.
bool FindFreeFormatHeader(const std::uint8_t* data, std::size_t n, std::size_t limit, TMpegHeader& header) {
  for (std::size_t i = 0; i < limit && i + 4 <= n; ++i) {
    if (data[i] != 0xFF || !ParseMpegHeader(data + i, header) || header.BitRate != 0) continue;
    // The shortest layer III frame holds its side information (at least 9 bytes) and more.
    for (std::size_t j = i + 24; j < i + kFrameReach && j + 4 <= n; ++j) {
      TMpegHeader next;
      if (data[j] == 0xFF && ParseMpegHeader(data + j, next) && next.BitRate == 0 && SameStream(header, next)) {
        header.Offset = i;
        return true;
      }
    }
  }
  return false;
}

// The first frame header that starts before `limit`.
bool FindFirstFrame(const TBytes& bytes, std::size_t limit, TMpegHeader& header) {
  if (FindMpegHeader(bytes.data(), bytes.size(), header) && header.Offset < limit) return true;
  return FindFreeFormatHeader(bytes.data(), bytes.size(), limit, header);
}

// What a Xing/Info or VBRI header in the first frame says.
struct TFrameCounts {
  TAudioInfo::TSource Source = TAudioInfo::TSource::Size;
  std::uint64_t Frames = 0;
  std::uint64_t Bytes = 0;          // 0: not given
  std::uint32_t SilentSamples = 0;  // LAME's encoder delay and padding
};

// The Xing/Info header at `at` of the frame's n bytes, and the LAME header after it.
bool ReadXing(const std::uint8_t* frame, std::size_t n, std::size_t at, TFrameCounts& counts) {
  if (at + 8 > n) return false;
  const bool info = std::memcmp(frame + at, "Info", 4) == 0;
  if (!info && std::memcmp(frame + at, "Xing", 4) != 0) return false;
  const std::uint32_t flags = BigEndian32(frame + at + 4);
  std::size_t pos = at + 8;
  if ((flags & 1) != 0) {
    if (pos + 4 > n) return false;
    counts.Frames = BigEndian32(frame + pos);
    pos += 4;
  }
  if ((flags & 2) != 0) {
    if (pos + 4 > n) return false;
    counts.Bytes = BigEndian32(frame + pos);
    pos += 4;
  }
  if ((flags & 4) != 0) pos += 100;  // the seek table
  if ((flags & 8) != 0) pos += 4;    // the quality
  counts.Source = info ? TAudioInfo::TSource::Info : TAudioInfo::TSource::Xing;
  // LAME's header: its version string, then the encoder delay and padding (12 bits each)
  // at bytes 21 to 23.
  if (pos + 24 <= n && std::memcmp(frame + pos, "LAME", 4) == 0) {
    const std::uint8_t* p = frame + pos + 21;
    counts.SilentSamples = ((std::uint32_t(p[0]) << 4) | (p[1] >> 4)) + ((std::uint32_t(p[1] & 0x0F) << 8) | p[2]);
  }
  return true;
}

TFrameCounts ReadFrameCounts(const TMpegHeader& header, const std::uint8_t* frame, std::size_t n) {
  TFrameCounts counts;
  if (header.Layer != 3) return counts;
  // The Xing header follows the side information, whose size depends on the version and
  // on mono or not; a frame with a CRC has it two bytes later where an encoder counted it.
  const bool mono = header.ChannelMode == 3;
  const std::size_t at = 4 + (IsMpeg1(header) ? (mono ? 17 : 32) : (mono ? 9 : 17));
  if (ReadXing(frame, n, at, counts) || (header.Protected && ReadXing(frame, n, at + 2, counts))) return counts;
  // VBRI: 32 bytes after the header; version, delay and quality, then bytes and frames.
  constexpr std::size_t vbri = 4 + 32;
  if (vbri + 18 <= n && std::memcmp(frame + vbri, "VBRI", 4) == 0) {
    counts.Source = TAudioInfo::TSource::VBRI;
    counts.Bytes = BigEndian32(frame + vbri + 10);
    counts.Frames = BigEndian32(frame + vbri + 14);
  }
  return counts;
}

// Where the audio ends: the file's end less an ID3v1 tag and an APEv2 tag before it (one
// that declares its size in a footer), as long as the tags do not reach into `audioStart`.
std::uint64_t AudioEnd(TStream& stream, std::uint64_t audioStart) {
  std::uint64_t end = stream.Size();
  if (end <= audioStart) return audioStart;
  TBytes tail;
  const std::size_t tailLength = std::size_t(std::min<std::uint64_t>(end, kTailBytes));
  AppendRead(stream, end - tailLength, tailLength, tail);
  if (tail.size() != tailLength) return end;
  std::size_t tailEnd = tail.size();  // the part of `tail` still before `end`
  if (end - audioStart >= 128 && tailEnd >= 128 && std::memcmp(tail.data() + tailEnd - 128, "TAG", 3) == 0) {
    end -= 128;
    tailEnd -= 128;
  }
  if (end - audioStart >= 32 && tailEnd >= 32 && std::memcmp(tail.data() + tailEnd - 32, "APETAGEX", 8) == 0) {
    const std::uint8_t* footer = tail.data() + tailEnd - 32;
    // The size counts the items and the footer; a header of 32 bytes may come before them.
    const std::uint64_t length = std::uint64_t(LittleEndian32(footer + 12)) + ((footer[23] & 0x80) != 0 ? 32 : 0);
    if (length >= 32 && length <= end - audioStart) end -= length;
  }
  return end;
}

std::u16string Number(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

std::u16string TwoDigits(std::uint64_t value) {
  std::u16string digits = Number(value);
  if (value < 10) digits.insert(digits.begin(), u'0');
  return digits;
}

}  // namespace

std::optional<TAudioInfo> ReadAudioInfo(TStream& stream, std::uint64_t audioStart, std::string* error) {
  // Most files show their first frame within the first few KiB: read more only while no
  // header is confirmed, up to the bound.
  TBytes bytes;
  TMpegHeader header;
  bool found = false;
  if (audioStart >= stream.Size()) {
    if (error != nullptr) *error = "no audio after the tag";
    return std::nullopt;
  }
  for (std::size_t want = 4096;; want = std::min(want * 4, kAudioSearchBytes + kFrameReach)) {
    AppendRead(stream, audioStart + bytes.size(), want - bytes.size(), bytes);
    const bool allRead = bytes.size() < want || want == kAudioSearchBytes + kFrameReach;
    found = FindFirstFrame(bytes, kAudioSearchBytes, header);
    // A header near the end of what was read is taken without its next frame: read on.
    const std::size_t reach = header.FrameLength != 0 ? header.FrameLength + 4 : kFrameReach;
    if (allRead || (found && header.Offset + reach <= bytes.size())) break;
  }
  if (!found) {
    if (error != nullptr) *error = "no MPEG audio frame header within 64 KiB after the tag";
    return std::nullopt;
  }

  TAudioInfo info;
  info.First = header;
  info.First.Offset = audioStart + header.Offset;
  const std::uint8_t* frame = bytes.data() + header.Offset;
  std::size_t frameBytes = bytes.size() - header.Offset;
  if (header.FrameLength != 0) frameBytes = std::min<std::size_t>(frameBytes, header.FrameLength);
  const TFrameCounts counts = ReadFrameCounts(header, frame, frameBytes);

  const std::uint64_t audioEnd = AudioEnd(stream, info.First.Offset);
  const std::uint64_t sizeBytes = audioEnd - info.First.Offset;
  double streamSeconds = 0;  // the time of all frames: what the bytes hold, the encoder's silence included
  // A header without a frame count (or with 0) gives no time: the size does.
  if (counts.Source != TAudioInfo::TSource::Size && counts.Frames != 0) {
    info.Source = counts.Source;
    info.Frames = counts.Frames;
    // A file cut short keeps the count of the whole stream, as it keeps the frame count; a
    // count beyond what the frames can hold is damage.
    info.AudioBytes = counts.Bytes != 0 && counts.Bytes / kFrameReach < counts.Frames ? counts.Bytes : sizeBytes;
    const double samples = double(counts.Frames) * SamplesPerFrame(header);
    streamSeconds = samples / header.SampleRate;
    // Delay and padding as long as the frames or longer are damaged values: not subtracted.
    info.Seconds = (samples > counts.SilentSamples ? samples - counts.SilentSamples : samples) / header.SampleRate;
  } else {
    info.AudioBytes = sizeBytes;
    if (header.BitRate != 0) info.Seconds = double(sizeBytes) * 8 / (header.BitRate * 1000.0);
    streamSeconds = info.Seconds;
  }

  if (!info.VariableBitRate() && header.BitRate != 0) {
    info.AverageBitRate = header.BitRate;
  } else if (streamSeconds > 0) {
    const double kbits = std::round(double(info.AudioBytes) * 8 / streamSeconds / 1000);
    info.AverageBitRate = kbits < double(std::numeric_limits<std::uint32_t>::max())
                              ? std::uint32_t(kbits)
                              : std::numeric_limits<std::uint32_t>::max();
  }
  return info;
}

std::optional<TAudioInfo> ReadAudioInfoAfterTag(TStream& stream, std::string* error) {
  std::uint8_t id[3] = {};
  stream.Seek(0);
  const bool tagged = stream.Read(id, sizeof id) == sizeof id && std::memcmp(id, "ID3", 3) == 0;
  return ReadAudioInfo(stream, tagged ? DeclaredTagEnd(stream) : 0, error);
}

std::u16string FormatAudioInfo(const TAudioInfo& info) {
  const std::string_view version = info.First.Version;
  std::u16string text = u"MPEG " + std::u16string(version.begin(), version.end()) + u" Layer " + Number(info.First.Layer) + u", ";
  if (info.AverageBitRate == 0) {
    text += info.First.BitRate == 0 ? u"bit rate unknown (free format)" : u"bit rate unknown";
  } else {
    text += Number(info.AverageBitRate) + u" kbit/s";
    if (info.VariableBitRate()) {
      text += u" (VBR average)";
    } else if (info.First.BitRate == 0) {
      text += u" (free format)";
    }
  }
  text += u", " + Number(info.First.SampleRate) + u" Hz, ";
  text += kMpegChannelModes[info.First.ChannelMode & 3];
  return text;
}

std::u16string FormatPlayingTime(double seconds) {
  // Beyond a billion hours a time is damage, not music: too long for a number too.
  if (!(seconds > 0) || seconds > 3.6e12) return u"unknown";
  const auto whole = std::uint64_t(std::llround(seconds));
  const std::uint64_t hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
  if (hours == 0) return Number(minutes) + u":" + TwoDigits(rest);
  return Number(hours) + u":" + TwoDigits(minutes) + u":" + TwoDigits(rest);
}

}  // namespace zorvex
