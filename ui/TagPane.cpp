#include "ui/TagPane.h"

#include <algorithm>
#include <charconv>

#include "collect/CopyPlan.h"
#include "platform/DateTime.h"
#include "platform/Dispatcher.h"
#include "platform/Text.h"
#include "platform/ThreadPriority.h"
#include "ui/MainLogic.h"
#include "ui/ProfileFile.h"

namespace zorvex {

namespace {

constexpr std::u16string_view kSection = u"TAGPANE";

std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }
std::u16string Number(std::uint64_t n) { return Ascii(std::to_string(n)); }

// Thousands grouped with blanks, as "1 234 567".
std::u16string Grouped(std::uint64_t n) {
  std::u16string digits = Number(n);
  for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(std::size_t(i), 1, u' ');
  return digits;
}

std::u16string RowPath(const TResultList& list, std::size_t row) {
  return std::u16string(list.Location(row)) + std::u16string(list.Name(row));
}

bool SameNameNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && TResultList::CompareRowTexts(a, b) == 0;
}

}  // namespace

std::u16string TagSaveLine(const std::u16string& path, const std::u16string& why) {
  return why.empty() ? u"Tags written: " + path : u"Tags not written: " + path + u" - " + why;
}


// ---- The reader's worker -------------------------------------------------------------

struct TTagPane::TRequest {
  std::uint64_t Generation = 0;
  bool TargetOnly = false;
  std::u16string Current;
  std::vector<std::u16string> OtherMp3;  // the selection's other MP3 files, for shared values
  bool Copyable = false;                 // a destination is set
  TCopySettings Settings;
  std::vector<TCopyRow> TargetRows;  // the rows that may claim the current row's target, it last
  std::u16string CoverFile;          // a picture file chosen as the new cover
};

struct TTagPane::TResult {
  std::uint64_t Generation = 0;
  bool TargetOnly = false;
  TFileFacts Current;
  TDecodedPicturePtr Picture;  // the cover, or another file's picture
  TFieldTexts Shared;
  std::array<bool, tfFieldCount> Several{};
  bool CoverSeveral = false;
  std::u16string CopyTarget;
  std::u16string CoverFile;
  std::optional<TPictureBytes> NewCover;  // the chosen cover file's bytes, when it could be read
  TDecodedPicturePtr NewCoverPicture;
};

// One thread that reads what the newest request asks for; a request that a newer one
// replaces is given up between files. Decoded pictures stay in a small cache of the
// latest ones, so that going back a row shows its cover at once.
class TTagPane::TReader {
 public:
  TReader(TTagPaneHooks hooks, std::function<void(TResult)> deliver)
      : fHooks(std::move(hooks)), fDeliver(std::move(deliver)), fThread([this] { Run(); }) {}
  ~TReader() {
    {
      std::lock_guard<std::mutex> lock(fLock);
      fQuit = true;
    }
    fWake.notify_all();
    fThread.join();
  }

  void Post(TRequest request) {
    {
      std::lock_guard<std::mutex> lock(fLock);
      fPending = std::move(request);
      fNewest = fPending->Generation;
    }
    fWake.notify_all();
  }

 private:
  bool Outdated(const TRequest& request) {
    std::lock_guard<std::mutex> lock(fLock);
    return fQuit || fNewest != request.Generation;
  }

  void Run() {
    // The reads give way to the window's thread when the processors are busy: the pane
    // may show a row a little later, the list never answers later.
    SetCurrentThreadNice(10);
    for (;;) {
      TRequest request;
      {
        std::unique_lock<std::mutex> lock(fLock);
        fWake.wait(lock, [this] { return fQuit || fPending; });
        if (fQuit) return;
        request = std::move(*fPending);
        fPending.reset();
      }
      std::optional<TResult> result = Work(request);
      if (result) fDeliver(std::move(*result));
    }
  }

