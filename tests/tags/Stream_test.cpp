#include "platform/Stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Directory.h"
#include "tests/tags/TestFiles.h"

namespace zorvex {
namespace {

std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = std::uint8_t((i * 131 + i / 251) & 0xFF);
  return bytes;
}

// The same reads against a memory stream and a file stream over the same bytes: small and
// large, after seeks backwards and forwards, and past the end of the data.
TEST(Streams, FileAndMemoryReadAlike) {
  const std::vector<std::uint8_t> bytes = Pattern(200 * 1024 + 17);
  test::TTempFolder folder;
  TFileStream file;
  ASSERT_EQ(file.Open(folder.Write("data.bin", bytes)), TOpenResult::Ok);
  TMemoryStream memory(bytes);
  ASSERT_EQ(file.Size(), bytes.size());
  ASSERT_EQ(memory.Size(), bytes.size());

  struct Step {
    std::int64_t seek;  // -1: read on from where the last read ended
    std::size_t count;
  };
  const Step steps[] = {
      {0, 10},          {-1, 4},         {-1, 6},          {-1, 1000},       {65530, 20},      {-1, 100000},
      {10, 70000},      {-1, 65536},     {5, 5},           {204800, 100},    {204800 + 10, 7}, {204800 + 17, 5},
      {999999, 3},      {65536, 65536},  {0, 200 * 1024 + 17},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.seek) + " +" + std::to_string(step.count));
    if (step.seek >= 0) {
      file.Seek(std::uint64_t(step.seek));
      memory.Seek(std::uint64_t(step.seek));
    }
    const std::uint64_t start = memory.Position();
    EXPECT_EQ(file.Position(), start);
    EXPECT_EQ(file.Remaining(), memory.Remaining());
    std::vector<std::uint8_t> a(step.count, 0xAA), b(step.count, 0xAA);
    const std::size_t n = file.Read(a.data(), a.size());
    EXPECT_EQ(n, memory.Read(b.data(), b.size()));
    EXPECT_EQ(a, b);
    EXPECT_EQ(n, start < bytes.size() ? std::min<std::uint64_t>(step.count, bytes.size() - start) : 0);
    EXPECT_EQ(file.Position(), memory.Position());
  }
}

TEST(Streams, OpeningOnlyRegularFiles) {
  test::TTempFolder folder;
  const std::string plain = folder.Write("a.mp3", {1, 2, 3});
  const std::string fifo = folder / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Row {
    const char* name;
    std::string path;
    TOpenResult result;
  };
  const Row rows[] = {
      {"regular file", plain, TOpenResult::Ok},
      {"missing file", folder / "missing.mp3", TOpenResult::NotFound},
      {"below a file", plain + "/x", TOpenResult::NotFound},
      {"folder", folder.Path().string(), TOpenResult::Failed},
      {"FIFO without a writer", fifo, TOpenResult::Failed},
      {"device", "/dev/null", TOpenResult::Failed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TFileStream stream;
    EXPECT_EQ(stream.Open(row.path), row.result);
    EXPECT_EQ(stream.IsOpen(), row.result == TOpenResult::Ok);
    std::uint8_t buffer[8];
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), row.result == TOpenResult::Ok ? 3u : 0u);
    stream.Close();
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0u);
  }
}

// The same entries opened inside their folder, with the type asked before the open and
// without (the walk's stat told a regular file, and the entry was replaced since): only
// the regular file is read either way, and the FIFO does not block the open.
TEST(Streams, OpeningInAFolderOnlyRegularFiles) {
  test::TTempFolder folder;
  folder.Write("a.mp3", {1, 2, 3});
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((folder / "sub").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("/dev/null", (folder / "null").c_str()), 0);
  TFolderListing listing;
  ASSERT_TRUE(listing.OpenHandle(folder.Path().string()));
  const std::pair<const char*, TOpenResult> rows[] = {
      {"a.mp3", TOpenResult::Ok},     {"missing.mp3", TOpenResult::NotFound}, {"sub", TOpenResult::Failed},
      {"pipe", TOpenResult::Failed},  {"null", TOpenResult::Failed},
  };
  for (const bool knownRegular : {false, true}) {
    for (const auto& [name, result] : rows) {
      SCOPED_TRACE(testing::Message() << name << (knownRegular ? ", known regular" : ""));
      TFileStream stream;
      EXPECT_EQ(stream.OpenIn(listing, name, knownRegular), result);
      EXPECT_EQ(stream.IsOpen(), result == TOpenResult::Ok);
      std::uint8_t buffer[8];
      EXPECT_EQ(stream.Read(buffer, sizeof buffer), result == TOpenResult::Ok ? 3u : 0u);
    }
  }
}

