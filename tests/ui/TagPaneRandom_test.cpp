// The tag pane's logic driven by random sequences of ordinary steps (select one row or
// several, sort by a column, search another folder, type, type back, remove from all,
// set and remove a cover, save, answer the unsaved-edits question each way) against a
// plain model of what every file must hold afterwards: exactly the fields edited, in
// exactly the files shown when the edit was made, nothing else, each file logged.
//
// CI runs a fixed seed. A longer run by hand:
//   ZORVEX_PANE_SEED=7 ZORVEX_PANE_STEPS=20000 ctest --preset debug -R TagPaneRandom
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "../tags/TestFiles.h"
#include "FakeTagPaneView.h"
#include "FakeWindow.h"
#include "Mp3Files.h"
#include "platform/Dispatcher.h"
#include "platform/FileNames.h"
#include "platform/Text.h"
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
using test::TBytes;

// The fields the steps edit; the model compares every field.
constexpr TTagField kEdited[] = {tfTitle, tfArtist, tfAlbum, tfYear, tfTrack, tfComment};

// What one file must hold: its fields as the pane reads them, its pictures in tag order
// (type and bytes), and the bytes of a frame nobody edits.
struct TFileModel {
  TFieldTexts Fields;
  std::vector<std::pair<int, std::string>> Pictures;
  std::string Private;
  bool operator==(const TFileModel&) const = default;
};

std::string Describe(const TFileModel& m) {
  std::string text;
  for (const std::u16string& f : m.Fields) text += "[" + ToUtf8(f) + "]";
  for (const auto& [type, bytes] : m.Pictures) text += " picture " + std::to_string(type) + ":" + bytes.substr(bytes.rfind(' ') + 1);
  return text + " priv:" + std::to_string(m.Private.size());
}

TFileModel ReadBack(const std::string& path) {
  TFileModel model;
  const TFileFacts facts = ReadFileFacts(DecodeFileName(path), false);
  model.Fields = facts.Fields;
  TID3v2Tag tag;
  tag.ReadFromFile(DecodeFileName(path));
  for (TID3v2Frame* frame : tag.GetAllPictureFrames()) {
    std::string mime;
    std::uint8_t type = 0;
    TBuffer bytes;
    std::u16string description;
    frame->GetPicture(mime, type, bytes, description);
    model.Pictures.emplace_back(type, std::string(bytes.begin(), bytes.end()));
  }
  for (const auto& frame : tag.Frames())
    if (frame->FrameIDString() == "PRIV") model.Private.assign(frame->Data().begin(), frame->Data().end());
  return model;
}

class TagPaneRandom : public testing::Test {
 protected:
  TagPaneRandom() {
    SetDispatcher(&fDispatcher);
    Window.SettingsFile = Folder / "ZORVEX.INI";
    View.Selection = &Window.Selected;
  }
  ~TagPaneRandom() override {
    Pane.reset();
    Logic.reset();
    SetDispatcher(nullptr);
  }

  void Settle() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((Pane->Reading() || Logic->RunActive()) && std::chrono::steady_clock::now() < deadline)
      fDispatcher.ProcessPending(5ms);
    ASSERT_FALSE(Pane->Reading());
    ASSERT_FALSE(Logic->RunActive());
  }

  test::TTempFolder Folder;
  TFakeWindow Window;
  test::TFakeView View;
  std::unique_ptr<TMainLogic> Logic = std::make_unique<TMainLogic>(Window);
  std::unique_ptr<TTagPane> Pane;

 private:
  TQueueDispatcher fDispatcher;
};