  std::optional<TResult> Work(const TRequest& request) {
    TResult result;
    result.Generation = request.Generation;
    result.TargetOnly = request.TargetOnly;
    if (!request.TargetOnly) {
      result.Current = fHooks.Read(request.Current, true);
      TFileFacts& current = result.Current;
      const TPictureBytes* picture = current.Cover ? &*current.Cover : current.Image ? &*current.Image : nullptr;
      if (picture != nullptr) result.Picture = Decoded(*picture);
      // The bytes are not needed once decoded: what the UI thread holds stays small.
      if (current.Cover) current.Cover->Bytes = std::make_shared<const TBuffer>();
      if (current.Image) current.Image->Bytes = std::make_shared<const TBuffer>();
      result.Shared = current.Fields;
      const bool currentMp3 = current.IsMp3;
      bool first = !currentMp3;
      // Set in two steps: GCC 12 takes the payload of a conditional optional for maybe
      // uninitialized (-Wmaybe-uninitialized), wrongly.
      std::optional<std::uint64_t> cover;
      if (current.Cover) cover = current.Cover->Key;
      for (const std::u16string& path : request.OtherMp3) {
        if (Outdated(request)) return std::nullopt;
        const TFileFacts other = fHooks.Read(path, false);
        const std::optional<std::uint64_t> otherCover = other.Cover ? std::optional(other.Cover->Key) : std::nullopt;
        if (first) {
          result.Shared = other.Fields;
          cover = otherCover;
          first = false;
          continue;
        }
        for (int f = 0; f < tfFieldCount; ++f)
          if (other.Fields[f] != result.Shared[f]) result.Several[f] = true;
        if (otherCover != cover) result.CoverSeveral = true;
      }
      for (int f = 0; f < tfFieldCount; ++f)
        if (result.Several[f]) result.Shared[f].clear();
    }
    result.CoverFile = request.CoverFile;
    if (!request.CoverFile.empty()) {
      result.NewCover = ReadPictureFile(request.CoverFile);
      if (result.NewCover && !result.NewCover->Mime.empty() && fHooks.Decode)
        result.NewCoverPicture = fHooks.Decode(*result.NewCover->Bytes);
    }
    if (Outdated(request)) return std::nullopt;
    if (request.Copyable) result.CopyTarget = CopyTargetOfLast(request.Settings, request.TargetRows);
    return result;
  }

  TDecodedPicturePtr Decoded(const TPictureBytes& picture) {
    if (!fHooks.Decode) return nullptr;
    const auto hit = std::find_if(fCache.begin(), fCache.end(), [&](const auto& e) { return e.first == picture.Key; });
    if (hit != fCache.end()) {
      fCache.splice(fCache.begin(), fCache, hit);
      return hit->second;
    }
    TDecodedPicturePtr decoded = fHooks.Decode(*picture.Bytes);
    fCache.emplace_front(picture.Key, decoded);
    if (fCache.size() > kCachedPictures) fCache.pop_back();
    return decoded;
  }

  const TTagPaneHooks fHooks;
  const std::function<void(TResult)> fDeliver;
  std::list<std::pair<std::uint64_t, TDecodedPicturePtr>> fCache;  // worker only, newest first
  std::mutex fLock;
  std::condition_variable fWake;
  std::optional<TRequest> fPending;
  std::uint64_t fNewest = 0;
  bool fQuit = false;
  std::thread fThread;  // last: starts once everything above is in place
};

// ---- The pane --------------------------------------------------------------------------

TTagPane::TTagPane(TWindowServices& window, TMainLogic& logic, TTagPaneView& view, TTagPaneHooks hooks)
    : fWindow(window), fLogic(logic), fView(view), fHooks(std::move(hooks)) {
  fReader = std::make_unique<TReader>(fHooks, [this](TResult result) {
    // Runs on the worker: the result goes to the UI thread, where the pane may be gone.
    auto shared = std::make_shared<TResult>(std::move(result));
    Dispatcher().Queue(WhileAlive([this, shared] { Show(*shared); }));
  });
  fView.ShowMode(TTagPaneView::pmEmpty);
  fView.SetSaveEnabled(false);
}

TTagPane::~TTagPane() { fReader.reset(); }

