#include "collect/CopyPlan.h"

namespace zorvex {

namespace {

constexpr auto npos = std::u16string_view::npos;

char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

bool IsDotsOnly(std::u16string_view Name) {
  return !Name.empty() && Name.find_first_not_of(u'.') == npos;
}

// Whether a folder path holds a "." or ".." level, which would lead the target elsewhere.
bool HasDotLevel(std::u16string_view Folder, const TPathStyle& Style) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= Folder.size(); ++i) {
    if (i < Folder.size() && Folder[i] != Style.Delimiter && Folder[i] != u'/') continue;
    const std::u16string_view level = Folder.substr(start, i - start);
    if (level == u"." || level == u"..") return true;
    start = i + 1;
  }
  return false;
}

// Each level of a folder (beginning and ending with the delimiter) made one the
// destination can hold.
std::u16string HoldableLevels(std::u16string_view Folder, const TPathStyle& Style, const TNameRules& Rules) {
  std::u16string folder;
  std::size_t start = 0;
  for (std::size_t i = 0; i < Folder.size(); ++i) {
    if (Folder[i] != Style.Delimiter) continue;
    folder += DestinationName(Folder.substr(start, i - start), Rules);
    folder += Style.Delimiter;
    start = i + 1;
  }
  return folder;
}

}  // namespace

std::u16string CleanLocation(std::u16string_view Location) {
  std::u16string cleaned(Location);
  for (char16_t c : std::u16string_view(u"?!~\"+#{}")) {
    const std::size_t at = cleaned.find(c);
    if (at != std::u16string::npos) cleaned.erase(at, 1);
  }
  return cleaned;
}

std::u16string DepthFolder(std::u16string_view CleanedLocation, int PathDepth, const TPathStyle& Style) {
  const char16_t delimiter = Style.Delimiter;
  std::size_t end = npos, start = npos, fallback = npos;
  int k = 0;
  for (std::size_t i = CleanedLocation.size(); i-- > 0;) {
    if (CleanedLocation[i] != delimiter) continue;
    ++k;
    if (k == 1) {
      end = i;
    } else if (k >= PathDepth + 1) {
      start = i;
      break;
    } else {
      fallback = i;  // the leftmost one met so far
    }
  }
  if (start == npos) start = fallback;
  // A root ("/", "C:\") or a text without a delimiter has no level to keep: the file goes
  // into the destination folder itself.
  if (start == npos || end == npos) return std::u16string(1, delimiter);
  return std::u16string(CleanedLocation.substr(start, end - start + 1));
}

std::u16string ConfineFolderName(std::u16string_view Name, const TPathStyle& Style) {
  // A file name cannot hold U+0000: the first value of a multi-value text stands alone.
  Name = Name.substr(0, Name.find(u'\0'));
  std::u16string confined;
  confined.reserve(Name.size());
  for (char16_t c : Name)
    if (c != Style.Delimiter && c != u'/') confined += c;
  if (IsDotsOnly(confined)) confined.clear();
  return confined;
}

std::u16string TagFolder(const TTagNames& Names, TFolderNaming Naming, const TPathStyle& Style,
                         const TNameRules& Rules) {
  const std::u16string artist = ConfineFolderName(Names.Artist, Style);
  const std::u16string album = ConfineFolderName(Names.Album, Style);
  const std::u16string& first = Naming == fnAlbumArtist ? album : artist;
  const std::u16string& second = Naming == fnAlbumArtist ? artist : album;
  std::u16string name = first;
  if (!second.empty()) {
    name += u" - ";
    name += second;
  }
  std::u16string folder(1, Style.Delimiter);
  if (name.empty()) return folder;  // the destination root itself
  folder += DestinationName(name, Rules);
  folder += Style.Delimiter;
  return folder;
}

std::u16string TargetName(std::u16string_view Name) {
  if (!Name.empty() && Name.front() == u'_') Name.remove_prefix(1);
  return std::u16string(Name);
}

TCopyPlan PlanCopy(const TCopySettings& Settings, const TCopyRow& Row, const TTagNames* Names,
                   const TPathStyle& Style, const TNameRules& Rules) {
  TCopyPlan plan;
  plan.SourcePath = Row.Location + Row.Name;
  if (Settings.Naming != fnPathDepth && Names != nullptr)
    plan.RelativeFolder = TagFolder(*Names, Settings.Naming, Style, Rules);
  else
    plan.RelativeFolder =
        HoldableLevels(DepthFolder(CleanLocation(Row.Location), Settings.PathDepth, Style), Style, Rules);
  plan.DestinationFolder = JoinFolder(Settings.DestinationRoot, plan.RelativeFolder, Style);
  const std::u16string name = DestinationName(TargetName(Row.Name), Rules);
  plan.TargetPath = plan.DestinationFolder + name;
  plan.Confined = !name.empty() && name != u"." && name != u".." && name.find(Style.Delimiter) == npos &&
                  name.find(u'/') == npos && !HasDotLevel(plan.RelativeFolder, Style);
  return plan;
}

std::u16string JoinFolder(std::u16string_view Root, std::u16string_view Relative, const TPathStyle& Style) {
  while (!Root.empty() && Root.back() == Style.Delimiter) Root.remove_suffix(1);
  std::u16string joined(Root);
  joined += Relative;
  return joined;
}

std::vector<std::u16string> FoldersToCreate(std::u16string_view DestinationRoot, std::u16string_view RelativeFolder,
                                            const TPathStyle& Style) {
  std::vector<std::u16string> folders;
  std::size_t levelStart = 0;
  for (std::size_t i = 0; i < RelativeFolder.size(); ++i) {
    if (RelativeFolder[i] != Style.Delimiter) continue;
    if (i > levelStart) folders.push_back(JoinFolder(DestinationRoot, RelativeFolder.substr(0, i + 1), Style));
    levelStart = i + 1;
  }
  return folders;
}

bool IsCopyOf(const TEntryInfo& Target, const TEntryInfo& Source, bool CoarseTimes) {
  if (!Target.IsRegular || Target.Size != Source.Size) return false;
  const std::int64_t apart = Target.ModifiedSeconds - Source.ModifiedSeconds;
  if (apart == 0 || !CoarseTimes) return apart == 0;
  // FAT keeps times in steps of two seconds and as local time: another time zone or
  // daylight saving time (or a driver that converts one way only, as fusefat does)
  // moves them by whole quarter hours, 14 hours at most.
  constexpr std::int64_t kQuarterHour = 15 * 60, kMostApart = 14 * 60 * 60 + 1;
  const std::int64_t distance = apart < 0 ? -apart : apart;
  const std::int64_t rest = distance % kQuarterHour;
  return distance <= kMostApart && (rest <= 1 || rest == kQuarterHour - 1);
}

bool SamePathText(std::u16string_view A, std::u16string_view B, const TPathStyle& Style) {
  if (A.size() != B.size()) return false;
  if (Style.ExactFolderCase) return A == B;
  for (std::size_t i = 0; i < A.size(); ++i)
    if (AsciiUpper(A[i]) != AsciiUpper(B[i])) return false;
  return true;
}

}  // namespace zorvex
