#pragma once
// Where the window hands its copy and rename commands over: the window takes the run's
// snapshot on the UI thread and a run starter puts it on a worker. The worker hands its
// log lines to TMainLogic::AppendLog and its end to TMainLogic::RunEnded on the UI thread.
#include <atomic>
#include <string>
#include <vector>

namespace zorvex {

/// One row of the results list as a run takes it: caption, Location and Size text.
struct TRunRow {
  std::u16string Name;
  std::u16string Location;
  std::u16string SizeText;
};

/// What a copy run takes from the window when it starts.
struct TCopyRequest {
  std::u16string DestinationRoot;  ///< as typed
  int PathDepth = 0;
  bool ArtistAlbum = false;  ///< "%Interpret% - %Album%" ticked
  bool AlbumArtist = false;  ///< "%Album% - %Interpret%" ticked
  std::vector<TRunRow> Rows;  ///< every row, in the order shown
};

/// Starts copy and rename runs on a worker. UI thread only.
class TRunStarter {
 public:
  virtual ~TRunStarter() = default;
  /// Starts a copy run that reads `stop` once per row. Throws when no worker can start.
  virtual void StartCopy(TCopyRequest request, const std::atomic<bool>& stop) = 0;
  /// Starts a rename run over the rows' folders, likewise.
  virtual void StartRename(std::vector<TRunRow> rows, const std::atomic<bool>& stop) = 0;
  /// A run has started and its end has not been handed back yet.
  virtual bool Active() const = 0;
  /// Returns once the active run, if any, has ended and handed its end back.
  virtual void WaitForEnd() = 0;
};

}  // namespace zorvex
