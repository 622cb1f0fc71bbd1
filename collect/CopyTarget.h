#pragma once
// Where a copy run would put a file, asked without copying anything.
#include <string>
#include <vector>

#include "collect/CopyRun.h"

namespace zorvex {

/// The target that a copy run of `rows` gives the last of them, worked out by the copy
/// run itself without copying (earlier rows only claim targets). Empty when the run gave
/// no line.
std::u16string CopyTargetOfLast(const TCopySettings& settings, const std::vector<TCopyRow>& rows);

}  // namespace zorvex
