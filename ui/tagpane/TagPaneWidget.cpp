/*
 * Builds the tag pane's controls in one scrolled column, with an MP3 editor and a preview of other
 * files that never show together, and joins them to a TTagPane. A user's action goes from a
 * control through the wiring's guard to that logic, which answers through the view methods here;
 * these set text, pictures and visibility and decide nothing about tags. Bursts of selection
 * signals from the results list are first gathered into one call. The logic is made only when
 * every control exists, and it is ended before the controls are.
 */
#include "ui/tagpane/TagPaneWidget.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QStyle>
#include <QBuffer>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <tuple>

#include "platform/FileNames.h"

namespace zorvex {

namespace {

// QChar has the layout of a char16_t, so the units are read in place; the QString then copies them
// and may outlive the view.
QString Q(std::u16string_view s) { return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size())); }

// A label of plain, wrapped text that the user can select and copy.
QLabel* TextLabel(QWidget* parent, const char* objectName, const char* accessibleName) {
  auto* label = new QLabel(parent);
  label->setObjectName(objectName);
  label->setAccessibleName(accessibleName);
  // Without this, QLabel guesses the format, and a tag text such as "<b>x</b>" would be drawn as
  // markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

// Multiplied by the window's scale into fCoverSide: at 1.5 the cover box and the default decoder's
// limit are 192 pixels.
constexpr int kCoverSide = 128;  // pixels at 96 dpi

}  // namespace

// Asks for the picture's size first, so that one of 1000 x 500 is decoded at 128 x 64 for a side
// of 128; a smaller picture keeps its size and is not enlarged. Works with QImage and not QPixmap,
// which belongs to the UI thread.
TDecodedPicturePtr DecodePicture(const TBuffer& bytes, int side) {
  // Shares the bytes without a copy, so `bytes` must live until the read is done; the decoded
  // image has pixels of its own.
  QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // Turns the picture as its stored orientation says. A quarter turn swaps width and height, but
  // the box is square, so the scaled size still fits.
  reader.setAutoTransform(true);
  const QSize full = reader.size();
  // Large pictures are decoded at the size shown: a JPEG decoder then reads far less.
  if (full.isValid() && (full.width() > side || full.height() > side))
    reader.setScaledSize(full.scaled(side, side, Qt::KeepAspectRatio));
  QImage image = reader.read();
  if (image.isNull()) return nullptr;
  // Catches a picture whose size the reader could not tell beforehand: no scaled size was set for
  // it, so it arrives in full.
  if (image.width() > side || image.height() > side)
    image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return std::make_shared<const TQtPicture>(std::move(image));
}