TEST_F(TagPaneRandom, EditsReachExactlyTheFilesShownWhenTheyWereMade) {
  const unsigned seed = std::getenv("ZORVEX_PANE_SEED") ? unsigned(std::atoi(std::getenv("ZORVEX_PANE_SEED"))) : 20261217u;
  const int steps = std::getenv("ZORVEX_PANE_STEPS") ? std::atoi(std::getenv("ZORVEX_PANE_STEPS")) : 400;
  const bool trace = std::getenv("ZORVEX_PANE_TRACE") != nullptr;
  std::mt19937 random(seed);
  auto pick = [&](std::size_t n) { return std::size_t(std::uniform_int_distribution<std::size_t>(0, n - 1)(random)); };
  auto chance = [&](int percent) { return int(pick(100)) < percent; };
  SCOPED_TRACE("seed " + std::to_string(seed));

  // Two folders of five MP3 files and a text file: shared and differing values, a back
  // cover alone, a front cover beside it, a frame nobody edits.
  const TBytes front = Bytes(std::string("\xFF\xD8\xFF\xE0 front", 10));
  const TBytes back = Bytes(std::string("\xFF\xD8\xFF\xE0 back", 9));
  std::map<std::string, std::vector<std::string>> folders;
  std::map<std::string, TFileModel> model;
  for (const std::string folder : {"A", "B"}) {
    std::filesystem::create_directories(Folder / folder);
    for (int i = 0; i < 5; ++i) {
      std::vector<std::pair<std::string, TBytes>> frames = {
          {"TIT2", Latin1("Song " + std::to_string(i))},
          {"TPE1", Latin1(i < 3 ? "Queen" : "Abba")},
          {"PRIV", Bytes(std::string("owner\0", 6) + folder + std::to_string(i))}};
      if (i % 2 == 0) frames.push_back({"COMM", CommentBody("note")});
      if (i == 1 || i == 2) frames.push_back({"APIC", CoverBody("image/jpeg", back, 4)});
      if (i == 2) frames.push_back({"APIC", Join({{0}, Bytes("image/jpeg"), {0, 3}, Bytes("front"), {0}, front})});
      const std::string path = Folder.Write(folder + "/" + char('e' - i) + std::to_string(i) + ".mp3", test::Mp3(frames));
      folders[folder].push_back(path);
      model[path] = ReadBack(path);
    }
    folders[folder].push_back(Folder.Write(folder + "/notes.txt", Bytes("plain text")));
  }
  std::vector<TBytes> covers = {Bytes(std::string("\x89PNG\r\n\x1A\n oneIEND\xAE\x42\x60\x82", 20)),
                                Bytes(std::string("\xFF\xD8\xFF\xE0 two\xFF\xDA\x01\xFF\xD9", 13))};
  std::vector<std::u16string> coverFiles;
  for (std::size_t i = 0; i < covers.size(); ++i)
    coverFiles.push_back(DecodeFileName(Folder.Write("cover" + std::to_string(i) + ".pic", covers[i])));

  TResultList& list = Logic->Files1();
  auto fill = [&](const std::string& folder) {
    list.Clear();
    for (const std::string& path : folders[folder]) {
      const auto entry = DescribeFile(DecodeFileName(path));
      ASSERT_TRUE(entry.has_value());
      list.Append(DecodeFileName(Folder / folder) + u"/", *entry);
    }
  };
  fill("A");
  Pane = std::make_unique<TTagPane>(Window, *Logic, View, test::FakeDecoding());
  Settle();

  auto pathOf = [&](std::size_t row) { return ToUtf8(std::u16string(list.Location(row)) + std::u16string(list.Name(row))); };
  auto isMp3 = [](const std::string& path) { return path.size() > 4 && path.substr(path.size() - 4) == ".mp3"; };

  // The pane's chosen files as the model sees them, and the edits it should hold.
  std::optional<std::string> chosenCurrent;
  std::set<std::string> chosenSelected;
  std::vector<std::string> shown;  // the MP3 files whose fields the pane shows
  std::map<TTagField, std::u16string> pending;
  std::set<TTagField> removed;
  enum { ckKeep, ckSet, ckRemove } pendingCover = ckKeep;
  std::string pendingCoverBytes;
  std::vector<std::string> editFiles;
  auto anyPending = [&] { return !pending.empty() || pendingCover != ckKeep; };
  auto refused = [&] {
    const auto year = pending.find(tfYear);
    return year != pending.end() && !year->second.empty() && year->second.size() != 4;
  };

  auto apply = [&] {
    std::vector<std::u16string> expectedLog;
    for (const std::string& path : editFiles) {
      TFileModel& m = model[path];
      for (const auto& [field, text] : pending) m.Fields[field] = text;
      auto frontCover = std::find_if(m.Pictures.begin(), m.Pictures.end(), [](const auto& p) { return p.first == 3; });
      if (pendingCover == ckSet) {
        if (frontCover != m.Pictures.end())
          frontCover->second = pendingCoverBytes;
        else
          m.Pictures.emplace_back(3, pendingCoverBytes);
      } else if (pendingCover == ckRemove && !m.Pictures.empty()) {
        m.Pictures.erase(frontCover != m.Pictures.end() ? frontCover : m.Pictures.begin());
      }
      expectedLog.push_back(TagSaveLine(DecodeFileName(path), u""));
    }
    pending.clear();
    removed.clear();
    pendingCover = ckKeep;
    editFiles.clear();
    return expectedLog;
  };
  auto check = [&](const std::string& when) {
    for (const auto& [path, expected] : model) {
      const TFileModel actual = ReadBack(path);
      ASSERT_EQ(actual, expected) << when << ": " << path << "\n  actual   " << Describe(actual) << "\n  expected "
                                  << Describe(expected);
    }
  };
  // What the fields show for the files shown: their value, or several.
  auto shownValue = [&](TTagField field) -> std::optional<std::u16string> {
    std::optional<std::u16string> value;
    for (const std::string& path : shown) {
      if (value && *value != model[path].Fields[field]) return std::nullopt;
      value = model[path].Fields[field];
    }
    return value;
  };

  // Hands a selection to the pane and follows its question, as the window would.
  auto choose = [&](std::optional<std::size_t> current, std::set<std::size_t> selected, const std::string& step) {
    std::optional<std::string> newCurrent;
    if (current) newCurrent = pathOf(*current);
    std::set<std::string> newSelected;
    for (const std::size_t row : selected) newSelected.insert(pathOf(row));
    const bool changes = newCurrent != chosenCurrent || newSelected != chosenSelected;
    const auto answer = TTagPaneView::TAnswer(pick(3));
    View.Answers = {answer};
    View.Current = current;
    Window.Selected = selected;
    const std::size_t logBefore = Window.Log.size();
    const int questions = View.Questions;
    Pane->SelectionChanged();
    Settle();
    if (changes && anyPending()) {
      ASSERT_EQ(View.Questions, questions + 1) << step;
      if (answer == TTagPaneView::anSave && !refused()) {
        const auto expectedLog = apply();
        ASSERT_EQ(std::vector<std::u16string>(Window.Log.begin() + std::ptrdiff_t(logBefore), Window.Log.end()),
                  expectedLog)
            << step;
        check(step + " (saved on the question)");
      } else if (answer == TTagPaneView::anDiscard) {
        pending.clear();
        removed.clear();
        pendingCover = ckKeep;
        editFiles.clear();
        ASSERT_EQ(Window.Log.size(), logBefore) << step;
        check(step + " (discarded)");
      } else {
        // Cancel, or Save refused by a field: the old selection comes back as far as the
        // list still holds it, and the edits stay with their files.
        chosenCurrent = View.Current ? std::optional(pathOf(*View.Current)) : std::nullopt;
        chosenSelected.clear();
        for (const std::size_t row : Window.Selected) chosenSelected.insert(pathOf(row));
        return;
      }
    } else {
      ASSERT_EQ(View.Questions, questions) << step;
    }
    if (!changes) return;
    chosenCurrent = newCurrent;
    chosenSelected = newSelected;
    shown.clear();
    if (chosenCurrent && isMp3(*chosenCurrent)) {
      shown.push_back(*chosenCurrent);
      for (const std::size_t row : selected)  // in the list's order
        if (pathOf(row) != *chosenCurrent && isMp3(pathOf(row))) shown.push_back(pathOf(row));
    }
  };

  int saves = 0;
  for (int step = 0; step < steps; ++step) {
    const std::size_t rows = list.Count();
    const int kind = int(pick(100));
    std::string name = "step " + std::to_string(step) + ": ";
    if (trace) std::fprintf(stderr, "%s kind %d, %zu rows, %zu shown, %zu edited\n", name.c_str(), kind, rows, shown.size(), editFiles.size());
    if (kind < 18 && rows > 0) {  // click one row
      const std::size_t row = pick(rows);
      choose(row, {row}, name + "select " + std::to_string(row));
    } else if (kind < 30 && rows > 0) {  // several rows; the current one may be Ctrl+clicked off
      std::set<std::size_t> selected;
      for (std::size_t r = 0; r < rows; ++r)
        if (chance(50)) selected.insert(r);
      const std::size_t current = pick(rows);
      if (chance(70)) selected.insert(current);
      choose(current, selected, name + "select several");
    } else if (kind < 40) {  // sort: the rows move, the files chosen stay
      const int column = int(pick(TResultList::rcColumnCount));
      const bool descending = chance(50);
      std::optional<std::string> current = View.Current ? std::optional(pathOf(*View.Current)) : std::nullopt;
      std::set<std::string> selected;
      for (const std::size_t r : Window.Selected) selected.insert(pathOf(r));
      list.Sort(column, descending);
      View.Current.reset();
      Window.Selected.clear();
      for (std::size_t r = 0; r < list.Count(); ++r) {
        if (current && pathOf(r) == *current) View.Current = r;
        if (selected.count(pathOf(r)) != 0) Window.Selected.insert(r);
      }
      Pane->RowsMoved();
      Settle();
    } else if (kind < 46) {  // a new search, into either folder
      fill(chance(50) ? "A" : "B");
      choose(std::nullopt, {}, name + "new search");
    } else if (kind < 76 && !shown.empty() && View.Mode == TTagPaneView::pmMp3 && View.Editable) {
      const TTagField field = kEdited[pick(std::size(kEdited))];
      const std::optional<std::u16string> value = shownValue(field);
      const int how = int(pick(10));
      if (editFiles.empty()) editFiles = shown;
      if (how < 5) {  // type a new text (a year, or a year the tag cannot take)
        std::u16string text = field == tfYear ? (chance(15) ? u"1999?" : DecodeFileName(std::to_string(1960 + pick(60))))
                                              : DecodeFileName("v" + std::to_string(pick(1000)));
        View.Fields[field] = text;
        Pane->FieldEdited(field);
        if (value ? text == *value : text.empty() && removed.count(field) == 0)
          pending.erase(field);
        else
          pending[field] = text;
      } else if (how < 8) {  // type something, then erase back to what was shown
        View.Fields[field] = value.value_or(u"") + u"x";
        Pane->FieldEdited(field);
        View.Fields[field] = removed.count(field) != 0 ? u"" : value.value_or(u"");
        Pane->FieldEdited(field);
        if (removed.count(field) == 0) pending.erase(field);
      } else if (!value) {  // several values: remove from all, on purpose
        Pane->RemoveFieldClick(field);
        removed.insert(field);
        pending[field] = u"";
      }
      if (!anyPending()) editFiles.clear();
      ASSERT_EQ(View.SaveEnabled, anyPending() && !refused()) << name << "edit";
      ASSERT_EQ(Pane->EditedFiles().size(), editFiles.size()) << name << "edit";
    } else if (kind < 84 && !shown.empty() && View.Mode == TTagPaneView::pmMp3 && View.Editable) {
      if (editFiles.empty()) editFiles = shown;
      if (chance(50)) {
        const std::size_t c = pick(covers.size());
        View.CoverFile = coverFiles[c];
        Pane->SetCoverClick();
        Settle();
        pendingCover = ckSet;
        pendingCoverBytes.assign(covers[c].begin(), covers[c].end());
      } else {
        Pane->RemoveCoverClick();
        pendingCover = ckRemove;
      }
    } else if (kind < 100 && anyPending()) {
      const std::size_t logBefore = Window.Log.size();
      const std::size_t warnings = Window.Warnings.size();
      Pane->SaveTagsClick();
      Settle();
      if (refused()) {
        ASSERT_EQ(Window.Log.size(), logBefore) << name << "a refused field is never written";
        ASSERT_EQ(Window.Warnings.size(), warnings + 1) << name;
        ASSERT_TRUE(Pane->HasUnsavedEdits());
        // The user puts it right.
        if (removed.count(tfYear) != 0)
          pending[tfYear] = u"";
        else
          pending.erase(tfYear);
        View.Fields[tfYear] = removed.count(tfYear) != 0 ? u"" : shownValue(tfYear).value_or(u"");
        Pane->FieldEdited(tfYear);
        if (!anyPending()) editFiles.clear();
        continue;
      }
      const auto expectedLog = apply();
      ASSERT_EQ(std::vector<std::u16string>(Window.Log.begin() + std::ptrdiff_t(logBefore), Window.Log.end()),
                expectedLog)
          << name << "save";
      ++saves;
      check(name + "save");
      if (HasFailure()) return;
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(saves, steps / 40) << "the steps saved too rarely to show anything";

  // Another reader agrees with the model on every file.
  std::string command = "/usr/bin/python3 -c 'import sys\nfrom mutagen.id3 import ID3\nfor p in sys.argv[1:]:\n"
                        " t = ID3(p)\n print(\"|\".join(str(t[k].text[0]) if k in t else \"\" for k in "
                        "(\"TIT2\", \"TPE1\", \"TALB\")))' 2>&1";
  std::vector<std::string> paths;
  for (const auto& [path, m] : model) {
    command += " '" + path + "'";
    paths.push_back(path);
  }
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512];
  for (const std::string& path : paths) {
    ASSERT_NE(fgets(line, sizeof line, pipe), nullptr) << path;
    const TFileModel& m = model[path];
    EXPECT_EQ(std::string(line),
              ToUtf8(m.Fields[tfTitle]) + "|" + ToUtf8(m.Fields[tfArtist]) + "|" + ToUtf8(m.Fields[tfAlbum]) + "\n")
        << path;
  }
  EXPECT_EQ(pclose(pipe), 0);
}

}  // namespace
}  // namespace zorvex
