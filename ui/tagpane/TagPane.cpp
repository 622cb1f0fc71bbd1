#include "ui/tagpane/TagPane.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "collect/CopyPlan.h"
#include "collect/CopyTarget.h"
#include "platform/DateTime.h"
#include "platform/Dispatcher.h"
#include "platform/FileNames.h"
#include "platform/ProfileFile.h"
#include "platform/Text.h"
#include "platform/ThreadPriority.h"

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

// The version a save writes: the tag's own, or 2.3 for a file that has none.
int TagMajor(const TFileFacts& facts) {
  return facts.TagResult == ID3ERR_NoTag || facts.TagVersion.Major == 0 ? 3 : facts.TagVersion.Major;
}

// The rows of `list` that show one of `paths` (one pass over the rows, whatever their number).
std::vector<std::size_t> RowsOf(const TResultList& list, const std::vector<std::u16string>& paths) {
  std::unordered_set<std::u16string_view> names;
  std::unordered_set<std::u16string> wanted(paths.begin(), paths.end());
  for (const std::u16string& path : paths) names.insert(std::u16string_view(path).substr(path.rfind(u'/') + 1));
  std::vector<std::size_t> rows;
  for (std::size_t row = 0; row < list.Count(); ++row)
    if (names.count(list.Name(row)) != 0 && wanted.count(RowPath(list, row)) != 0) rows.push_back(row);
  return rows;
}

// Whether two selections hold the same files, in whatever order.
bool SamePaths(std::vector<std::u16string> a, std::vector<std::u16string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

std::u16string JoinedNames(const std::vector<std::u16string>& names) {
  std::u16string text;
  for (const std::u16string& name : names) text += (text.empty() ? u"" : u", ") + name;
  return text;
}

}  // namespace

TTagPane::TShownFile TTagPane::ShownFileOf(const TFileFacts& facts) {
  // Asked of the system for this user (permission bits, ACLs, a read-only mount).
  const bool writable = ::faccessat(AT_FDCWD, EncodeFileName(facts.Path).c_str(), W_OK, AT_EACCESS) == 0;
  if (facts.IsLayer)  // the layer's writer refuses a file it could not read whole
    return {facts.Path, facts.State, 0, facts.TagMessage, !facts.TagMessage.empty(), writable, true};
  return {facts.Path, facts.State, TagMajor(facts), facts.TagMessage.substr(0, facts.TagMessage.find(u'\n')),
          facts.TagResult != MP3ERR_None && facts.TagResult != ID3ERR_NoTag, writable};
}

// Why the field's text cannot be saved into the file; empty when it can.
static std::u16string FieldProblem(bool layer, int major, TTagField field, const std::u16string& text) {
  return layer ? std::u16string() : TagFieldProblem(field, text, major);
}

std::u16string TagSaveLine(const std::u16string& path, const std::u16string& why) {
  return why.empty() ? u"Tags written: " + path : u"Tags not written: " + path + u" - " + why;
}


// ---- The reader's worker -------------------------------------------------------------