TTagPaneWidget::TTagPaneWidget(TTagPaneWiring wiring, QSplitter* splitter, TTagPaneHooks hooks)
    : QWidget(splitter), fWiring(std::move(wiring)), fSplitter(splitter) {
  setObjectName("TagPane");
  const double scale = fWiring.Scale;
  fCoverSide = int(std::lround(kCoverSide * scale));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  fScroll = new QScrollArea(this);
  fScroll->setWidgetResizable(true);
  fScroll->setFrameShape(QFrame::NoFrame);
  // The controls inside take the focus; the scroll area would be one more stop for the Tab key.
  fScroll->setFocusPolicy(Qt::NoFocus);
  outer->addWidget(fScroll);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  const int margin = int(std::lround(4 * scale));
  column->setContentsMargins(margin, margin, margin, margin);
  // The scroll area takes ownership of the content here. Qt wants the content's layout in place
  // before this call.
  fScroll->setWidget(content);

  fEmpty = new QLabel(QStringLiteral("No file chosen"), content);
  fEmpty->setObjectName("TagPaneEmpty");
  fEmpty->setAlignment(Qt::AlignCenter);
  column->addWidget(fEmpty);

  fMessage = TextLabel(content, "TagMessage", "Tag message");
  QPalette warn = fMessage->palette();
  warn.setColor(QPalette::WindowText, QColor(0xA0, 0x10, 0x10));
  fMessage->setPalette(warn);
  // Hidden and not merely empty, so that it takes no room in the column until SetMessage has a
  // text for it.
  fMessage->hide();
  column->addWidget(fMessage);

  // A part of the pane that shows or hides as a whole, its controls one under the other.
  auto part = [content](const char* name) {
    auto* widget = new QWidget(content);
    widget->setObjectName(name);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    // The widget is what ShowMode shows or hides; the layout is where the part's controls go.
    return std::pair(widget, layout);
  };

  // The MP3 editor.
  QVBoxLayout* mp3 = nullptr;
  std::tie(fMp3Part, mp3) = part("TagEditor");
  fCover = new QLabel(fMp3Part);
  fCover->setObjectName("TagCover");
  fCover->setAccessibleName("Cover");
  // A fixed box keeps the fields below in place when a picture gives way to a text.
  fCover->setFixedSize(fCoverSide, fCoverSide);
  fCover->setAlignment(Qt::AlignCenter);
  fCover->setFrameShape(QFrame::StyledPanel);
  fCover->setWordWrap(true);
  auto* coverRow = new QHBoxLayout;
  coverRow->addWidget(fCover);
  auto* coverButtons = new QVBoxLayout;
  fSetCover = new QPushButton(QStringLiteral("Set cover..."), fMp3Part);
  fSetCover->setObjectName("SetCover");
  fSetCover->setAccessibleName("Set cover...");
  fRemoveCover = new QPushButton(QStringLiteral("Remove cover"), fMp3Part);
  fRemoveCover->setObjectName("RemoveCover");
  fRemoveCover->setAccessibleName("Remove cover");
  for (QPushButton* b : {fSetCover, fRemoveCover}) {
    // In a dialog push buttons are auto-default, and Enter pressed in a field could then press one
    // of them.
    b->setAutoDefault(false);
    coverButtons->addWidget(b);
  }
  coverButtons->addStretch(1);
  coverRow->addLayout(coverButtons);
  mp3->addLayout(coverRow);
  auto* form2 = new QFormLayout;
  form2->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  // The enum's value is the index into fFields and fRemoveActions, so the TTagField values must
  // run from 0 without gaps.
  for (int f = 0; f < tfFieldCount; ++f) {
    const QString name = Q(TagFieldName(TTagField(f)));
    auto* edit = new QLineEdit(fMp3Part);
    // Object names carry no spaces: a field called "Track No" would be found as "TagTrackNo".
    edit->setObjectName(QStringLiteral("Tag") + QString(name).remove(' '));
    edit->setAccessibleName(name);
    // Emptying a field of several values keeps them; this removes the field from all.
    QAction* remove = edit->addAction(style()->standardIcon(QStyle::SP_LineEditClearButton), QLineEdit::TrailingPosition);
    remove->setObjectName(QStringLiteral("RemoveFromAll") + QString(name).remove(' '));
    remove->setText(QStringLiteral("Remove from all"));
    remove->setToolTip(QStringLiteral("Remove from all: take %1 out of every file shown (Ctrl+Shift+Delete)").arg(name));
    remove->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete));
    // Every field has the same key sequence, so a wider context would make it ambiguous; this way
    // it acts on the field with the focus.
    remove->setShortcutContext(Qt::WidgetShortcut);  // the keyboard's way to it, from the field
    // Qt also disables a hidden action, so the shortcut works only while SetField shows the action
    // for several values.
    remove->setVisible(false);
    fRemoveActions[f] = remove;
    auto* label = new QLabel(name, fMp3Part);
    label->setBuddy(edit);
    form2->addRow(label, edit);
    fFields[f] = edit;
  }
  mp3->addLayout(form2);
  fPending = TextLabel(fMp3Part, "TagPending", "Changes to save");
  fPending->hide();
  mp3->addWidget(fPending);
  fSave = new QPushButton(QStringLiteral("Save tags"), fMp3Part);
  fSave->setObjectName("SaveTags");
  fSave->setAccessibleName("Save tags");
  fSave->setAutoDefault(false);
  mp3->addWidget(fSave);
  column->addWidget(fMp3Part);

  // Another file's preview.
  QVBoxLayout* other = nullptr;
  std::tie(fOtherPart, other) = part("FilePreview");
  fPreviewPicture = new QLabel(fOtherPart);
  fPreviewPicture->setObjectName("PreviewPicture");
  fPreviewPicture->setAccessibleName("Picture");
  fPreviewPicture->setAlignment(Qt::AlignCenter);
  other->addWidget(fPreviewPicture);
  fPreviewText = new QPlainTextEdit(fOtherPart);
  fPreviewText->setObjectName("PreviewText");
  fPreviewText->setAccessibleName("Preview");
  fPreviewText->setReadOnly(true);
  fPreviewText->setLineWrapMode(QPlainTextEdit::NoWrap);
  fPreviewText->setMinimumHeight(int(120 * scale));
  other->addWidget(fPreviewText);
  column->addWidget(fOtherPart);

  // Beneath both: where a copy would put the file, and the read-only facts.
  auto* targetLabel = new QLabel(QStringLiteral("Copy target"), content);
  column->addWidget(targetLabel);
  fCopyTarget = new QLineEdit(content);
  fCopyTarget->setObjectName("CopyTarget");
  fCopyTarget->setAccessibleName("Copy target");
  // Read-only and not disabled, so that the path can still be scrolled, selected and copied.
  fCopyTarget->setReadOnly(true);
  targetLabel->setBuddy(fCopyTarget);
  column->addWidget(fCopyTarget);
  fInfo = TextLabel(content, "TagInfo", "File information");
  column->addWidget(fInfo);
  column->addStretch(1);

  splitter->addWidget(this);
  // Child 0 is the list and child 1 the pane: when the window grows, the list takes the extra
  // width and the pane keeps its own.
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 0);
  setMinimumWidth(int(120 * scale));

  // Comes after the controls, because the logic is given this view to call, and before the
  // connections, because their handlers use fLogic.
  SetHooks(std::move(hooks));

  // Makes a slot that ignores the signal's arguments and runs `call` inside the window's guard.
  // fLogic is looked up when the signal arrives, so the connections stay good after SetHooks has
  // put another logic in place.
  auto guard = [this](auto call) {
    return [this, call] { fWiring.Guard([this, call] { call(*fLogic); }); };
  };
  // textEdited comes from the user's editing alone; the setText and clear calls below do not emit
  // it, so filling a field is not taken for an edit.
  for (int f = 0; f < tfFieldCount; ++f)
    connect(fFields[f], &QLineEdit::textEdited, this, guard([f](TTagPane& p) { p.FieldEdited(TTagField(f)); }));
  for (int f = 0; f < tfFieldCount; ++f)
    connect(fRemoveActions[f], &QAction::triggered, this, guard([f](TTagPane& p) { p.RemoveFieldClick(TTagField(f)); }));
  connect(fSetCover, &QPushButton::clicked, this, guard([](TTagPane& p) { p.SetCoverClick(); }));
  connect(fRemoveCover, &QPushButton::clicked, this, guard([](TTagPane& p) { p.RemoveCoverClick(); }));
  connect(fSave, &QPushButton::clicked, this, guard([](TTagPane& p) { p.SaveTagsClick(); }));
  // setChecked does not emit clicked, so ticking the box from code does not come back to the
  // logic.
  connect(fWiring.ShowTags, &QAbstractButton::clicked, this,
          guard([](TTagPane& p) { p.ShowTagsClick(); }));
  // The list must have its model before the pane is built: these connections hold to the model and
  // selection model it has now.
  QItemSelectionModel* selection = fWiring.List->selectionModel();
  connect(selection, &QItemSelectionModel::currentRowChanged, this, [this] { SelectionSignal(); });
  connect(selection, &QItemSelectionModel::selectionChanged, this, [this] { SelectionSignal(); });
  // A model reset clears the selection without the selection model's own signals, so it needs this
  // connection.
  connect(fWiring.List->model(), &QAbstractItemModel::modelReset, this, [this] { SelectionSignal(); });
  // A sort keeps the files chosen but changes which rows come before them.
  connect(fWiring.List->model(), &QAbstractItemModel::layoutChanged, this, guard([](TTagPane& p) { p.RowsMoved(); }));
  // The copy target follows the destination, the depth and the naming.
  auto settingsChanged = guard([](TTagPane& p) { p.CopySettingsChanged(); });
  // Unlike textEdited and clicked above, these signals also report changes made by code, which
  // move the copy target just the same.
  connect(fWiring.Destination, &QLineEdit::textChanged, this, settingsChanged);
  connect(fWiring.PathDepth, &QSpinBox::valueChanged, this, settingsChanged);
  for (QAbstractButton* box : fWiring.Naming) connect(box, &QAbstractButton::toggled, this, settingsChanged);
}

