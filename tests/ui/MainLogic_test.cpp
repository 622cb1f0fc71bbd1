// The window's logic through a plain window: the layout's start, the small handlers,
// the search it runs on its own thread and threaded, the rows, the settings file, the
// close (the copy and rename runs: RunThreads_test.cpp).
#include "ui/window/MainLogic.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>

#include "../TestZone.h"
#include "../search/TempTree.h"
#include "FakeWindow.h"
#include "GatedScanlet.h"
#include "platform/Dispatcher.h"
#include "platform/FileNames.h"
#include "platform/Path.h"

namespace zorvex {
namespace {

using namespace std::chrono_literals;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test a temporary tree, a plain window, a settings path of its own and a logic joined
// to them. Searches run on the window's thread unless a test ticks ctThreaded.
class MainLogicTest : public testing::Test {
 protected:
  MainLogicTest() {
    // Installed before the logic is made, because the window's CallLater and the tests reach the
    // queue through the global Dispatcher().
    SetDispatcher(&fDispatcher);
    Window.SettingsFile = fSettings.Path("ZORVEX.INI");
    Window.Controls[ctLocation].Text = Tree.Root16();
    Window.Controls[ctThreaded].Checked = false;
    Logic = std::make_unique<TMainLogic>(Window);
  }
  ~MainLogicTest() override {
    // Released by hand first: fDispatcher is declared after Logic and so would be destroyed before
    // it, leaving the logic to end without its queue.
    Logic.reset();
    SetDispatcher(nullptr);
  }

