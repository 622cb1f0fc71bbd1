#pragma once
// The one way a FLAC, Ogg or MP4 file gets new tags: in place when they fit the room of the
// old ones, else as a new file renamed over the old one, never over a file that changed
// since it was read, never parting a file from its other hard links.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorvex {

class TReadWriteFileStream;

/// What a format's plan says an in-place write puts where: `Bytes` over as many old bytes
/// at `Offset`. Unset (InPlace false): the file is written anew.
struct TInPlaceWrite {
  bool InPlace = false;
  std::uint64_t Offset = 0;
  const std::vector<std::uint8_t>* Bytes = nullptr;
};

/// Works out the write: `keepAnyRoom` when the file cannot be written anew (several hard
/// links), so any room left over must do. Empty, else why not, in words.
using TPlanTagWrite = std::function<std::u16string(bool keepAnyRoom, TInPlaceWrite& write)>;
/// Writes the whole new file into `to` from the old one, `from`. Empty, else why not, in
/// words ("... (the disk may be full). The file is unchanged.").
using TWriteNewTagFile = std::function<std::u16string(TReadWriteFileStream& from, TReadWriteFileStream& to)>;

/// Writes new tags into the file open as `file`, named `path` (bytes) and shown as `name`.
/// `part` names what a failed in-place write may have damaged ("its metadata"). Empty on
/// success, else why, in words for a user; warnings go to the reporter.
std::u16string WriteTagFile(TReadWriteFileStream& file, const std::string& path, const std::u16string& name,
                            const char16_t* part, const TPlanTagWrite& plan, const TWriteNewTagFile& writeNew);

}  // namespace zorvex
