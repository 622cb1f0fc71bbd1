// A file system that reports a failed write only when the file is closed (NFS, FUSE): the
// tag writer must not call that a success. This program puts its own close() in front of
// the system's, which fails, after closing, for files in the folder a test names.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/FileNames.h"
#include "platform/Reporter.h"
#include "tags/Tonwerk.h"
#include "tests/tags/TagBuilder.h"
#include "tests/tags/TestFiles.h"

namespace {

std::string gFailingFolder;  // closes of files whose path begins with it fail

}  // namespace

extern "C" int close(int fd) {
  using TClose = int (*)(int);
  static const auto systemClose = reinterpret_cast<TClose>(::dlsym(RTLD_NEXT, "close"));
  bool fail = false;
  if (!gFailingFolder.empty()) {
    char path[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
    fail = n > 0 && std::string(path, std::size_t(n)).rfind(gFailingFolder, 0) == 0;
  }
  const int result = systemClose(fd);
  if (!fail) return result;
  errno = EIO;
  return -1;
}

namespace zorvex {
namespace {

using test::TBytes;
using test::Text;
using test::TTagBuilder;

TEST(TagWriterClose, AFailedCloseIsAFailedWrite) {
  struct Row {
    const char* name;
    std::u16string title;
  };
  for (const Row& row : std::vector<Row>{{"in place", u"New"}, {"rewrite", std::u16string(3000, u'n')}}) {
    SCOPED_TRACE(row.name);
    test::TTempFolder folder;
    const TBytes before = TTagBuilder(3).AddFrame("TIT2", Text(0, "Old")).Padding(300).After(TBytes(3000, 0x11)).Build();
    const std::string path = folder.Write("a.mp3", before);
    std::u16string reports;
    SetReporter([&reports](const std::u16string& caption, const std::u16string& message) { reports += caption + u": " + message; });
    TID3v2Tag tag;
    ASSERT_EQ(tag.ReadFromFile(DecodeFileName(path)), MP3ERR_None);
    tag.SetTitle(row.title);
    gFailingFolder = folder.Path().string() + "/";
    EXPECT_EQ(tag.WriteToFile(DecodeFileName(path)), MP3ERR_SWrite);
    gFailingFolder.clear();
    SetReporter({});
    if (row.title == u"New") {
      // The bytes went to the page cache; only the close told that they may not arrive.
      EXPECT_NE(reports.find(u"reported an error"), std::u16string::npos);
    } else {
      // The new file was not taken: the old one stands, and nothing is left beside it.
      EXPECT_EQ(test::ReadWholeFile(path), std::string(before.begin(), before.end()));
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), std::filesystem::directory_iterator()), 1);
    }
  }
}

}  // namespace
}  // namespace zorvex
