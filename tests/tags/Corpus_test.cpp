// The shared corpus of real ID3v2 files from other libraries' test suites: every file
// reads cleanly, and the reading matches the reference view of the reading rules, except
// where the reader mends 2.4 frame sizes written as plain numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/FileNames.h"
#include "platform/Reporter.h"
#include "platform/Text.h"
#include "tags/Tonwerk.h"

namespace zorvex {
namespace {

// The build must define ZORVEX_CORPUS_DIR as a string literal.
const std::filesystem::path kCorpus = std::filesystem::path(ZORVEX_CORPUS_DIR) / "id3";

struct TExpectedFrame {
  std::string id;
  std::string kind;  // "text", "other" or "unparsable"
  std::u16string text;
};

// Values stay as the text of the view and are compared as text. An empty one means that the view
// gave none, and the test then leaves out that comparison.
struct TExpectedTag {
  std::string result, version, size, padding, usePadding;
  std::vector<TExpectedFrame> frames;
};

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  // getline gives no field for what follows a final tab, so the empty last column is added here:
  // "a" and a tab make two fields, not one. Without it the column counts tested in LoadRulesView
  // would come out too small.
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

// The view's escapes: "\0" for U+0000 and "\uXXXX" for a character kept in the text.
std::u16string Unescape(const std::string& s) {
  std::u16string utf16 = FromUtf8(s), out;
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    if (utf16[i] == u'\\' && i + 1 < utf16.size() && utf16[i + 1] == u'0') {
      out += u'\0';
      ++i;
    } else if (utf16[i] == u'\\' && i + 5 < utf16.size() && utf16[i + 1] == u'u') {
      out += char16_t(std::stoul(ToUtf8(utf16.substr(i + 2, 4)), nullptr, 16));
      i += 5;
    } else {
      out += utf16[i];
    }
  }
  return out;
}

// Each row names a file, a kind and its values. Rows of the same file gather in one entry, and its
// frames keep the order of the rows, which the test relies on when it compares by index.
std::map<std::string, TExpectedTag> LoadRulesView() {
  std::map<std::string, TExpectedTag> tags;
  std::ifstream in(kCorpus / "rules-view.tsv");
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = SplitTabs(line);
    if (f.size() < 3) continue;
    TExpectedTag& tag = tags[f[0]];
    if (f[1] == "result") tag.result = f[2];
    if (f[1] == "version") tag.version = f[2].substr(2);  // "2.3.0" -> "3.0"
    if (f[1] == "size") tag.size = f[2];
    if (f[1] == "padding" && f.size() >= 4) {
      tag.padding = f[2];
      // Written as "1" or "0" to match the form the test gives to UsePadding().
      tag.usePadding = f[3] == "use_padding" ? "1" : "0";
    }
    if (f[1] == "frame" && f.size() >= 5)
      tag.frames.push_back({f[3], f[4], f.size() >= 7 ? Unescape(f[6]) : u""});
  }
  return tags;
}

class Corpus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kCorpus / "rules-view.tsv")) GTEST_SKIP() << "no corpus at " << kCorpus;
    SetReporter([this](const std::u16string&, const std::u16string& message) { fReports.push_back(ToUtf8(message)); });
  }
  // The reporter holds a pointer to this fixture and must be gone before the fixture is destroyed.
  void TearDown() override { SetReporter({}); }
  std::vector<std::string> fReports;
};

TEST_F(Corpus, EveryFileMatchesTheRulesView) {
  const std::map<std::string, TExpectedTag> view = LoadRulesView();
  // Guards against a view that is cut short or did not load.
  ASSERT_GE(view.size(), 39u);
  std::size_t files = 0;
  for (const char* source : {"mutagen", "taglib"}) {
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus / source)) {
      const std::string name = std::string(source) + "/" + entry.path().filename().string();
      SCOPED_TRACE(name);
      ++files;
      TID3v2Tag tag;
      const TMP3Error result = tag.ReadFromFile(DecodeFileName(entry.path().string()));
      std::vector<std::u16string> texts;
      // Texts are fetched for every file, even the one left out below, so that reports made on the
      // way are counted at the end. texts[i] is later set against Frames()[i], so both lists must
      // have the same order.
      for (const TID3v2Frame* frame : tag.GetAllFrames()) texts.push_back(frame->GetText());

      const auto it = view.find(name);
      ASSERT_NE(it, view.end());
      const TExpectedTag& expected = it->second;
      EXPECT_EQ(MP3ErrorName(result), expected.result);
      if (!expected.version.empty()) {
        EXPECT_EQ(std::to_string(tag.Version().Major) + "." + std::to_string(tag.Version().Minor), expected.version);
      }
      if (!expected.size.empty()) {
        EXPECT_EQ(std::to_string(tag.Size()), expected.size);
      }
      // Result, version and size of this file have been checked by now; only padding and frames
      // are left to the test that follows.
      if (name == "taglib/005411.id3") continue;  // below: the sizes the reader mends
      if (!expected.padding.empty()) {
        EXPECT_EQ(std::to_string(tag.PaddingSize()), expected.padding);
        EXPECT_EQ(tag.UsePadding() ? "1" : "0", expected.usePadding);
      }
      // Must stop the test on a mismatch, since the loop indexes both lists by the expected count.
      ASSERT_EQ(tag.Frames().size(), expected.frames.size());
      for (std::size_t i = 0; i < expected.frames.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(tag.Frames()[i]->FrameIDString(), expected.frames[i].id);
        if (expected.frames[i].kind == "unparsable") {
          EXPECT_FALSE(tag.Frames()[i]->Parsable());
        }
        if (expected.frames[i].kind == "text") {
          EXPECT_EQ(texts[i], expected.frames[i].text);
        }
      }
    }
  }
  // Every file was found in the view above, so equal counts also show that the view names no file
  // that is absent from the folders.
  EXPECT_EQ(files, view.size());
  // Only the broken TENC frame is a failure worth a report.
  ASSERT_EQ(fReports.size(), 1u);
  EXPECT_NE(fReports[0].find("TENC"), std::string::npos);
}

// A sync-safe size uses 7 bits of each byte. A plain 256, bytes 0 0 1 0, would be read as 128, and
// the next frame would be sought in the middle of this one. The full list of ids in order shows
// that the reader kept its place to the last frame.
TEST_F(Corpus, TwoFourFrameSizesWrittenAsPlainNumbers) {
  TID3v2Tag tag;
  ASSERT_EQ(tag.ReadFromFile(DecodeFileName((kCorpus / "taglib/005411.id3").string())), MP3ERR_None);
  std::vector<std::string> ids;
  for (const TID3v2Frame* frame : tag.GetAllFrames()) ids.push_back(frame->FrameIDString());
  EXPECT_EQ(ids, (std::vector<std::string>{"WCOM", "COMM", "APIC", "TIT2", "TPE1", "TALB", "TRCK", "TDRC", "TCON"}));
  std::map<std::string, std::u16string> texts;
  for (const TID3v2Frame* frame : tag.GetAllTextFrames()) texts[frame->FrameIDString()] = frame->GetText();
  EXPECT_EQ(texts["TIT2"], u"Sunshine Superman");
  EXPECT_EQ(texts["TPE1"], u"Donovan");
  EXPECT_EQ(texts["TALB"], u"Sunshine Superman");
  EXPECT_EQ(texts["TDRC"], u"1966");
  EXPECT_TRUE(tag.UsePadding());
}

}  // namespace
}  // namespace zorvex
