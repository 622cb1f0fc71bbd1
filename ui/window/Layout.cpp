/*
 * Describes the window's controls as one constant table, a row for each with its container,
 * caption, place and size, and answers questions about it. Callers either go through all the rows
 * with LayoutControls or fetch one by its id with ControlSpec, which uses an index built from the
 * same table. InitialText starts from a row's caption and puts folders of this system in place of
 * the two paths. The other functions give the few facts that the rows do not hold and turn
 * captions with access keys into plain text.
 */
#include "ui/window/Layout.h"

#include <array>
#include <cassert>

#include "platform/Path.h"

namespace zorvex {

namespace {

// Short names for the two flags near the end of each row, which keep the table's columns narrow.
constexpr bool on = true, off = false;

// clang-format off
constexpr TControlSpec kControls[] = {
  // Page "Name && Location"
  {ctNone, "Label1", ckLabel, cnTabSheet1, u"File&name (Mask): e.g. (BEST*.mp3; *PHIL.mp3; *.mp3; *.doc", 13, 6, 0, 0, akLeft, -1, off, on, "Filename"},
  {ctFilename, "Filename", ckEdit, cnTabSheet1, u"*.mp3", 13, 22, 652, 21, akStretch, 0, off, on, nullptr},
  {ctNone, "Label3", ckLabel, cnTabSheet1, u"[&Containing Text]  in case of *.mp3 the tag's will be scanned. e.g. \"AC DC\"", 13, 54, 0, 0, akLeft, -1, off, on, "Phrase"},
  {ctPhrase, "Phrase", ckEdit, cnTabSheet1, u"", 13, 70, 652, 21, akStretch, 1, off, on, nullptr},
  {ctWholeWord, "WholeWord", ckCheckBox, cnTabSheet1, u"&Whole Word", 479, 96, 82, 17, akRight, 2, off, on, nullptr},
  {ctIgnoreCase, "IgnoreCase", ckCheckBox, cnTabSheet1, u"C&ase Insensitive", 567, 96, 97, 17, akRight, 3, on, on, nullptr},
  {ctNone, "Label2", ckLabel, cnTabSheet1, u"Source", 13, 102, 0, 0, akLeft, -1, off, on, nullptr},
  {ctLocation, "Location", ckEdit, cnTabSheet1, u"C:\\", 13, 118, 652, 21, akStretch, 4, off, on, nullptr},
  {ctSubfolders, "Subfolders", ckCheckBox, cnTabSheet1, u"&Include subfolders", 13, 145, 129, 17, akLeft, 5, on, on, nullptr},
  {ctBrowseButton, "BrowseButton", ckButton, cnTabSheet1, u"&Browse...", 589, 145, 75, 25, akRight, 6, off, on, nullptr},
  {ctNone, "Label4", ckLabel, cnTabSheet1, u"Copy Destination =>", 14, 174, 0, 0, akLeft, -1, off, on, nullptr},
  {ctDestinationROOT, "DestinationROOT", ckEdit, cnTabSheet1, u"C:\\Temp", 13, 190, 652, 21, akStretch, 7, off, on, nullptr},
  {ctBrowse2, "Browse2", ckButton, cnTabSheet1, u"&Browse...", 589, 213, 75, 25, akRight, 8, off, on, nullptr},
  {ctNone, "Label5", ckLabel, cnTabSheet1, u"Path Depth from Source (starting right)", 13, 219, 0, 0, akLeft, -1, off, on, nullptr},
  {ctPathDepth, "PathDepth", ckSpinEdit, cnTabSheet1, u"1", 14, 239, 60, 22, akLeft, 9, off, on, nullptr},
  {ctNone, "Label6", ckLabel, cnTabSheet1, u"  4      3      2      1       ", 78, 234, 217, 14, akLeft, -1, off, on, nullptr},
  {ctNone, "Label7", ckLabel, cnTabSheet1, u"/Level4/Level3/Level2/Level1/", 78, 248, 217, 14, akLeft, -1, off, on, nullptr},
  {ctNone, "Label12", ckLabel, cnTabSheet1, u"Options (for mp3 only)  new Dirname  Interpret/Album out of mp3 tags   ", 15, 267, 497, 14, akLeft, -1, off, on, nullptr},
  {ctchkAutorAlbum, "chkAutorAlbum", ckCheckBox, cnTabSheet1, u"\"%Interpret% - %Album%\"", 14, 284, 144, 17, akLeft, 10, on, on, nullptr},
  {ctchkAlbumAutor, "chkAlbumAutor", ckCheckBox, cnTabSheet1, u"\"%Album% - %Interpret%\"", 164, 284, 165, 17, akLeft, 11, off, on, nullptr},

  // Page "Date"
  {ctDateRangeChoice, "DateRangeChoice", ckRadioGroup, cnTabSheet3, u" Find files ", 16, 15, 647, 53, akStretch, 0, off, on, nullptr},
  {ctAD, "AD", ckCheckBox, cnTabSheet3, u"After Date:", 15, 78, 74, 17, akLeft, 1, off, on, nullptr},
  {ctAfterDate, "AfterDate", ckDatePicker, cnTabSheet3, u"", 15, 95, 130, 21, akLeft, 2, off, off, nullptr},
  {ctAT, "AT", ckCheckBox, cnTabSheet3, u"After Time:", 160, 78, 82, 17, akLeft, 3, off, on, nullptr},
  {ctAfterTime, "AfterTime", ckTimePicker, cnTabSheet3, u"", 160, 95, 105, 21, akLeft, 4, off, off, nullptr},
  {ctBD, "BD", ckCheckBox, cnTabSheet3, u"Before Date:", 15, 124, 82, 17, akLeft, 5, off, on, nullptr},
  {ctBeforeDate, "BeforeDate", ckDatePicker, cnTabSheet3, u"", 15, 141, 130, 21, akLeft, 6, off, off, nullptr},
  {ctBT, "BT", ckCheckBox, cnTabSheet3, u"Before Time:", 160, 124, 82, 17, akLeft, 7, off, on, nullptr},
  {ctBeforeTime, "BeforeTime", ckTimePicker, cnTabSheet3, u"", 160, 141, 105, 21, akLeft, 8, off, off, nullptr},

  // Page "Advanced"
  {ctNone, "Attributes", ckGroupBox, cnTabSheet2, u" Attributes ", 14, 7, 651, 66, akStretch, 0, off, on, nullptr},
  {ctArchive, "Archive", ckCheckBox, cnAttributes, u"&Archive", 10, 19, 67, 17, akLeft, 0, on, on, nullptr},
  {ctReadonly, "Readonly", ckCheckBox, cnAttributes, u"&Readonly", 10, 39, 67, 17, akLeft, 1, on, on, nullptr},
  {ctSystem, "System", ckCheckBox, cnAttributes, u"Sys&tem", 91, 19, 67, 17, akLeft, 2, on, on, nullptr},
  {ctHidden, "Hidden", ckCheckBox, cnAttributes, u"&Hidden", 91, 39, 67, 17, akLeft, 3, on, on, nullptr},
  {ctDirectory, "Directory", ckCheckBox, cnAttributes, u"&Directory", 172, 39, 67, 17, akLeft, 4, off, on, nullptr},
  {ctExactAttr, "ExactAttr", ckCheckBox, cnTabSheet2, u"Select files only if attribute &exactly matched ", 14, 76, 227, 17, akLeft, 1, off, on, nullptr},
  {ctNone, "FileSize", ckGroupBox, cnTabSheet2, u" Size ", 14, 100, 651, 65, akStretch, 2, off, on, nullptr},
  {ctNone, "Label11", ckLabel, cnFileSize, u"At &Least:", 10, 20, 0, 0, akLeft, -1, off, on, "SizeMinEdit"},
  {ctNone, "SizeMinEdit", ckEdit, cnFileSize, u"0", 10, 33, 71, 21, akLeft, 0, off, on, nullptr},
  {ctSizeMin, "SizeMin", ckUpDown, cnFileSize, u"0", 81, 33, 16, 21, akLeft, 1, off, on, "SizeMinEdit"},
  {ctNone, "Label9", ckLabel, cnFileSize, u"KB", 99, 38, 0, 0, akLeft, -1, off, on, nullptr},
  {ctNone, "Label10", ckLabel, cnFileSize, u"At &Most:", 136, 20, 0, 0, akLeft, -1, off, on, "SizeMaxEdit"},
  {ctNone, "SizeMaxEdit", ckEdit, cnFileSize, u"0", 135, 33, 71, 21, akLeft, 2, off, on, nullptr},
  {ctSizeMax, "SizeMax", ckUpDown, cnFileSize, u"0", 206, 33, 16, 21, akLeft, 3, off, on, "SizeMaxEdit"},
  {ctNone, "Label8", ckLabel, cnFileSize, u"KB", 224, 38, 0, 0, akLeft, -1, off, on, nullptr},

  // Command panel
  {ctFindButton, "FindButton", ckButton, cnPanel2, u"Start seaching", 15, 17, 154, 25, akLeft, 4, off, on, nullptr},
  {ctStop, "Stop", ckButton, cnPanel2, u"Stop searching", 15, 48, 154, 25, akLeft, 5, off, off, nullptr},
  {ctchkCopyAuto, "chkCopyAuto", ckCheckBox, cnPanel2, u"Start copy after seaching", 19, 79, 148, 17, akLeft, 3, off, on, nullptr},
  {ctThreaded, "Threaded", ckCheckBox, cnPanel2, u"&Threaded Search", 19, 100, 104, 17, akLeft, 7, on, on, nullptr},
  {ctNone, "Animate", ckAnimation, cnPanel2, u"", 57, 123, 48, 50, akLeft, -1, off, on, nullptr},
  {ctbtnUppercase, "btnUppercase", ckButton, cnPanel2, u"[Ren Source-Dir 2 Uppercase]", 16, 192, 153, 26, akRight, 8, off, off, nullptr},
  {ctButtonKopie, "ButtonKopie", ckButton, cnPanel2, u"Copy files to destination", 15, 224, 154, 25, akLeft, 2, off, off, nullptr},
  {ctStopCopy, "StopCopy", ckButton, cnPanel2, u"Stop copy /rename files", 15, 255, 154, 25, akLeft, 6, off, off, nullptr},
  {ctButton1, "Button1", ckButton, cnPanel2, u"&Close", 15, 305, 154, 25, akLeft, 1, off, on, nullptr},
  {ctShowTags, "ShowTags", ckCheckBox, cnPanel2, u"Show ta&gs", 19, 284, 148, 17, akLeft, 9, on, on, nullptr},
};
// clang-format on

constexpr const char16_t* kDateRangeItems[] = {u"&Created", u"&Modified", u"&Accessed"};

// Turns the table's order into a direct lookup by id. Rows with ctNone, such as the labels, are
// left out because they have no id to be found by. An id without a row stays null, which the
// assertion in ControlSpec catches, and of two rows with the same id the later would win. The
// pointers stay good because the table lives as long as the program.
struct TIndex {
  std::array<const TControlSpec*, ctControlCount> ById{};
  TIndex() {
    for (const TControlSpec& spec : kControls)
      if (spec.Id != ctNone) ById[spec.Id] = &spec;
  }
};

}  // namespace

// Gives the rows in table order, where a group box stands before the controls inside it. The name
// that ends some rows can point either way: Label1 names Filename, which comes later, while
// SizeMin names SizeMinEdit, which comes before it. A caller must therefore have both controls
// before it joins them.
std::span<const TControlSpec> LayoutControls() { return kControls; }

const TControlSpec& ControlSpec(TControl id) {
  // Built on the first call and kept; C++ makes this initialisation happen once even when threads
  // call together.
  static const TIndex index;
  // The id must be that of a control with a row of its own; ctNone and ctControlCount are not
  // valid here.
  assert(id > ctNone && id < ctControlCount && index.ById[id] != nullptr);
  return *index.ById[id];
}

std::u16string InitialText(TControl id) {
  // The home folder stands for the layout's "C:\", its "Temp" folder for "C:\Temp".
  if (id == ctLocation) return HomeFolder();
  // No separator is put in between, so HomeFolder() has to end with one for this to name a folder
  // inside it.
  if (id == ctDestinationROOT) return HomeFolder() + u"Temp";
  // For an edit box the caption is its first text, such as "*.mp3" for Filename or "1" for
  // PathDepth.
  return ControlSpec(id).Caption;
}

// Kept apart from the table, since the DateRangeChoice row has room only for the group's title.
std::span<const char16_t* const> DateRangeItems() { return kDateRangeItems; }

// Gives the width that the positions in the rows count on, from which the space right of a control
// follows: Filename starts at 13 and is 652 wide, which leaves 681 - 13 - 652 = 16 on its page.
// The 651 of the group boxes is also the width in their own rows, so the two must change together.
int ContainerWidth(TContainer container) {
  switch (container) {
    case cnTabSheet1:
    case cnTabSheet3:
    case cnTabSheet2: return 681;
    case cnAttributes:
    case cnFileSize: return 651;
    case cnPanel2: return 178;
  }
  // Reached for a value outside the enum's cases. The switch has no default, so a compiler can
  // warn when a new container is not handled.
  return 0;
}

// Drops a single ampersand and turns a double one into one: "Show ta&gs" becomes "Show tags" and
// "Name && Location" becomes "Name & Location". An ampersand at the very end is dropped too.
std::u16string StripAccessKeys(std::u16string_view caption) {
  std::u16string text;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == u'&') {
      if (i + 1 < caption.size() && caption[i + 1] == u'&') text += u'&';
      else continue;
      // Steps over the second of the pair, so that it is not read as the start of another: four in
      // a row give two, where without this step they would give three.
      ++i;
      continue;
    }
    text += caption[i];
  }
  return text;
}

}  // namespace zorvex
