/*
 * Checks that CopyFileBytes copies a byte range between two descriptors at explicit offsets and
 * returns the number of bytes it copied. Each row fills a fresh source with repeatable bytes and a
 * fresh target with the alphabet, then compares the whole target with an expected image built in
 * memory.
 */
#include "platform/FileCopy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvex {
namespace {

// A file descriptor closed at the end of the test.
struct TOwnedFd {
  int fd;
  ~TOwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

// The fixed seed gives the same bytes on every call; the shift skips the generator's low bits,
// which repeat after short periods and would hide a copy taken from a wrong offset.
std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::uint32_t x = 12345;
  for (auto& b : out) b = std::uint8_t((x = x * 1103515245 + 12345) >> 16);
  return out;
}

std::vector<std::uint8_t> ReadAll(int fd) {
  // Seeking to the end yields the size but moves the file position, so the test reads back only
  // after its position checks.
  std::vector<std::uint8_t> out(std::size_t(::lseek(fd, 0, SEEK_END)));
  EXPECT_EQ(::pread(fd, out.data(), out.size(), 0), ssize_t(out.size()));
  return out;
}

// A new file in the temporary folder, its name removed at once.
int NewFile() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zorvex-copy-XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

TEST(CopyFileBytes, CopiesTheRangeBetweenOffsetsOnOneOrTwoFileSystems) {
  const std::vector<std::uint8_t> source = Pattern((3u << 20) + 321);
  struct Row {
    const char* name;
    bool sourceInMemory;  // a memfd: another file system, where the kernel may not copy
    std::uint64_t from, to, count, copied;
  };
  const Row rows[] = {
      {"middle to an offset", false, 1000, 17, 2u << 20, 2u << 20},
      {"past the end of the source", false, (3u << 20) - 5, 0, 1000, 326},
      {"at the end of the source", false, (3u << 20) + 321, 0, 10, 0},
      {"from memory, larger than the buffer", true, 3, 5, (3u << 20) + 318, (3u << 20) + 318},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TOwnedFd in{row.sourceInMemory ? ::memfd_create("zorvex-test", MFD_CLOEXEC) : NewFile()};
    TOwnedFd out{NewFile()};
    ASSERT_GE(in.fd, 0);
    ASSERT_GE(out.fd, 0);
    ASSERT_EQ(::pwrite(in.fd, source.data(), source.size(), 0), ssize_t(source.size()));
    ASSERT_EQ(::pwrite(out.fd, "abcdefghijklmnopqrstuvwxyz", 26, 0), 26);
    ASSERT_EQ(::lseek(in.fd, 7, SEEK_SET), 7);
    ASSERT_EQ(::lseek(out.fd, 9, SEEK_SET), 9);
    EXPECT_EQ(CopyFileBytes(in.fd, row.from, out.fd, row.to, row.count), row.copied);
    // The files' own positions do not move.
    EXPECT_EQ(::lseek(in.fd, 0, SEEK_CUR), 7);
    EXPECT_EQ(::lseek(out.fd, 0, SEEK_CUR), 9);

    std::vector<std::uint8_t> expected = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm',
                                          'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z'};
    if (row.copied > 0) {
      // Letters outside the copied range must survive: the first row keeps the 17 letters a to q
      // before its data, while the second overwrites all 26 with the 326 bytes (321 + 5) left in
      // the source.
      expected.resize(std::max<std::size_t>(expected.size(), std::size_t(row.to + row.copied)), 0);
      std::copy_n(source.begin() + std::ptrdiff_t(row.from), row.copied, expected.begin() + std::ptrdiff_t(row.to));
    }
    EXPECT_TRUE(ReadAll(out.fd) == expected);
  }
}

}  // namespace
}  // namespace zorvex
