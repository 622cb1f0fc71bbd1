#pragma once
// The stored size of an ID3v2.4 frame whose size field a tagger may have written as a
// plain 32-bit number instead of the sync-safe number the standard asks for.
#include <cstdint>
#include <unordered_map>

namespace zorvex {

class TStream;

/// Decides the stored sizes of the ID3v2.4 frames of one stream. A frame's size field is
/// read both ways: sync-safe, as the standard says, and as a plain 32-bit number, as some
/// taggers wrote it. A reading is good when, from where it lands, frame after frame (each
/// with a valid identifier and a size, read the same way, that fits) leads exactly to
/// padding, to `framesEnd` (the tag's end, or its footer) or to the end of the stream.
/// The plain reading is taken only when it is good and the sync-safe one is not, so a
/// correct tag is always read by the standard. What a chain of frames led to is kept, so
/// each reading follows a tag's frames once however many frames ask.
class TFrameSizeRule {
 public:
  TFrameSizeRule(TStream& stream, std::uint64_t framesEnd);
  TFrameSizeRule(const TFrameSizeRule&) = delete;
  TFrameSizeRule& operator=(const TFrameSizeRule&) = delete;

  /// The stored size of the frame whose 10-byte header begins at `headerStart`. Leaves
  /// the stream's position as it was.
  std::uint64_t SizeAt(std::uint64_t headerStart);

 private:
  enum TReading { rdSyncSafe, rdPlain };
  bool ReadSizes(std::uint64_t headerStart, std::uint64_t& syncSafe, std::uint64_t& plain);
  bool LeadsToEnd(std::uint64_t position, TReading reading);

  TStream& fStream;
  std::uint64_t fEnd;
  std::unordered_map<std::uint64_t, bool> fKnown[2];  // by reading: where a chain from there led
};

}  // namespace zorvex