std::function<void()> TTagPane::WhileAlive(std::function<void()> call) const {
  return fLifetime.WhileAlive(std::move(call));
}

void TTagPane::LoadSettings() {
  const std::string path = fWindow.SettingsFileName();
  const bool shown = ReadProfileString(path, kSection, u"SHOW", u"1") != u"0";
  fWindow.SetChecked(ctShowTags, shown);
  fView.SetPaneShown(shown);
  const std::string width = ToUtf8(ReadProfileString(path, kSection, u"WIDTH", u""));
  int pixels = 0;
  const auto [end, error] = std::from_chars(width.data(), width.data() + width.size(), pixels);
  if (error == std::errc() && end == width.data() + width.size() && pixels > 0) fView.SetPaneWidth(pixels);
}

void TTagPane::SaveSettings() {
  const std::string path = fWindow.SettingsFileName();
  if (!WriteProfileString(path, kSection, u"SHOW", fWindow.Checked(ctShowTags) ? u"1" : u"0")) return;
  if (fView.PaneShown() && fView.PaneWidth() > 0) WriteProfileString(path, kSection, u"WIDTH", Number(fView.PaneWidth()));
}

void TTagPane::ShowTagsClick() {
  const bool shown = fWindow.Checked(ctShowTags);
  fView.SetPaneShown(shown);
  if (shown) Request(false);  // a hidden pane reads nothing
}

void TTagPane::SelectionChanged() {
  if (fRestoring) return;
  std::optional<std::size_t> current = fView.CurrentRow();
  std::vector<std::size_t> selected = fWindow.SelectedRows();
  if (current && *current >= fLogic.Files1().Count()) current.reset();
  if (current == fCurrent && selected == fSelected) return;
  if (fEdits.Any()) {
    const TTagPaneView::TAnswer answer = fView.AskUnsaved();
    if (answer == TTagPaneView::anSave && StartSave(fSelected)) {
      fEdits = {};
    } else if (answer == TTagPaneView::anDiscard) {
      fEdits = {};
    } else {  // Cancel, or a save that was refused: the edits stay with their rows
      fRestoring = true;
      fView.RestoreSelection(fCurrent, fSelected);
      fRestoring = false;
      return;
    }
  }
  fCurrent = current;
  fSelected = std::move(selected);
  Request(false);
}

void TTagPane::CopySettingsChanged() { Request(true); }

void TTagPane::Request(bool targetOnly, const std::u16string& coverFile) {
  if (!fView.PaneShown()) return;
  const TResultList& list = fLogic.Files1();
  if (!fCurrent || *fCurrent >= list.Count()) {
    fShownGeneration = ++fGeneration;
    fView.ShowMode(TTagPaneView::pmEmpty);
    fView.SetMessage({});
    fView.SetCopyTarget({});
    return;
  }
  // A full read still under way also carries the copy target.
  if (targetOnly && (Reading() || !coverFile.empty())) targetOnly = false;
  TRequest request;
  request.Generation = ++fGeneration;
  request.TargetOnly = targetOnly;
  request.Current = RowPath(list, *fCurrent);
  request.CoverFile = coverFile;
  if (!targetOnly) {
    for (const std::size_t row : fSelected)
      if (row != *fCurrent && row < list.Count() && IsMp3Name(list.Name(row))) request.OtherMp3.push_back(RowPath(list, row));
    if (!request.OtherMp3.empty() && !IsMp3Name(list.Name(*fCurrent))) {
      // The current row is no MP3 file: the fields stay its own (there are none).
      request.OtherMp3.clear();
    }
  }
  request.Settings = fLogic.CopySettings();
  request.Copyable = !request.Settings.DestinationRoot.empty();
  if (request.Copyable) {
    // Only an earlier row of the same target name can claim this row's target first.
    const std::u16string name = TargetName(list.Name(*fCurrent));
    auto rowOf = [&list](std::size_t r) {
      return TCopyRow{std::u16string(list.Name(r)), std::u16string(list.Location(r)), std::u16string(list.Size(r))};
    };
    for (std::size_t r = 0; r < *fCurrent; ++r) {
      // TargetName drops at most one character: other lengths are passed over without a
      // copy of the name, for the list may hold a million rows.
      const std::size_t length = list.Name(r).size();
      if (length != name.size() && length != name.size() + 1) continue;
      if (SameNameNoCase(TargetName(list.Name(r)), name)) request.TargetRows.push_back(rowOf(r));
    }
    request.TargetRows.push_back(rowOf(*fCurrent));
  } else {
    fView.SetCopyTarget(u"(no destination)");
  }
  if (!targetOnly) fView.SetMessage(u"Reading...");
  fReader->Post(std::move(request));
}