// Several file streams, one after another and at once: each reads its own file only.
TEST(Streams, ManyFilesOneAfterAnother) {
  test::TTempFolder folder;
  std::vector<std::vector<std::uint8_t>> contents;
  std::vector<std::string> paths;
  for (std::uint8_t i = 0; i < 4; ++i) {
    std::vector<std::uint8_t> bytes = Pattern(100000 + i * 1000);
    for (std::uint8_t& b : bytes) b = std::uint8_t(b + i);
    paths.push_back(folder.Write("f" + std::to_string(i), bytes));
    contents.push_back(std::move(bytes));
  }
  auto check = [&](TFileStream& stream, std::size_t file, std::uint64_t at) {
    std::uint8_t got[16];
    stream.Seek(at);
    ASSERT_EQ(stream.Read(got, sizeof got), sizeof got);
    EXPECT_TRUE(std::equal(got, got + sizeof got, contents[file].begin() + std::ptrdiff_t(at))) << file << " at " << at;
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    TFileStream stream;
    ASSERT_EQ(stream.Open(paths[i]), TOpenResult::Ok);
    check(stream, i, 0);
    check(stream, i, 70000);
  }
  // Two at once, reads interleaved, closed in either order.
  auto a = std::make_unique<TFileStream>();
  auto b = std::make_unique<TFileStream>();
  ASSERT_EQ(a->Open(paths[0]), TOpenResult::Ok);
  ASSERT_EQ(b->Open(paths[1]), TOpenResult::Ok);
  check(*a, 0, 10);
  check(*b, 1, 10);
  b.reset();
  check(*a, 0, 20);
  TFileStream c;
  ASSERT_EQ(c.Open(paths[2]), TOpenResult::Ok);
  check(c, 2, 20);
  check(*a, 0, 30);
  a.reset();
  check(c, 2, 40);
  ASSERT_EQ(c.Open(paths[3]), TOpenResult::Ok);  // reopening reads the new file
  check(c, 3, 40);
}

TEST(Streams, ALimitEndsTheFileStream) {
  const std::vector<std::uint8_t> bytes = Pattern(50000);
  test::TTempFolder folder;
  TFileStream file;
  ASSERT_EQ(file.Open(folder.Write("data.bin", bytes)), TOpenResult::Ok);
  std::vector<std::uint8_t> got(100);
  ASSERT_EQ(file.Read(got.data(), 10), 10u);  // fills the buffer beyond the limit to come
  file.SetLimit(1000);
  EXPECT_EQ(file.Size(), 1000u);
  file.Seek(950);
  EXPECT_EQ(file.Read(got.data(), 100), 50u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 50, bytes.begin() + 950));
  EXPECT_EQ(file.Read(got.data(), 100), 0u);
  file.Seek(0);
  std::vector<std::uint8_t> all(8000);
  EXPECT_EQ(file.Read(all.data(), all.size()), 1000u);
  file.SetLimit(1u << 30);  // a limit past the end leaves the file's own size
  EXPECT_EQ(file.Size(), bytes.size());
}

TEST(Streams, MemoryStreamPastTheEnd) {
  TMemoryStream stream({1, 2, 3, 4});
  stream.Seek(10);
  std::uint8_t buffer[4] = {9, 9, 9, 9};
  EXPECT_EQ(stream.Read(buffer, 4), 0u);
  EXPECT_EQ(stream.Remaining(), 0u);
  EXPECT_EQ(stream.Position(), 10u);
  stream.Seek(2);
  EXPECT_EQ(stream.Read(buffer, 4), 2u);
  EXPECT_EQ(buffer[0], 3);
  EXPECT_EQ(buffer[1], 4);
  EXPECT_EQ(buffer[2], 9);
}

}  // namespace
}  // namespace zorvex
