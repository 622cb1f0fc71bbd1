#pragma once
// The lossless codec between file-system names (bytes) and engine text (UTF-16).
// Valid UTF-8 decodes as usual; each byte of an invalid sequence becomes the lone
// surrogate U+DC80 + (byte - 0x80), and encoding restores it, so every name round-trips.
#include <string>
#include <string_view>

namespace zorvex {

/// UTF-16 form of a file name or path given as the file system's bytes.
std::u16string DecodeFileName(std::string_view bytes);
/// The same into `out`, replacing what it held (its memory is reused).
void DecodeFileNameInto(std::string_view bytes, std::u16string& out);

/// The file system's bytes for a name or path produced by DecodeFileName (or typed by a user).
std::string EncodeFileName(std::u16string_view name);
/// The same appended to `out`.
void AppendEncodedFileName(std::u16string_view name, std::string& out);

}  // namespace zorvex
