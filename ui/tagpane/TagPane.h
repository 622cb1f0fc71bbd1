#pragma once
// The tag pane's logic: it follows the results list's current row and selection, has
// the files read on a worker of its own, shows what was read through TTagPaneView,
// keeps the user's edits and saves them through the window's run machinery (progress
// bar, log, Stop), which TTagPaneHost lends it. Plain code over the window services;
// UI thread only, except the reader's worker, which shares nothing with it but its
// requests and results.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tags/FileFacts.h"
#include "ui/services/Lifetime.h"
#include "ui/services/WindowServices.h"
#include "ui/tagpane/TagPaneHost.h"

namespace zorvex {

/// A picture decoded and scaled for showing, opaque to the logic (the widget's image).
struct TDecodedPicture {
  virtual ~TDecodedPicture() = default;
};
using TDecodedPicturePtr = std::shared_ptr<const TDecodedPicture>;

/// What the pane's logic needs of its widgets. UI thread only.
class TTagPaneView {
 public:
  virtual ~TTagPaneView() = default;

  enum TMode { pmEmpty, pmMp3, pmOther };
  /// Shows the MP3 editor (fields, cover, Save), the preview of another file, or nothing.
  virtual void ShowMode(TMode mode) = 0;
  virtual std::u16string FieldText(TTagField field) const = 0;
  /// Sets a field without it counting as an edit; `several`: empty, with "(several values)".
  virtual void SetField(TTagField field, const std::u16string& text, bool several) = 0;
  /// Shows a field emptied on purpose: it will be removed from every file shown.
  virtual void SetFieldRemoved(TTagField field) = 0;
  /// Marks a field's text as refused (red, with `why` beside it); empty `why`: accepted.
  virtual void SetFieldProblem(TTagField field, const std::u16string& why) = 0;
  /// Whether the fields and cover buttons take edits (not while a read is on its way).
  virtual void SetEditable(bool editable) = 0;
  /// What a save would write, beside the Save button; empty when nothing.
  virtual void SetPending(const std::u16string& text) = 0;
  /// The cover, or no picture with `text` in its place ("(no cover)", "(several values)").
  virtual void SetCover(const TDecodedPicturePtr& picture, const std::u16string& text) = 0;
  /// The read-only lines under the fields (or of another file).
  virtual void SetInfo(const std::u16string& text) = 0;
  /// The reader's message about a damaged tag, or the pane's state ("Reading..."); empty for none.
  virtual void SetMessage(const std::u16string& text) = 0;
  virtual void SetCopyTarget(const std::u16string& text) = 0;
  /// Another file's picture or first lines.
  virtual void SetPreview(const TDecodedPicturePtr& picture, const std::u16string& text) = 0;
  virtual void SetSaveEnabled(bool enabled) = 0;
  /// The list's current row; nothing when there is none.
  virtual std::optional<std::size_t> CurrentRow() const = 0;
  /// Makes `current` the list's current row and `selected` its selection again (rows of
  /// the list as it is now).
  virtual void RestoreSelection(std::optional<std::size_t> current, const std::vector<std::size_t>& selected) = 0;
  /// The file dialog for a cover (JPEG or PNG); nothing on cancel.
  virtual std::optional<std::u16string> ChooseCoverFile() = 0;
  enum TAnswer { anSave, anDiscard, anCancel };
  /// The modal question about unsaved edits: Save, Discard or Cancel.
  virtual TAnswer AskUnsaved() = 0;
  /// Whether the pane is shown, and its width in pixels.
  virtual void SetPaneShown(bool shown) = 0;
  virtual bool PaneShown() const = 0;
  virtual int PaneWidth() const = 0;
  virtual void SetPaneWidth(int width) = 0;
};

/// What the pane reads and decodes with (tests put gated or counting versions in).
struct TTagPaneHooks {
  /// Reads one file (on the reader's worker).
  std::function<TFileFacts(const std::u16string& path, bool pictures)> Read = ReadFileFacts;
  /// Decodes and scales picture bytes (on the reader's worker, or the UI thread for a
  /// cover the user chose); null when none is set or the bytes are no picture.
  std::function<TDecodedPicturePtr(const TBuffer& bytes)> Decode;
};

/// The log line of a file saved ("Tags written: PATH") or not ("Tags not written: PATH - WHY").
std::u16string TagSaveLine(const std::u16string& path, const std::u16string& why);

class TTagPane {
 public:
  TTagPane(TWindowServices& window, TTagPaneHost& host, TTagPaneView& view, TTagPaneHooks hooks = {});
  /// Stops the reader and waits for it.
  ~TTagPane();
  TTagPane(const TTagPane&) = delete;
  TTagPane& operator=(const TTagPane&) = delete;

