#pragma once
// Each row of the copy run worked out as a plain value before the disk is touched: the
// cleaned location, the depth folder, the tag folder, the target path, and the tests
// that decide a row's mark. Written over a path style; pure functions, any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "collect/CopyRun.h"
#include "collect/DestinationNames.h"
#include "collect/TagNames.h"
#include "platform/FileEntry.h"
#include "search/PathRules.h"

namespace zorvex {

/// The location with the first occurrence of each of "?", "!", "~", "\"", "+", "#", "{"
/// and "}" removed, in that order; later occurrences stay.
std::u16string CleanLocation(std::u16string_view Location);

/// The last PathDepth levels (0 counts as 1) of a cleaned location, beginning and ending
/// with the style's delimiter; every level below the root when there are fewer; a lone
/// delimiter when the location has no level at all (its root, or no delimiter).
std::u16string DepthFolder(std::u16string_view CleanedLocation, int PathDepth,
                           const TPathStyle& Style = NativePathStyle());

/// A tag name confined to one folder name: its first value only (up to the first U+0000,
/// which separates the values of an ID3v2.4 text), without the style's delimiter and "/";
/// a name of dots only is empty.
std::u16string ConfineFolderName(std::u16string_view Name, const TPathStyle& Style = NativePathStyle());

/// The relative folder of a tag naming: delimiter, first name, then " - ", second name
/// and a delimiter when the second is not empty, else a delimiter alone; a lone delimiter
/// when both are empty. Both names are confined first, and the folder's name is made one
/// the destination can hold.
std::u16string TagFolder(const TTagNames& Names, TFolderNaming Naming, const TPathStyle& Style = NativePathStyle(),
                         const TNameRules& Rules = {});

/// The target name: Name without one leading "_".
std::u16string TargetName(std::u16string_view Name);

/// One row worked out.
struct TCopyPlan {
  std::u16string SourcePath;         ///< Location followed by Name
  std::u16string RelativeFolder;     ///< begins and ends with the delimiter
  /// DestinationRoot followed by the relative folder, with one delimiter between them
  std::u16string DestinationFolder;
  std::u16string TargetPath;         ///< destination folder followed by the target name
  /// False when the target would not be a file inside the destination folder tree: a
  /// name that is empty, ".", ".." or holds a delimiter, or a relative folder with a "."
  /// or ".." level (rows read from a file can hold anything). Such a row fails.
  bool Confined = true;
};

/// Works out a row. `Names`: the tag names for a tag naming, or null when they could not
/// be read (the depth folder is used then); ignored for fnPathDepth. Every level of the
/// relative folder and the target name follow the destination's `Rules`.
TCopyPlan PlanCopy(const TCopySettings& Settings, const TCopyRow& Row, const TTagNames* Names,
                   const TPathStyle& Style = NativePathStyle(), const TNameRules& Rules = {});

/// `Root` followed by `Relative` (which begins with the delimiter), with the delimiters at
/// the end of `Root` left out so that one stands between them.
std::u16string JoinFolder(std::u16string_view Root, std::u16string_view Relative,
                          const TPathStyle& Style = NativePathStyle());

/// The folders to create for a relative folder, outermost first: DestinationRoot joined
/// with the relative folder up to each delimiter that closes a level.
std::vector<std::u16string> FoldersToCreate(std::u16string_view DestinationRoot, std::u16string_view RelativeFolder,
                                            const TPathStyle& Style = NativePathStyle());

/// The quick check: whether the file at a target is a copy of the source, as a copy keeps
/// the source's size and last-write time: a regular file of the source's size whose time
/// is the source's to the second. Where `CoarseTimes` (drives of FAT's kind, which keep
/// local times in steps of two seconds) a time within a second of the source's, or of
/// it moved by whole quarter hours up to 14 hours (another time zone), counts too.
bool IsCopyOf(const TEntryInfo& Target, const TEntryInfo& Source, bool CoarseTimes);

/// Whether two paths are the same text in the style: exactly, or with "a" to "z" folded
/// where the style folds case.
bool SamePathText(std::u16string_view A, std::u16string_view B, const TPathStyle& Style = NativePathStyle());

}  // namespace zorvex
