// The tag pane's logic through a plain window and a plain view: the fields of one row
// and of several, saving only what changed, a damaged tag, the unsaved-edits question,
// the copy target, the settings section, and a reader that never makes the window wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <tuple>
#include <unistd.h>
#include <mutex>

#include "../tags/TestFiles.h"
#include "FakeTagPaneView.h"
#include "FakeWindow.h"
#include "Mp3Files.h"
#include "platform/Dispatcher.h"
#include "platform/FileNames.h"
#include "platform/ProfileFile.h"
#include "platform/Reporter.h"
#include "platform/Text.h"
#include "tags/AudioTags.h"
#include "tags/Flac.h"
#include "tests/tags/FlacBuilder.h"
#include "ui/tagpane/TagPane.h"
#include "ui/window/MainLogic.h"

namespace zorvex {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::CommentBody;
using test::CoverBody;
using test::Join;
using test::Latin1;
using test::Mp3;
using test::TBytes;
using test::FakeDecoding;
using test::TFakeView;

class TagPaneTest : public testing::Test {
 protected:
  TagPaneTest() {
    SetDispatcher(&fDispatcher);
    Window.SettingsFile = Folder / "ZORVEX.INI";
    Window.Controls[ctDestinationROOT].Text = DecodeFileName(Folder / "dest");
    Window.Controls[ctchkAutorAlbum].Checked = true;
  }
  ~TagPaneTest() override {
    Pane.reset();
    Logic.reset();
    SetDispatcher(nullptr);
    SetReporter({});
  }

  void MakePane(TTagPaneHooks hooks = FakeDecoding()) { Pane = std::make_unique<TTagPane>(Window, *Logic, View, hooks); }

  // Writes a file into the folder `folder` and lists it as a row.
  std::string AddRow(const std::string& folder, const std::string& name, const TBytes& bytes) {
    std::filesystem::create_directories(Folder / folder);
    const std::string path = Folder.Write(folder + "/" + name, bytes);
    const auto entry = DescribeFile(DecodeFileName(path));
    EXPECT_TRUE(entry.has_value()) << path;
    Logic->Files1().Append(DecodeFileName(Folder / folder) + u"/", *entry);
    return path;
  }

  // Selects rows (the first is the current one) and waits for the pane to show them.
  void Select(std::vector<std::size_t> rows) {
    View.Current = rows.empty() ? std::nullopt : std::optional(rows.front());
    Window.Selected = {rows.begin(), rows.end()};
    Pane->SelectionChanged();
    Settle();
  }
  // Runs the UI thread's queue until the pane has shown its newest read and no run is active.
  void Settle() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((Pane->Reading() || Logic->RunActive()) && std::chrono::steady_clock::now() < deadline)
      fDispatcher.ProcessPending(20ms);
    ASSERT_FALSE(Pane->Reading()) << "the pane's read did not arrive";
    ASSERT_FALSE(Logic->RunActive()) << "the save did not end";
  }

  TQueueDispatcher& Queue() { return fDispatcher; }

  test::TTempFolder Folder;
  TFakeWindow Window;
  TFakeView View;
  std::unique_ptr<TMainLogic> Logic = std::make_unique<TMainLogic>(Window);
  std::unique_ptr<TTagPane> Pane;

 private:
  TQueueDispatcher fDispatcher;
};

const TBytes kJpeg = Bytes(std::string("\xFF\xD8\xFF\xE0 a picture\xFF\xDA\x01\xFF\xD9", 19));

TEST_F(TagPaneTest, TheFieldsCoverAndFactsOfOneRow) {
  MakePane();
  AddRow("Rock", "song.mp3",
         Mp3({{"TIT2", Latin1("Hells Bells")},
              {"TPE1", Latin1("AC DC")},
              {"TALB", Latin1("Back in Black")},
              {"TPE2", Latin1("AC/DC")},
              {"TYER", Latin1("1980")},
              {"TRCK", Latin1("1/10")},
              {"TCON", Latin1("(17)")},
              {"COMM", CommentBody("loud")},
              {"APIC", CoverBody("image/png", Bytes("other picture"), 4)},
              {"APIC", Join({{0}, Bytes("image/jpeg"), {0, 3}, Bytes("front"), {0}, kJpeg})}}));
  Select({0});
  EXPECT_EQ(View.Mode, TTagPaneView::pmMp3);
  const std::array<std::u16string, tfFieldCount> expected = {u"Hells Bells", u"AC DC", u"Back in Black", u"AC/DC",
                                                             u"1980",        u"1/10",  u"Rock",          u"loud"};
  EXPECT_EQ(View.Fields, expected);
  EXPECT_EQ(View.Several, (std::array<bool, tfFieldCount>{}));
  // The front cover, though another picture comes first.
  EXPECT_EQ(View.CoverBytes, std::string(kJpeg.begin(), kJpeg.end()));
  EXPECT_EQ(View.Message, u"");
  EXPECT_NE(View.Info.find(u"ID3v2.3.0 tag\nMPEG 1 Layer 3, 128 kbit/s, 44100 Hz, Joint stereo\nPlaying time: 0:00\n"),
            std::u16string::npos)
      << ToUtf8(View.Info);
  EXPECT_NE(View.Info.find(u"Modified: D"), std::u16string::npos) << ToUtf8(View.Info);
  EXPECT_FALSE(View.SaveEnabled);

  // No cover, no tag, and a file that is no MP3.
  AddRow("Rock", "bare.mp3", test::MpegFrames());
  AddRow("Rock", "notes.txt", Bytes("caf\xE9\r\nline 2"));  // Latin-1
  Select({1});
  EXPECT_EQ(View.CoverText, u"(no cover)");
  EXPECT_EQ(View.Fields[tfTitle], u"");
  EXPECT_EQ(View.Info.substr(0, 12), u"No ID3v2 tag");
  Select({2});
  EXPECT_EQ(View.Mode, TTagPaneView::pmOther);
  EXPECT_NE(View.Info.find(u"Size: 12 bytes"), std::u16string::npos) << ToUtf8(View.Info);
  EXPECT_EQ(View.PreviewText, u"caf\u00E9\nline 2");
}