void TTagPane::Show(const TResult& result) {
  if (result.Generation != fGeneration) return;  // a newer request is on its way
  fShownGeneration = result.Generation;
  if (!result.TargetOnly) {
    const TFileFacts& facts = result.Current;
    if (facts.IsMp3 && facts.Found) {
      fView.ShowMode(TTagPaneView::pmMp3);
      for (int f = 0; f < tfFieldCount; ++f)
        if (!fEdits.Fields[f]) fView.SetField(TTagField(f), result.Shared[f], result.Several[f]);
      if (fEdits.Cover == TTagEdits::TCover::Keep) {
        if (result.CoverSeveral)
          fView.SetCover(nullptr, u"(several values)");
        else if (result.Picture)
          fView.SetCover(result.Picture, {});
        else if (facts.Cover)
          fView.SetCover(nullptr, u"(the cover cannot be shown: " + Ascii(facts.Cover->Mime) + u")");
        else
          fView.SetCover(nullptr, u"(no cover)");
      }
      fView.SetMessage(facts.TagMessage);
      fView.SetSaveEnabled(fEdits.Any());
    } else {
      fView.ShowMode(TTagPaneView::pmOther);
      std::u16string text = facts.Text;
      if (facts.Binary) text = u"(a binary file: no text to show)";
      if (facts.Image && !result.Picture) text = u"(the picture cannot be shown)";
      fView.SetPreview(result.Picture, text);
      fView.SetMessage(facts.Found ? std::u16string() : u"The file cannot be found: " + facts.Path);
    }
    ShowInfo(facts, facts.Audio);
    if (!result.CoverFile.empty()) TakeNewCover(result);
  }
  if (!fLogic.CopySettings().DestinationRoot.empty()) fView.SetCopyTarget(result.CopyTarget);
}

std::u16string TTagPane::DateTimeText(std::uint64_t fileTime) const {
  const TDateTime local = FileTimeToLocalDateTime(fileTime);
  return fWindow.ShortDateText(local) + u" " + fWindow.LongTimeText(local);
}

void TTagPane::ShowInfo(const TFileFacts& facts, const std::u16string& audio) {
  if (!facts.Found) {
    fView.SetInfo({});
    return;
  }
  std::u16string info;
  if (facts.IsMp3) {
    if (facts.TagResult == ID3ERR_NoTag)
      info = u"No ID3v2 tag";
    else
      info = u"ID3v2." + Number(facts.TagVersion.Major) + u"." + Number(facts.TagVersion.Minor) + u" tag";
    info += u"\n" + (audio.empty() ? std::u16string(u"No MPEG audio frame found") : audio) + u"\n";
  }
  info += u"Size: " + Grouped(std::uint64_t(facts.Entry.Size)) + u" bytes\n";
  info += u"Modified: " + DateTimeText(facts.Entry.FindData.ftLastWriteTime) + u"\n";
  info += u"Created: " + DateTimeText(facts.Entry.FindData.ftCreationTime) + u"\n";
  info += u"Accessed: " + DateTimeText(facts.Entry.FindData.ftLastAccessTime);
  fView.SetInfo(info);
}

void TTagPane::FieldEdited(TTagField field) {
  fEdits.Fields[field] = fView.FieldText(field);
  fView.SetSaveEnabled(true);
}

