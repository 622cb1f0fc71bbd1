#pragma once
// A search component for tests that must act while a search is surely still running.
#include <atomic>
#include <chrono>
#include <thread>

#include "search/Scanlet.h"

namespace zorvex {

// A search component that holds its walk at the entry test number `gateAt` until the
// search is aborted or the test opens the gate.
class TGatedScanlet final : public TScanlet {
 public:
  explicit TGatedScanlet(int gateAt) : fGateAt(gateAt) {}
  std::atomic<bool> Reached{false};
  std::atomic<bool> Open{false};

 protected:
  bool AcceptsFile(const std::u16string& Folder, const TSearchRec& FileInfo) override {
    if (++fCalls == fGateAt) {
      Reached = true;
      while (!Aborted() && !Open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return TScanlet::AcceptsFile(Folder, FileInfo);
  }

 private:
  const int fGateAt;
  int fCalls = 0;  // the walk's thread only
};

}  // namespace zorvex
