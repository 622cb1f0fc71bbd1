#pragma once
// Runs code in a child process in which chosen system calls fail (or answer 0), as some
// file systems make them do: NFS without a lock service (flock: ENOLCK), FUSE and
// network file systems (copy_file_range: 0, O_TMPFILE: EOPNOTSUPP). Uses a seccomp
// filter, which needs no privilege.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace zorvex::test {

/// One system call that fails with `Errno` (0: returns 0 having done nothing); with
/// `FlagArgument` set, only calls whose argument of that index holds all of `Flags`.
struct TSyscallFault {
  long Number;
  unsigned Errno;
  int FlagArgument = -1;
  unsigned Flags = 0;
};

/// Runs `body` in a child process with the faults in force; returns the child's exit
/// status (body's result), or -1 when it did not end normally or the filter was refused.
inline int RunWithFaults(const std::vector<TSyscallFault>& faults, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::vector<sock_filter> program;
    for (const TSyscallFault& f : faults) {
      // Each block loads the call's number itself, so its jumps stay inside it.
      program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
      const unsigned char skip = f.FlagArgument >= 0 ? 4 : 1;
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(f.Number), 0, skip));
      if (f.FlagArgument >= 0) {
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, unsigned(offsetof(seccomp_data, args) + 8 * unsigned(f.FlagArgument))));
        program.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, f.Flags));
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, f.Flags, 0, 1));
      }
      program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (f.Errno & SECCOMP_RET_DATA)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
      ::_exit(255);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

}  // namespace zorvex::test