TEST_F(TagPaneTest, SeveralRowsShowWhatTheyShare) {
  MakePane();
  for (const char* title : {"One", "Two", "Three"})
    AddRow("Rock", std::string(title) + ".mp3",
           Mp3({{"TIT2", Latin1(title)}, {"TPE1", Latin1("Queen")}, {"APIC", CoverBody("image/jpeg", kJpeg)}}));
  AddRow("Rock", "other cover.mp3", Mp3({{"TIT2", Latin1("Four")}, {"TPE1", Latin1("Queen")}}));
  Select({1, 0, 2});
  EXPECT_EQ(View.Fields[tfTitle], u"");
  EXPECT_TRUE(View.Several[tfTitle]);
  EXPECT_EQ(View.Fields[tfArtist], u"Queen");
  EXPECT_FALSE(View.Several[tfArtist]);
  EXPECT_EQ(View.Fields[tfAlbum], u"");  // none has one: shared, not several
  EXPECT_FALSE(View.Several[tfAlbum]);
  EXPECT_FALSE(View.CoverBytes.empty());
  Select({0, 3});
  EXPECT_EQ(View.CoverText, u"(several values)");
}

TEST_F(TagPaneTest, AnEditIsSavedToEverySelectedFileAndOnlyItsFrameChanges) {
  MakePane();
  std::vector<std::string> paths;
  for (const char* title : {"One", "Two", "Three"})
    paths.push_back(AddRow("Rock", std::string(title) + ".mp3",
                           Mp3({{"TIT2", Latin1(title)},
                                {"TPE1", Latin1("Queen")},
                                {"PRIV", Join({Bytes("owner"), {0}, Bytes("\x01\x02\xFF")})},
                                {"APIC", CoverBody("image/jpeg", kJpeg)}})));
  auto framesOf = [](const std::string& path) {
    TID3v2Tag tag;
    EXPECT_EQ(tag.ReadFromFile(DecodeFileName(path)), MP3ERR_None);
    std::map<std::string, std::pair<TBuffer, TBuffer>> frames;  // header and content
    for (const auto& frame : tag.Frames()) frames[std::string(frame->FrameIDString())] = {frame->Header(), frame->Data()};
    return frames;
  };
  const auto before = framesOf(paths[1]);
  // The second row as it was in 2001: its Modified changes with the save.
  const timespec old[2] = {{978307200, 0}, {978307200, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, paths[1].c_str(), old, 0), 0);
  Logic->Files1().UpdateRow(1, *DescribeFile(DecodeFileName(paths[1])));
  const std::u16string oldModified(Logic->Files1().Modified(1));
  Select({0, 1, 2});
  View.Fields[tfAlbum] = u"A Night at the Opera";
  Pane->FieldEdited(tfAlbum);
  EXPECT_TRUE(View.SaveEnabled);
  Pane->SaveTagsClick();
  EXPECT_TRUE(Logic->RunActive());
  Settle();
  ASSERT_EQ(Window.Log.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Window.Log[i], TagSaveLine(DecodeFileName(paths[i]), u""));
  EXPECT_FALSE(Window.Progress.has_value());
  EXPECT_EQ(Window.ProgressHistory.back().Text, u"3 of 3 files saved");
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(paths[i]);
    TID3v2Tag tag;
    ASSERT_EQ(tag.ReadFromFile(DecodeFileName(paths[i])), MP3ERR_None);
    EXPECT_EQ(tag.Album(), u"A Night at the Opera");
    EXPECT_EQ(tag.Artist(), u"Queen");
    // Another reader agrees.
    const std::string command = "/usr/bin/python3 -c 'import sys; from mutagen.id3 import ID3; t = ID3(sys.argv[1]); "
                                "print(t[\"TALB\"].text[0] + \"|\" + t[\"TIT2\"].text[0])' '" + paths[i] + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    const bool got = fgets(line, sizeof line, pipe) != nullptr;
    EXPECT_EQ(pclose(pipe), 0);
    ASSERT_TRUE(got);
    const char* titles[] = {"One", "Two", "Three"};
    EXPECT_EQ(std::string(line), std::string("A Night at the Opera|") + titles[i] + "\n");
  }
  // Every other frame kept its bytes; the row shows the file as it is now.
  auto after = framesOf(paths[1]);
  EXPECT_EQ(after.count("TALB"), 1u);
  after.erase("TALB");
  EXPECT_EQ(after, before);
  EXPECT_NE(std::u16string(Logic->Files1().Modified(1)), oldModified);
  const std::string kilobytes = std::to_string((std::filesystem::file_size(paths[1]) + 1023) / 1024) + "KB";
  EXPECT_EQ(std::u16string(Logic->Files1().Size(1)), std::u16string(kilobytes.begin(), kilobytes.end()));
  EXPECT_FALSE(View.SaveEnabled);
  EXPECT_EQ(View.Fields[tfAlbum], u"A Night at the Opera");  // read anew
}

