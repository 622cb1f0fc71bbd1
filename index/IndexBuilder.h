#pragma once
// Making an index fresh: the roots walked as the search walks them (links followed, link
// cycles left out, each folder's entries in the order it lists them), with what the last
// index knew reused where the file system shows nothing changed.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "index/IndexFile.h"

namespace zorvex {

/// What a refresh did, for its summary line.
struct TIndexSummary {
  std::uint64_t Folders = 0;        ///< folders in the new index
  std::uint64_t FoldersListed = 0;  ///< read again from the disk (new, changed or recently changed)
  std::uint64_t Entries = 0;        ///< entries in the new index
  std::uint64_t FilesChanged = 0;   ///< entries new since the last index, or with another size or time
  std::uint64_t TagsRead = 0;       ///< tags read from their files (the others were kept)
  /// The new index says what the last one said (no folder listed again, no file
  /// changed, the same roots): it need not be written.
  bool SameAsOld = false;
};

/// How a refresh runs.
struct TIndexBuildOptions {
  /// The clock, ns since 1970 UTC (the real one when empty); tests move it on.
  std::function<std::int64_t()> Now;
  /// Called now and then on the building thread with the counts so far.
  std::function<void(const TIndexSummary&)> Progress;
  /// Once raised, the build stops and throws TIndexStopped (nothing is written).
  const std::atomic<bool>* Stop = nullptr;
};

/// The build was stopped through its stop flag.
class TIndexStopped : public TIndexError {
 public:
  TIndexStopped() : TIndexError("stopped") {}
};

/// A folder whose times are what the last index recorded is taken from it without being
/// read again (its entries are still looked at one by one) when those times lay at least
/// this long before that index was made: a change within the same clock step as the
/// listing could otherwise go unseen.
inline constexpr std::int64_t kSettledNanoseconds = 3'000'000'000;

/// Builds the index of `roots` (full folder paths as bytes, ending in "/"), taking from
/// `old` (may be null) the listings of folders that did not change and the tag texts of
/// files whose size, last-write and status-change times are as they were. Every entry is
/// looked at (stat); tags of MP3 files are read when new or changed. Throws TIndexStopped.
TIndexData BuildIndex(const std::vector<std::string>& roots, const TIndexFile* old, const TIndexBuildOptions& options,
                      TIndexSummary& summary);

/// The roots of an index to be made from `given` (full folder paths ending in "/") and
/// the roots of the last index: all of them, a root that lies inside another one dropped,
/// in the order first given.
std::vector<std::string> MergeRoots(const std::vector<std::string>& given, const std::vector<std::string>& previous);

}  // namespace zorvex
