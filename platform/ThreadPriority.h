#pragma once
// Scheduling priority of the calling thread.

namespace zorvex {

/// Sets the calling thread's nice value (-20 highest to 19 lowest). Raising the priority
/// above the process's needs privileges; without them the call leaves it unchanged.
/// Returns whether the value took effect.
bool SetCurrentThreadNice(int nice);

}  // namespace zorvex
