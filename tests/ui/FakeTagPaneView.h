/*
 * Keeps a tag pane in memory: calls from the logic overwrite public fields that a test reads, and
 * fields the test sets beforehand become the answers to the logic's questions. FakeDecoding
 * supplies the matching decoder, which wraps raw bytes in a TFakePicture, and SetCover takes them
 * out again, so a cover can be compared by its bytes. Restored keeps each selection call in order,
 * while the shown texts and flags hold just the latest value.
 */
#pragma once
// A plain tag pane view for the pane's logic tests: it keeps what the logic shows, and
// answers the unsaved-edits question and the cover file dialog from its fields.
#include <array>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/tagpane/TagPane.h"

namespace zorvex::test {

// A decoded picture that just remembers the bytes it came from.
struct TFakePicture final : TDecodedPicture {
  explicit TFakePicture(std::string bytes) : Bytes(std::move(bytes)) {}
  std::string Bytes;
};

class TFakeView final : public TTagPaneView {
 public:
  TMode Mode = pmEmpty;
  std::array<std::u16string, tfFieldCount> Fields;
  // The braces matter: without them the flags of an array of bool would start with indeterminate
  // values.
  std::array<bool, tfFieldCount> Several{};
  std::array<bool, tfFieldCount> Removed{};
  std::array<std::u16string, tfFieldCount> Problems;
  bool Editable = true;
  std::u16string Pending;
  std::string CoverBytes;  // the decoded cover's bytes; empty with CoverText
  std::u16string CoverText, Info, Message, CopyTarget, PreviewText;
  bool SaveEnabled = false;
  std::optional<std::size_t> Current;
  // Not owned. When set, it must outlive this view; null leaves a restore visible in Restored and
  // Current alone.
  std::set<std::size_t>* Selection = nullptr;  // the window's selection, which a restore sets too
  std::vector<std::pair<std::optional<std::size_t>, std::vector<std::size_t>>> Restored;
  std::optional<std::u16string> CoverFile;
  std::vector<TAnswer> Answers;  // given in turn
  int Questions = 0;
  bool Shown = true;
  int Width = 250;

  void ShowMode(TMode mode) override { Mode = mode; }
  std::u16string FieldText(TTagField f) const override { return Fields[f]; }
  void SetField(TTagField f, const std::u16string& text, bool several) override {
    Fields[f] = text;
    Several[f] = several;
    // A new value undoes an earlier removal, so after either call Several and Removed are not both
    // true for a field.
    Removed[f] = false;
  }
  void SetFieldRemoved(TTagField f) override {
    Fields[f].clear();
    Several[f] = false;
    Removed[f] = true;
  }
  void SetFieldProblem(TTagField f, const std::u16string& why) override { Problems[f] = why; }
  void SetEditable(bool editable) override { Editable = editable; }
  void SetPending(const std::u16string& text) override { Pending = text; }
  void SetCover(const TDecodedPicturePtr& picture, const std::u16string& text) override {
    // The cast gives null both for no picture and for one of another type; either way CoverBytes
    // becomes empty.
    const auto* fake = dynamic_cast<const TFakePicture*>(picture.get());
    CoverBytes = fake != nullptr ? fake->Bytes : std::string();
    CoverText = text;
  }
  void SetInfo(const std::u16string& text) override { Info = text; }
  void SetMessage(const std::u16string& text) override { Message = text; }
  void SetCopyTarget(const std::u16string& text) override { CopyTarget = text; }
  void SetPreview(const TDecodedPicturePtr&, const std::u16string& text) override { PreviewText = text; }
  void SetSaveEnabled(bool enabled) override { SaveEnabled = enabled; }
  std::optional<std::size_t> CurrentRow() const override { return Current; }
  void RestoreSelection(std::optional<std::size_t> current, const std::vector<std::size_t>& selected) override {
    Restored.emplace_back(current, selected);
    Current = current;
    // The set sorts the rows and drops duplicates; Restored keeps the order the logic passed.
    if (Selection != nullptr) *Selection = {selected.begin(), selected.end()};
  }
  std::optional<std::u16string> ChooseCoverFile() override { return CoverFile; }
  TAnswer AskUnsaved() override {
    ++Questions;
    // With no answers left the reply is anCancel, so an unexpected extra question shows in
    // Questions without ending the test.
    const TAnswer answer = Answers.empty() ? anCancel : Answers.front();
    if (!Answers.empty()) Answers.erase(Answers.begin());
    return answer;
  }
  void SetPaneShown(bool shown) override { Shown = shown; }
  bool PaneShown() const override { return Shown; }
  int PaneWidth() const override { return Width; }
  void SetPaneWidth(int width) override { Width = width; }
};

inline TTagPaneHooks FakeDecoding() {
  TTagPaneHooks hooks;
  hooks.Decode = [](const TBuffer& bytes) {
    return std::make_shared<const TFakePicture>(std::string(bytes.begin(), bytes.end()));
  };
  return hooks;
}

}  // namespace zorvex::test