// The logic was given a reference to this view, so it ends here, while the members and child
// controls are all still there.
TTagPaneWidget::~TTagPaneWidget() { fLogic.reset(); }

void TTagPaneWidget::SetHooks(TTagPaneHooks hooks) {
  if (!hooks.Decode) {
    // The side is copied into the function, which then needs nothing of this widget and can run on
    // another thread.
    const int side = fCoverSide;
    hooks.Decode = [side](const TBuffer& bytes) { return DecodePicture(bytes, side); };
  }
  // Ends the old logic before the next is built; the assignment alone would build the new one
  // first, and two would share the view for a moment.
  fLogic.reset();
  fLogic = std::make_unique<TTagPane>(*fWiring.Window, *fWiring.Host, *this, std::move(hooks));
  fLogic->LoadSettings();
}

// One click in the list can emit both currentRowChanged and selectionChanged. The first signal
// sets the flag and starts a timer of 0 ms, the next ones return at once, and the logic is called
// when control is back in the event loop. With `this` as its context the timer's call is dropped
// if the pane is gone.
void TTagPaneWidget::SelectionSignal() {
  if (fSelectionPending) return;
  fSelectionPending = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the call, so that a selection change made by the logic itself starts a new
    // timer and is not lost.
    fSelectionPending = false;
    fWiring.Guard([this] { fLogic->SelectionChanged(); });
  });
}

