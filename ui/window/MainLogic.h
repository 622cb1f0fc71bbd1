#pragma once
// The main window's logic: its handlers, the search it runs and watches, the results
// list, the copy and rename runs, the settings file and the button states, in plain
// code that reaches the window only through TWindowServices. The Qt window forwards its
// events here. UI thread only, except where a search handler or a run says otherwise.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "search/Scanlet.h"
#include "ui/results/ResultList.h"
#include "ui/runs/CollectRuns.h"
#include "ui/runs/RunThreads.h"
#include "ui/services/Lifetime.h"
#include "ui/services/SourceBox.h"
#include "ui/services/WindowServices.h"
#include "ui/tagpane/TagPaneHost.h"

namespace zorvex {

/// The program's standard error text: `message` with a final "." added when it ends in
/// a character that comes after "." in code order.
std::u16string StandardErrorText(const std::u16string& message);

/// "%d folder(s) searched and %d file(s) found - %.3f second(s)", the seconds written
/// with `decimalSeparator`.
std::u16string SearchSummary(int folders, std::size_t files, double seconds, const std::u16string& decimalSeparator);

/// Implements the runs' owner for its workers and the tag pane's host.
class TMainLogic : private TDateTextSource, public TRunOwner, public TTagPaneHost {
 public:
  /// Makes the search component of each new search (tests put derived classes in).
  using TScanletFactory = std::function<std::unique_ptr<TScanlet>()>;

  explicit TMainLogic(TWindowServices& window);
  /// Stops a running search and waits for it, then releases every search component.
  ~TMainLogic() override;
  TMainLogic(const TMainLogic&) = delete;
  TMainLogic& operator=(const TMainLogic&) = delete;

  void SetScanletFactory(TScanletFactory factory) { fFactory = std::move(factory); }
  /// The engine's runs the workers call (by default the copy and rename runs of collect/).
  /// Set while no run is active.
  void SetCollectRuns(TCollectRuns runs) { fCollectRuns = std::move(runs); }

  /// The results list `Files1`.
  TResultList& Files1() override { return fFiles; }
  const TResultList& Files1() const override { return fFiles; }

  // Window
  void FormCreate();
  /// Every request to close: saves the settings, stops a running search, releases it.
  void FormCloseQuery();
  void Button1Click();
  void BrowseButtonClick();
  void Browse2Click();
  void ADClick();
  void ATClick();
  void BDClick();
  void BTClick();
  void chkAutorAlbumClick();
  void chkAlbumAutorClick();
  void LoadSettings();
  void SaveSettings();
  /// Puts `location` into "Location" for this run only (the command line's folder):
  /// unless the user changes the box, closing keeps the location stored before.
  void SetLocationForThisRun(const std::u16string& location);

  // Search
  void FindButtonClick();
  void StopClick();

  // Results list
  void SourceFColumnClick(int column);
  void SourceFDblClick();
  void Open1Click();
  void Copytoclipboard1Click();

  // Copy and rename
  /// Starts a copy run on a TCopyThread; while a run is active, logs that it is refused.
  void ButtonKopieClick();
  /// Starts a rename run on a TRenThread, likewise.
  void btnUppercaseClick();
  void StopCopyClick();
  /// Appends one line to the log area.
  void AppendLog(const std::u16string& line);
  /// Worker: the copy run over a snapshot, reading bStopCF and handing its lines and
  /// progress to the UI thread.
  TRunResult copy0(const TCopySettings& Settings, const std::vector<TCopyRow>& Rows) override;
  /// Worker: the rename run over a snapshot, likewise.
  TRunResult RenDir0(const std::vector<TCopyRow>& Rows) override;
  /// The copy run's settings as the window shows them now (destination, depth, naming).
  TCopySettings CopySettings() const override;
  /// Starts a tag save over `count` files on a worker with the progress bar, the log and
  /// the Stop button of copy runs; `done` runs on the UI thread after its last line. While
  /// any run is active, logs that it is refused and answers false.
  bool StartTagSave(TTagSaveRun run, std::size_t count, std::function<void()> done) override;
  /// Worker: the tag save with the runs' stop flag and hand-over.
  TRunResult TagSave0(const TTagSaveRun& run) override;
  /// The end hand-off of a worker, on the UI thread after its last line: restores the
  /// buttons, shows a kept error, then releases the worker.
  void ThreadTerminate(TRunThread& Sender);

  /// The stop request of copy and rename runs; read by their workers.
  std::atomic<bool> bStopCF{false};
  /// The running copy worker and the running rename worker; nullptr when none.
  const TCopyThread* CopyThread() const { return oKopy.get(); }
  const TRenThread* RenThread() const { return oRenDir.get(); }
  bool RunActive() const override { return oKopy != nullptr || oRenDir != nullptr || fTagSave != nullptr; }

