#pragma once
// The window's layout as data: every control with its name, kind, container, caption,
// place at 96 dpi, anchoring, keyboard order and initial state. The Qt window builds its
// widgets from this table and the tests' plain window takes its initial state from it,
// so both start alike.
#include <span>
#include <string>

#include "ui/services/WindowServices.h"

namespace zorvex {

enum TControlKind {
  ckLabel, ckEdit, ckCheckBox, ckButton, ckSpinEdit, ckUpDown, ckRadioGroup,
  ckDatePicker, ckTimePicker, ckGroupBox, ckAnimation
};

/// Which distances a control keeps when its container is resized.
enum TAnchor {
  akLeft,     ///< to the left edge only
  akStretch,  ///< to both side edges
  akRight,    ///< to the right edge only
};

/// The containers of the layout.
enum TContainer { cnTabSheet1, cnTabSheet3, cnTabSheet2, cnAttributes, cnFileSize, cnPanel2 };

/// One control of the layout. Places are pixels at 96 dpi within the container; a width
/// of 0 sizes a label to its text. Tab -1: the control takes no part in the focus order.
struct TControlSpec {
  TControl Id;             ///< ctNone for controls the logic never touches
  const char* Name;        ///< the object name
  TControlKind Kind;
  TContainer Parent;
  const char16_t* Caption; ///< caption or initial text; "&" marks the access key
  int Left, Top, Width, Height;
  TAnchor Anchor;
  int Tab;
  bool Checked;            ///< check boxes
  bool Enabled;
  const char* Buddy;       ///< labels: the control their access key focuses
};

/// The controls in layout order (containers before their contents).
std::span<const TControlSpec> LayoutControls();

/// The control of `id`; every TControl has one.
const TControlSpec& ControlSpec(TControl id);

/// The initial text of an edit box: the caption, with the layout's folders turned into
/// the user's home folder ("C:\") and its "Temp" folder ("C:\Temp").
std::u16string InitialText(TControl id);

/// Items of the radio group `DateRangeChoice`.
std::span<const char16_t* const> DateRangeItems();

/// Design width of each container at 96 dpi, the base of its anchoring.
int ContainerWidth(TContainer container);

/// The caption without access-key marks: "&&" gives "&", a lone "&" goes.
std::u16string StripAccessKeys(std::u16string_view caption);

}  // namespace zorvex
