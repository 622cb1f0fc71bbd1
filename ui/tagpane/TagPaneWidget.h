#pragma once
// The tag pane's widgets beside the results list, in a splitter of their own: the
// cover with its two buttons, the fields, the copy target, the read-only lines, the
// preview of other files and "Save tags". Thin: each event goes to TTagPane.
#include <QImage>
#include <QWidget>
#include <array>
#include <memory>
#include <vector>

#include "ui/services/WindowServices.h"
#include "ui/tagpane/TagPane.h"
#include "ui/tagpane/TagPaneHost.h"

class QAbstractButton;
class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSplitter;
class QSpinBox;
class QTableView;

namespace zorvex {

/// What the pane needs of the window: the services and the host its logic works with,
/// the results list it follows, the controls its copy target follows, and the window's
/// scale and error guard.
struct TTagPaneWiring {
  TWindowServices* Window = nullptr;
  TTagPaneHost* Host = nullptr;
  /// The window, parent of the pane's question box.
  QWidget* Dialogs = nullptr;
  /// The results list, whose model shows the host's rows.
  QTableView* List = nullptr;
  /// Scale of the layout's 96-dpi pixels on this screen.
  double Scale = 1.0;
  TGuard Guard;
  /// "Show tags", and the copy destination, depth and naming boxes.
  QAbstractButton* ShowTags = nullptr;
  QLineEdit* Destination = nullptr;
  QSpinBox* PathDepth = nullptr;
  std::array<QAbstractButton*, 2> Naming{};
};

/// A picture decoded for the pane.
struct TQtPicture final : TDecodedPicture {
  explicit TQtPicture(QImage image) : Image(std::move(image)) {}
  QImage Image;
};

/// Decodes picture bytes into an image that fits `side` x `side` pixels (any thread);
/// null when Qt reads no picture from them.
TDecodedPicturePtr DecodePicture(const TBuffer& bytes, int side);

class TTagPaneWidget final : public QWidget, public TTagPaneView {
 public:
  /// Builds the pane as the second child of `splitter`, whose first holds the list.
  TTagPaneWidget(TTagPaneWiring wiring, QSplitter* splitter, TTagPaneHooks hooks = {});
  ~TTagPaneWidget() override;

  TTagPane& Logic() { return *fLogic; }
  /// Puts a pane logic with other hooks in place of the present one (tests).
  void SetHooks(TTagPaneHooks hooks);
  /// The pane's controls in keyboard order.
  std::vector<QWidget*> TabChain() const;
  QLineEdit* Field(TTagField field) const { return fFields[field]; }
  QLabel* Cover() const { return fCover; }
  QLabel* Message() const { return fMessage; }
  QLabel* Info() const { return fInfo; }
  QLineEdit* CopyTarget() const { return fCopyTarget; }
  QPlainTextEdit* PreviewText() const { return fPreviewText; }
  QLabel* PreviewPicture() const { return fPreviewPicture; }
  QPushButton* SaveButton() const { return fSave; }
  QLabel* Pending() const { return fPending; }
  /// The "Remove from all" action of a field (shown while it holds several values).
  QAction* RemoveAction(TTagField field) const { return fRemoveActions[field]; }
  /// The answer the unsaved-edits question gives without showing (tests); -1: ask.
  int FixedAnswer = -1;

  // TTagPaneView
  void ShowMode(TMode mode) override;
  std::u16string FieldText(TTagField field) const override;
  void SetField(TTagField field, const std::u16string& text, bool several) override;
  void SetFieldRemoved(TTagField field) override;
  void SetFieldProblem(TTagField field, const std::u16string& why) override;
  void SetEditable(bool editable) override;
  void SetPending(const std::u16string& text) override;
  void SetCover(const TDecodedPicturePtr& picture, const std::u16string& text) override;
  void SetInfo(const std::u16string& text) override;
  void SetMessage(const std::u16string& text) override;
  void SetCopyTarget(const std::u16string& text) override;
  void SetPreview(const TDecodedPicturePtr& picture, const std::u16string& text) override;
  void SetSaveEnabled(bool enabled) override;
  std::optional<std::size_t> CurrentRow() const override;
  void RestoreSelection(std::optional<std::size_t> current, const std::vector<std::size_t>& selected) override;
  std::optional<std::u16string> ChooseCoverFile() override;
  TAnswer AskUnsaved() override;
  void SetPaneShown(bool shown) override;
  bool PaneShown() const override;
  int PaneWidth() const override;
  void SetPaneWidth(int width) override;

 private:
  /// The list's selection and current row settle before the pane looks at them once.
  void SelectionSignal();

  const TTagPaneWiring fWiring;
  QSplitter* fSplitter;
  std::unique_ptr<TTagPane> fLogic;
  QScrollArea* fScroll = nullptr;
  QWidget* fMp3Part = nullptr;
  QWidget* fOtherPart = nullptr;
  QLabel* fEmpty = nullptr;
  QLabel* fCover = nullptr;
  QPushButton* fSetCover = nullptr;
  QPushButton* fRemoveCover = nullptr;
  QLabel* fMessage = nullptr;
  std::array<QLineEdit*, tfFieldCount> fFields{};
  std::array<QAction*, tfFieldCount> fRemoveActions{};
  QLabel* fPending = nullptr;
  QLineEdit* fCopyTarget = nullptr;
  QLabel* fInfo = nullptr;
  QLabel* fPreviewPicture = nullptr;
  QPlainTextEdit* fPreviewText = nullptr;
  QPushButton* fSave = nullptr;
  bool fSelectionPending = false;
  int fCoverSide = 0;
};

}  // namespace zorvex