struct TTagPane::TRequest {
  std::uint64_t Generation = 0;
  bool TargetOnly = false;
  std::u16string Current;
  std::vector<std::u16string> OtherTagged;  // the selection's other tagged files, for shared values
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
  std::vector<TShownFile> Files;  // the tagged files whose fields were read, the current first
  TFieldTexts Shared;
  std::array<bool, tfFieldCount> Several{};
  bool CoverSeveral = false;
  std::u16string CopyTarget;
  std::u16string CoverFile;
  std::optional<TPictureBytes> NewCover;  // the chosen cover file's bytes, when it could be read
  std::u16string CoverProblem;            // else why not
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
      const bool currentTagged = current.Tagged();
      if (currentTagged && current.Found) result.Files.push_back(ShownFileOf(current));
      bool first = !currentTagged;
      // Set in two steps: GCC 12 takes the payload of a conditional optional for maybe
      // uninitialized (-Wmaybe-uninitialized), wrongly.
      std::optional<std::uint64_t> cover;
      if (current.Cover) cover = current.Cover->Key;
      for (const std::u16string& path : request.OtherTagged) {
        if (Outdated(request)) return std::nullopt;
        const TFileFacts other = fHooks.Read(path, false);
        if (!other.Found) continue;  // gone since it was listed: nothing to show or write
        result.Files.push_back(ShownFileOf(other));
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
      result.NewCover = ReadPictureFile(request.CoverFile, &result.CoverProblem);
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

TTagPane::TTagPane(TWindowServices& window, TTagPaneHost& host, TTagPaneView& view, TTagPaneHooks hooks)
    : fWindow(window), fHost(host), fView(view), fHooks(std::move(hooks)) {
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
  const TResultList& list = fHost.Files1();
  std::optional<std::size_t> row = fView.CurrentRow();
  std::optional<std::u16string> current;
  if (row && *row < list.Count()) current = RowPath(list, *row);
  std::vector<std::u16string> selected;  // in the list's order, which a save follows
  for (const std::size_t r : fWindow.SelectedRows())
    if (r < list.Count()) selected.push_back(RowPath(list, r));
  if (current == fCurrent && SamePaths(selected, fSelected)) return;
  if (fEdits.Any()) {
    const TTagPaneView::TAnswer answer = fView.AskUnsaved();
    if (answer == TTagPaneView::anSave && StartSave()) {
      ForgetEdits();
    } else if (answer == TTagPaneView::anDiscard) {
      ForgetEdits();
    } else {  // Cancel, or a save that was refused: the edits stay with their files
      ChooseAgain();
      return;
    }
  }
  fCurrent = std::move(current);
  fSelected = std::move(selected);
  Request(false);
}

void TTagPane::ChooseAgain() {
  const TResultList& list = fHost.Files1();
  const std::vector<std::size_t> rows = RowsOf(list, fSelected);
  std::optional<std::size_t> currentRow;
  if (fCurrent)
    if (const std::vector<std::size_t> found = RowsOf(list, {*fCurrent}); !found.empty()) currentRow = found.front();
  // A list searched anew may no longer hold them: what can be chosen again is, and
  // the fields keep showing the edits of the files they belong to.
  if (!currentRow) fCurrent.reset();
  fSelected.clear();
  for (const std::size_t r : rows) fSelected.push_back(RowPath(list, r));
  fRestoring = true;
  fView.RestoreSelection(currentRow, rows);
  fRestoring = false;
}

void TTagPane::ChooseEditFilesAgain() {
  fCurrent = fEditFiles.front().Path;
  fSelected.clear();
  for (const TShownFile& file : fEditFiles) fSelected.push_back(file.Path);
  ChooseAgain();
}

void TTagPane::CopySettingsChanged() { Request(true); }

// A file's copy target depends on the rows before it, which a sort changes.
void TTagPane::RowsMoved() { Request(true); }

std::optional<std::size_t> TTagPane::CurrentRowNow() const {
  const TResultList& list = fHost.Files1();
  const std::optional<std::size_t> row = fView.CurrentRow();
  if (!fCurrent || !row || *row >= list.Count() || RowPath(list, *row) != *fCurrent) return std::nullopt;
  return row;
}

void TTagPane::Request(bool targetOnly, const std::u16string& coverFile) {
  if (!fView.PaneShown()) return;
  const TResultList& list = fHost.Files1();
  // With edits, the fields show the files they belong to, whatever the list holds now.
  const bool edited = fEdits.Any() && !fEditFiles.empty();
  if (!fCurrent && !edited) {
    fShownGeneration = ++fGeneration;
    fView.SetCopyTarget({});
    if (targetOnly) return;
    fShown.clear();
    fView.ShowMode(TTagPaneView::pmEmpty);
    fView.SetMessage({});
    fView.SetInfo({});  // the lines of a file no longer chosen would pass for another's
    return;
  }
  // A full read still under way also carries the copy target.
  if (targetOnly && (Reading() || !coverFile.empty())) targetOnly = false;
  TRequest request;
  request.Generation = ++fGeneration;
  request.TargetOnly = targetOnly;
  request.Current = edited ? fEditFiles.front().Path : *fCurrent;
  request.CoverFile = coverFile;
  if (edited) {
    for (std::size_t i = 1; i < fEditFiles.size(); ++i) request.OtherTagged.push_back(fEditFiles[i].Path);
  } else if (!targetOnly && IsTaggedName(*fCurrent)) {
    // A current file that is no tagged audio file shows as itself, whatever else is selected.
    for (const std::u16string& path : fSelected)
      if (path != *fCurrent && IsTaggedName(path)) request.OtherTagged.push_back(path);
  }
  request.Settings = fHost.CopySettings();
  request.Copyable = !request.Settings.DestinationRoot.empty();
  const std::optional<std::size_t> row = CurrentRowNow();
  if (request.Copyable && row) {
    // Only an earlier row of the same target name can claim this row's target first.
    const std::u16string name = TargetName(list.Name(*row));
    auto rowOf = [&list](std::size_t r) {
      return TCopyRow{std::u16string(list.Name(r)), std::u16string(list.Location(r)), std::u16string(list.Size(r))};
    };
    for (std::size_t r = 0; r < *row; ++r) {
      // TargetName drops at most one character: other lengths are passed over without a
      // copy of the name, for the list may hold a million rows.
      const std::size_t length = list.Name(r).size();
      if (length != name.size() && length != name.size() + 1) continue;
      if (SameNameNoCase(TargetName(list.Name(r)), name)) request.TargetRows.push_back(rowOf(r));
    }
    request.TargetRows.push_back(rowOf(*row));
  } else {
    request.Copyable = false;
    fView.SetCopyTarget(request.Settings.DestinationRoot.empty() ? u"(no destination)" : u"");
  }
  if (!targetOnly) {
    fView.SetMessage(u"Reading...");
    fView.SetEditable(false);  // an edit belongs to what the fields show, never to what is on its way
  }
  fReader->Post(std::move(request));
}

void TTagPane::Show(const TResult& result) {
  if (result.Generation != fGeneration) return;  // a newer request is on its way
  fShownGeneration = result.Generation;
  if (!result.TargetOnly) {
    const TFileFacts& facts = result.Current;
    if (facts.Tagged() && facts.Found) {
      fView.ShowMode(TTagPaneView::pmMp3);
      fShown = result.Files;
      if (fRebindEdits && fEdits.Any()) {
        // The given-back edits now belong to the files as just read; one that is gone
        // stays unbound and is refused again.
        for (TShownFile& file : fEditFiles) {
          const auto read = std::find_if(fShown.begin(), fShown.end(), [&](const TShownFile& f) { return f.Path == file.Path; });
          if (read != fShown.end())
            file = *read;
          else
            file.State.reset();
        }
      }
      fRebindEdits = false;
      fShownFields = result.Shared;
      fShownSeveral = result.Several;
      for (int f = 0; f < tfFieldCount; ++f) {
        if (fEdits.Fields[f]) continue;  // the user's text stays (the files are the same: see SelectionChanged)
        fRemoved[f] = false;
        fView.SetField(TTagField(f), result.Shared[f], result.Several[f]);
      }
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
      fView.SetEditable(true);
      EditsChanged();
    } else {
      fShown.clear();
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
  if (!fHost.CopySettings().DestinationRoot.empty() && CurrentRowNow()) fView.SetCopyTarget(result.CopyTarget);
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
  } else if (facts.IsLayer) {
    info = (audio.empty() ? u"No audio facts found" : audio) + u"\n" + facts.TagLines;
  }
  info += u"Size: " + Grouped(std::uint64_t(facts.Entry.Size)) + u" bytes\n";
  info += u"Modified: " + DateTimeText(facts.Entry.FindData.ftLastWriteTime) + u"\n";
  info += u"Created: " + DateTimeText(facts.Entry.FindData.ftCreationTime) + u"\n";
  info += u"Accessed: " + DateTimeText(facts.Entry.FindData.ftLastAccessTime);
  fView.SetInfo(info);
}

std::vector<std::u16string> TTagPane::EditedFiles() const {
  std::vector<std::u16string> paths;
  if (fEdits.Any())
    for (const TShownFile& file : fEditFiles) paths.push_back(file.Path);
  return paths;
}

void TTagPane::BeginEdit() {
  if (!fEdits.Any()) fEditFiles = fShown;
}

void TTagPane::FieldEdited(TTagField field) {
  if (fShown.empty() && !fEdits.Any()) return;  // nothing shown to edit
  BeginEdit();
  const std::u16string text = fView.FieldText(field);
  // Changed means: other than what was read. Keys pressed and taken back change nothing,
  // and an empty field of several values keeps them unless removed on purpose.
  const bool unchanged = fShownSeveral[field] ? text.empty() && !fRemoved[field] : text == fShownFields[field];
  if (unchanged)
    fEdits.Fields[field].reset();
  else
    fEdits.Fields[field] = text;
  EditsChanged();
}

void TTagPane::RemoveFieldClick(TTagField field) {
  if (fShown.empty() && !fEdits.Any()) return;
  BeginEdit();
  fRemoved[field] = true;
  fEdits.Fields[field] = u"";
  fView.SetFieldRemoved(field);
  EditsChanged();
}

void TTagPane::EditsChanged() {
  std::u16string refusals;
  std::vector<std::u16string> names;
  for (int f = 0; f < tfFieldCount; ++f) {
    std::u16string why;
    if (fEdits.Fields[f])
      for (const TShownFile& file : fEditFiles)
        if (why.empty()) why = FieldProblem(file.Layer, file.Major, TTagField(f), *fEdits.Fields[f]);
    fView.SetFieldProblem(TTagField(f), why);
    if (!why.empty()) refusals += u"\n" + std::u16string(TagFieldName(TTagField(f))) + u" cannot be saved: " + why;
    if (fEdits.Fields[f]) names.push_back(std::u16string(TagFieldName(TTagField(f))) + (fEdits.Fields[f]->empty() ? u" (removed)" : u""));
  }
  if (fEdits.Cover == TTagEdits::TCover::Set) names.push_back(u"Cover");
  if (fEdits.Cover == TTagEdits::TCover::Remove) names.push_back(u"Cover (removed)");
  if (!fEdits.Any()) fEditFiles.clear();
  // A damaged tag is said before the save, not only in the log after it.
  std::size_t files = 0;
  std::u16string warnings;
  for (const TShownFile& file : fEditFiles) {
    const std::u16string name = file.Path.substr(file.Path.rfind(u'/') + 1);
    if (file.Unreadable && file.Layer)
      warnings += u"\nNot to be written: " + name + u" - " + file.Damage;
    else if (file.Unreadable)
      warnings += u"\nNot to be written: " + name + u" - its tag cannot be read whole";
    else if (!file.Writable)
      warnings += u"\nNot to be written: " + name + u" - you may not write to it";
    else if (!file.Damage.empty())
      warnings += u"\nThe tag of " + name + u" is damaged; a save keeps what could be read of it: " + file.Damage;
    if (!file.Unreadable && file.Writable) ++files;
  }
  fView.SetPending(names.empty() ? std::u16string()
                                 : u"To be written into " + Number(files) + (files == 1 ? u" file: " : u" files: ") +
                                       JoinedNames(names) + refusals + warnings);
  fView.SetSaveEnabled(fEdits.Any() && refusals.empty() && files > 0);
}

void TTagPane::ForgetEdits() {
  fRebindEdits = false;
  fEdits = {};
  fEditFiles.clear();
  fRemoved = {};
  for (int f = 0; f < tfFieldCount; ++f) fView.SetFieldProblem(TTagField(f), {});
  fView.SetPending({});
  fView.SetSaveEnabled(false);
}

void TTagPane::SetCoverClick() {
  // The picture is read on the worker, with the row shown anew.
  if (const std::optional<std::u16string> chosen = fView.ChooseCoverFile()) Request(false, *chosen);
}

void TTagPane::TakeNewCover(const TResult& result) {
  if (!result.NewCover || result.NewCover->Mime.empty()) {
    fView.SetMessage(result.NewCover ? u"Not a JPEG or PNG picture: " + result.CoverFile : result.CoverProblem);
    return;
  }
  // Bytes that begin like a picture but do not decode (a cut-off download) would be
  // written into every file as a cover no player shows.
  if (fHooks.Decode && !result.NewCoverPicture) {
    fView.SetMessage(u"The picture is damaged and cannot be shown: " + result.CoverFile);
    return;
  }
  // A decoder shows what it has of a cut-off picture; its missing end gives it away.
  if (const std::u16string damage = PictureDamage(*result.NewCover->Bytes); !damage.empty()) {
    fView.SetMessage(u"The picture is damaged: " + result.CoverFile + u" (" + damage + u")");
    return;
  }
  if (fShown.empty()) return;
  BeginEdit();
  fEdits.Cover = TTagEdits::TCover::Set;
  fEdits.NewCover = *result.NewCover;
  fView.SetCover(result.NewCoverPicture, result.NewCoverPicture ? std::u16string() : u"(new cover)");
  EditsChanged();
}

void TTagPane::RemoveCoverClick() {
  if (fShown.empty() && !fEdits.Any()) return;
  BeginEdit();
  fEdits.Cover = TTagEdits::TCover::Remove;
  fEdits.NewCover = {};
  fView.SetCover(nullptr, u"(no cover)");
  EditsChanged();
}

void TTagPane::SaveTagsClick() {
  if (!fEdits.Any()) return;
  if (!StartSave()) return;
  ForgetEdits();
  fView.SetEditable(false);  // until the files are read again, as the save left them
}

bool TTagPane::StartSave() {
  // Refused fields are never written: the Save button waits for them, and so does this.
  for (int f = 0; f < tfFieldCount; ++f)
    if (fEdits.Fields[f])
      for (const TShownFile& file : fEditFiles)
        if (!FieldProblem(file.Layer, file.Major, TTagField(f), *fEdits.Fields[f]).empty()) {
          fWindow.WarningBox(u"The tags are not saved: the field " + std::u16string(TagFieldName(TTagField(f))) +
                            u" holds what the tag cannot take.");
          return false;
        }
  const std::vector<TShownFile> files = fEditFiles;
  if (files.empty()) return true;
  // The worker's findings, read on the UI thread only after its end hand-off: the rows
  // to describe anew, and the state each written file went from and to.
  auto entries = std::make_shared<std::vector<std::pair<std::u16string, TSearchRec>>>();
  auto written = std::make_shared<std::vector<std::pair<TShownFile, std::optional<TFileState>>>>();
  auto refused = std::make_shared<std::vector<TShownFile>>();
  TTagSaveRun run = [files, edits = fEdits, entries, written, refused](const TRunControl& control,
                                                                  const std::function<void(std::u16string)>& log) {
    TRunResult result;
    TRunProgress progress;
    progress.RowCount = files.size();
    for (std::size_t i = 0; i < files.size(); ++i) {
      const TShownFile& file = files[i];
      if (control.Stop != nullptr && control.Stop->load()) {
        // Every file is accounted for in the log, also those a stop left unwritten.
        result.Stopped = true;
        for (std::size_t j = i; j < files.size(); ++j) {
          ++result.Marks[lmFailed];
          log(TagSaveLine(files[j].Path, u"stopped before it was reached"));
          refused->push_back(files[j]);
        }
        break;
      }
      progress.CurrentRow = i + 1;
      if (control.Progress) control.Progress(progress);
      const std::u16string why =
          file.State ? SaveTagEdits(file.Path, edits, &*file.State) : std::u16string(kChangedSinceShown);
      ++result.Marks[why.empty() ? lmDone : lmFailed];
      log(TagSaveLine(file.Path, why));
      if (why.empty()) written->emplace_back(file, FileStateAt(EncodeFileName(file.Path)));
      if (!why.empty()) refused->push_back(file);
      if (const auto entry = DescribeFile(file.Path)) entries->emplace_back(file.Path, *entry);
      progress.RowsDone = i + 1;
      if (control.Progress) control.Progress(progress);
    }
    progress.CurrentRow = 0;
    return result;
  };
  auto done = WhileAlive([this, entries, written, refused, edits = fEdits, removed = fRemoved] {
    // Files shown meanwhile as they were before this save are, after it, as it left them:
    // edits made on them meanwhile are still edits of what was shown.
    for (const auto& [before, after] : *written)
      for (std::vector<TShownFile>* shown : {&fShown, &fEditFiles})
        for (TShownFile& file : *shown)
          if (file.Path == before.Path && file.State == before.State) file.State = after;
    TResultList& files = fHost.Files1();
    std::vector<std::u16string> paths;
    for (const auto& [path, entry] : *entries) paths.push_back(path);
    for (const std::size_t row : RowsOf(files, paths)) {
      const std::u16string path = RowPath(files, row);
      for (const auto& [saved, entry] : *entries)
        if (saved == path) files.UpdateRow(row, entry);
    }
    // What the user typed for a file that was not written is not lost: it is given back,
    // bound to that file as it is now, to be looked at and saved again (unless the user
    // has begun other edits meanwhile). A file that is gone has nothing to give it to.
    std::vector<TShownFile> kept;
    for (const TShownFile& file : *refused)
      if (FileStateAt(EncodeFileName(file.Path))) kept.push_back(file);
    if (!kept.empty() && !fEdits.Any()) {
      fEdits = edits;
      fEditFiles = std::move(kept);
      fRemoved = removed;
      fRebindEdits = true;
      ChooseEditFilesAgain();
      for (int f = 0; f < tfFieldCount; ++f) {
        if (!fEdits.Fields[f]) continue;
        if (fRemoved[f])
          fView.SetFieldRemoved(TTagField(f));
        else
          fView.SetField(TTagField(f), *fEdits.Fields[f], false);
      }
      if (fEdits.Cover == TTagEdits::TCover::Remove) fView.SetCover(nullptr, u"(no cover)");
      if (fEdits.Cover == TTagEdits::TCover::Set) fView.SetCover(nullptr, u"(new cover)");
    }
    Request(false);  // shows the files as they are now
  });
  return fHost.StartTagSave(std::move(run), files.size(), std::move(done));
}

bool TTagPane::CloseQuery() {
  if (fEdits.Any()) {
    switch (fView.AskUnsaved()) {
      case TTagPaneView::anCancel: return false;
      case TTagPaneView::anDiscard: break;
      case TTagPaneView::anSave:
        if (!StartSave()) return false;
        ForgetEdits();  // on their way: a close asked for meanwhile does not ask again
        // The save ends before the window does: closing would stop it.
        while (fHost.RunActive()) Dispatcher().ProcessPending(std::chrono::milliseconds(50));
        // Files it could not write have their edits back; closing would lose them.
        if (fEdits.Any()) {
          fWindow.WarningBox(u"Not every file could be written (the log says why): the window stays open, with "
                             u"the edits of those files.");
          return false;
        }
        break;
    }
    ForgetEdits();
  }
  SaveSettings();
  return true;
}

}  // namespace zorvex