  /// Reads [TAGPANE] of the settings file: shown or not, and the width.
  void LoadSettings();
  void SaveSettings();

  /// The list's current row or selection changed (or the rows did). Asks about unsaved
  /// edits first; Cancel puts the old selection back.
  void SelectionChanged();
  /// The destination, depth or naming changed: the copy target is worked out anew.
  void CopySettingsChanged();
  /// The rows were put in another order: the files shown stay, their copy target may not.
  void RowsMoved();
  /// "Show tags" clicked.
  void ShowTagsClick();
  /// The user changed a field's text.
  void FieldEdited(TTagField field);
  /// "Remove from all": the field is removed from every file shown.
  void RemoveFieldClick(TTagField field);
  void SetCoverClick();
  void RemoveCoverClick();
  void SaveTagsClick();
  /// A request to close the window: false when the user cancels over unsaved edits.
  bool CloseQuery();

  bool HasUnsavedEdits() const { return fEdits.Any(); }
  /// The files that a save of the present edits writes (empty without edits).
  std::vector<std::u16string> EditedFiles() const;
  /// Reads asked for and not yet shown.
  bool Reading() const { return fShownGeneration != fGeneration; }
  /// Decoded pictures kept for going back to a row.
  static constexpr std::size_t kCachedPictures = 8;

 private:
  struct TRequest;
  struct TResult;
  class TReader;

  /// An MP3, FLAC, Ogg or MP4 file whose fields the pane shows, as it was when read.
  struct TShownFile {
    std::u16string Path;
    std::optional<TFileState> State;
    int Major = 3;  ///< the tag's major version; 3 for a file without a tag (a save adds 2.3)
    /// The reader's first words about a damaged tag: a save writes what could be read.
    std::u16string Damage;
    bool Unreadable = false;  ///< the tag could not be read whole: a save refuses the file
    bool Writable = true;     ///< the user may write to it
    /// A FLAC, Ogg or MP4 file: written through the tag layer, whose fields take any text
    /// (Major means nothing then).
    bool Layer = false;
  };
  static TShownFile ShownFileOf(const TFileFacts& facts);

  /// Has the current file read (or only its copy target worked out), and a chosen cover file.
  void Request(bool targetOnly, const std::u16string& coverFile = {});
  void TakeNewCover(const TResult& result);
  void Show(const TResult& result);
  void ShowInfo(const TFileFacts& facts, const std::u16string& audio);
  std::u16string DateTimeText(std::uint64_t fileTime) const;
  /// The row of the list that shows the current file now; nothing when none does.
  std::optional<std::size_t> CurrentRowNow() const;
  /// Makes fCurrent and fSelected the list's current row and selection again, as far as
  /// the list still holds them.
  void ChooseAgain();
  /// Chooses the files the edits belong to (given back after a save refused them).
  void ChooseEditFilesAgain();
  /// The first edit binds the edits to the files shown.
  void BeginEdit();
  /// Save button, the field marks and the pending line after an edit.
  void EditsChanged();
  void ForgetEdits();
  /// Starts the save of the edits to the files they were made for; false when refused.
  bool StartSave();
  std::function<void()> WhileAlive(std::function<void()> call) const;

  TLifetime fLifetime;
  TWindowServices& fWindow;
  TTagPaneHost& fHost;
  TTagPaneView& fView;
  TTagPaneHooks fHooks;
  std::unique_ptr<TReader> fReader;
  std::uint64_t fGeneration = 0;       // of the newest request
  std::uint64_t fShownGeneration = 0;  // of the newest result shown
  // What the list has chosen, by path: rows move when the list is sorted or refilled.
  std::optional<std::u16string> fCurrent;
  std::vector<std::u16string> fSelected;  // in the list's order
  // What the fields show: the files read and their values as read.
  std::vector<TShownFile> fShown;
  TFieldTexts fShownFields;
  std::array<bool, tfFieldCount> fShownSeveral{};
  // The edits and the files they were made for (fixed at the first edit).
  TTagEdits fEdits;
  std::vector<TShownFile> fEditFiles;
  std::array<bool, tfFieldCount> fRemoved{};  // emptied on purpose ("Remove from all")
  // Edits given back after a save refused their files as changed: the next read of those
  // files binds the edits to them as they are now.
  bool fRebindEdits = false;
  bool fRestoring = false;
};

}  // namespace zorvex
