#pragma once
// MP3 files for the tag pane's tests: an ID3v2.3 tag of the given text frames (and a
// cover) before a few MPEG 1 layer III frames of 128 kbit/s at 44100 Hz, joint stereo.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../tags/TagBuilder.h"

namespace zorvex::test {

/// A few frames of silence: header FF FB 90 44 and 413 bytes of body, 417 bytes each.
inline TBytes MpegFrames(int count = 8) {
  TBytes frames;
  for (int i = 0; i < count; ++i) {
    frames.insert(frames.end(), {0xFF, 0xFB, 0x90, 0x44});
    frames.insert(frames.end(), 413, 0);
  }
  return frames;
}

/// A text frame body in ISO-8859-1.
inline TBytes Latin1(std::string_view text) { return Text(0, text); }

/// A comment frame body: ISO-8859-1, "eng", empty description, the text.
inline TBytes CommentBody(std::string_view text) { return Join({{0}, Bytes("eng"), {0}, Bytes(text)}); }

/// A picture frame body: ISO-8859-1, the MIME type, picture type 3 (front cover), empty
/// description, the bytes.
inline TBytes CoverBody(std::string_view mime, const TBytes& picture, std::uint8_t type = 3) {
  return Join({{0}, Bytes(mime), {0, type, 0}, picture});
}

/// The bytes of an MP3 file with an ID3v2.3 tag of `frames` (identifier, body) and `padding`.
inline TBytes Mp3(const std::vector<std::pair<std::string, TBytes>>& frames, std::size_t padding = 0) {
  TTagBuilder tag(3);
  for (const auto& [id, body] : frames) tag.AddFrame(id, body);
  tag.Padding(padding);
  return tag.After(MpegFrames()).Build();
}

}  // namespace zorvex::test
