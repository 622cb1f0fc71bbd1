/*
 * Splits paths into drive, folder, name and extension, cuts user-written lists into items, and
 * decides whether a folder entry is hit by a mask. The functions keep no changing state; what
 * differs between systems arrives in the TPathStyle argument. PathMaskMatch tests the drive
 * through DriveMatch, then the end of the folder, and last hands the name to FileMaskMatch, which
 * relies on WildcardMatch for each half. Folder text is folded for ASCII letters only, while
 * wildcards and drive letters go through LowerChar and mask lists through CompareTextIgnoreCase.
 */
#include "search/PathRules.h"

#include <vector>

#include "platform/Path.h"
#include "platform/Text.h"

namespace zorvex {

namespace {

constexpr auto npos = std::u16string_view::npos;

bool IsDelimiter(char16_t c, const TPathStyle& Style) { return Style.Delimiters.find(c) != npos; }

// Index of the last delimiter of Path, or npos.
std::size_t LastDelimiter(std::u16string_view Path, const TPathStyle& Style) {
  return Path.find_last_of(Style.Delimiters);
}

char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

// Equal with the ASCII letters folded to one case, every other character as it is.
bool SameTextAscii(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i)
    if (AsciiLower(A[i]) != AsciiLower(B[i])) return false;
  return true;
}

// Returns a view into the caller's text, so nothing is copied; an item made of blanks alone comes
// back empty.
std::u16string_view Trim(std::u16string_view Item) {
  while (!Item.empty() && Item.front() <= u' ') Item.remove_prefix(1);
  while (!Item.empty() && Item.back() <= u' ') Item.remove_suffix(1);
  return Item;
}

// The drive of a Windows path: "C:", "\\server\share", or empty.
std::u16string_view WindowsDrive(std::u16string_view Path) {
  if (Path.size() >= 2 && Path[1] == u':') return Path.substr(0, 2);
  if (Path.size() >= 2 && Path[0] == u'\\' && Path[1] == u'\\') {
    const std::size_t serverEnd = Path.find(u'\\', 2);
    // A server without a share counts as drive as a whole, leaving no rest below it.
    if (serverEnd == npos) return Path;
    const std::size_t shareEnd = Path.find(u'\\', serverEnd + 1);
    // The backslash after the share is left out: "\\srv\share\dir" gives "\\srv\share", and the
    // rest starts with "\" just as after "C:".
    return shareEnd == npos ? Path : Path.substr(0, shareEnd);
  }
  return {};
}

// Windows paths cannot be resolved against a current folder on this system, so the
// expansion is what can be done on the text alone.
std::u16string ExpandWindowsPath(std::u16string_view Path) {
  if (Path.empty()) return {};
  std::u16string full(Path);
  for (char16_t& c : full)
    if (c == u'/') c = u'\\';
  const std::u16string drive(WindowsDrive(full));
  // This view and the parts cut from it point into full, which must not change until the result is
  // joined.
  const std::u16string_view rest = std::u16string_view(full).substr(drive.size());
  const bool rooted = !rest.empty() && rest.front() == u'\\';
  const bool trailing = !rest.empty() && rest.back() == u'\\';

  std::vector<std::u16string_view> parts;
  std::u16string_view remaining = rest;
  while (!remaining.empty()) {
    const std::size_t slash = remaining.find(u'\\');
    const std::u16string_view part = remaining.substr(0, slash);
    remaining = slash == npos ? std::u16string_view() : remaining.substr(slash + 1);
    // Skipping empty parts folds doubled backslashes into one.
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      // A ".." removes the part before it, unless that is itself a kept "..": "a\..\..\b" becomes
      // "..\b". In a rooted path a ".." with nothing left to remove is dropped, so "C:\..\a"
      // becomes "C:\a".
      if (!parts.empty() && parts.back() != u"..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(part);  // above a relative start: nothing to remove it against
      continue;
    }
    parts.push_back(part);
  }
  std::u16string result = drive;
  if (rooted) result += u'\\';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += u'\\';
    result += parts[i];
  }
  // With no parts left the root backslash already ends the path, so "C:\" does not become "C:\\".
  // Otherwise the ending is kept: "C:/a/./b/../c/" gives "C:\a\c\".
  if (trailing && !parts.empty()) result += u'\\';
  return result;
}