// Lists the controls of both parts whatever the mode, since Tab passes over hidden ones. The
// remove actions are missing because they are reached by their shortcut.
std::vector<QWidget*> TTagPaneWidget::TabChain() const {
  std::vector<QWidget*> chain{fSetCover, fRemoveCover};
  chain.insert(chain.end(), fFields.begin(), fFields.end());
  chain.insert(chain.end(), {fSave, fPreviewText, fCopyTarget});
  return chain;
}

// Each part is compared with its own mode, so two cannot show at once; message, copy target and
// facts are left as they are.
void TTagPaneWidget::ShowMode(TMode mode) {
  fEmpty->setVisible(mode == pmEmpty);
  fMp3Part->setVisible(mode == pmMp3);
  fOtherPart->setVisible(mode == pmOther);
}

// Placeholders are not part of the text: a field of several values and one removed from all both
// read as empty here.
std::u16string TTagPaneWidget::FieldText(TTagField field) const { return fFields[field]->text().toStdU16String(); }

void TTagPaneWidget::SetField(TTagField field, const std::u16string& text, bool several) {
  fFields[field]->setText(Q(text));
  fFields[field]->setPlaceholderText(several ? QStringLiteral("(several values)") : QString());
  // setText leaves the cursor at the end, which would show only the tail of a long value.
  fFields[field]->setCursorPosition(0);
  fRemoveActions[field]->setVisible(several);
}

// The removal shows as a placeholder, so the field is really empty and typing starts a new value.
void TTagPaneWidget::SetFieldRemoved(TTagField field) {
  fFields[field]->clear();
  fFields[field]->setPlaceholderText(QStringLiteral("(removed from all)"));
  fRemoveActions[field]->setVisible(false);
}

void TTagPaneWidget::SetFieldProblem(TTagField field, const std::u16string& why) {
  QLineEdit* edit = fFields[field];
  // Red as a refused size box is; the reason in the tooltip and the accessible description.
  QPalette palette = edit->palette();
  // The normal colour comes from the application's palette, because the field's own may still hold
  // the red of an earlier problem.
  palette.setColor(QPalette::Text, why.empty() ? QApplication::palette(edit).color(QPalette::Text) : QColor(0xC0, 0, 0));
  edit->setPalette(palette);
  edit->setToolTip(why.empty() ? QString() : Q(why));
  edit->setAccessibleDescription(Q(why));
}

// Fields turn read-only and not disabled, so that their text can still be selected and copied.
void TTagPaneWidget::SetEditable(bool editable) {
  for (QLineEdit* edit : fFields) edit->setReadOnly(!editable);
  fSetCover->setEnabled(editable);
  fRemoveCover->setEnabled(editable);
}

void TTagPaneWidget::SetPending(const std::u16string& text) {
  fPending->setText(Q(text));
  fPending->setVisible(!text.empty());
}

// A null picture, or one that is not a TQtPicture, makes the cast give null, and the text is shown
// in its place.
void TTagPaneWidget::SetCover(const TDecodedPicturePtr& picture, const std::u16string& text) {
  if (const auto* image = dynamic_cast<const TQtPicture*>(picture.get())) {
    fCover->setPixmap(QPixmap::fromImage(image->Image));
    fCover->setAccessibleDescription(QStringLiteral("Cover picture"));
  } else {
    fCover->setPixmap(QPixmap());
    fCover->setText(Q(text));
    fCover->setAccessibleDescription(Q(text));
  }
}

void TTagPaneWidget::SetInfo(const std::u16string& text) { fInfo->setText(Q(text)); }

