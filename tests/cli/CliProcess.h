#pragma once
// zorvex-cli run as a user runs it: a real process with its own stdin, stdout and stderr,
// optionally under a file size limit, that a test can signal while it runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zorvex::test {

/// The outcome of a finished run.
struct TCliRun {
  int Status = -1;  ///< exit status, or 128 + the signal that ended it
  std::string Out, Err;
};

/// One zorvex-cli process. Stdout and stderr go to temporary files (so that a test may
/// watch the process without draining pipes); stdin is the given text.
class TCliProcess {
 public:
  /// Starts zorvex-cli with `args`; `fileSizeLimit` (bytes, 0 = none) becomes its RLIMIT_FSIZE.
  explicit TCliProcess(const std::vector<std::string>& args, const std::string& input = {},
                       rlim_t fileSizeLimit = 0) {
    fOut = TemporaryFile();
    fErr = TemporaryFile();
    const int in = TemporaryFile();
    if (!input.empty() && ::write(in, input.data(), input.size()) != ssize_t(input.size())) return;
    ::lseek(in, 0, SEEK_SET);
    fPid = ::fork();
    if (fPid == 0) {
      ::dup2(in, 0);
      ::dup2(fOut, 1);
      ::dup2(fErr, 2);
      if (fileSizeLimit != 0) {
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      std::vector<char*> argv{const_cast<char*>(ZORVEX_CLI_PATH)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(ZORVEX_CLI_PATH, argv.data());
      ::_exit(127);
    }
    ::close(in);
  }
  ~TCliProcess() {
    if (fPid > 0 && !fDone) {
      ::kill(fPid, SIGKILL);
      ::waitpid(fPid, nullptr, 0);
    }
    ::close(fOut);
    ::close(fErr);
  }
  TCliProcess(const TCliProcess&) = delete;
  TCliProcess& operator=(const TCliProcess&) = delete;

  pid_t Pid() const { return fPid; }
  void Signal(int sig) const { ::kill(fPid, sig); }

  /// Waits for the end and collects the output.
  TCliRun Finish() {
    TCliRun run;
    int status = 0;
    ::waitpid(fPid, &status, 0);
    fDone = true;
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.Out = ReadAll(fOut);
    run.Err = ReadAll(fErr);
    return run;
  }

 private:
  static int TemporaryFile() {
    char name[] = "/tmp/zorvex-cli-io-XXXXXX";
    const int fd = ::mkstemp(name);
    ::unlink(name);
    return fd;
  }
  static std::string ReadAll(int fd) {
    std::string all;
    char buffer[65536];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
      if (n <= 0) break;
      all.append(buffer, std::size_t(n));
      at += n;
    }
    return all;
  }

  pid_t fPid = -1;
  int fOut = -1, fErr = -1;
  bool fDone = false;
};

/// Runs zorvex-cli to its end.
inline TCliRun RunCli(const std::vector<std::string>& args, const std::string& input = {}, rlim_t fileSizeLimit = 0) {
  return TCliProcess(args, input, fileSizeLimit).Finish();
}

}  // namespace zorvex::test
