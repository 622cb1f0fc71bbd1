#include "ui/window/MainLogic.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>

#include "platform/Dispatcher.h"
#include "platform/FileNames.h"
#include "platform/ProfileFile.h"
#include "platform/Reporter.h"
#include "platform/Text.h"
#include "search/TargetSearch.h"

namespace zorvex {

namespace {

constexpr std::u16string_view kSection = u"EDIT";
// A threaded search's rows and a run's log lines reach the window at most this often
// (milliseconds), unless lines are still waiting from the last time.
constexpr std::uint32_t kTakeInterval = 40;
// Log lines appended in one go: a few milliseconds of work, so that a window far behind
// a fast run catches up while it goes on answering input.
constexpr std::size_t kLogChunk = 2000;

std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

std::u16string StandardErrorText(const std::u16string& message) {
  if (!message.empty() && message.back() > u'.') return message + u'.';
  return message;
}

std::u16string SearchSummary(int folders, std::size_t files, double seconds, const std::u16string& decimalSeparator) {
  char number[64];
  const auto end = std::to_chars(number, number + sizeof number, seconds, std::chars_format::fixed, 3).ptr;
  std::u16string secondsText = Ascii(std::string_view(number, std::size_t(end - number)));
  if (const std::size_t dot = secondsText.find(u'.'); dot != std::u16string::npos)
    secondsText.replace(dot, 1, decimalSeparator);
  return Ascii(std::to_string(folders)) + u" folder(s) searched and " + Ascii(std::to_string(files)) +
         u" file(s) found - " + secondsText + u" second(s)";
}

// ---- The hand-over of a threaded search ------------------------------------------

/// Carries the folder and match events of a threaded search to the UI thread in event
/// order. The worker's handlers add to a batch and queue one call that takes it, so
/// they never wait for the window; only when the window falls far behind does the
/// worker wait for it to take the batch, and that call is queued already, so an Abort
/// waiting for the worker (which runs the queued calls) cannot deadlock.
class TMainLogic::THandOver {
 public:
  explicit THandOver(TMainLogic& owner) : fOwner(owner) {}

  /// Worker: the walk entered `folder`.
  void Folder(const TScanlet& scanlet, const std::u16string& folder) {
    std::unique_lock<std::mutex> lock(fLock);
    WaitForRoom(lock, scanlet);
    ++fFolderCount;
    fLastFolder = folder;
    QueueTake();
  }

  /// Worker: `match` in `folder` passed every criterion.
  void Match(const TScanlet& scanlet, const std::u16string& folder, const TSearchRec& match) {
    std::unique_lock<std::mutex> lock(fLock);
    WaitForRoom(lock, scanlet);
    if (fFolders.empty() || fFolders.back() != folder) fFolders.push_back(folder);
    fFolderOf.push_back(std::uint32_t(fFolders.size() - 1));
    fMatches.push_back(match);
    QueueTake();
  }

  /// UI thread: what has been handed over since the last call, in event order.
  struct TBatch {
    std::int32_t FolderCount = 0;
    std::u16string LastFolder;
    std::vector<std::u16string> Folders;
    std::vector<std::uint32_t> FolderOf;
    std::vector<TSearchRec> Matches;
  };
  TBatch Take() {
    TBatch batch;
    {
      std::lock_guard<std::mutex> lock(fLock);
      batch.FolderCount = fFolderCount;
      batch.LastFolder.swap(fLastFolder);
      batch.Folders.swap(fFolders);
      batch.FolderOf.swap(fFolderOf);
      batch.Matches.swap(fMatches);
      fFolderCount = 0;
      fTakeQueued = false;
    }
    fRoom.notify_all();
    return batch;
  }

 private:
  // A bound on the rows waiting for the window, so a slow window cannot make the
  // batch grow without end.
  static constexpr std::size_t kMaxWaiting = std::size_t(1) << 16;