  // Clicks "Start seaching" and runs the UI thread's queue until the search has ended.
  void Search() {
    Logic->FindButtonClick();
    // A search on the window's thread has ended when the click returns, so this finishes at once;
    // a threaded one needs the queue run here to deliver its rows.
    RunUntil([&] { return !Logic->Scanlet()->Busy(); });
  }
  void RunUntil(const std::function<bool()>& done) { fDispatcher.RunUntil(done); }
  // Makes every new search component a gated one; `Gated` is the newest.
  void GateAt(int entry) {
    Logic->SetScanletFactory([this, entry] {
      auto scanlet = std::make_unique<TGatedScanlet>(entry);
      // The raw pointer is taken before ownership passes to the logic. It is valid just as long as
      // the logic keeps that component, so it must not be used after a close has released it.
      Gated = scanlet.get();
      return scanlet;
    });
  }
  // Gives each row as its path below the tree's root, such as "a/1.mp3". Cutting by the root's
  // length relies on each location lying under that root.
  std::vector<std::u16string> Rows() const {
    std::vector<std::u16string> rows;
    const TResultList& list = Logic->Files1();
    for (std::size_t i = 0; i < list.Count(); ++i)
      rows.push_back(std::u16string(list.Location(i).substr(Tree.Root16().size())) + std::u16string(list.Name(i)));
    return rows;
  }
  // For comparing what was found without depending on the order in which the file system lists a
  // folder.
  std::vector<std::u16string> SortedRows() const {
    std::vector<std::u16string> rows = Rows();
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Holds five folders counting the root and the empty d/, and four files matching *.mp3, one of
  // them with its extension in capitals. The counts 5 and 4 in the tests below come from here.
  TTempTree Tree{"a/1.mp3", "a/2.mp3", "a/b/3.mp3", "c/4.MP3", "c/x.txt", "d/"};
  TFakeWindow Window;
  std::unique_ptr<TMainLogic> Logic;
  TGatedScanlet* Gated = nullptr;

 private:
  TQueueDispatcher fDispatcher;
  TTempTree fSettings;
};

const char* ModeName(bool threaded) { return threaded ? "threaded" : "on the window's thread"; }

// Starts a logic on a new window for each stored settings file, so no text can remain from the
// case before.
TEST_F(MainLogicTest, FormCreateSetsTheClockCaptionAndStoredTexts) {
  struct TCase {
    const char* Name;
    std::string File;  // empty: no settings file
    std::u16string Filename, Phrase, Location, Destination;
  };
  const std::u16string home = HomeFolder();
  // The second case shows that a missing PATHZ takes the value of PATH. The third shows that the
  // case of section and key names does not matter and that the quotes around a value are removed.
  const TCase cases[] = {
      {"first run", "", u"*.MP3", u"", home, home},
      {"PATH without PATHZ", "[EDIT]\nPATH=/music\n", u"*.MP3", u"", u"/music", u"/music"},
      {"all four", "[Edit]\nextens=*.ogg\nPHRASE=\"AC DC\"\nPATH=/a\nPATHZ=/b\n", u"*.ogg", u"AC DC", u"/a", u"/b"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempTree folder;
    TFakeWindow window;
    window.SettingsFile = folder.Path("ZORVEX.INI");
    if (!c.File.empty()) folder.AddFile("ZORVEX.INI", c.File);
    TMainLogic logic(window);
    logic.FormCreate();
    EXPECT_EQ(window.Caption, u"Zorvex");
    // The clock's 45413.5625 is split between the pickers: the whole day goes to the date pair,
    // the fraction to the time pair.
    EXPECT_EQ(window.Controls[ctBeforeDate].Picker, 45413);  // 2024-05-01 at 00:00
    EXPECT_EQ(window.Controls[ctAfterDate].Picker, 45413);
    EXPECT_DOUBLE_EQ(window.Controls[ctBeforeTime].Picker, 0.5625);  // 13:30 on day zero
    EXPECT_DOUBLE_EQ(window.Controls[ctAfterTime].Picker, 0.5625);
    EXPECT_EQ(window.Text(ctFilename), c.Filename);
    EXPECT_EQ(window.Text(ctPhrase), c.Phrase);
    EXPECT_EQ(window.Text(ctLocation), c.Location);
    EXPECT_EQ(window.Text(ctDestinationROOT), c.Destination);
    EXPECT_FALSE(logic.bStopCF);
  }
}

// Covers two kinds of tie: two boxes that exclude each other, and boxes that enable a date or time
// picker.
TEST_F(MainLogicTest, SmallHandlersTieTheirControlsTogether) {
  struct TClick {
    TControl Box;
    void (TMainLogic::*Handler)();
  };
  const TClick artist{ctchkAutorAlbum, &TMainLogic::chkAutorAlbumClick};
  const TClick album{ctchkAlbumAutor, &TMainLogic::chkAlbumAutorClick};
  struct TCase {
    const char* Name;
    std::vector<TClick> Clicks;
    bool ArtistAlbum, AlbumArtist;
  };
  const TCase cases[] = {
      {"ticking album-first unticks artist-first", {album}, false, true},
      {"clicking it again leaves both unticked", {album, album}, false, false},
      {"ticking artist-first again unticks album-first", {album, artist}, true, false},
      {"unticking the ticked one changes nothing else", {artist}, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from the same pair, because the window and the logic are shared by the
    // whole loop.
    Window.Controls[ctchkAutorAlbum].Checked = true;  // as the layout starts
    Window.Controls[ctchkAlbumAutor].Checked = false;
    for (const TClick& click : c.Clicks) {
      // The box changes before its handler runs, so the handler sees the new state. For two album
      // clicks: the first ticks album and clears artist, the second clears album and leaves artist
      // clear, so both end unticked.
      Window.Controls[click.Box].Checked = !Window.Controls[click.Box].Checked;  // the user's click
      (Logic.get()->*click.Handler)();
    }
    EXPECT_EQ(Window.Checked(ctchkAutorAlbum), c.ArtistAlbum);
    EXPECT_EQ(Window.Checked(ctchkAlbumAutor), c.AlbumArtist);
  }

  const std::tuple<TControl, TControl, void (TMainLogic::*)()> dates[] = {
      {ctAD, ctAfterDate, &TMainLogic::ADClick},
      {ctAT, ctAfterTime, &TMainLogic::ATClick},
      {ctBD, ctBeforeDate, &TMainLogic::BDClick},
      {ctBT, ctBeforeTime, &TMainLogic::BTClick}};
  for (const auto& [box, picker, handler] : dates) {
    SCOPED_TRACE(box);
    // A value different from the clock's date, so a handler that reset the picker would be
    // noticed.
    Window.Controls[picker].Picker = 45000;
    for (const bool ticked : {true, false}) {
      Window.Controls[box].Checked = ticked;
      (Logic.get()->*handler)();
      EXPECT_EQ(Window.Enabled(picker), ticked);
      EXPECT_EQ(Window.PickerValue(picker), 45000) << "a disabled picker keeps its value";
    }
  }
}

// Each case presets the edit and the dialog's answer, then checks what the dialog was offered and
// what the edit holds afterwards.
TEST_F(MainLogicTest, BrowseButtonsOfferTheFolderAndTakeTheChoice) {
  struct TCase {
    const char* Name;
    void (TMainLogic::*Handler)();
    TControl Edit;
    std::u16string Text;
    // No value stands for a cancelled dialog.
    std::optional<std::u16string> Answer;
    std::u16string Prompt, Start, After;
  };
  const std::u16string search = u"Select folder to search:", copy = u"Select folder for the copy destination:";
  const TCase cases[] = {
      {"one folder", &TMainLogic::BrowseButtonClick, ctLocation, u"/music", u"/new", search, u"/music", u"/new"},
      {"a list of folders: no start, both replaced", &TMainLogic::BrowseButtonClick, ctLocation, u"/a;/b", u"/c",
       search, u"", u"/c"},
      {"cancel changes nothing", &TMainLogic::BrowseButtonClick, ctLocation, u"/music", std::nullopt, search,
       u"/music", u"/music"},
      {"a folder Source would read as two is refused", &TMainLogic::BrowseButtonClick, ctLocation, u"/music",
       u"/x/semi;dir", search, u"/music", u"/music"},
      {"destination", &TMainLogic::Browse2Click, ctDestinationROOT, u"/copy", u"/to", copy, u"/copy", u"/to"},
      {"the destination is one folder, whatever its name", &TMainLogic::Browse2Click, ctDestinationROOT, u"/copy",
       u"/x/semi;dir", copy, u"/copy", u"/x/semi;dir"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Window.FolderDialogs.clear();
    Window.Controls[c.Edit].Text = c.Text;
    Window.FolderAnswer = c.Answer;
    (Logic.get()->*c.Handler)();
    // An assertion that ends the test, because the next lines index the first element.
    ASSERT_EQ(Window.FolderDialogs.size(), 1u);
    EXPECT_EQ(Window.FolderDialogs[0].first, c.Prompt);
    EXPECT_EQ(Window.FolderDialogs[0].second, c.Start);
    EXPECT_EQ(Window.Text(c.Edit), c.After);
  }
  // Checked after the loop: the refused choice is the fourth case, and the two destination cases
  // after it add no status line, so its message is still the last one.
  EXPECT_EQ(Window.StatusHistory.back(),
            u"Source cannot take \"/x/semi;dir\": its name holds \";\", which separates the folders of Source.");
}

// Runs a search for each combination of ticked bounds and then reads the criteria that the
// component was given. A second part checks the remaining boxes, moved away from their starting
// states so that a setting left unread would show.
TEST_F(MainLogicTest, SearchTakesItsSettingsAndDateBoundsFromTheControls) {
  struct TCase {
    const char* Name;
    int Choice;
    bool AD, AT, BD, BT;
    TDateTime AfterTime;
    TDateTime BeforeTime;
    TDateTime ExpectedAfter, ExpectedBefore;
  };
  const TDateTime may1 = 45413, half = 0.5625, eight = 8 / 24.0;
  // With day 45413 and time 0.5625, both boxes ticked give 45413.5625, the date alone 45413 and
  // the time alone 0.5625. Midnight alone gives 0, which is also the value for no bound.
  const TCase cases[] = {
      {"created, before date and time: a full bound", 0, false, false, true, true, 0, half, 0, may1 + half},
      {"before date alone: date-only", 0, false, false, true, false, 0, half, 0, may1},
      {"before time alone: time-only on day zero", 1, false, false, false, true, 0, half, 0, half},
      {"after time alone", 2, false, true, false, false, eight, 0, eight, 0},
      {"before time 00:00:00 is no bound", 1, false, false, false, true, 0, 0, 0, 0},
      {"modified, nothing ticked", 1, false, false, false, false, eight, half, 0, 0},
      {"no item chosen: no pair", -1, true, true, true, true, eight, half, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto& w = Window.Controls;
    w[ctDateRangeChoice].Value = c.Choice;
    w[ctAD].Checked = c.AD, w[ctAT].Checked = c.AT, w[ctBD].Checked = c.BD, w[ctBT].Checked = c.BT;
    w[ctAfterDate].Picker = w[ctBeforeDate].Picker = may1;
    w[ctAfterTime].Picker = c.AfterTime;
    w[ctBeforeTime].Picker = c.BeforeTime;
    Search();
    // Fetched again after each search, because a new search brings a new component with criteria
    // of its own.
    const TDateTimeCriteria& t = Logic->Scanlet()->Criteria().TimeStamp();
    // The rows follow the item numbers of ctDateRangeChoice: 0 created, 1 modified, 2 accessed. A
    // choice of -1 matches no row, so all six bounds must then be 0.
    const TDateTime bounds[3][2] = {{t.CreatedAfter(), t.CreatedBefore()},
                                    {t.ModifiedAfter(), t.ModifiedBefore()},
                                    {t.AccessedAfter(), t.AccessedBefore()}};
    for (int pair = 0; pair < 3; ++pair) {
      SCOPED_TRACE(pair);
      EXPECT_DOUBLE_EQ(bounds[pair][0], pair == c.Choice ? c.ExpectedAfter : 0);
      EXPECT_DOUBLE_EQ(bounds[pair][1], pair == c.Choice ? c.ExpectedBefore : 0);
    }
  }

  // The other settings, with the boxes away from their layout states.
  auto& w = Window.Controls;
  w[ctFilename].Text = u"*.doc;*.mp3";
  w[ctPhrase].Text = u"AC DC";
  w[ctWholeWord].Checked = true;
  w[ctIgnoreCase].Checked = false;
  w[ctSubfolders].Checked = false;
  for (TControl box : {ctArchive, ctReadonly, ctSystem, ctHidden, ctDirectory}) w[box].Checked = false;
  w[ctExactAttr].Checked = true;
  // The size boxes count kilobytes while the criteria hold bytes: 1 * 1024 is 1024 and 32767 *
  // 1024 is 33553408.
  w[ctSizeMin].Value = 1;
  w[ctSizeMax].Value = 32767;
  Search();
  const TSearchCriteria& c = Logic->Scanlet()->Criteria();
  EXPECT_FALSE(Logic->Scanlet()->Threaded());
  EXPECT_EQ(c.Files().FileName(), u"*.doc;*.mp3");
  EXPECT_EQ(c.Files().Location(), Tree.Root16());
  EXPECT_FALSE(c.Files().Subfolders());
  EXPECT_EQ(c.Content().Phrase(), u"AC DC");
  EXPECT_TRUE(c.Content().WholeWord());
  EXPECT_FALSE(c.Content().IgnoreCase());
  EXPECT_EQ(c.Attribute().Attributes(), 0);
  EXPECT_TRUE(c.Attribute().ExactMatch());
  EXPECT_EQ(c.Size().Min(), 1024u);
  EXPECT_EQ(c.Size().Max(), 33553408u);
  w[ctHidden].Checked = w[ctDirectory].Checked = true;
  Search();
  // Each ticked attribute box sets the bit at the position of its enum value, so two boxes give
  // two bits.
  EXPECT_EQ(Logic->Scanlet()->Criteria().Attribute().Attributes(), (1 << ffHidden) | (1 << ffDirectory));
  // Seven table cases and the two searches after them make nine components, all still held by the
  // logic.
  EXPECT_EQ(Logic->ScanletCount(), std::size(cases) + 2) << "every search has its own component";
}

// A time bound is held against the file's own time with its milliseconds: a file written
// at 12:00:00.500 lies after a bound of 12:00:00, with or without a date. The time pickers
// hold the whole seconds they show, whatever the clock's milliseconds were at start.
TEST_F(MainLogicTest, TimeBoundsCompareTheFilesOwnTimeWithTheTimeShown) {
  // The odd milliseconds are the point: the pickers must start at 12:00:15 exactly, which the next
  // check reads as 43215000 ms without the 437.
  Window.Now = 45352 + (12 * 3600 + 15.437) / 86400.0;  // 2024-03-01 12:00:15.437
  Logic->FormCreate();
  for (const TControl picker : {ctBeforeTime, ctAfterTime})
    EXPECT_EQ(std::llround(Window.PickerValue(picker) * 86'400'000.0), (12 * 3600 + 15) * 1000LL) << picker;

  // Built as local time, because the bounds are compared with the file's local time. Years count
  // from 1900 and months from 0, so 2 is March, and tm_isdst = -1 lets mktime work out summer time
  // itself.
  struct tm local {};
  local.tm_year = 2024 - 1900, local.tm_mon = 2, local.tm_mday = 1, local.tm_hour = 12, local.tm_isdst = -1;
  const time_t noon = mktime(&local);
  // The first entry is the access time, the second the modification time; 500'000'000 nanoseconds
  // put both half a second after noon.
  const timespec written[2] = {{noon, 500'000'000}, {noon, 500'000'000}};
  ASSERT_EQ(utimensat(AT_FDCWD, Tree.Path("a/1.mp3").c_str(), written, 0), 0);

  const TDateTime march1 = 45352, twelve = 0.5, second = 1 / 86400.0;
  struct TCase {
    const char* Name;
    bool BD, BT, AD, AT;
    TDateTime BeforeTime, AfterTime;
    bool Listed;
  };
  // At 12:00:00.500 the file is not before 12:00:00 but is before 12:00:01, and it is after
  // 12:00:00 but not after 12:00:01. A comparison that dropped the file's milliseconds would fail
  // the cases with the bound at noon that expect it listed.
  const TCase cases[] = {
      {"before the date at 12:00:00", true, true, false, false, twelve, 0, false},
      {"before 12:00:00 on every day", false, true, false, false, twelve, 0, false},
      {"before the date at 12:00:01", true, true, false, false, twelve + second, 0, true},
      {"before 12:00:01 on every day", false, true, false, false, twelve + second, 0, true},
      {"after the date at 12:00:00", false, false, true, true, 0, twelve, true},
      {"after 12:00:00 on every day", false, false, false, true, 0, twelve, true},
      {"after 12:00:01 on every day", false, false, false, true, 0, twelve + second, false},
  };
  auto& w = Window.Controls;
  // Just one file can match, so a case gives either that single row or an empty list.
  w[ctFilename].Text = u"1.mp3";
  w[ctDateRangeChoice].Value = 1;  // modified
  w[ctBeforeDate].Picker = w[ctAfterDate].Picker = march1;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    w[ctBD].Checked = c.BD, w[ctBT].Checked = c.BT, w[ctAD].Checked = c.AD, w[ctAT].Checked = c.AT;
    w[ctBeforeTime].Picker = c.BeforeTime;
    w[ctAfterTime].Picker = c.AfterTime;
    Search();
    EXPECT_EQ(Rows(), c.Listed ? std::vector<std::u16string>{u"a/1.mp3"} : std::vector<std::u16string>{});
  }
}

// Runs the same search in both modes and expects the same rows, counts and final button states.
// The modes differ in how many folders reach the status line and in whether input is processed
// during the walk.
TEST_F(MainLogicTest, SearchFillsTheListOnTheWindowsThreadAndThreaded) {
  const std::vector<std::u16string> expected{u"a/1.mp3", u"a/2.mp3", u"a/b/3.mp3", u"c/4.MP3"};
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(ModeName(threaded));
    Window.Controls[ctThreaded].Checked = threaded;
    Window.StatusHistory.clear();
    bool sawRunningState = false;
    // Looks at the controls from inside the walk, when the search must have disabled its own
    // button and enabled Stop. A threaded search does not call this hook, so the flag stays false
    // there.
    Window.OnPendingInput = [&] {
      sawRunningState = !Window.Enabled(ctFindButton) && Window.Enabled(ctStop) && !Window.Enabled(ctThreaded) &&
                        Window.Playing;
    };
    Search();
    EXPECT_EQ(SortedRows(), expected);
    EXPECT_EQ(Logic->Folders(), 5);
    // The time is 0.000 because the window's Tick does not move during the search.
    EXPECT_EQ(Window.StatusText(), u"5 folder(s) searched and 4 file(s) found - 0.000 second(s)");
    // Each folder on this thread; threaded, the newest folder of each hand-over.
    ASSERT_GE(Window.StatusHistory.size(), 2u);
    // Five folders and the summary make six changes.
    if (!threaded) EXPECT_EQ(Window.StatusHistory.size(), 6u);
    // The bound leaves out the last entry, which is the summary.
    for (std::size_t i = 0; i + 1 < Window.StatusHistory.size(); ++i)
      EXPECT_EQ(Window.StatusHistory[i].rfind(Tree.Root16(), 0), 0u) << "a folder before the summary";
    EXPECT_EQ(sawRunningState, !threaded) << "only a search on this thread processes input";
    EXPECT_TRUE(Window.Enabled(ctFindButton) && Window.Enabled(ctThreaded) && !Window.Enabled(ctStop));
    EXPECT_TRUE(Window.Enabled(ctButtonKopie) && Window.Enabled(ctbtnUppercase));
    EXPECT_FALSE(Window.Playing);
  }
}

// Stops a search once two rows are in the list. Threaded, the gate holds the walk while the test
// clicks; on the window's thread the click has to come from inside the walk.
TEST_F(MainLogicTest, StopEndsTheSearchWithTheRowsFoundSoFar) {
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(ModeName(threaded));
    Window.Controls[ctThreaded].Checked = threaded;
    Window.StatusHistory.clear();
    if (threaded) {
      GateAt(3);  // two rows, then the walk waits inside its third entry test
      Logic->FindButtonClick();
      // Both conditions are needed: the worker sets Reached itself, but its rows enter the list
      // through the UI thread's queue and may arrive later.
      RunUntil([&] { return Gated->Reached && Logic->Files1().Count() == 2; });
      Logic->StopClick();  // returns once the search has ended
    } else {
      Window.OnPendingInput = [&] {
        // This click is nested in FindButtonClick, which returns after the walk has noticed the
        // stop and ended.
        if (Logic->Files1().Count() == 2) Logic->StopClick();
      };
      Logic->FindButtonClick();
      // Removed so that the hook cannot stop a search of the next round.
      Window.OnPendingInput = nullptr;
    }
    EXPECT_FALSE(Logic->Scanlet()->Busy());
    EXPECT_EQ(Logic->Files1().Count(), 2u);
    ASSERT_GE(Window.StatusHistory.size(), 2u);
    // The entry before the last; the size check above keeps this index valid.
    EXPECT_EQ(Window.StatusHistory.end()[-2], u"Cancelling search, please wait...");
    // Searching backwards from position 0 can match just at the start, so this asks whether the
    // text begins with the prefix.
    EXPECT_EQ(Window.StatusText().rfind(u"Search cancelled - ", 0), 0u) << std::string(Window.StatusText().begin(), Window.StatusText().end());
    // The folder count is left out of the comparison, because how many folders were visited before
    // the second row depends on the order of the walk.
    EXPECT_NE(Window.StatusText().find(u" folder(s) searched and 2 file(s) found - "), std::u16string::npos);
    EXPECT_TRUE(Window.Enabled(ctFindButton) && !Window.Enabled(ctStop));
    Logic->SetScanletFactory(nullptr);
  }
}

// Locations that do not exist or cannot be read are named in the log; the others are
// searched as usual.
TEST_F(MainLogicTest, UnreadableLocationsAreNamedInTheLog) {
  const std::u16string root = Tree.Root16();
  // One good folder, one missing name and one ordinary file given as a folder. The good one holds
  // 1.mp3 and 2.mp3, and 3.mp3 in its subfolder, which makes the three rows expected below.
  Window.Controls[ctLocation].Text = root + u"a;" + root + u"missing;" + root + u"c/x.txt";
  Search();
  std::vector<std::u16string> log = Window.Log;
  // Puts "cannot be read" before "not found", whichever location was reported first.
  std::sort(log.begin(), log.end());
  ASSERT_EQ(log.size(), 2u);
  const std::u16string readError = u"cannot be read: " + root + u"c/x.txt/ (";  // and the system's reason
  EXPECT_EQ(log[0].substr(0, readError.size()), readError);
  EXPECT_EQ(log[0].back(), u')');
  EXPECT_EQ(log[1], u"not found: " + root + u"missing/");
  EXPECT_EQ(Logic->Files1().Count(), 3u) << "the readable location is searched";
}

// A size box that refuses its text (over the limit, or no number) is not replaced by
// another number: one box names it and its limit, and nothing is searched.
TEST_F(MainLogicTest, ARefusedSizeBoxIsNamedAndNothingIsSearched) {
  // Fills the list first, so that the refused clicks can be seen to leave its four rows alone.
  Search();
  ASSERT_EQ(Logic->Files1().Count(), 4u);
  const std::size_t searches = Logic->ScanletCount();
  Window.Controls[ctSizeMax].Refused = u"40000";
  Logic->FindButtonClick();
  // An empty text counts as a refusal too. Now both boxes refuse, and the single message names "At
  // Least" first although it was refused later.
  Window.Controls[ctSizeMin].Refused = u"";
  Logic->FindButtonClick();
  const std::vector<std::u16string> expected{
      u"\"At Most:\" takes 0 to 32767 kilobytes, not \"40000\".\nNothing was searched.",
      u"\"At Least:\" takes 0 to 32767 kilobytes, not \"\".\n\"At Most:\" takes 0 to 32767 kilobytes, not \"40000\".\n"
      u"Nothing was searched."};
  EXPECT_EQ(Window.Warnings, expected) << "one box per click";
  EXPECT_EQ(Logic->ScanletCount(), searches);
  EXPECT_EQ(Logic->Files1().Count(), 4u) << "the list of the search before stays";
  Window.Controls[ctSizeMin].Refused.reset();
  Window.Controls[ctSizeMax].Refused.reset();
  Search();
  EXPECT_EQ(Logic->ScanletCount(), searches + 1);
}

// The second search looks for another mask, so rows or counts left from the first would show at
// once.
TEST_F(MainLogicTest, ASecondSearchEmptiesTheListAndKeepsTheSummaryUntilItsFirstFolder) {
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(ModeName(threaded));
    Window.Controls[ctThreaded].Checked = threaded;
    Window.Controls[ctFilename].Text = u"*.mp3";
    Search();
    const std::u16string first = Window.StatusText();
    // Emptied here so that front() below is the first change made by the second search.
    Window.StatusHistory.clear();
    Window.Controls[ctFilename].Text = u"*.txt";
    Window.Tick += 1500;
    Search();
    EXPECT_EQ(Rows(), std::vector<std::u16string>{u"c/x.txt"});
    EXPECT_EQ(Logic->Folders(), 5) << "counted from 0 again";
    ASSERT_FALSE(Window.StatusHistory.empty());
    EXPECT_NE(Window.StatusHistory.front(), u"") << "nothing cleared the status line at the start";
    EXPECT_NE(Window.StatusHistory.front(), first);
    EXPECT_EQ(Window.StatusHistory.front().rfind(Tree.Root16(), 0), 0u) << "the first change is a folder";
  }
}

TEST_F(MainLogicTest, SummaryTakesTheElapsedTimeAcrossATickWrapWithTheLocalesSeparator) {
  Window.Separator = u",";
  Window.Tick = 0xFFFFFF00u;
  // Sets a fixed tick instead of adding to it, so the number of calls does not matter. From
  // 0xFFFFFF00 to 0x100 the unsigned 32-bit difference is 0x200, or 512 milliseconds, shown as
  // 0,512.
  Window.OnPendingInput = [&] { Window.Tick = 0x100u; };  // the counter wraps during the walk
  Search();
  EXPECT_EQ(Window.StatusText(), u"5 folder(s) searched and 4 file(s) found - 0,512 second(s)");
  EXPECT_EQ(SearchSummary(1, 2, 1234.5678, u"."), u"1 folder(s) searched and 2 file(s) found - 1234.568 second(s)");
}

// Follows the sorting state through an empty list, a new search, a series of clicks and a search
// still running.
TEST_F(MainLogicTest, HeaderClicksSortAndAreRefusedDuringASearch) {
  Logic->SourceFColumnClick(2);  // before any search: the empty list, without a message
  EXPECT_TRUE(Window.Warnings.empty());
  EXPECT_EQ(Logic->SortedColumn(), 2);
  // As text "10KB" sorts before "9KB", so these two sizes tell a sort by bytes from a sort by the
  // shown text.
  Tree.AddFile("a/big.mp3", std::string(10 * 1024, 'x'));
  Tree.AddFile("c/mid.mp3", std::string(9 * 1024, 'x'));
  Search();
  EXPECT_EQ(Logic->SortedColumn(), -1) << "a new search switches sorting off";

  struct TStep {
    int Column;
    int Sorted;
    bool Descending;
    std::u16string First;
  };
  // Each step starts from the order the one before left. A click on another column sorts
  // ascending, a second click on the same one turns the order round, and equal rows keep their
  // places. That is why the click on column 1 puts big.mp3 first: the size sort had already moved
  // it ahead of the other files in a/.
  const TStep steps[] = {
      {0, 0, false, u"1.mp3"},
      {2, 2, false, u"1.mp3"},    // by bytes: the empty files first, in the order they had
      {2, 2, true, u"big.mp3"},   // 10KB before 9KB: by bytes, not by text
      {1, 1, false, u"big.mp3"},  // a/ first, in the order they had
      {0, 0, false, u"1.mp3"},
      {0, 0, true, u"mid.mp3"},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Column);
    Logic->SourceFColumnClick(step.Column);
    EXPECT_EQ(Logic->SortedColumn(), step.Sorted);
    EXPECT_EQ(Logic->Descending(), step.Descending);
    EXPECT_EQ(Logic->Files1().Name(0), step.First);
  }

