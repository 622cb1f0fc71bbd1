#pragma once
// The first lines of a file as text, for a preview: the encoding is told by a byte order
// mark, else UTF-8 when the bytes are valid UTF-8, else the system's 8-bit code page
// (windows-1252); a file holding NUL characters is binary and shows no text.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvex {

class TStream;

enum class TTextEncoding { Utf8, Utf16LE, Utf16BE, Utf32LE, Utf32BE, Windows1252 };

/// What a preview shows of a file.
struct TTextPreview {
  /// The first lines, each line end (CR LF, CR or LF) given as "\n"; empty for a binary file.
  std::u16string Text;
  TTextEncoding Encoding = TTextEncoding::Utf8;
  /// The encoding came from a byte order mark (which is not in Text).
  bool ByteOrderMark = false;
  /// The bytes hold a NUL character: not text ("binary file").
  bool Binary = false;
  /// More follows than Text shows: further lines, or bytes beyond those read.
  bool Truncated = false;
};

/// Lines a preview shows.
inline constexpr std::size_t kTextPreviewLines = 40;
/// Bytes a preview reads at most from the start of a file.
inline constexpr std::size_t kTextPreviewBytes = 64 * 1024;

/// The preview of the n bytes at the start of a file; `more`: the file goes on after
/// them (a character cut at their end is then no fault).
TTextPreview MakeTextPreview(const std::uint8_t* data, std::size_t n, bool more, std::size_t maxLines = kTextPreviewLines);

/// The preview of the stream from offset 0, reading at most kTextPreviewBytes and one
/// byte. A file stream whose stop flag is raised throws TReadStopped.
TTextPreview ReadTextPreview(TStream& stream, std::size_t maxLines = kTextPreviewLines);

}  // namespace zorvex
