// The first lines of a file as text: byte order marks, UTF-8 or windows-1252, line ends,
// the line and byte bounds, and binary files.
#include "platform/TextPreview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/Stream.h"
#include "platform/Text.h"
#include "tests/tags/TestFiles.h"

namespace zorvex {
namespace {

// The view carries its length, so a NUL inside a std::string argument is copied like other bytes;
// a bare literal would end at its first NUL.
std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(TextPreview, EncodingsLinesAndBounds) {
  using E = TTextEncoding;
  struct Row {
    const char* name;
    std::string bytes;
    // Whether the file goes on after these bytes. It decides how a character cut off at the end is
    // taken: E2 82 after "ab" is dropped and sets truncated when more follows, but at the real end
    // of the file it makes the whole text windows-1252, giving U+00E2 U+201A.
    bool more;
    std::u16string text;
    E encoding;
    bool bom, binary, truncated;
  };
  // Rows with NUL bytes give their length, as the constructor would otherwise stop at the first
  // one. The UTF-32 LE mark FF FE 00 00 begins with the UTF-16 LE mark FF FE, so the longer mark
  // has to win for that row to come out as "A" and U+1F600.
  const std::vector<Row> rows = {
      {"empty", "", false, u"", E::Utf8, false, false, false},
      {"CR LF, CR and LF each end a line", "a\r\nb\rc\nd\n\r\n", false, u"a\nb\nc\nd\n\n", E::Utf8, false, false, false},
      {"UTF-8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", false, u"caf\u00E9 \u20AC \U0001F600", E::Utf8, false, false, false},
      {"UTF-8 with its mark", "\xEF\xBB\xBF\xC3\xA9", false, u"\u00E9", E::Utf8, true, false, false},
      {"not UTF-8: windows-1252", "caf\xE9 \x80", false, u"caf\u00E9 \u20AC", E::Windows1252, false, false, false},
      {"UTF-16 LE", std::string("\xFF\xFEh\0i\0\r\0\n\0", 10), false, u"hi\n", E::Utf16LE, true, false, false},
      {"UTF-16 BE, a pair of surrogates", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), false, u"\U0001F600", E::Utf16BE, true, false, false},
      {"UTF-32 LE", std::string("\xFF\xFE\0\0A\0\0\0\x00\xF6\x01\0", 12), false, u"A\U0001F600", E::Utf32LE, true, false, false},
      {"UTF-32 BE, a value beyond Unicode", std::string("\0\0\xFE\xFF\0\0\0B\0\x11\0\0", 12), false, u"B\uFFFD", E::Utf32BE, true,
       false, false},
      {"a NUL byte", std::string("text\0more", 9), false, u"", E::Utf8, false, true, false},
      {"UTF-16 without a mark", std::string("h\0i\0", 4), false, u"", E::Utf8, false, true, false},
      {"UTF-16 holding a NUL", std::string("\xFF\xFEh\0\0\0", 6), false, u"", E::Utf16LE, true, true, false},
      {"exactly 40 lines", Repeat("x\n", 40), false, FromUtf8(Repeat("x\n", 40)), E::Utf8, false, false, false},
      {"41 lines: cut after the 40th line end", Repeat("x\r\n", 41), false, FromUtf8(Repeat("x\n", 40)), E::Utf8, false, false, true},
      {"the bytes read end inside a character of a longer file", "ab\xE2\x82", true, u"ab", E::Utf8, false, false, true},
      {"the file ends inside a character", "ab\xE2\x82", false, u"ab\u00E2\u201A", E::Windows1252, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<std::uint8_t> bytes = Bytes(row.bytes);
    const TTextPreview preview = MakeTextPreview(bytes.data(), bytes.size(), row.more);
    EXPECT_EQ(ToUtf8(preview.Text), ToUtf8(row.text));
    EXPECT_EQ(preview.Encoding, row.encoding);
    EXPECT_EQ(preview.ByteOrderMark, row.bom);
    // A binary file yields no text, yet a mark found before the NUL still counts: FF FE followed
    // by a zero unit reports Utf16LE and its mark as well as binary.
    EXPECT_EQ(preview.Binary, row.binary);
    EXPECT_EQ(preview.Truncated, row.truncated);
  }
}

TEST(TextPreview, ReadsAtMostItsBound) {
  TMemoryStream small(Bytes("one\ntwo\n"));
  EXPECT_EQ(ReadTextPreview(small).Text, u"one\ntwo\n");
  EXPECT_FALSE(ReadTextPreview(small).Truncated);

  // One long line: all that is read of it, and no more.
  TMemoryStream large(Bytes(std::string(kTextPreviewBytes + 100, 'a')));
  const TTextPreview preview = ReadTextPreview(large);
  // The input has no line end, so the byte bound makes the cut, not the 40 lines. Each ASCII byte
  // becomes one code unit, so the text is exactly kTextPreviewBytes long.
  EXPECT_EQ(preview.Text, std::u16string(kTextPreviewBytes, u'a'));
  EXPECT_TRUE(preview.Truncated);
}

TEST(TextPreview, StopsWhenAskedTo) {
  test::TTempFolder folder;
  const std::string path = folder.Write("a.txt", Bytes("text\n"));
  TFileStream file;
  ASSERT_EQ(file.Open(path), TOpenResult::Ok);
  // Set before the read begins, so the outcome does not depend on timing between threads.
  std::atomic<bool> stop{true};
  file.SetStopFlag(&stop);
  // A stop leaves the read as an exception, so a caller cannot take it for a short or empty
  // preview.
  EXPECT_THROW(ReadTextPreview(file), TReadStopped);
}

}  // namespace
}  // namespace zorvex