  Window.Controls[ctThreaded].Checked = true;
  GateAt(2);
  Logic->FindButtonClick();
  // Waits until one row is listed and the walk is held at its second entry test, so the click
  // surely falls within the search.
  RunUntil([&] { return Gated->Reached && Logic->Files1().Count() == 1; });
  Logic->SourceFColumnClick(0);
  EXPECT_EQ(Window.Warnings, std::vector<std::u16string>{u"Cannot sort the files when the search is in progress."});
  EXPECT_EQ(Logic->SortedColumn(), -1);
  // Without this the walk would stay at its gate and the wait on the next line would not end.
  Gated->Open = true;
  RunUntil([&] { return !Logic->Scanlet()->Busy(); });
}

// Copies four times: an empty list, no selection, a selection, and a clipboard that fails.
TEST_F(MainLogicTest, ClipboardTakesTheHeaderAndTheSelectedOrAllRows) {
  Logic->Copytoclipboard1Click();
  EXPECT_EQ(Window.Clipboard, u"Name\tLocation\tSize\tModified\t\r\n") << "an empty list: the header alone";
  // x.txt last written at 2024-03-01 18:22:04 in a fixed zone: day 45352, second 66124 of
  // the day, as the plain window writes them.
  const test::TZoneGuard zone("UTC");
  const timespec written[2] = {{1709317324, 0}, {1709317324, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Tree.Path("c/x.txt").c_str(), written, 0), 0);
  // The two masks match the four music files and x.txt, which makes five rows.
  Window.Controls[ctFilename].Text = u"*.txt;*.MP3";
  Search();
  ASSERT_EQ(Logic->Files1().Count(), 5u);
  Logic->SourceFColumnClick(0);  // 1, 2, 3, 4, x
  const std::u16string root = Tree.Root16();
  auto line = [&](std::size_t row) {
    const TResultList& l = Logic->Files1();
    return std::u16string(l.Name(row)) + u"\t" + std::u16string(l.Location(row)) + u"\t" + std::u16string(l.Size(row)) +
           u"\t" + std::u16string(l.Modified(row)) + u"\r\n";
  };
  // Fixes the exact text of one row, including the date and time columns. The later checks build
  // their expected text from the list itself and would not notice a wrong value there.
  EXPECT_EQ(line(4), u"x.txt\t" + root + u"c/\t0KB\tD45352 T66124\r\n");
  Logic->Copytoclipboard1Click();
  EXPECT_EQ(Window.Clipboard, u"Name\tLocation\tSize\tModified\t\r\n" + line(0) + line(1) + line(2) + line(3) + line(4));
  // Given out of order on purpose: the copied rows follow the list, row 1 before row 3.
  Window.Selected = {3, 1};
  Logic->Copytoclipboard1Click();
  EXPECT_EQ(Window.Clipboard, u"Name\tLocation\tSize\tModified\t\r\n" + line(1) + line(3));

  Window.ClipboardFails = true;
  // Cleared so that the text of the earlier copy is gone before the failing one.
  Window.Clipboard.reset();
  EXPECT_THROW(Logic->Copytoclipboard1Click(), std::runtime_error) << "for the window to show";
}

// Both the double click and the menu item must open the selected row with the lowest number, and
// do nothing without a selection.
TEST_F(MainLogicTest, OpenTakesTheFirstSelectedRowWithItsFolder) {
  Logic->SourceFDblClick();
  Search();
  Logic->SourceFColumnClick(0);
  Logic->Open1Click();
  EXPECT_TRUE(Window.Opened.empty()) << "no row selected: nothing happens";
  // After the sort by name row 0 is 1.mp3, so the lowest selected row, 1, is 2.mp3.
  Window.Selected = {2, 1};
  Logic->SourceFDblClick();
  Logic->Open1Click();
  const std::pair<std::u16string, std::u16string> second{u"2.mp3", Tree.Root16() + u"a/"};
  EXPECT_EQ(Window.Opened, (std::vector{second, second}));
}

// Saves from one window and loads into another, then repeats the save with a path that cannot be
// written.
TEST_F(MainLogicTest, SettingsRoundTripAndAFailedWriteIsSilent) {
  Window.Controls[ctFilename].Text = u"*.mp3";
  Window.Controls[ctPhrase].Text = u"\"AC DC\"";
  Window.Controls[ctLocation].Text = u"/music;/more";
  // Stored as present but empty. A missing PATHZ would take the value of PATH instead, so the two
  // cases must stay distinct in the file.
  Window.Controls[ctDestinationROOT].Text = u"";
  Logic->FormCloseQuery();
  TFakeWindow next;
  next.SettingsFile = Window.SettingsFile;
  // The temporary logic ends with this statement; what it loaded stays in the controls of next.
  TMainLogic(next).FormCreate();
  EXPECT_EQ(next.Text(ctFilename), u"*.mp3");
  EXPECT_EQ(next.Text(ctPhrase), u"AC DC") << "written with its quotes, read back without";
  EXPECT_EQ(next.Text(ctLocation), u"/music;/more");
  EXPECT_EQ(next.Text(ctDestinationROOT), u"") << "an empty value is stored as empty";

  TTempTree folder({"file"});
  TFakeWindow blocked;
  // The path runs through an ordinary file, so no folder can be made there. The check at the end
  // also shows that this file was not written over.
  blocked.SettingsFile = folder.Path("file/ZORVEX.INI");  // a folder that cannot be made
  TMainLogic logic(blocked);
  logic.FormCreate();
  logic.FormCloseQuery();  // no error, no message
  EXPECT_TRUE(blocked.Errors.empty());
  EXPECT_EQ(ReadFile(folder.Path("file")), "");
}

// The command line's folder is searched for this run; the stored location stays unless
// the user changes the box.
TEST_F(MainLogicTest, ALocationForThisRunIsNotSavedUnlessTheUserChangesIt) {
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "changed by the user" : "left as it came");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // FormCreate reads it. Truncating removes what the round before had saved.
    std::ofstream(Window.SettingsFile, std::ios::trunc) << "[EDIT]\nPATH=/stored\n";
    TFakeWindow window;
    window.SettingsFile = Window.SettingsFile;
    TMainLogic logic(window);
    logic.FormCreate();
    logic.SetLocationForThisRun(u"/for/this/run");
    EXPECT_EQ(window.Text(ctLocation), u"/for/this/run");
    if (typed) window.SetText(ctLocation, u"/typed");
    logic.FormCloseQuery();
    // The line break in the searched text makes the whole value match, not just its beginning.
    EXPECT_NE(ReadFile(Window.SettingsFile).find(typed ? "PATH=/typed\n" : "PATH=/stored\n"), std::string::npos)
        << ReadFile(Window.SettingsFile);
  }
}