TEST_F(TagPaneTest, ACoverIsSetAndRemoved) {
  TTagPaneHooks hooks = FakeDecoding();
  const auto decode = hooks.Decode;
  hooks.Decode = [decode](const TBuffer& bytes) -> TDecodedPicturePtr {
    return std::string(bytes.begin(), bytes.end()).find("cut off") == std::string::npos ? decode(bytes) : nullptr;
  };
  MakePane(hooks);
  const std::vector<std::string> paths = {
      AddRow("Rock", "with.mp3", Mp3({{"TIT2", Latin1("With")}, {"APIC", CoverBody("image/jpeg", kJpeg)}})),
      AddRow("Rock", "without.mp3", Mp3({{"TIT2", Latin1("Without")}}))};
  auto coverOf = [](const std::string& path) {
    TID3v2Tag tag;
    EXPECT_EQ(tag.ReadFromFile(DecodeFileName(path)), MP3ERR_None);
    TBuffer bytes;
    const std::string mime = tag.GetPicture(bytes, u"*");
    return std::pair(mime, std::string(bytes.begin(), bytes.end()));
  };
  Select({0, 1});
  EXPECT_EQ(View.CoverText, u"(several values)");
  // Not a picture: said in the pane, nothing to save.
  View.CoverFile = DecodeFileName(Folder.Write("notes.txt", Bytes("text")));
  Pane->SetCoverClick();
  Settle();
  EXPECT_EQ(View.Message, u"Not a JPEG or PNG picture: " + *View.CoverFile);
  EXPECT_FALSE(Pane->HasUnsavedEdits());
  // A JPEG cut off in its image data: the decoder shows what it has, yet it is refused.
  View.CoverFile = DecodeFileName(Folder.Write("half.jpg", Bytes("\xFF\xD8\xFF\xE0 head \xFF\xDA scan da")));
  Pane->SetCoverClick();
  Settle();
  EXPECT_EQ(View.Message, u"The picture is damaged: " + *View.CoverFile + u" (the picture is cut off: its end is missing)");
  EXPECT_FALSE(Pane->HasUnsavedEdits());
  // A JPEG's first bytes, then nothing that decodes (a download cut off): refused too.
  View.CoverFile = DecodeFileName(Folder.Write("cut.jpg", Bytes("\xFF\xD8\xFF\xE0 cut off")));
  Pane->SetCoverClick();
  Settle();
  EXPECT_EQ(View.Message, u"The picture is damaged and cannot be shown: " + *View.CoverFile);
  EXPECT_FALSE(Pane->HasUnsavedEdits());
  // A PNG file: shown at once, written to both files.
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "a pictureIEND\xAE\x42\x60\x82";
  View.CoverFile = DecodeFileName(Folder.Write("cover.png", Bytes(png)));
  Pane->SetCoverClick();
  Settle();
  EXPECT_EQ(View.CoverBytes, png);
  EXPECT_TRUE(View.SaveEnabled);
  Pane->SaveTagsClick();
  Settle();
  for (const std::string& path : paths) EXPECT_EQ(coverOf(path), std::pair(std::string("image/png"), png)) << path;
  // Removed from the one file shown.
  Select({1});
  Pane->RemoveCoverClick();
  EXPECT_EQ(View.CoverText, u"(no cover)");
  Pane->SaveTagsClick();
  Settle();
  EXPECT_EQ(coverOf(paths[1]).second, "");
  EXPECT_EQ(coverOf(paths[0]).second, png);
}

