#include "platform/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zorvex {

bool SetCurrentThreadNice(int nice) {
  // On Linux the nice value belongs to the thread: PRIO_PROCESS with a thread id.
  return setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), nice) == 0;
}

}  // namespace zorvex