// Closes the window while the worker is held at its gate. The close has to end the search, drop
// its component and save the settings without starting the automatic copy that is ticked.
TEST_F(MainLogicTest, ClosingDuringAThreadedSearchWaitsForItAndStartsNoCopy) {
  int copies = 0;
  // Replaces the copy run with a counter, so a copy started by mistake is counted and touches no
  // files.
  Logic->SetCollectRuns({[&](const TCopySettings&, const std::vector<TCopyRow>&, const TRunControl&) {
                           ++copies;
                           return TRunResult{};
                         },
                         RenameRun});
  Window.Controls[ctThreaded].Checked = true;
  Window.Controls[ctchkCopyAuto].Checked = true;
  GateAt(2);
  Logic->FindButtonClick();
  // load() is needed here: the lambda would otherwise return the atomic itself, which cannot be
  // copied.
  RunUntil([&] { return Gated->Reached.load(); });
  // The gate is not opened by the test; the abort made by the close ends its waiting loop. From
  // here on Gated points to a released object.
  Logic->FormCloseQuery();
  EXPECT_EQ(Logic->Scanlet(), nullptr);
  EXPECT_EQ(Logic->ScanletCount(), 0u) << "released after its thread ended";
  EXPECT_EQ(Window.StatusText().rfind(u"Search cancelled - ", 0), 0u);
  EXPECT_FALSE(Logic->RunActive()) << "no copy starts while the window closes";
  EXPECT_EQ(copies, 0);
  EXPECT_TRUE(Window.Log.empty());
  EXPECT_NE(ReadFile(Window.SettingsFile).find("PATH=" + EncodeFileName(Tree.Root16())), std::string::npos);
}