  /// The newest search component, nullptr before the first search and after closing.
  TScanlet* Scanlet() const { return fScanlet; }
  /// Search components the window still holds.
  std::size_t ScanletCount() const { return fScanlets.size(); }
  /// Folders reported during the current search.
  std::int32_t Folders() const { return fFolders; }
  std::int32_t SortedColumn() const { return fSortedColumn; }
  bool Descending() const { return fDescending; }
  /// The sort state the list had when the window was closed last, given back at start;
  /// sorts nothing (there are no rows yet), and a new search switches it off as ever.
  void RestoreSortState(std::int32_t column, bool descending) {
    fSortedColumn = column;
    fDescending = descending;
  }

 private:
  class THandOver;

  // TDateTextSource: the list formats its dates through the window's locale.
  std::u16string ShortDateText(TDateTime date) const override { return fWindow.ShortDateText(date); }
  std::u16string LongTimeText(TDateTime time) const override { return fWindow.LongTimeText(time); }

  void ScanletSearchBegin(TScanlet& Sender);
  void ScanletFolderChange(TScanlet& Sender, const std::u16string& Folder, TFolderIgnore& IgnoreFolder);
  void ScanletFileMatch(TScanlet& Sender, const std::u16string& Folder, const TSearchRec& FileInfo);
  void ScanletSearchAbort(TScanlet& Sender);
  void ScanletSearchFinish(TScanlet& Sender);
  /// A threaded search has handed something over: applied now, or once the interval
  /// since the last time has passed, so the list is redrawn a few dozen times a second
  /// rather than once per match.
  void HandOverArrived();
  /// Applies what a threaded search has handed over so far.
  void TakeHandOver();

  void SetUpSearch(TScanlet& scanlet);
  /// Shows one box naming each size box that refuses its text; true when there is one.
  bool SizeBoxRefused();
  /// Names each location of the search that does not exist or cannot be read in the log
  /// area: the walk passes over them silently.
  void LogUnreadableLocations(const TSearchCriteria& criteria);
  void ChooseFolder(TControl edit, const std::u16string& prompt);
  void StartRun(bool copy);
  /// The states of Stop copy, Copy, Rename and Close before a run.
  using TRunButtons = std::array<bool, 4>;
  /// Puts those buttons in their states during a run; answers their states before.
  TRunButtons RunButtonsOn();
  /// A run that could not start: the buttons as they were, the error in its box.
  void RunNotStarted(const TRunButtons& before, const std::exception& e);
  /// A run has handed output over: taken now, or once the interval since the last take
  /// has passed, so the log grows in batches a few dozen times a second.
  void RunOutputArrived();
  /// Appends the lines a run has handed over so far, a chunk at a time with the event
  /// loop running in between, and shows its progress. True when lines are left.
  bool TakeRunOutput();
  TRunControl RunControl();
  /// `call`, made to do nothing once this logic has gone: a queued call may outlive it.
  std::function<void()> WhileAlive(std::function<void()> call) const;
  /// Stops an active run and runs the UI thread's calls until its end hand-off is done.
  void StopAndWaitForRun();
  void ReleaseNewest();
  /// Keeps a search component alive while a call into it is on the stack: its waits run
  /// the window's events, and a close among them releases the newest component.
  class TInUse;
  /// Abort that keeps `scanlet` alive until it has returned.
  void AbortSearch(TScanlet& scanlet);

  TLifetime fLifetime;
  TWindowServices& fWindow;
  TResultList fFiles;
  TScanletFactory fFactory;
  std::unique_ptr<THandOver> fHandOver;
  TCollectRuns fCollectRuns;
  std::unique_ptr<TRunOutput> fRunOutput;
  std::unique_ptr<TCopyThread> oKopy;
  std::unique_ptr<TRenThread> oRenDir;
  std::unique_ptr<TTagSaveThread> fTagSave;
  std::function<void()> fTagSaveDone;
  bool fRunTakeScheduled = false;
  std::uint32_t fLastRunTake = 0;

  TScanlet* fScanlet = nullptr;
  // The stored location and the one put in for this run, while the latter is shown.
  std::optional<std::pair<std::u16string, std::u16string>> fRunLocation;
  // Components with a call on the stack (a walk on this thread, an Abort), how many
  // calls each, and those to release once their last call has returned.
  std::vector<const TScanlet*> fInUse;
  std::vector<const TScanlet*> fReleasePending;
  std::int32_t fFolders = 0;
  std::uint32_t fStartTime = 0;
  std::int32_t fSortedColumn = -1;
  bool fDescending = false;
  bool fClosing = false;
  bool fTakeScheduled = false;
  std::uint32_t fLastTake = 0;
  // Declared last, released first: a search that ends hands its last rows to the members above.
  std::vector<std::unique_ptr<TScanlet>> fScanlets;
};

}  // namespace zorvex