void TTagPane::SetCoverClick() {
  // The picture is read on the worker, with the row shown anew.
  if (const std::optional<std::u16string> chosen = fView.ChooseCoverFile()) Request(false, *chosen);
}

void TTagPane::TakeNewCover(const TResult& result) {
  if (!result.NewCover || result.NewCover->Mime.empty()) {
    fView.SetMessage(u"Not a JPEG or PNG picture: " + result.CoverFile);
    return;
  }
  fEdits.Cover = TTagEdits::TCover::Set;
  fEdits.NewCover = *result.NewCover;
  fView.SetCover(result.NewCoverPicture, result.NewCoverPicture ? std::u16string() : u"(new cover)");
  fView.SetSaveEnabled(true);
}

void TTagPane::RemoveCoverClick() {
  fEdits.Cover = TTagEdits::TCover::Remove;
  fEdits.NewCover = {};
  fView.SetCover(nullptr, u"(no cover)");
  fView.SetSaveEnabled(true);
}

void TTagPane::SaveTagsClick() {
  if (!fEdits.Any()) return;
  std::vector<std::size_t> rows = fSelected;
  if (fCurrent && std::find(rows.begin(), rows.end(), *fCurrent) == rows.end()) rows.push_back(*fCurrent);
  if (StartSave(rows)) {
    fEdits = {};
    fView.SetSaveEnabled(false);
  }
}

bool TTagPane::StartSave(const std::vector<std::size_t>& rows) {
  const TResultList& list = fLogic.Files1();
  std::vector<std::u16string> paths;
  for (const std::size_t row : rows)
    if (row < list.Count() && IsMp3Name(list.Name(row))) paths.push_back(RowPath(list, row));
  if (fCurrent && rows.empty() && *fCurrent < list.Count() && IsMp3Name(list.Name(*fCurrent)))
    paths.push_back(RowPath(list, *fCurrent));
  if (paths.empty()) return true;
  // The worker's findings, read on the UI thread only after its end hand-off.
  auto entries = std::make_shared<std::vector<std::pair<std::u16string, TSearchRec>>>();
  TMainLogic::TTagSaveRun run = [paths, edits = fEdits, entries](const TRunControl& control,
                                                                 const std::function<void(std::u16string)>& log) {
    TRunResult result;
    TRunProgress progress;
    progress.RowCount = paths.size();
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (control.Stop != nullptr && control.Stop->load()) {
        result.Stopped = true;
        break;
      }
      progress.CurrentRow = i + 1;
      if (control.Progress) control.Progress(progress);
      const std::u16string why = SaveTagEdits(paths[i], edits);
      ++result.Marks[why.empty() ? lmDone : lmFailed];
      log(TagSaveLine(paths[i], why));
      if (const auto entry = DescribeFile(paths[i])) entries->emplace_back(paths[i], *entry);
      progress.RowsDone = i + 1;
      if (control.Progress) control.Progress(progress);
    }
    progress.CurrentRow = 0;
    return result;
  };
  auto done = WhileAlive([this, entries] {
    TResultList& files = fLogic.Files1();
    for (const auto& [path, entry] : *entries)
      for (std::size_t row = 0; row < files.Count(); ++row)
        if (files.Name(row) == entry.Name && RowPath(files, row) == path) files.UpdateRow(row, entry);
    Request(false);  // shows the files as they are now
  });
  return fLogic.StartTagSave(std::move(run), paths.size(), std::move(done));
}

bool TTagPane::CloseQuery() {
  if (fEdits.Any()) {
    switch (fView.AskUnsaved()) {
      case TTagPaneView::anCancel: return false;
      case TTagPaneView::anDiscard: break;
      case TTagPaneView::anSave:
        if (!StartSave(fSelected)) return false;
        fEdits = {};  // on their way: a close asked for meanwhile does not ask again
        // The save ends before the window does: closing would stop it.
        while (fLogic.RunActive()) Dispatcher().ProcessPending(std::chrono::milliseconds(50));
        break;
    }
    fEdits = {};
  }
  SaveSettings();
  return true;
}

}  // namespace zorvex