// The stop's wait runs the window's events; a close among them releases the search
// component while the stop is still inside it.
TEST_F(MainLogicTest, ClosingWhileAStopWaitsKeepsTheComponentUntilTheStopReturns) {
  Window.Controls[ctThreaded].Checked = true;
  GateAt(2);
  Logic->FindButtonClick();
  RunUntil([&] { return Gated->Reached.load(); });
  bool closed = false;
  // Queued before the click, so it runs when the stop's wait works through the queue, nested
  // inside StopClick.
  Dispatcher().Queue([&] {
    Logic->FormCloseQuery();
    closed = true;
  });
  Logic->StopClick();
  EXPECT_TRUE(closed) << "the close came during the stop's wait";
  EXPECT_EQ(Logic->Scanlet(), nullptr);
  // Checked after StopClick is back, since releasing the component earlier would destroy it while
  // its own stop was still running.
  EXPECT_EQ(Logic->ScanletCount(), 0u) << "released once the stop had returned";
  EXPECT_EQ(Window.StatusText().rfind(u"Search cancelled - ", 0), 0u);
}

// Here the close comes from inside the walk itself, so the component must live until
// FindButtonClick has come back out of it.
TEST_F(MainLogicTest, ClosingDuringASearchOnTheWindowsThreadReleasesItAfterTheWalk) {
  int closes = 0;
  Window.OnPendingInput = [&] {
    // The counter lets just the first call with one row close the window, as the hook may run
    // again before the walk ends.
    if (Logic->Files1().Count() == 1 && closes++ == 0) Logic->FormCloseQuery();
  };
  Logic->FindButtonClick();
  EXPECT_EQ(Logic->Files1().Count(), 1u) << "the walk stopped at the close";
  EXPECT_EQ(Logic->Scanlet(), nullptr);
  EXPECT_EQ(Logic->ScanletCount(), 0u);
  EXPECT_EQ(Window.StatusText().rfind(u"Search cancelled - ", 0), 0u);
}

}  // namespace
}  // namespace zorvex
