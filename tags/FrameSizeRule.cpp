#include "tags/FrameSizeRule.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/Stream.h"
#include "tags/ID3v2Frames.h"

namespace zorvex {

namespace {

constexpr std::uint64_t kHeaderLength = 10;

}  // namespace

TFrameSizeRule::TFrameSizeRule(TStream& stream, std::uint64_t framesEnd)
    : fStream(stream), fEnd(std::min(framesEnd, stream.Size())) {}

bool TFrameSizeRule::ReadSizes(std::uint64_t headerStart, std::uint64_t& syncSafe, std::uint64_t& plain) {
  std::uint8_t s[4] = {0, 0, 0, 0};  // bytes missing at the stream's end count as zero, as in the frame
  fStream.Seek(headerStart + 4);
  const bool whole = fStream.Read(s, sizeof s) == sizeof s;
  // Each byte weighted whole, as the frame reads it: a set top bit is not masked off.
  syncSafe = std::uint64_t(s[0]) * (1u << 21) + std::uint64_t(s[1]) * (1u << 14) + std::uint64_t(s[2]) * 128 + s[3];
  plain = (std::uint64_t(s[0]) << 24) | (std::uint64_t(s[1]) << 16) | (std::uint64_t(s[2]) << 8) | s[3];
  return whole;
}

std::uint64_t TFrameSizeRule::SizeAt(std::uint64_t headerStart) {
  const std::uint64_t resume = fStream.Position();
  std::uint64_t syncSafe = 0, plain = 0;
  bool takePlain = false;
  if (ReadSizes(headerStart, syncSafe, plain) && plain != syncSafe) {
    const std::uint64_t dataStart = headerStart + kHeaderLength;
    takePlain = !LeadsToEnd(dataStart + syncSafe, rdSyncSafe) && LeadsToEnd(dataStart + plain, rdPlain);
  }
  fStream.Seek(resume);
  return takePlain ? plain : syncSafe;
}

bool TFrameSizeRule::LeadsToEnd(std::uint64_t position, TReading reading) {
  std::unordered_map<std::uint64_t, bool>& known = fKnown[reading];
  std::vector<std::uint64_t> passed;  // frame starts on the way: they lead where this chain leads
  bool good = false;
  for (std::uint64_t q = position;;) {
    if (const auto it = known.find(q); it != known.end()) {
      good = it->second;
      break;
    }
    if (q >= fEnd) {
      good = q == fEnd;
      break;
    }
    std::uint8_t id[4] = {0, 0, 0, 0};  // bytes past the end count as zero, as in the frame loop
    fStream.Seek(q);
    fStream.Read(id, std::size_t(std::min<std::uint64_t>(4, fEnd - q)));
    if (id[0] == 0 && id[1] == 0 && id[2] == 0 && id[3] == 0) {
      good = true;  // padding
      break;
    }
    std::uint64_t syncSafe = 0, plain = 0;
    if (!IsValidFrameIdentifier(std::string_view(reinterpret_cast<const char*>(id), 4), 4) ||
        fEnd - q < kHeaderLength || !ReadSizes(q, syncSafe, plain))
      break;
    passed.push_back(q);
    q += kHeaderLength + (reading == rdSyncSafe ? syncSafe : plain);
  }
  for (const std::uint64_t q : passed) known.emplace(q, good);
  known.emplace(position, good);
  return good;
}

}  // namespace zorvex
