#include "search/Criteria.h"

#include <cmath>
#include <compare>
#include <limits>

#include "platform/Text.h"
#include "search/BodyText.h"
#include "search/TagText.h"
#include "tags/AudioTags.h"

namespace zorvex {

namespace {

// The OS attribute bit of each TFileAttribute, by ordinal.
constexpr std::int32_t kAttributeBits[] = {0x20, 0x01, 0x02, 0x04, 0x10};

// Attribute bits that take part in the test: everything up to temporary (0x100) but the
// volume-label bit. Device, normal and temporary count although the set cannot show them.
constexpr std::int32_t kTestedAttributes = 0x1F7;

// A date-time as whole days and milliseconds of the day, taken from its calendar fields.
// Doubles are no good for equality here: the fraction of a date-time thousands of days
// from day zero differs in its last bits from that of the same bare time of day, and an
// entry written at the very time a bound names would miss it. Before day zero the whole
// days count down while the time of day still counts up (-1.25 is 06:00 of the day before
// day zero); the calendar fields take care of that too.
struct TStamp {
  std::int64_t Day;
  std::int64_t Millisecond;
  auto operator<=>(const TStamp&) const = default;
};

TStamp StampOf(TDateTime x) {
  const TDateTimeParts p = DecodeDateTime(x);
  return {std::int64_t(EncodeDateTime({p.Year, p.Month, p.Day})),
          ((std::int64_t(p.Hour) * 60 + p.Minute) * 60 + p.Second) * 1000 + p.Millisecond};
}

bool PairMatches(TDateTime After, TDateTime Before, TFileTime Time) {
  // An unbounded pair never converts the file time.
  if (After == 0 && Before == 0) return true;
  return DateTimeInRange(After, Before, FileTimeToLocalDateTime(Time));
}

}  // namespace

void TPersistent::Assign(const TPersistent& Source) {
  throw TAssignError(std::string("Cannot assign a ") + Source.ClassName() + " to a " + ClassName());
}

// --- TFileCriteria -------------------------------------------------------------------

void TFileCriteria::Assign(const TPersistent& Source) {
  const auto* s = dynamic_cast<const TFileCriteria*>(&Source);
  if (s == nullptr) return TPersistent::Assign(Source);
  fFileName = s->fFileName;
  fLocation = s->fLocation;
  fIncluded = s->fIncluded;
  fExcluded = s->fExcluded;
  fSubfolders = s->fSubfolders;
  fMinLevel = s->fMinLevel;
  fMaxLevel = s->fMaxLevel;
}

// --- TAttributeCriteria --------------------------------------------------------------

void TAttributeCriteria::Assign(const TPersistent& Source) {
  const auto* s = dynamic_cast<const TAttributeCriteria*>(&Source);
  if (s == nullptr) return TPersistent::Assign(Source);
  fFlags = s->fFlags;
  fExactMatch = s->fExactMatch;
}

TFileAttributes TAttributeCriteria::Attributes() const {
  TFileAttributes set = 0;
  for (int member = ffArchive; member <= ffDirectory; ++member)
    if ((fFlags & kAttributeBits[member]) != 0) set |= TFileAttributes(1u << member);
  return set;
}

void TAttributeCriteria::SetAttributes(TFileAttributes Value) {
  std::int32_t flags = 0;
  for (int member = ffArchive; member <= ffDirectory; ++member)
    if ((Value & (1u << member)) != 0) flags |= kAttributeBits[member];
  fFlags = flags;
}

bool TAttributeCriteria::Matches(std::int32_t Attr) const {
  const std::int32_t a = Attr & kTestedAttributes;
  if (fExactMatch) return a == fFlags;
  return (a & ~fFlags) == 0;
}

// --- TDateTimeCriteria ---------------------------------------------------------------

bool DateTimeInRange(TDateTime After, TDateTime Before, TDateTime T) {
  const TStamp t = StampOf(T);
  bool r = true;
  if (Before != 0) {
    const TStamp before = StampOf(Before);
    if (std::trunc(Before) == Before)  // date only
      r = t.Day <= before.Day;
    else if (std::trunc(Before) == 0)  // time only
      r = t.Millisecond <= before.Millisecond;
    else
      r = t <= before;
  }
  if (After != 0) {
    const TStamp after = StampOf(After);
    if (std::trunc(After) == After)
      r = r && t.Day >= after.Day;
    else if (std::trunc(After) == 0)
      r = r && t.Millisecond >= after.Millisecond;
    else
      r = r && t >= after;
  }
  return r;
}

void TDateTimeCriteria::Assign(const TPersistent& Source) {
  const auto* s = dynamic_cast<const TDateTimeCriteria*>(&Source);
  if (s == nullptr) return TPersistent::Assign(Source);
  fCreatedBefore = s->fCreatedBefore;
  fCreatedAfter = s->fCreatedAfter;
  fModifiedBefore = s->fModifiedBefore;
  fModifiedAfter = s->fModifiedAfter;
  fAccessedBefore = s->fAccessedBefore;
  fAccessedAfter = s->fAccessedAfter;
}

bool TDateTimeCriteria::Matches(TFileTime Created, TFileTime Modified, TFileTime Accessed) const {
  return PairMatches(fCreatedAfter, fCreatedBefore, Created) &&
         PairMatches(fModifiedAfter, fModifiedBefore, Modified) &&
         PairMatches(fAccessedAfter, fAccessedBefore, Accessed);
}

// --- TSizeCriteria -------------------------------------------------------------------

void TSizeCriteria::Assign(const TPersistent& Source) {
  const auto* s = dynamic_cast<const TSizeCriteria*>(&Source);
  if (s == nullptr) return TPersistent::Assign(Source);
  fMin = s->fMin;
  fMax = s->fMax;
}

bool TSizeCriteria::Matches(std::uint64_t Size) const {
  if (fMin != 0 && Size < fMin) return false;
  if (fMax != 0 && Size > fMax) return false;
  return true;
}

// --- TContentCriteria ----------------------------------------------------------------

TContentCriteria::TContentCriteria() : fCharMap(&IgnoreCaseMap()) {}

void TContentCriteria::Assign(const TPersistent& Source) {
  const auto* s = dynamic_cast<const TContentCriteria*>(&Source);
  if (s == nullptr) return TPersistent::Assign(Source);
  SetPhrase(s->fPhrase);
  SetIgnoreCase(s->fIgnoreCase);
  fWholeWord = s->fWholeWord;
}

void TContentCriteria::SetPhrase(const std::u16string& Value) {
  if (Value == fPhrase) return;
  fPhrase = Value;
  constexpr auto kLongest = std::size_t(std::numeric_limits<std::int32_t>::max());
  fPhraseLen = std::int32_t(Value.size() < kLongest ? Value.size() : kLongest);
  fTargetPhrase = fIgnoreCase ? LowerCaseUnits(fPhrase) : fPhrase;
}

void TContentCriteria::SetIgnoreCase(bool Value) {
  if (Value == fIgnoreCase) return;
  fIgnoreCase = Value;
  if (fIgnoreCase) {
    fTargetPhrase = LowerCaseUnits(fPhrase);
    fCharMap = &IgnoreCaseMap();
  } else {
    fTargetPhrase = fPhrase;
    fCharMap = &CaseSensitiveMap();
  }
}

bool TContentCriteria::Matches(const std::u16string& FileName, const std::atomic<bool>* Stop) const {
  return Test(FileName, nullptr, Stop, false, nullptr);
}

bool TContentCriteria::Matches(const std::u16string& FileName, const TFolderListing& Folder,
                               const std::atomic<bool>* Stop, bool KnownRegular) const {
  return Test(FileName, &Folder, Stop, KnownRegular, nullptr);
}

bool TContentCriteria::Matches(const std::u16string& FileName, TFileStream& File,
                               const std::atomic<bool>* Stop) const {
  return Test(FileName, nullptr, Stop, true, &File);
}

bool TContentCriteria::Test(const std::u16string& FileName, const TFolderListing* Folder,
                            const std::atomic<bool>* Stop, bool KnownRegular, TFileStream* Opened) const {
  if (fPhraseLen <= 0) return true;  // off: the file is not even opened
  try {
    if (TakesTagTest(FileName)) return TagTextContains(FileName, fTargetPhrase, Folder, Stop, KnownRegular, Opened);
    if (IsLayerFormatName(FileName))
      return AudioTagTextContains(FileName, fTargetPhrase, Folder, Stop, KnownRegular, Opened);
    return BodyTextContains(FileName, fTargetPhrase, fPhraseLen, fWholeWord, *fCharMap, Folder, Stop, KnownRegular,
                            Opened);
  } catch (...) {
    return false;  // a content test that fails answers "no match"
  }
}

// --- TSearchCriteria -----------------------------------------------------------------

void TSearchCriteria::Assign(const TPersistent& Source) {
  const auto* s = dynamic_cast<const TSearchCriteria*>(&Source);
  if (s == nullptr) return TPersistent::Assign(Source);
  fFiles.Assign(s->fFiles);
  fAttribute.Assign(s->fAttribute);
  fTimeStamp.Assign(s->fTimeStamp);
  fSize.Assign(s->fSize);
  fContent.Assign(s->fContent);
}

}  // namespace zorvex