void TTagPaneWidget::SetMessage(const std::u16string& text) {
  fMessage->setText(Q(text));
  fMessage->setVisible(!text.empty());
}

void TTagPaneWidget::SetCopyTarget(const std::u16string& text) {
  fCopyTarget->setText(Q(text));
  fCopyTarget->setCursorPosition(0);
}

// Picture and text take turns. Both are set each time, even the hidden one, so nothing of the file
// before stays behind.
void TTagPaneWidget::SetPreview(const TDecodedPicturePtr& picture, const std::u16string& text) {
  const auto* image = dynamic_cast<const TQtPicture*>(picture.get());
  fPreviewPicture->setPixmap(image != nullptr ? QPixmap::fromImage(image->Image) : QPixmap());
  fPreviewPicture->setVisible(image != nullptr);
  fPreviewText->setPlainText(Q(text));
  fPreviewText->setVisible(image == nullptr);
}

void TTagPaneWidget::SetSaveEnabled(bool enabled) { fSave->setEnabled(enabled); }

// The current row is not the same as the selection: a Ctrl+click can deselect a row that stays
// current.
std::optional<std::size_t> TTagPaneWidget::CurrentRow() const {
  const QModelIndex current = fWiring.List->selectionModel()->currentIndex();
  if (!current.isValid()) return std::nullopt;
  return std::size_t(current.row());
}

// Rows past the list's present end are skipped: with 5 rows, {3, 7} selects row 3 alone.
void TTagPaneWidget::RestoreSelection(std::optional<std::size_t> current, const std::vector<std::size_t>& selected) {
  QItemSelectionModel* model = fWiring.List->selectionModel();
  const QAbstractItemModel* rows = model->model();
  QItemSelection selection;
  for (const std::size_t row : selected)
    if (int(row) < rows->rowCount())
      selection.select(rows->index(int(row), 0), rows->index(int(row), rows->columnCount() - 1));
  // All rows go in with one call; ClearAndSelect row by row would keep just the last.
  model->select(selection, QItemSelectionModel::ClearAndSelect);
  // NoUpdate moves the current row without touching the selection just made.
  if (current && int(*current) < rows->rowCount())
    model->setCurrentIndex(rows->index(int(*current), 0), QItemSelectionModel::NoUpdate);
  // The signals of this change come back through the timer: they find nothing new.
}

std::optional<std::u16string> TTagPaneWidget::ChooseCoverFile() {
  const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Choose a cover"), QString(),
                                                      QStringLiteral("Pictures (*.jpg *.jpeg *.png)"), nullptr,
                                                      QFileDialog::DontUseNativeDialog);
  // A cancelled dialog gives an empty string.
  if (chosen.isEmpty()) return std::nullopt;
  return DecodeFileName(QFile::encodeName(chosen).toStdString());
}

TTagPaneView::TAnswer TTagPaneWidget::AskUnsaved() {
  if (FixedAnswer >= 0) return TAnswer(FixedAnswer);
  QMessageBox box(QMessageBox::Question, QStringLiteral("Zorvex"),
                  QStringLiteral("The tags you changed are not saved yet."), QMessageBox::NoButton, fWiring.Dialogs);
  box.setInformativeText(QStringLiteral("Save them to the files, discard the changes, or go back to them?"));
  box.setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
  box.setDefaultButton(QMessageBox::Save);
  // Escape and closing the box count as Cancel, so a question left unanswered is never taken as
  // Discard.
  switch (box.exec()) {
    case QMessageBox::Save: return anSave;
    case QMessageBox::Discard: return anDiscard;
    default: return anCancel;
  }
}

void TTagPaneWidget::SetPaneShown(bool shown) { setVisible(shown); }
// Asks for the pane's own flag; isVisible would also be false while the window itself is not
// shown.
bool TTagPaneWidget::PaneShown() const { return !isHidden(); }
int TTagPaneWidget::PaneWidth() const { return width(); }

// Moves the border and keeps the sum: sizes of 600 and 200 with a width of 300 become 500 and 300.
void TTagPaneWidget::SetPaneWidth(int width) {
  QList<int> sizes = fSplitter->sizes();
  if (sizes.size() != 2) return;
  const int total = sizes[0] + sizes[1];
  if (total <= 0) {
    resize(width, height());  // before the first layout: the splitter takes it from here
    return;
  }
  // Leaves the list at least one pixel: of 800 in all, a width of 900 gives the pane 799.
  const int pane = std::min(width, total - 1);
  fSplitter->setSizes({total - pane, pane});
}

}  // namespace zorvex