TEST_F(TagPaneTest, ANewFrontCoverLeavesABackCoverAlone) {
  MakePane();
  const TBytes backCover = Bytes(std::string("\xFF\xD8\xFF\xE0 back", 9));
  const std::string path = AddRow("Rock", "back.mp3", Mp3({{"APIC", CoverBody("image/jpeg", backCover, 4)}}));
  Select({0});
  // Too large a file is named as such, with the limit.
  const std::string large = Folder / "large.jpg";
  {
    std::FILE* file = std::fopen(large.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite("\xFF\xD8\xFF", 1, 3, file);
    ASSERT_EQ(ftruncate(fileno(file), off_t(kMaxPictureBytes + 1)), 0);
    std::fclose(file);
  }
  View.CoverFile = DecodeFileName(large);
  Pane->SetCoverClick();
  Settle();
  EXPECT_EQ(View.Message, u"The picture is too large: " + *View.CoverFile + u" (33 MB; at most 32 MB)");
  EXPECT_FALSE(Pane->HasUnsavedEdits());
  View.CoverFile = DecodeFileName(Folder.Write("front.jpg", kJpeg));
  Pane->SetCoverClick();
  Settle();
  Pane->SaveTagsClick();
  Settle();
  TID3v2Tag tag;
  ASSERT_EQ(tag.ReadFromFile(DecodeFileName(path)), MP3ERR_None);
  std::vector<std::tuple<int, std::string, std::u16string>> pictures;
  for (TID3v2Frame* frame : tag.GetAllPictureFrames()) {
    std::string mime;
    std::uint8_t type = 0;
    TBuffer bytes;
    std::u16string description;
    frame->GetPicture(mime, type, bytes, description);
    pictures.emplace_back(type, std::string(bytes.begin(), bytes.end()), description);
  }
  // The back cover as it was; the front cover beside it, under a description of its own.
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0], std::make_tuple(4, std::string(backCover.begin(), backCover.end()), std::u16string()));
  EXPECT_EQ(pictures[1], std::make_tuple(3, std::string(kJpeg.begin(), kJpeg.end()), std::u16string(u"Front cover")));
}

TEST_F(TagPaneTest, ADamagedTagShowsWhatWasReadAndTheMessageInThePane) {
  std::vector<std::u16string> reports;
  SetReporter([&](const std::u16string&, const std::u16string& message) { reports.push_back(message); });
  MakePane();
  // The second frame has a group byte by its flags and no room for it; the third is never reached.
  test::TTagBuilder tag(3);
  tag.AddFrame("TIT2", Latin1("Kept"));
  tag.AddFrame("TPE1", {}, 0, 0x20);
  tag.AddFrame("TALB", Latin1("Lost"));
  AddRow("Rock", "damaged.mp3", tag.After(test::MpegFrames()).Build());
  Select({0});
  EXPECT_EQ(View.Fields[tfTitle], u"Kept");
  EXPECT_EQ(View.Fields[tfAlbum], u"");
  EXPECT_NE(View.Message.find(u"The frame TPE1 at offset 25 declares a size smaller"), std::u16string::npos)
      << ToUtf8(View.Message);
  EXPECT_EQ(reports, std::vector<std::u16string>{});
  EXPECT_EQ(Window.Errors, std::vector<std::u16string>{});
  // Its tag is not written over: what could not be read would be lost. The pane says so
  // before a save, and offers none.
  View.Fields[tfTitle] = u"New";
  Pane->FieldEdited(tfTitle);
  EXPECT_EQ(View.Pending, u"To be written into 0 files: Title\nNot to be written: damaged.mp3 - its tag cannot be read whole");
  EXPECT_FALSE(View.SaveEnabled);
  Pane->SaveTagsClick();
  Settle();
  ASSERT_EQ(Window.Log.size(), 1u);
  EXPECT_EQ(Window.Log[0].rfind(u"Tags not written: ", 0), 0u) << ToUtf8(Window.Log[0]);
  EXPECT_EQ(reports, std::vector<std::u16string>{});
}

TEST_F(TagPaneTest, UnsavedEditsAskBeforeTheRowChanges) {
  MakePane();
  const std::string first = AddRow("Rock", "a.mp3", Mp3({{"TIT2", Latin1("A")}}));
  const std::string second = AddRow("Rock", "b.mp3", Mp3({{"TIT2", Latin1("B")}}));
  Select({0});
  View.Fields[tfTitle] = u"A2";
  Pane->FieldEdited(tfTitle);

  // Cancel: the selection goes back and the edit stays.
  View.Answers = {TTagPaneView::anCancel};
  Select({1});
  EXPECT_EQ(View.Questions, 1);
  ASSERT_EQ(View.Restored.size(), 1u);
  EXPECT_EQ(View.Restored[0].first, std::optional<std::size_t>(0));
  EXPECT_EQ(View.Restored[0].second, std::vector<std::size_t>{0});
  EXPECT_TRUE(Pane->HasUnsavedEdits());
  EXPECT_EQ(View.Fields[tfTitle], u"A2");

  // Save: written to the row it was made on, then the new row shows.
  View.Answers = {TTagPaneView::anSave};
  Select({1});
  EXPECT_EQ(View.Questions, 2);
  EXPECT_FALSE(Pane->HasUnsavedEdits());
  EXPECT_EQ(View.Fields[tfTitle], u"B");
  TID3v2Tag tag;
  ASSERT_EQ(tag.ReadFromFile(DecodeFileName(first)), MP3ERR_None);
  EXPECT_EQ(tag.Title(), u"A2");

  // Discard: nothing written; without edits nothing is asked.
  View.Fields[tfTitle] = u"B2";
  Pane->FieldEdited(tfTitle);
  View.Answers = {TTagPaneView::anDiscard};
  Select({0});
  EXPECT_EQ(View.Questions, 3);
  EXPECT_EQ(View.Fields[tfTitle], u"A2");
  Select({1});
  EXPECT_EQ(View.Questions, 3);
  EXPECT_EQ(View.Fields[tfTitle], u"B");

  // Closing asks too; Cancel keeps the window.
  Pane->RemoveCoverClick();
  View.Answers = {TTagPaneView::anCancel, TTagPaneView::anDiscard};
  EXPECT_FALSE(Pane->CloseQuery());
  EXPECT_TRUE(Pane->CloseQuery());
  EXPECT_EQ(View.Questions, 5);
  // Save: the window closes once the save has ended.
  View.Fields[tfTitle] = u"B3";
  Pane->FieldEdited(tfTitle);
  View.Answers = {TTagPaneView::anSave};
  EXPECT_TRUE(Pane->CloseQuery());
  EXPECT_FALSE(Logic->RunActive());
  ASSERT_EQ(tag.ReadFromFile(DecodeFileName(second)), MP3ERR_None);
  EXPECT_EQ(tag.Title(), u"B3");
}