std::u16string ExpandPosixPath(std::u16string_view Path) { return ExpandFileName(Path); }

}  // namespace

const TPathStyle& WindowsPathStyle() {
  // Since ":" is a delimiter too, "C:x" has the folder part "C:", and AddTrailingDelimiter leaves
  // a bare "C:" as it is.
  static const TPathStyle style{u'\\', u"\\:", true, false, &ExpandWindowsPath};
  return style;
}

const TPathStyle& PosixPathStyle() {
  static const TPathStyle style{u'/', u"/", false, true, &ExpandPosixPath};
  return style;
}

const TPathStyle& NativePathStyle() { return PosixPathStyle(); }

std::u16string FolderPart(std::u16string_view Path, const TPathStyle& Style) {
  const std::size_t last = LastDelimiter(Path, Style);
  return last == npos ? std::u16string() : std::u16string(Path.substr(0, last + 1));
}

std::u16string FileNamePart(std::u16string_view Path, const TPathStyle& Style) {
  const std::size_t last = LastDelimiter(Path, Style);
  return std::u16string(last == npos ? Path : Path.substr(last + 1));
}

std::u16string ExtensionPart(std::u16string_view Path, const TPathStyle& Style) {
  const std::u16string name = FileNamePart(Path, Style);
  // Only the name is searched, so a dot in a folder does not count. A name such as ".profile" is
  // all extension, and its NamePart is empty.
  const std::size_t dot = name.rfind(u'.');
  return dot == npos ? std::u16string() : name.substr(dot);
}

std::u16string NamePart(std::u16string_view Path, const TPathStyle& Style) {
  std::u16string name = FileNamePart(Path, Style);
  const std::size_t dot = name.rfind(u'.');
  if (dot != npos) name.resize(dot);
  return name;
}

std::u16string DrivePart(std::u16string_view Path, const TPathStyle& Style) {
  if (!Style.Drives) return {};
  return std::u16string(WindowsDrive(Path));
}

TStringList SplitList(std::u16string_view Text, TListKind Kind, const TPathStyle& Style) {
  const bool exact = Kind == lkLocations && Style.ExactFolderCase;
  TStringList items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = Text.find(u';', start);
    const std::u16string_view item = Trim(Text.substr(start, end == npos ? npos : end - start));
    if (!item.empty()) {
      bool repeated = false;
      for (const std::u16string& taken : items) {
        // The first spelling stays: as masks, "a; A ;;b" yields "a" and "b".
        repeated = exact ? taken == item : CompareTextIgnoreCase(taken, item) == 0;
        if (repeated) break;
      }
      if (!repeated) items.emplace_back(item);
    }
    if (end == npos) break;
    // After a final ";" start equals the length of Text, which substr still accepts; the empty
    // item is then skipped.
    start = end + 1;
  }
  return items;
}

TPrefixedEntry TakeSubfolderPrefix(std::u16string_view Entry, bool Default) {
  // Just one prefix character is taken; whatever follows, even another "<", stays in the text.
  if (!Entry.empty() && Entry.front() == u'<') return {std::u16string(Entry.substr(1)), false};
  if (!Entry.empty() && Entry.front() == u'>') return {std::u16string(Entry.substr(1)), true};
  return {std::u16string(Entry), Default};
}

std::u16string AddTrailingDelimiter(std::u16string_view Path, const TPathStyle& Style) {
  std::u16string result(Path);
  if (!result.empty() && !IsDelimiter(result.back(), Style)) result += Style.Delimiter;
  return result;
}

