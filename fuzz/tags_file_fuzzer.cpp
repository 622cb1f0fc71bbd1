// libFuzzer target: any bytes as a file read by ReadFromFile, through the file stream with
// its read limit and its buffer. The file reading must give exactly what a memory stream
// of the same bytes, cut where the tag's header says the tag ends, gives: the same result
// and the same frames. A difference aborts.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/FileNames.h"
#include "platform/Reporter.h"
#include "platform/Stream.h"
#include "tags/Tonwerk.h"

using namespace zorvex;

namespace {

std::string gPath;

bool SameFrames(const TID3v2Tag& a, const TID3v2Tag& b) {
  if (a.Frames().size() != b.Frames().size()) return false;
  for (std::size_t i = 0; i < a.Frames().size(); ++i) {
    const TID3v2Frame& x = *a.Frames()[i];
    const TID3v2Frame& y = *b.Frames()[i];
    if (x.Header() != y.Header() || x.Data() != y.Data() || x.GetText() != y.GetText()) return false;
  }
  return a.Size() == b.Size() && a.PaddingSize() == b.PaddingSize() && a.UsePadding() == b.UsePadding();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetReporter([](const std::u16string&, const std::u16string&) {});  // failures are expected here
  const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  gPath = std::string(shm) + "/zorvex-tags-file-fuzz-" + std::to_string(getpid()) + ".mp3";
  std::atexit([] { unlink(gPath.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = open(gPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, data, size) != ssize_t(size)) std::abort();
  close(fd);

  TID3v2Tag fromFile;
  const TMP3Error fileResult = fromFile.ReadFromFile(DecodeFileName(gPath));

  TMemoryStream whole(std::vector<std::uint8_t>(data, data + size));
  const std::uint64_t end = std::min<std::uint64_t>(DeclaredTagEnd(whole), size);
  TMemoryStream cut(std::vector<std::uint8_t>(data, data + end));
  TID3v2Tag fromMemory;
  const TMP3Error memoryResult = fromMemory.ReadFromStream(cut);

  if (fileResult != memoryResult || !SameFrames(fromFile, fromMemory)) {
    std::fprintf(stderr, "file: %s, memory: %s\n", MP3ErrorName(fileResult), MP3ErrorName(memoryResult));
    std::abort();
  }
  return 0;
}