TEST_F(TagPaneTest, AnEditBelongsToTheFilesShownWhateverTheRowsDo) {
  MakePane();
  auto titleOf = [](const std::string& path) {
    TID3v2Tag tag;
    tag.ReadFromFile(DecodeFileName(path));
    return tag.Title();
  };
  const std::string b = AddRow("A", "b.mp3", Mp3({{"TIT2", Latin1("B")}}));
  const std::string a = AddRow("A", "a.mp3", Mp3({{"TIT2", Latin1("A")}}));
  // Sorted by name after the edit: b.mp3 moves to row 1, a.mp3 takes its row number.
  Select({0});
  View.Fields[tfTitle] = u"SORTED";
  Pane->FieldEdited(tfTitle);
  Logic->Files1().Sort(TResultList::rcName, false);
  View.Current = 1;
  Window.Selected = {1};
  Pane->RowsMoved();
  Pane->SelectionChanged();  // the same file: no question
  EXPECT_EQ(View.Questions, 0);
  Pane->SaveTagsClick();
  Settle();
  EXPECT_EQ(titleOf(b), u"SORTED");
  EXPECT_EQ(titleOf(a), u"A");
  ASSERT_EQ(Window.Log.size(), 1u);
  EXPECT_EQ(Window.Log[0], TagSaveLine(DecodeFileName(b), u""));

  // A new search of another folder, the question answered Save: the edit goes to the
  // file it was made on, not to the file now at its row number.
  Select({0});  // a.mp3
  View.Fields[tfTitle] = u"NEW SEARCH";
  Pane->FieldEdited(tfTitle);
  Logic->Files1().Clear();
  const std::string c = AddRow("B", "c.mp3", Mp3({{"TIT2", Latin1("C")}}));
  View.Answers = {TTagPaneView::anSave};
  Select({});
  EXPECT_EQ(View.Mode, TTagPaneView::pmEmpty);
  EXPECT_EQ(View.Info, u"");
  Select({0});
  EXPECT_EQ(View.Questions, 1);
  EXPECT_EQ(titleOf(a), u"NEW SEARCH");
  EXPECT_EQ(titleOf(c), u"C");

  // The current row Ctrl+clicked off the selection: both files shown, both written.
  const std::string d = AddRow("B", "d.mp3", Mp3({{"TIT2", Latin1("D")}}));
  View.Current = 1;
  Window.Selected = {0};
  Pane->SelectionChanged();
  Settle();
  View.Fields[tfAlbum] = u"BOTH";
  Pane->FieldEdited(tfAlbum);
  EXPECT_EQ(Pane->EditedFiles().size(), 2u);
  View.Current = 0;
  View.Answers = {TTagPaneView::anSave};
  Pane->SelectionChanged();
  Settle();
  for (const std::string& path : {c, d}) {
    TID3v2Tag tag;
    tag.ReadFromFile(DecodeFileName(path));
    EXPECT_EQ(tag.Album(), u"BOTH") << path;
  }

  // A file changed by another program since it was shown is not written, and says so.
  Select({1});
  View.Fields[tfTitle] = u"LATE";
  Pane->FieldEdited(tfTitle);
  const timespec later[2] = {{UTIME_OMIT, 0}, {1700000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, d.c_str(), later, 0), 0);
  const std::string before = test::ReadWholeFile(d);
  Pane->SaveTagsClick();
  Settle();
  EXPECT_EQ(Window.Log.back(), TagSaveLine(DecodeFileName(d), u"changed since it was shown"));
  EXPECT_EQ(test::ReadWholeFile(d), before);
  // What was typed is not lost: it stays, bound to the file as it is now, and a second
  // save writes it.
  EXPECT_TRUE(Pane->HasUnsavedEdits());
  EXPECT_EQ(View.Fields[tfTitle], u"LATE");
  EXPECT_TRUE(View.SaveEnabled);
  Pane->SaveTagsClick();
  Settle();
  EXPECT_EQ(Window.Log.back(), TagSaveLine(DecodeFileName(d), u""));
  EXPECT_EQ(titleOf(d), u"LATE");
  EXPECT_FALSE(Pane->HasUnsavedEdits());

  // Refused through the question while another row is chosen: the edited file's row is
  // chosen again, so that what is typed next goes where the fields show it.
  View.Fields[tfTitle] = u"AGAIN";
  Pane->FieldEdited(tfTitle);
  const timespec later2[2] = {{UTIME_OMIT, 0}, {1700000100, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, d.c_str(), later2, 0), 0);
  View.Current = 0;
  Window.Selected = {0};
  View.Answers = {TTagPaneView::anSave};
  Pane->SelectionChanged();
  Settle();
  EXPECT_EQ(View.Current, std::optional<std::size_t>(1));
  EXPECT_EQ(Pane->EditedFiles(), std::vector<std::u16string>{DecodeFileName(d)});
  EXPECT_EQ(View.Fields[tfTitle], u"AGAIN");
  // Close, Save, refused again: the window stays open with the edits.
  const timespec later3[2] = {{UTIME_OMIT, 0}, {1700000200, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, d.c_str(), later3, 0), 0);
  View.Answers = {TTagPaneView::anSave};
  EXPECT_FALSE(Pane->CloseQuery());
  EXPECT_EQ(Window.Warnings.size(), 1u);
  Settle();
  EXPECT_TRUE(Pane->HasUnsavedEdits());
  // A file gone since it was shown: said so, and no edit is kept for it.
  ASSERT_EQ(std::remove(d.c_str()), 0);
  Pane->SaveTagsClick();
  Settle();
  EXPECT_EQ(Window.Log.back(), TagSaveLine(DecodeFileName(d), u"it is gone since it was shown (moved or deleted)"));
  EXPECT_FALSE(Pane->HasUnsavedEdits());
}