bool PathMaskMatch(std::u16string_view Folder, std::u16string_view FileName, std::u16string_view Mask,
                   const TPathStyle& Style) {
  std::u16string maskPath = FolderPart(Mask, Style);
  // A mask without a folder part applies in every folder.
  if (!maskPath.empty()) {
    const std::u16string folderDrive = DrivePart(Folder, Style);
    const std::u16string maskDrive = DrivePart(maskPath, Style);
    if (!maskDrive.empty()) {
      if (!DriveMatch(folderDrive, maskDrive, Style)) return false;
      // The drive is tested by now; for a mask like "C:*.tmp" nothing remains, and any folder on
      // that drive will do.
      maskPath.erase(0, maskDrive.size());
    }
    if (!maskPath.empty()) {
      // The mask's path is matched against the end of the folder, below its drive.
      const std::size_t length = maskPath.size();
      // DrivePart returns a prefix of Folder, so the subtraction cannot wrap, and the check keeps
      // the substr below in range. For "C:\lib\" and the mask path "\lib\", 5 characters fit into
      // 7 - 2 = 5.
      if (length > Folder.size() - folderDrive.size()) return false;
      if (!SameTextAscii(Folder.substr(Folder.size() - length), maskPath)) return false;
    }
  }
  const std::u16string name = FileNamePart(Mask, Style);
  // A mask that ends in a delimiter has no name part and hits every entry of the folder.
  return name.empty() || FileMaskMatch(FileName, name, Style);
}

bool DriveMatch(std::u16string_view FD, std::u16string_view MD, const TPathStyle& Style) {
  // Without drives every folder lies on the one root; an empty drive mask restricts nothing.
  if (!Style.Drives || MD.empty()) return true;
  if (MD.size() >= 2 && MD[0] == u'\\' && MD[1] == u'\\') return WildcardMatch(FD, MD);
  // Tested before the empty-drive check, so "*:" also accepts a folder that has no drive.
  if (MD[0] == u'*' || MD[0] == u'?') return true;
  if (FD.empty()) return false;
  // Only the first characters count; a share starts with "\" and so fails against a letter such as
  // "C:".
  return LowerChar(FD[0]) == LowerChar(MD[0]);
}

bool FileMaskMatch(std::u16string_view FileName, std::u16string_view Mask, const TPathStyle& Style) {
  const std::u16string maskExtension = ExtensionPart(Mask, Style);
  // The mask "read*" therefore hits "readme.txt", as only "readme" is compared.
  if (maskExtension.empty()) return WildcardMatch(NamePart(FileName, Style), NamePart(Mask, Style));
  std::u16string fileExtension = ExtensionPart(FileName, Style);
  // This lets "*.*" hit "makefile", because ".*" accepts ".", and lets "*." select names without
  // an extension, because ".txt" is longer than ".".
  if (fileExtension.empty()) fileExtension.push_back(u'.');
  return WildcardMatch(fileExtension, maskExtension) &&
         WildcardMatch(NamePart(FileName, Style), NamePart(Mask, Style));
}

bool WildcardMatch(std::u16string_view Text, std::u16string_view Mask) {
  std::size_t t = 0, m = 0;
  while (t < Text.size() && m < Mask.size()) {
    const char16_t mc = Mask[m];
    if (mc == u'*') return true;
    if (mc != u'?' && LowerChar(mc) != LowerChar(Text[t])) return false;
    // "?" is one character: both halves of a surrogate pair.
    if (mc == u'?' && t + 1 < Text.size() && Text[t] >= 0xD800 && Text[t] <= 0xDBFF && Text[t + 1] >= 0xDC00 &&
        Text[t + 1] <= 0xDFFF)
      ++t;
    ++t;
    ++m;
  }
  // The mask ran out first: "ab" does not match "abc".
  if (t < Text.size()) return false;
  while (m < Mask.size() && (Mask[m] == u'*' || Mask[m] == u'?')) ++m;
  return m == Mask.size();
}

// The paths are compared as they stand, so "/a" and "/a/" differ; callers need to bring both to
// the same form first.
bool SameFolder(std::u16string_view A, std::u16string_view B, const TPathStyle& Style) {
  return Style.ExactFolderCase ? A == B : SameTextAscii(A, B);
}

}  // namespace zorvex
