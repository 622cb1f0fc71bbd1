#pragma once
// The texts a result shows for one match, kept in one place: the results list, the copy
// run (which compares a target's size text with a row's) and the CLI all use them.
#include <cstdint>
#include <string>

#include "platform/Directory.h"

namespace zorvex {

/// Size in kilobytes rounded up, as "0KB", "1KB", "2KB"... (0 bytes give 0KB, 1 to 1024
/// bytes 1KB, 1025 bytes 2KB).
std::u16string KilobyteText(std::int64_t size);

/// The Size column of a match: "Folder" for a folder, else KilobyteText of its size.
std::u16string SizeText(const TSearchRec& rec);

}  // namespace zorvex