TEST_F(TagPaneTest, AFieldIsChangedOnlyWhenItsTextDiffersFromWhatWasRead) {
  MakePane();
  std::vector<std::string> paths;
  for (const char* title : {"One", "Two", "Three"})
    paths.push_back(AddRow("Rock", std::string(title) + ".mp3", Mp3({{"TIT2", Latin1(title)}, {"TPE1", Latin1("Queen")}})));
  Select({0, 1, 2});
  ASSERT_TRUE(View.Several[tfTitle]);
  // "x" typed and taken back in a field of several values, and in one of a shared value.
  for (const std::u16string& text : {std::u16string(u"x"), std::u16string()}) {
    View.Fields[tfTitle] = text;
    Pane->FieldEdited(tfTitle);
  }
  View.Fields[tfArtist] = u"Queens";
  Pane->FieldEdited(tfArtist);
  View.Fields[tfArtist] = u"Queen";
  Pane->FieldEdited(tfArtist);
  EXPECT_FALSE(Pane->HasUnsavedEdits());
  EXPECT_FALSE(View.SaveEnabled);
  EXPECT_EQ(View.Pending, u"");
  // A year the tag cannot take is refused in the field, before any save.
  View.Fields[tfYear] = u"1999?";
  Pane->FieldEdited(tfYear);
  EXPECT_FALSE(View.Problems[tfYear].empty());
  EXPECT_FALSE(View.SaveEnabled);
  View.Fields[tfYear] = u"";
  Pane->FieldEdited(tfYear);
  EXPECT_EQ(View.Problems[tfYear], u"");
  // Removed from all on purpose: the pane says what a save writes, and where.
  Pane->RemoveFieldClick(tfTitle);
  EXPECT_TRUE(View.Removed[tfTitle]);
  EXPECT_EQ(View.Pending, u"To be written into 3 files: Title (removed)");
  EXPECT_TRUE(View.SaveEnabled);
  Pane->SaveTagsClick();
  Settle();
  for (const std::string& path : paths) {
    TID3v2Tag tag;
    tag.ReadFromFile(DecodeFileName(path));
    EXPECT_EQ(tag.Title(), u"") << path;
    EXPECT_EQ(tag.Artist(), u"Queen") << path;
  }
}