  void WaitForRoom(std::unique_lock<std::mutex>& lock, const TScanlet& scanlet) {
    fRoom.wait(lock, [&] { return fMatches.size() < kMaxWaiting || scanlet.Aborted(); });
  }

  void QueueTake() {
    if (fTakeQueued) return;
    fTakeQueued = true;
    TMainLogic* owner = &fOwner;
    // The call may run after the window's logic has gone (a search ending at close).
    Dispatcher().Queue(fOwner.WhileAlive([owner] { owner->HandOverArrived(); }));
  }

  TMainLogic& fOwner;
  std::mutex fLock;
  std::condition_variable fRoom;
  bool fTakeQueued = false;
  std::int32_t fFolderCount = 0;
  std::u16string fLastFolder;
  std::vector<std::u16string> fFolders;
  std::vector<std::uint32_t> fFolderOf;
  std::vector<TSearchRec> fMatches;
};

// ---- The window --------------------------------------------------------------------

TMainLogic::TMainLogic(TWindowServices& window)
    : fWindow(window), fFiles(*this), fHandOver(std::make_unique<THandOver>(*this)) {
  fRunOutput = std::make_unique<TRunOutput>([this] { Dispatcher().Queue(WhileAlive([this] { RunOutputArrived(); })); });
}

TMainLogic::~TMainLogic() {
  // A threaded search still hands rows over while its component stops it, and a run
  // its lines, so both end while everything else is still in place.
  fClosing = true;
  fScanlets.clear();
  StopAndWaitForRun();
}

void TMainLogic::FormCreate() {
  bStopCF = false;
  const TDateTime today = std::floor(fWindow.Today());
  fWindow.SetPickerValue(ctBeforeDate, today);
  fWindow.SetPickerValue(ctAfterDate, today);
  // Each picker reads the clock anew; a time picker holds its time on day zero, in the
  // whole seconds it shows: milliseconds it kept unseen through every edit would move a
  // bound away from the time the user chose.
  const auto timeOfDay = [this] {
    const TDateTime t = fWindow.TimeOfDay();
    const std::int64_t ms = std::llround((t - std::floor(t)) * 86'400'000.0);
    return double(ms / 1000 % 86'400) / 86'400.0;
  };
  fWindow.SetPickerValue(ctBeforeTime, timeOfDay());
  fWindow.SetPickerValue(ctAfterTime, timeOfDay());
  fWindow.SetCaption(u"Zorvex");
  LoadSettings();
}

void TMainLogic::LoadSettings() {
  const std::string path = fWindow.SettingsFileName();
  fWindow.SetText(ctFilename, ReadProfileString(path, kSection, u"EXTENS", u"*.MP3"));
  fWindow.SetText(ctPhrase, ReadProfileString(path, kSection, u"PHRASE", u""));
  fWindow.SetText(ctLocation, ReadProfileString(path, kSection, u"PATH", fWindow.Text(ctLocation)));
  fWindow.SetText(ctDestinationROOT, ReadProfileString(path, kSection, u"PATHZ", fWindow.Text(ctLocation)));
}

void TMainLogic::SaveSettings() {
  const std::string path = fWindow.SettingsFileName();
  // Each key is its own write; the keys from a failing one on are not written.
  const std::pair<const char16_t*, TControl> keys[] = {
      {u"EXTENS", ctFilename}, {u"PHRASE", ctPhrase}, {u"PATH", ctLocation}, {u"PATHZ", ctDestinationROOT}};
  for (const auto& [key, control] : keys) {
    std::u16string value = fWindow.Text(control);
    if (control == ctLocation && fRunLocation && value == fRunLocation->second) value = fRunLocation->first;
    if (!WriteProfileString(path, kSection, key, value)) return;
  }
}

void TMainLogic::SetLocationForThisRun(const std::u16string& location) {
  const std::u16string stored = fRunLocation ? fRunLocation->first : fWindow.Text(ctLocation);
  fRunLocation.emplace(stored, location);
  fWindow.SetText(ctLocation, location);
}

void TMainLogic::FormCloseQuery() {
  if (fClosing) return;  // a second request while the first one waits for the search
  fClosing = true;
  SaveSettings();
  if (fScanlet != nullptr && fScanlet->Busy()) AbortSearch(*fScanlet);
  // No worker may outlive the window it hands its lines to.
  StopAndWaitForRun();
  ReleaseNewest();
}

class TMainLogic::TInUse {
 public:
  TInUse(TMainLogic& owner, const TScanlet& scanlet) : fOwner(owner), fScanlet(scanlet) {
    fOwner.fInUse.push_back(&scanlet);
  }
  ~TInUse() {
    auto& inUse = fOwner.fInUse;
    inUse.erase(std::find(inUse.begin(), inUse.end(), &fScanlet));
    if (std::find(inUse.begin(), inUse.end(), &fScanlet) != inUse.end()) return;
    auto& pending = fOwner.fReleasePending;
    if (const auto it = std::find(pending.begin(), pending.end(), &fScanlet); it != pending.end()) {
      pending.erase(it);
      const TScanlet* scanlet = &fScanlet;
      std::erase_if(fOwner.fScanlets, [scanlet](const std::unique_ptr<TScanlet>& s) { return s.get() == scanlet; });
    }
  }
  TInUse(const TInUse&) = delete;
  TInUse& operator=(const TInUse&) = delete;

 private:
  TMainLogic& fOwner;
  const TScanlet& fScanlet;
};

void TMainLogic::AbortSearch(TScanlet& scanlet) {
  const TInUse inUse(*this, scanlet);
  scanlet.Abort();
}

void TMainLogic::ReleaseNewest() {
  if (fScanlet == nullptr) return;
  TScanlet* newest = fScanlet;
  fScanlet = nullptr;
  // A walk on this thread or an Abort further up this stack still works in it: the
  // component goes when the last of them has returned.
  if (std::find(fInUse.begin(), fInUse.end(), newest) != fInUse.end()) {
    fReleasePending.push_back(newest);
    return;
  }
  std::erase_if(fScanlets, [newest](const std::unique_ptr<TScanlet>& s) { return s.get() == newest; });
}

void TMainLogic::Button1Click() { fWindow.Close(); }

void TMainLogic::ChooseFolder(TControl edit, const std::u16string& prompt) {
  const std::u16string text = fWindow.Text(edit);
  // A list of several folders gives no start folder.
  const std::u16string start = text.find(u';') != std::u16string::npos ? std::u16string() : text;
  const auto chosen = fWindow.SelectFolder(prompt, start);
  if (!chosen) return;
  // Source reads its text as a list: a folder it would read as another is refused, as a drop is.
  if (edit == ctLocation)
    if (const std::u16string why = SourceBoxRefusal(*chosen); !why.empty()) {
      fWindow.SetStatusText(u"Source cannot take \"" + *chosen + u"\": its name " + why + u".");
      return;
    }
  fWindow.SetText(edit, *chosen);
}

void TMainLogic::BrowseButtonClick() { ChooseFolder(ctLocation, u"Select folder to search:"); }
void TMainLogic::Browse2Click() { ChooseFolder(ctDestinationROOT, u"Select folder for the copy destination:"); }

void TMainLogic::ADClick() { fWindow.SetEnabled(ctAfterDate, fWindow.Checked(ctAD)); }
void TMainLogic::ATClick() { fWindow.SetEnabled(ctAfterTime, fWindow.Checked(ctAT)); }
void TMainLogic::BDClick() { fWindow.SetEnabled(ctBeforeDate, fWindow.Checked(ctBD)); }
void TMainLogic::BTClick() { fWindow.SetEnabled(ctBeforeTime, fWindow.Checked(ctBT)); }

void TMainLogic::chkAutorAlbumClick() {
  if (fWindow.Checked(ctchkAutorAlbum)) fWindow.SetChecked(ctchkAlbumAutor, false);
}
void TMainLogic::chkAlbumAutorClick() {
  if (fWindow.Checked(ctchkAlbumAutor)) fWindow.SetChecked(ctchkAutorAlbum, false);
}

// ---- Search control ------------------------------------------------------------------

void TMainLogic::SetUpSearch(TScanlet& s) {
  s.OnFileMatch = [this](TScanlet& sender, const std::u16string& folder, const TSearchRec& info) {
    ScanletFileMatch(sender, folder, info);
  };
  s.OnFolderChange = [this](TScanlet& sender, const std::u16string& folder, TFolderIgnore& ignore) {
    ScanletFolderChange(sender, folder, ignore);
  };
  s.OnSearchBegin = [this](TScanlet& sender) { ScanletSearchBegin(sender); };
  s.OnSearchFinish = [this](TScanlet& sender) { ScanletSearchFinish(sender); };
  s.OnSearchAbort = [this](TScanlet& sender) { ScanletSearchAbort(sender); };

  s.SetThreaded(fWindow.Checked(ctThreaded));
  TSearchCriteria& c = s.Criteria();
  c.Files().SetFileName(fWindow.Text(ctFilename));
  c.Files().SetLocation(fWindow.Text(ctLocation));
  c.Files().SetSubfolders(fWindow.Checked(ctSubfolders));
  c.Content().SetPhrase(fWindow.Text(ctPhrase));  // before IgnoreCase, which prepares the phrase
  c.Content().SetIgnoreCase(fWindow.Checked(ctIgnoreCase));
  c.Content().SetWholeWord(fWindow.Checked(ctWholeWord));

  TFileAttributes attributes = 0;
  const std::pair<TControl, TFileAttribute> boxes[] = {
      {ctArchive, ffArchive}, {ctReadonly, ffReadonly}, {ctHidden, ffHidden}, {ctSystem, ffSystem},
      {ctDirectory, ffDirectory}};
  for (const auto& [box, attribute] : boxes)
    if (fWindow.Checked(box)) attributes |= TFileAttributes(1u << attribute);
  c.Attribute().SetAttributes(attributes);
  c.Attribute().SetExactMatch(fWindow.Checked(ctExactAttr));
  // The boxes count kilobytes from 0 to kSizeBoxMax (32767): at most 33553408 bytes.
  c.Size().SetMin(std::uint32_t(fWindow.Position(ctSizeMin)) * 1024u);
  c.Size().SetMax(std::uint32_t(fWindow.Position(ctSizeMax)) * 1024u);

  TDateTimeCriteria& t = c.TimeStamp();
  t.SetCreatedBefore(0);
  t.SetCreatedAfter(0);
  t.SetModifiedBefore(0);
  t.SetModifiedAfter(0);
  t.SetAccessedBefore(0);
  t.SetAccessedAfter(0);
  // A date picker holds 00:00 of its day and a time picker its time on day zero, so
  // their sum is the moment; either alone is a date-only or a time-only bound.
  TDateTime before = 0, after = 0;
  if (fWindow.Checked(ctBD)) before = fWindow.PickerValue(ctBeforeDate);
  if (fWindow.Checked(ctBT)) before += fWindow.PickerValue(ctBeforeTime);
  if (fWindow.Checked(ctAD)) after = fWindow.PickerValue(ctAfterDate);
  if (fWindow.Checked(ctAT)) after += fWindow.PickerValue(ctAfterTime);
  switch (fWindow.ItemIndex(ctDateRangeChoice)) {
    case 0: t.SetCreatedBefore(before), t.SetCreatedAfter(after); break;
    case 1: t.SetModifiedBefore(before), t.SetModifiedAfter(after); break;
    case 2: t.SetAccessedBefore(before), t.SetAccessedAfter(after); break;
    default: break;
  }
}

void TMainLogic::FindButtonClick() {
  if (SizeBoxRefused()) return;
  // Every search has a fresh component; the earlier ones stay with the window.
  fScanlets.push_back(fFactory ? fFactory() : std::make_unique<TScanlet>());
  TScanlet& s = *fScanlets.back();
  fScanlet = &s;
  SetUpSearch(s);
  LogUnreadableLocations(s.Criteria());
  StartReportRun();  // the first damaged tag of this search shows its box
  // Not threaded, the whole walk runs inside Execute.
  const TInUse inUse(*this, s);
  s.Execute();
}

bool TMainLogic::SizeBoxRefused() {
  // A bound the user typed wrong is not replaced by another number: searching with one
  // the user never asked for would show a wrong list as if it were right.
  std::u16string message;
  const std::pair<TControl, std::u16string_view> boxes[] = {{ctSizeMin, u"At Least:"}, {ctSizeMax, u"At Most:"}};
  for (const auto& [box, caption] : boxes)
    if (const auto typed = fWindow.RefusedNumber(box))
      // Appended piece by piece: GCC 12 takes a literal + a temporary string for an
      // overlapping copy (-Wrestrict), wrongly.
      message.append(u"\"").append(caption).append(u"\" takes 0 to ").append(FromUtf8(std::to_string(kSizeBoxMax)))
          .append(u" kilobytes, not \"").append(*typed).append(u"\".\n");
  if (message.empty()) return false;
  fWindow.WarningBox(message + u"Nothing was searched.");
  return true;
}

void TMainLogic::LogUnreadableLocations(const TSearchCriteria& criteria) {
  std::optional<TTargetSearch> compiled;
  try {
    compiled.emplace(criteria);
  } catch (...) {
    return;  // the search itself reports what cannot be compiled
  }
  const TTargetFolderList& folders = compiled->TargetFolders();
  for (int i = 0; i < folders.Count(); ++i) {
    const std::u16string& folder = folders.FolderAt(i).Folder;
    std::error_code error;
    const std::filesystem::directory_iterator probe(EncodeFileName(folder), error);
    if (error == std::errc::no_such_file_or_directory)
      AppendLog(u"not found: " + folder);
    else if (error)
      AppendLog(u"cannot be read: " + folder + u" (" + DecodeFileName(error.message()) + u")");
  }
}

void TMainLogic::StopClick() {
  if (fScanlet != nullptr) AbortSearch(*fScanlet);
}

void TMainLogic::ScanletSearchBegin(TScanlet&) {
  fSortedColumn = -1;  // rows stay in the order in which they arrive
  fDescending = false;
  fFiles.Clear();
  fWindow.SetEnabled(ctFindButton, false);
  fWindow.SetEnabled(ctStop, true);
  fWindow.SetEnabled(ctThreaded, false);
  fWindow.Animate(true);
  fFolders = 0;
  fStartTime = fWindow.TickCount();
}

void TMainLogic::ScanletFolderChange(TScanlet& Sender, const std::u16string& Folder, TFolderIgnore&) {
  if (Sender.Threaded()) {
    fHandOver->Folder(Sender, Folder);
    return;
  }
  ++fFolders;
  fWindow.SetStatusText(Folder);
  fWindow.ProcessPendingInput();
}

void TMainLogic::ScanletFileMatch(TScanlet& Sender, const std::u16string& Folder, const TSearchRec& FileInfo) {
  if (Sender.Threaded()) {
    fHandOver->Match(Sender, Folder, FileInfo);
    return;
  }
  fFiles.Append(Folder, FileInfo);
  fWindow.ProcessPendingInput();
}

void TMainLogic::HandOverArrived() {
  if (fTakeScheduled) return;
  const std::uint32_t since = fWindow.TickCount() - fLastTake;
  if (since >= kTakeInterval) {
    TakeHandOver();
    return;
  }
  fTakeScheduled = true;
  fWindow.CallLater(WhileAlive([this] {
                      fTakeScheduled = false;
                      TakeHandOver();
                    }),
                    int(kTakeInterval - since));
}

void TMainLogic::TakeHandOver() {
  fLastTake = fWindow.TickCount();
  THandOver::TBatch batch = fHandOver->Take();
  fFolders += batch.FolderCount;
  fFiles.AppendBatch(batch.Folders, batch.FolderOf, batch.Matches);
  if (batch.FolderCount > 0) fWindow.SetStatusText(batch.LastFolder);
}

void TMainLogic::ScanletSearchAbort(TScanlet&) {
  // No handler runs any more: what they handed over comes before the message.
  TakeHandOver();
  fWindow.SetStatusText(u"Cancelling search, please wait...");
  fWindow.RepaintNow();
}

void TMainLogic::ScanletSearchFinish(TScanlet& Sender) {
  TakeHandOver();  // every match is a row before the rows are counted
  const std::uint32_t elapsed = fWindow.TickCount() - fStartTime;  // survives one wrap
  std::u16string text = SearchSummary(fFolders, fFiles.Count(), elapsed / 1000.0, fWindow.DecimalSeparator());
  if (Sender.Aborted()) text = u"Search cancelled - " + text;
  fWindow.SetStatusText(text);
  fWindow.Animate(false);
  fWindow.SetEnabled(ctThreaded, true);
  fWindow.SetEnabled(ctStop, false);
  fWindow.SetEnabled(ctFindButton, true);
  // A copy, rename or tag save still running keeps them off until its own end.
  fWindow.SetEnabled(ctButtonKopie, !RunActive());
  fWindow.SetEnabled(ctbtnUppercase, !RunActive());
  if (fWindow.Checked(ctchkCopyAuto)) ButtonKopieClick();
}

// ---- Results list ----------------------------------------------------------------------

void TMainLogic::SourceFColumnClick(int column) {
  if (fScanlet != nullptr && fScanlet->Busy()) {
    fWindow.WarningBox(u"Cannot sort the files when the search is in progress.");
    return;
  }
  if (column == fSortedColumn) {
    fDescending = !fDescending;
  } else {
    fSortedColumn = column;
    fDescending = false;
  }
  fFiles.Sort(column, fDescending);
}

void TMainLogic::SourceFDblClick() {
  const std::vector<std::size_t> selected = fWindow.SelectedRows();
  if (selected.empty()) return;
  const std::size_t row = selected.front();
  fWindow.ShellOpen(std::u16string(fFiles.Name(row)), std::u16string(fFiles.Location(row)));
}

void TMainLogic::Open1Click() { SourceFDblClick(); }

void TMainLogic::Copytoclipboard1Click() {
  std::u16string text;
  for (int column = 0; column < TResultList::rcColumnCount; ++column) {
    text += TResultList::ColumnCaption(column);
    text += u'\t';
  }
  if (!text.empty()) text += u"\r\n";
  std::vector<std::size_t> rows = fWindow.SelectedRows();
  if (rows.empty()) {
    rows.resize(fFiles.Count());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
  }
  for (std::size_t row : rows) {
    text += fFiles.Name(row);
    for (int column = TResultList::rcLocation; column < TResultList::rcColumnCount; ++column) {
      text += u'\t';
      text += fFiles.Text(row, column);
    }
    text += u"\r\n";
  }
  fWindow.SetClipboardText(text);
}

// ---- Copy and rename -------------------------------------------------------------------

void TMainLogic::ButtonKopieClick() { StartRun(true); }
void TMainLogic::btnUppercaseClick() { StartRun(false); }
void TMainLogic::StopCopyClick() { bStopCF = true; }

void TMainLogic::StartRun(bool copy) {
  // A copy that a search's end asks for while the window closes must not start.
  if (fClosing) return;
  // The automatic copy after a search, or a button that a search's end enabled again:
  // the active run keeps the stop flag and the references to itself.
  if (RunActive()) {
    AppendLog(fTagSave != nullptr ? RunRefusedBySaveLine(copy) : RunRefusedLine(copy));
    return;
  }
  // An empty destination would make the targets folders at the file system's root.
  if (copy && fWindow.Text(ctDestinationROOT).empty()) {
    fWindow.WarningBox(u"Fill in \"Copy Destination =>\": the folder to copy the files into.");
    return;
  }
  const TRunButtons before = RunButtonsOn();
  try {
    std::vector<TCopyRow> rows;
    rows.reserve(fFiles.Count());
    for (std::size_t i = 0; i < fFiles.Count(); ++i)
      rows.push_back({std::u16string(fFiles.Name(i)), std::u16string(fFiles.Location(i)), std::u16string(fFiles.Size(i))});
    std::unique_ptr<TRunThread> worker;
    if (copy) {
      TCopySettings settings = CopySettings();
      StartReportRun();  // the first damaged tag of this copy shows its box
      worker = std::make_unique<TCopyThread>(*this, std::move(settings), std::move(rows));
    } else {
      worker = std::make_unique<TRenThread>(*this, std::move(rows));
    }
    worker->Priority = tpHighest;
    worker->OnTerminate = [this](TRunThread& sender) { ThreadTerminate(sender); };
    fWindow.ShowProgress(0, fFiles.Count(), RunProgressText({fFiles.Count(), 0, 0, 0}, copy, fWindow.DecimalSeparator()));
    worker->Start();
    if (copy)
      oKopy.reset(static_cast<TCopyThread*>(worker.release()));
    else
      oRenDir.reset(static_cast<TRenThread*>(worker.release()));
  } catch (const std::exception& e) {
    RunNotStarted(before, e);
  }
}

TMainLogic::TRunButtons TMainLogic::RunButtonsOn() {
  const TRunButtons before = {fWindow.Enabled(ctStopCopy), fWindow.Enabled(ctButtonKopie),
                              fWindow.Enabled(ctbtnUppercase), fWindow.Enabled(ctButton1)};
  bStopCF = false;
  fWindow.SetEnabled(ctStopCopy, true);
  fWindow.SetEnabled(ctButtonKopie, false);
  fWindow.SetEnabled(ctbtnUppercase, false);
  fWindow.SetEnabled(ctButton1, false);
  return before;
}

void TMainLogic::RunNotStarted(const TRunButtons& before, const std::exception& e) {
  fWindow.HideProgress();
  fWindow.SetEnabled(ctStopCopy, before[0]);
  fWindow.SetEnabled(ctButtonKopie, before[1]);
  fWindow.SetEnabled(ctbtnUppercase, before[2]);
  fWindow.SetEnabled(ctButton1, before[3]);
  fWindow.ErrorBox(StandardErrorText(FromUtf8(e.what())));
}

TCopySettings TMainLogic::CopySettings() const {
  // The first ticked naming wins; the two boxes exclude each other anyway.
  const TFolderNaming naming = fWindow.Checked(ctchkAutorAlbum)   ? fnArtistAlbum
                               : fWindow.Checked(ctchkAlbumAutor) ? fnAlbumArtist
                                                                  : fnPathDepth;
  return TCopySettings{fWindow.Text(ctDestinationROOT), fWindow.Position(ctPathDepth), naming};
}

bool TMainLogic::StartTagSave(TTagSaveRun run, std::size_t count, std::function<void()> done) {
  if (RunActive()) {
    AppendLog(TagSaveRefusedLine());
    return false;
  }
  const TRunButtons before = RunButtonsOn();
  try {
    auto worker = std::make_unique<TTagSaveThread>(*this, std::move(run));
    worker->OnTerminate = [this](TRunThread& sender) { ThreadTerminate(sender); };
    fWindow.ShowProgress(0, count, TagSaveProgressText({count, 0, 0, 0}));
    fTagSaveDone = std::move(done);
    worker->Start();
    fTagSave = std::move(worker);
    return true;
  } catch (const std::exception& e) {
    fTagSaveDone = nullptr;
    RunNotStarted(before, e);
    return false;
  }
}

TRunResult TMainLogic::TagSave0(const TTagSaveRun& run) {
  return run(RunControl(), [this](std::u16string line) { fRunOutput->Line(OneLogLine(std::move(line))); });
}

std::function<void()> TMainLogic::WhileAlive(std::function<void()> call) const {
  return fLifetime.WhileAlive(std::move(call));
}

TRunControl TMainLogic::RunControl() {
  TRunControl control;
  control.Stop = &bStopCF;
  control.Log = [this](const TLogLine& line) {
    fRunOutput->Line(OneLogLine(line.Text()));
    // Why a row failed, on a line of its own: the row's line stays as tools read it.
    if (std::u16string reason = FailureReasonLine(line); !reason.empty()) fRunOutput->Line(OneLogLine(std::move(reason)));
  };
  control.Progress = [this](const TRunProgress& progress) { fRunOutput->Progress(progress); };
  return control;
}

TRunResult TMainLogic::copy0(const TCopySettings& Settings, const std::vector<TCopyRow>& Rows) {
  return fCollectRuns.Copy(Settings, Rows, RunControl());
}

TRunResult TMainLogic::RenDir0(const std::vector<TCopyRow>& Rows) { return fCollectRuns.Rename(Rows, RunControl()); }

void TMainLogic::AppendLog(const std::u16string& line) { fWindow.AppendLog(OneLogLine(line)); }

void TMainLogic::RunOutputArrived() {
  if (fRunTakeScheduled) return;
  const std::uint32_t since = fWindow.TickCount() - fLastRunTake;
  if (since >= kTakeInterval) {
    TakeRunOutput();
    return;
  }
  fRunTakeScheduled = true;
  fWindow.CallLater(WhileAlive([this] {
                      fRunTakeScheduled = false;
                      TakeRunOutput();
                    }),
                    int(kTakeInterval - since));
}

bool TMainLogic::TakeRunOutput() {
  fLastRunTake = fWindow.TickCount();
  TRunOutput::TBatch batch = fRunOutput->Take(kLogChunk);
  if (!batch.Lines.empty()) fWindow.AppendLogLines(batch.Lines);
  // Progress of a run that has ended already would show the bar again.
  if (batch.Progress && RunActive())
    fWindow.ShowProgress(batch.Progress->RowsDone, batch.Progress->RowCount,
                         fTagSave != nullptr ? TagSaveProgressText(*batch.Progress)
                                             : RunProgressText(*batch.Progress, oKopy != nullptr, fWindow.DecimalSeparator()));
  if (batch.More && !fRunTakeScheduled) {
    fRunTakeScheduled = true;
    fWindow.CallLater(WhileAlive([this] {
                        fRunTakeScheduled = false;
                        TakeRunOutput();
                      }),
                      0);
  }
  return batch.More;
}

void TMainLogic::ThreadTerminate(TRunThread& Sender) {
  // Every line of the run is in the log before its end shows.
  if (TakeRunOutput()) {
    TRunThread* sender = &Sender;
    fWindow.CallLater(WhileAlive([this, sender] { ThreadTerminate(*sender); }), 0);
    return;
  }
  fWindow.HideProgress();
  fWindow.SetEnabled(ctButtonKopie, true);
  fWindow.SetEnabled(ctbtnUppercase, true);
  fWindow.SetEnabled(ctButton1, true);
  fWindow.SetEnabled(ctStopCopy, false);
  if (!Sender.Error().empty()) fWindow.ErrorBox(StandardErrorText(FromUtf8(Sender.Error())));
  if (&Sender == oKopy.get()) oKopy.reset();
  if (&Sender == oRenDir.get()) oRenDir.reset();
  if (&Sender == fTagSave.get()) {
    fTagSave.reset();
    std::function<void()> done;
    done.swap(fTagSaveDone);
    if (done) done();
  }
}

void TMainLogic::StopAndWaitForRun() {
  if (!RunActive()) return;
  bStopCF = true;
  // The worker may wait for the UI thread (a tag reader's message box, a full log), so
  // the UI thread's calls keep running, the end hand-off among them.
  while (RunActive()) Dispatcher().ProcessPending(std::chrono::milliseconds(50));
}

}  // namespace zorvex
