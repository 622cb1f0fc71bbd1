#pragma once
// Answering a search from an index: the search's own walk replayed over the stored
// folders (the same target folders, levels, one pass per mask with the last mask first),
// each stored entry judged by the search's own tests (attributes, size, time stamps,
// excluded masks, and for MP3 files the tag phrase test on the stored tag texts), and
// every entry that passes checked on the disk before it is reported: one that is gone is
// dropped, one that changed is judged again live. Bounds on the last-access time and the
// phrase test of files that are not MP3 files are answered live for those entries.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "index/IndexFile.h"
#include "platform/Directory.h"
#include "search/Criteria.h"

namespace zorvex {

/// What an indexed search did.
struct TIndexQueryCounts {
  std::uint64_t Folders = 0;   ///< folders of the index walked (the live walk's OnFolderChange)
  std::uint64_t Matches = 0;   ///< entries reported
  std::uint64_t Gone = 0;      ///< entries that passed on the index but are gone from the disk
  std::uint64_t Changed = 0;   ///< entries that passed on the index and had changed: judged again live
};

/// The events of an indexed search, as the search component raises them: a folder entered
/// (its path ending in "/") and a match (its folder and its record as the disk has it now).
struct TIndexQueryEvents {
  std::function<void(const std::u16string& Folder)> OnFolder;
  std::function<void(const std::u16string& Folder, const TSearchRec& FileInfo)> OnMatch;
};

/// Runs the search `criteria` over `index`. Throws TIndexError, before any event, when a
/// target folder lies outside every root of the index or a root is now on another file
/// system. Once `Stop` (if given) is raised, the search ends at its next entry.
TIndexQueryCounts SearchIndex(const TIndexFile& index, const TSearchCriteria& criteria,
                              const TIndexQueryEvents& events, const std::atomic<bool>* Stop = nullptr);

}  // namespace zorvex