// A FLAC file shows and saves as an MP3 file does, through the format-neutral tag layer.
TEST_F(TagPaneTest, AFlacFileShowsAndSavesThroughTheTagLayer) {
  namespace flac = test::flac;
  using flac::operator+=;
  MakePane();
  flac::TBytes picture = flac::BigWord(3);  // front cover, no description, sizes unknown
  picture += flac::BigWord(10);
  picture += flac::Str("image/jpeg");
  for (int i = 0; i < 5; ++i) picture += flac::BigWord(0);
  picture += flac::BigWord(std::uint32_t(kJpeg.size()));
  picture += kJpeg;
  const std::string path = AddRow(
      "Jazz", "so what.flac",
      flac::Flac({{fbStreamInfo, flac::StreamInfo()},
                  {fbVorbisComment, flac::Comment({"TITLE=So What", "ARTIST=Miles Davis", "ALBUM=Kind of Blue", "DATE=1959",
                                                   "TRACKNUMBER=1", "GENRE=Jazz", "GENRE=Modal", "COMMENT=take 1",
                                                   "DISCNUMBER=1", "ENCODER=x"})},
                  {fbPicture, picture},
                  {fbPadding, flac::TBytes(512)}}));
  Select({0});
  EXPECT_EQ(View.Mode, TTagPaneView::pmMp3);
  const std::array<std::u16string, tfFieldCount> expected = {u"So What", u"Miles Davis", u"Kind of Blue", u"",
                                                             u"1959",    u"1",           u"Jazz; Modal",  u"take 1"};
  EXPECT_EQ(View.Fields, expected);
  EXPECT_EQ(View.CoverBytes, std::string(kJpeg.begin(), kJpeg.end()));
  EXPECT_EQ(View.Message, u"");
  // The audio line, then what the fields do not show.
  EXPECT_EQ(View.Info.rfind(u"FLAC, 44100 Hz, 16 bit, stereo, 0:01\nDisc: 1\nENCODER: x\nSize: ", 0), 0u) << ToUtf8(View.Info);
  EXPECT_EQ(View.CopyTarget, DecodeFileName(Folder / "dest") + u"/MILES DAVIS - KIND OF BLUE/so what.flac");

  View.Fields[tfTitle] = u"So What (take 2)";
  Pane->FieldEdited(tfTitle);
  Pane->RemoveCoverClick();
  EXPECT_EQ(View.Pending, u"To be written into 1 file: Title, Cover (removed)");
  ASSERT_TRUE(View.SaveEnabled);
  Pane->SaveTagsClick();
  Settle();
  ASSERT_EQ(Window.Log.size(), 1u);
  EXPECT_EQ(Window.Log[0], TagSaveLine(DecodeFileName(path), u""));
  const TAudioTags saved = ReadAudioTags(DecodeFileName(path), false);
  EXPECT_EQ(saved.Error, u"");
  EXPECT_EQ(saved.Fields[afTitle], std::vector<std::u16string>{u"So What (take 2)"});
  EXPECT_EQ(saved.Fields[afGenre], (std::vector<std::u16string>{u"Jazz", u"Modal"}));  // untouched: both values stay
  EXPECT_EQ(saved.Fields[afDisc], std::vector<std::u16string>{u"1"});
  EXPECT_TRUE(saved.Pictures.empty());
  EXPECT_EQ(View.Fields[tfTitle], u"So What (take 2)");  // shown as the save left it

  // A file changed after it was shown is refused, and the edit given back.
  View.Fields[tfAlbum] = u"Other";
  Pane->FieldEdited(tfAlbum);
  TAudioEdits meanwhile;
  meanwhile.SetText(afComment, u"another program");
  ASSERT_EQ(WriteAudioTags(DecodeFileName(path), meanwhile, std::nullopt), u"");
  Pane->SaveTagsClick();
  Settle();
  ASSERT_EQ(Window.Log.size(), 2u);
  EXPECT_EQ(Window.Log[1], TagSaveLine(DecodeFileName(path), std::u16string(kChangedSinceShown)));
  EXPECT_EQ(ReadAudioTags(DecodeFileName(path), false).Fields[afAlbum], std::vector<std::u16string>{u"Kind of Blue"});
  EXPECT_TRUE(Pane->HasUnsavedEdits());
  View.Answers = {TTagPaneView::anDiscard};

  // A file of a format whose tags cannot be read says why in words, and is not written.
  AddRow("Jazz", "x.ogg", Bytes(std::string("OggS") + std::string(60, '\0')));
  Select({1});
  EXPECT_EQ(View.Mode, TTagPaneView::pmMp3);
  EXPECT_NE(View.Message, u"");
  View.Fields[tfTitle] = u"T";
  Pane->FieldEdited(tfTitle);
  EXPECT_NE(View.Pending.find(u"Not to be written: x.ogg - " + View.Message), std::u16string::npos) << ToUtf8(View.Pending);
  EXPECT_FALSE(View.SaveEnabled);
}

