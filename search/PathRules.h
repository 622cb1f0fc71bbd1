#pragma once
// The string rules of paths and masks that the compiled search applies: path parts,
// lists of masks and locations, subfolder prefixes, and the matchers of excluded masks.
// Written once over a path style: the Windows style ("\" and ":" delimiters, drive
// letters, \\server\share) and the POSIX style ("/", no drive part). Pure functions.
#include <string>
#include <string_view>

#include "search/Criteria.h"

namespace zorvex {

/// The syntax of paths: delimiters, drives, folder identity and full-path expansion.
struct TPathStyle {
  /// The delimiter appended to folder paths.
  char16_t Delimiter;
  /// Every character that ends a folder part.
  std::u16string_view Delimiters;
  /// Paths may begin with a drive letter ("C:") or a network share ("\\server\share").
  bool Drives;
  /// Two folder paths name one folder only when they are equal (else ASCII case is folded).
  bool ExactFolderCase;
  /// The full form of a folder path as given by a user; empty stays empty.
  std::u16string (*ExpandFileName)(std::u16string_view Path);
};

/// "\" and ":" delimiters with drives, folding case. Its expansion is lexical only: "/" becomes "\",
/// "." and ".." are removed, and a relative path stays relative (no current folder is known for it).
const TPathStyle& WindowsPathStyle();
/// "/" with no drive part, folders compared exactly, expanded against the current and home folders.
const TPathStyle& PosixPathStyle();
/// The style of the system the program runs on (POSIX here).
const TPathStyle& NativePathStyle();

/// Everything up to and including the last delimiter; empty if there is none.
std::u16string FolderPart(std::u16string_view Path, const TPathStyle& Style = NativePathStyle());
/// Everything after the last delimiter.
std::u16string FileNamePart(std::u16string_view Path, const TPathStyle& Style = NativePathStyle());
/// From the last "." after the last delimiter, the "." included; empty if there is none.
std::u16string ExtensionPart(std::u16string_view Path, const TPathStyle& Style = NativePathStyle());
/// The file-name part without its extension.
std::u16string NamePart(std::u16string_view Path, const TPathStyle& Style = NativePathStyle());
/// "C:" for a path whose second character is ":", "\\server\share" for a network path,
/// else empty (always empty in a style without drives).
std::u16string DrivePart(std::u16string_view Path, const TPathStyle& Style = NativePathStyle());

/// What a list of SplitList holds: masks compare without regard to case; locations as the style's folders do.
enum TListKind { lkMasks, lkLocations };

/// The ";"-separated items of Text, trimmed of characters up to U+0020, without empty
/// items and without repeats (in order of first appearance).
TStringList SplitList(std::u16string_view Text, TListKind Kind = lkMasks,
                      const TPathStyle& Style = NativePathStyle());

/// An entry with its subfolder prefix taken off.
struct TPrefixedEntry {
  std::u16string Text;
  bool Subfolders = false;
};

/// Takes one leading "<" (no subfolders) or ">" (subfolders) off Entry; without a prefix Default applies.
TPrefixedEntry TakeSubfolderPrefix(std::u16string_view Entry, bool Default);

/// Path with a delimiter appended, unless it is empty or already ends in a delimiter.
std::u16string AddTrailingDelimiter(std::u16string_view Path, const TPathStyle& Style = NativePathStyle());

/// Whether the entry FileName of Folder (ending in a delimiter) is hit by an excluded Mask,
/// whose folder part matches the end of Folder and whose name part matches FileName.
bool PathMaskMatch(std::u16string_view Folder, std::u16string_view FileName, std::u16string_view Mask,
                   const TPathStyle& Style = NativePathStyle());

/// Whether the drive part FD of a folder matches the drive part MD of a mask ("*:" and "?:"
/// match every drive, a share is matched as a wildcard). True in a style without drives.
bool DriveMatch(std::u16string_view FD, std::u16string_view MD, const TPathStyle& Style = NativePathStyle());

/// Whether FileName matches Mask, name part and extension apart; a mask without an
/// extension ignores the file's, and a file without one has the extension ".".
bool FileMaskMatch(std::u16string_view FileName, std::u16string_view Mask,
                   const TPathStyle& Style = NativePathStyle());

/// Wildcard test without regard to case: "?" matches one character (or nothing at the end),
/// and "*" matches the whole rest of Text, whatever follows it in Mask.
bool WildcardMatch(std::u16string_view Text, std::u16string_view Mask);

/// Whether two folder paths name one folder in Style (exactly, or with ASCII letters folded).
bool SameFolder(std::u16string_view A, std::u16string_view B, const TPathStyle& Style = NativePathStyle());

}  // namespace zorvex
