#pragma once
// The MPEG audio of an MP3 file as a player sees it: the first frame after the tag, the
// playing time (from a Xing/Info or VBRI header, else from the size and the bit rate) and
// the average bit rate, with the texts that show them.
#include <cstdint>
#include <optional>
#include <string>

#include "tags/MpegHeader.h"

namespace zorvex {

class TStream;

/// What ReadAudioInfo found.
struct TAudioInfo {
  /// The first frame after the tag; its Offset is the offset in the file.
  TMpegHeader First;
  /// Where the playing time came from: a Xing header (VBR), its "Info" form (CBR, as
  /// LAME writes it), a VBRI header (VBR), or the audio's size and the first frame's bit rate.
  enum class TSource { Xing, Info, VBRI, Size } Source = TSource::Size;
  /// The frame count of the Xing/Info/VBRI header; 0 when the time comes from the size.
  std::uint64_t Frames = 0;
  /// Bytes of audio: the header's byte count when it gives one that its frames can hold
  /// (a file cut short keeps it), else from the first frame to the end of the file less the
  /// tags at its end (ID3v1, APEv2).
  std::uint64_t AudioBytes = 0;
  /// Playing time in seconds; 0 when unknown (free format without a frame count). A LAME
  /// header's encoder delay and padding are not counted: they are no music.
  double Seconds = 0;
  /// kbit/s: the first frame's bit rate for constant bit rate, else AudioBytes over the
  /// time of all frames (the encoder's delay and padding included); 0 when unknown.
  std::uint32_t AverageBitRate = 0;

  /// True when the bit rate varies (a Xing or VBRI header).
  bool VariableBitRate() const { return Source == TSource::Xing || Source == TSource::VBRI; }
};

/// How far after `audioStart` ReadAudioInfo looks for the first frame header.
inline constexpr std::size_t kAudioSearchBytes = 64 * 1024;

/// Reads the MPEG audio information of the MP3 file open as `stream`, whose audio starts at
/// or after `audioStart` (the end of its ID3v2 tag, e.g. TID3v2Tag::Size of a tag read;
/// not DeclaredTagEnd of a file without a tag, which is 10: ReadAudioInfoAfterTag).
/// Reads a few KiB after `audioStart` (at most kAudioSearchBytes and one frame) and the
/// last 160 bytes of the file. Nothing (with the reason in `error`, if given) when no frame
/// header starts within kAudioSearchBytes. A stream whose stop flag is raised throws
/// TReadStopped, as other readers let it pass.
std::optional<TAudioInfo> ReadAudioInfo(TStream& stream, std::uint64_t audioStart, std::string* error = nullptr);
/// The same from the end of the ID3v2 tag that begins the stream, by its header (from 0
/// when none does).
std::optional<TAudioInfo> ReadAudioInfoAfterTag(TStream& stream, std::string* error = nullptr);

/// One line for the audio, e.g. "MPEG 1 Layer 3, 128 kbit/s (VBR average), 44100 Hz,
/// Joint stereo"; a free-format stream without a frame count says "bit rate unknown".
std::u16string FormatAudioInfo(const TAudioInfo& info);

/// A playing time as "m:ss", or "h:mm:ss" from an hour on, rounded to the second;
/// "unknown" for 0 (or less, or not a number).
std::u16string FormatPlayingTime(double seconds);

}  // namespace zorvex