TEST_F(TagPaneTest, TheCopyTargetFollowsTheNamingSettings) {
  MakePane();
  AddRow("Music/Rock", "song.mp3", Mp3({{"TPE1", Latin1("AC DC")}, {"TALB", Latin1("Back in Black")}}));
  AddRow("Music/Jazz", "song.mp3", Mp3({{"TPE1", Latin1("AC DC")}, {"TALB", Latin1("Back in Black")}}));
  const std::u16string dest = DecodeFileName(Folder / "dest");
  Select({0});
  EXPECT_EQ(View.CopyTarget, dest + u"/AC DC - BACK IN BLACK/song.mp3");
  // The second row's target is claimed by the first in a copy of the whole list.
  Select({1});
  EXPECT_EQ(View.CopyTarget, dest + u"/AC DC - BACK IN BLACK/song (2).mp3");

  struct TCase {
    const char* Name;
    bool ArtistAlbum, AlbumArtist;
    int Depth;
    std::u16string Target;
  };
  const TCase cases[] = {
      {"album - artist", false, true, 1, dest + u"/BACK IN BLACK - AC DC/song (2).mp3"},
      {"path depth 1", false, false, 1, dest + u"/Jazz/song.mp3"},
      {"path depth 2", false, false, 2, dest + u"/Music/Jazz/song.mp3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Window.Controls[ctchkAutorAlbum].Checked = c.ArtistAlbum;
    Window.Controls[ctchkAlbumAutor].Checked = c.AlbumArtist;
    Window.Controls[ctPathDepth].Value = c.Depth;
    Pane->CopySettingsChanged();
    Settle();
    EXPECT_EQ(View.CopyTarget, c.Target);
  }
  Window.Controls[ctDestinationROOT].Text = u"";
  Pane->CopySettingsChanged();
  Settle();
  EXPECT_EQ(View.CopyTarget, u"(no destination)");
}

TEST_F(TagPaneTest, AGatedReaderNeverMakesTheWindowWait) {
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> reads{0};
  TTagPaneHooks hooks = FakeDecoding();
  hooks.Read = [&](const std::u16string& path, bool pictures) {
    ++reads;
    std::unique_lock<std::mutex> guard(lock);
    opened.wait_for(guard, 20s, [&] { return open; });
    return ReadFileFacts(path, pictures);
  };
  MakePane(hooks);
  AddRow("Rock", "a.mp3", Mp3({{"TIT2", Latin1("A")}}));
  AddRow("Rock", "b.mp3", Mp3({{"TIT2", Latin1("B")}}));
  // Each change returns at once while the reader is held, and the pane says so.
  View.Current = 0;
  Window.Selected = {0};
  Pane->SelectionChanged();
  EXPECT_EQ(View.Message, u"Reading...");
  EXPECT_TRUE(Pane->Reading());
  View.Current = 1;
  Window.Selected = {1};
  Pane->SelectionChanged();
  EXPECT_TRUE(Pane->Reading());
  EXPECT_EQ(View.Fields[tfTitle], u"");
  {
    std::lock_guard<std::mutex> guard(lock);
    open = true;
  }
  opened.notify_all();
  Settle();
  // The newest row is shown, never the one asked for before it.
  EXPECT_EQ(View.Fields[tfTitle], u"B");
  EXPECT_EQ(View.Message, u"");
  EXPECT_LE(reads.load(), 2);
}

TEST_F(TagPaneTest, SavesAndRunsRefuseEachOther) {
  MakePane();
  AddRow("Rock", "a.mp3", Mp3({{"TIT2", Latin1("A")}}));
  Select({0});
  // A save held on its worker until the Stop button of copy runs: a copy and a second
  // save are refused with one line each meanwhile.
  ASSERT_TRUE(Logic->StartTagSave(
      [](const TRunControl& control, const std::function<void(std::u16string)>&) {
        while (!control.Stop->load()) std::this_thread::sleep_for(1ms);
        return TRunResult{};
      },
      1, nullptr));
  EXPECT_TRUE(Window.Controls[ctStopCopy].Enabled);
  EXPECT_FALSE(Window.Controls[ctButtonKopie].Enabled);
  // A search that ends meanwhile leaves the copy and rename buttons off.
  Window.Controls[ctLocation].Text = DecodeFileName(Folder / "Rock");
  Logic->FindButtonClick();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (Logic->Scanlet()->Busy() && std::chrono::steady_clock::now() < deadline) Queue().ProcessPending(20ms);
  ASSERT_FALSE(Logic->Scanlet()->Busy());
  EXPECT_FALSE(Window.Controls[ctButtonKopie].Enabled);
  EXPECT_FALSE(Window.Controls[ctbtnUppercase].Enabled);
  Logic->ButtonKopieClick();
  View.Fields[tfTitle] = u"A2";
  Pane->FieldEdited(tfTitle);
  Pane->SaveTagsClick();
  EXPECT_EQ(Window.Log, (std::vector<std::u16string>{RunRefusedBySaveLine(true), TagSaveRefusedLine()}));
  EXPECT_TRUE(Pane->HasUnsavedEdits());  // kept for a later save
  Logic->StopCopyClick();
  Settle();
  EXPECT_FALSE(Window.Controls[ctStopCopy].Enabled);
  Pane->SaveTagsClick();
  Settle();
  EXPECT_EQ(Window.Log.size(), 3u);
  EXPECT_EQ(Window.Log.back(), TagSaveLine(Logic->Files1().Location(0).data() + std::u16string(u"a.mp3"), u""));
}

TEST_F(TagPaneTest, ItsSettingsSectionOfItsOwn) {
  // An older settings file: the pane is shown, and [EDIT] stays as it was.
  ASSERT_TRUE(WriteProfileString(Window.SettingsFile, u"EDIT", u"EXTENS", u"*.mp3"));
  MakePane();
  Pane->LoadSettings();
  EXPECT_TRUE(Window.Controls[ctShowTags].Checked);
  EXPECT_TRUE(View.Shown);
  Window.Controls[ctShowTags].Checked = false;
  Pane->ShowTagsClick();
  EXPECT_FALSE(View.Shown);
  ASSERT_TRUE(Pane->CloseQuery());
  Window.Controls[ctShowTags].Checked = true;
  View.Shown = true;
  View.Width = 0;
  Pane->LoadSettings();
  EXPECT_FALSE(Window.Controls[ctShowTags].Checked);
  EXPECT_FALSE(View.Shown);
  EXPECT_EQ(ReadProfileString(Window.SettingsFile, u"TAGPANE", u"SHOW", u""), u"0");
  EXPECT_EQ(ReadProfileString(Window.SettingsFile, u"EDIT", u"EXTENS", u""), u"*.mp3");
  // The width of a shown pane comes back.
  Window.Controls[ctShowTags].Checked = true;
  Pane->ShowTagsClick();
  View.Width = 321;
  ASSERT_TRUE(Pane->CloseQuery());
  View.Width = 0;
  Pane->LoadSettings();
  EXPECT_EQ(View.Width, 321);
}

}  // namespace
}  // namespace zorvex
