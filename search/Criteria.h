#pragma once
// The search criteria: what a search looks for (names and places, attributes, time
// stamps, size, contained text), gathered under TSearchCriteria. Value objects copied
// with Assign; none of them is safe to change from two threads at once.
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "search/CharMaps.h"

namespace zorvex {

class TFileStream;
class TFolderListing;

/// A list of strings (masks, paths).
using TStringList = std::vector<std::u16string>;

/// Raised when Assign is given an object of another class.
class TAssignError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Base of the value objects that copy each other's state with Assign.
class TPersistent {
 public:
  virtual ~TPersistent() = default;
  /// Copies the state of Source, which must be of this object's class; throws TAssignError otherwise.
  virtual void Assign(const TPersistent& Source);
  /// The class's name, as the assignment error names it.
  virtual const char* ClassName() const { return "TPersistent"; }

 protected:
  TPersistent() = default;
  TPersistent(const TPersistent&) = default;
  TPersistent& operator=(const TPersistent&) = default;
};

/// One member of TFileAttributes; the ordinal is the member's bit in the set.
enum TFileAttribute { ffArchive, ffReadonly, ffHidden, ffSystem, ffDirectory };

/// A set of TFileAttribute: bit (1 << ordinal) per member.
using TFileAttributes = std::uint8_t;

/// Names and places: file masks, locations, further path masks, excluded masks, levels.
class TFileCriteria : public TPersistent {
 public:
  void Assign(const TPersistent& Source) override;
  const char* ClassName() const override { return "TFileCriteria"; }

  /// File masks separated by ";".
  const std::u16string& FileName() const { return fFileName; }
  void SetFileName(const std::u16string& Value) { fFileName = Value; }
  /// Folders separated by ";", each optionally prefixed "<" (no subfolders) or ">" (with them).
  const std::u16string& Location() const { return fLocation; }
  void SetLocation(const std::u16string& Value) { fLocation = Value; }
  /// Further entries, each a folder path and a file mask in one, optionally prefixed "<" or ">".
  TStringList& Included() { return fIncluded; }
  const TStringList& Included() const { return fIncluded; }
  void SetIncluded(const TStringList& Value) { fIncluded = Value; }
  /// Masks, optionally with a path, of entries never to report.
  TStringList& Excluded() { return fExcluded; }
  const TStringList& Excluded() const { return fExcluded; }
  void SetExcluded(const TStringList& Value) { fExcluded = Value; }
  /// Walk subfolders, for every entry that carries no prefix.
  bool Subfolders() const { return fSubfolders; }
  void SetSubfolders(bool Value) { fSubfolders = Value; }
  /// Lowest folder level whose entries are tested.
  std::uint16_t MinLevel() const { return fMinLevel; }
  void SetMinLevel(std::uint16_t Value) { fMinLevel = Value; }
  /// Deepest folder level walked; 0 means no limit.
  std::uint16_t MaxLevel() const { return fMaxLevel; }
  void SetMaxLevel(std::uint16_t Value) { fMaxLevel = Value; }

 private:
  std::u16string fFileName;
  std::u16string fLocation;
  TStringList fIncluded;
  TStringList fExcluded;
  bool fSubfolders = true;
  std::uint16_t fMinLevel = 0;
  std::uint16_t fMaxLevel = 0;
};

/// The attribute test over the OS attribute word of an entry.
class TAttributeCriteria : public TPersistent {
 public:
  void Assign(const TPersistent& Source) override;
  const char* ClassName() const override { return "TAttributeCriteria"; }

  /// Attribute bits an entry may carry (or, with ExactMatch, must carry exactly).
  std::int32_t Flags() const { return fFlags; }
  void SetFlags(std::int32_t Value) { fFlags = Value; }
  /// Require the entry's attributes to equal Flags.
  bool ExactMatch() const { return fExactMatch; }
  void SetExactMatch(bool Value) { fExactMatch = Value; }
  /// Flags seen as a set of TFileAttribute; writing it clears every bit the set cannot express.
  TFileAttributes Attributes() const;
  void SetAttributes(TFileAttributes Value);

  /// Whether an entry with the attribute word Attr passes.
  bool Matches(std::int32_t Attr) const;

 private:
  std::int32_t fFlags = 0x27;
  bool fExactMatch = false;
};

/// Whether T lies within the bounds After and Before (0: no bound; whole days: the day
/// alone is compared; no whole days: the time of day alone; else the instant). Both
/// bounds are inclusive; times are compared in whole milliseconds.
bool DateTimeInRange(TDateTime After, TDateTime Before, TDateTime T);

/// Bounds on an entry's creation, last-write and last-access times, as local date-times.
class TDateTimeCriteria : public TPersistent {
 public:
  void Assign(const TPersistent& Source) override;
  const char* ClassName() const override { return "TDateTimeCriteria"; }

  TDateTime CreatedBefore() const { return fCreatedBefore; }
  void SetCreatedBefore(TDateTime Value) { fCreatedBefore = Value; }
  TDateTime CreatedAfter() const { return fCreatedAfter; }
  void SetCreatedAfter(TDateTime Value) { fCreatedAfter = Value; }
  TDateTime ModifiedBefore() const { return fModifiedBefore; }
  void SetModifiedBefore(TDateTime Value) { fModifiedBefore = Value; }
  TDateTime ModifiedAfter() const { return fModifiedAfter; }
  void SetModifiedAfter(TDateTime Value) { fModifiedAfter = Value; }
  TDateTime AccessedBefore() const { return fAccessedBefore; }
  void SetAccessedBefore(TDateTime Value) { fAccessedBefore = Value; }
  TDateTime AccessedAfter() const { return fAccessedAfter; }
  void SetAccessedAfter(TDateTime Value) { fAccessedAfter = Value; }

  /// Whether the entry's UTC file times (creation, last write, last access) pass every pair of bounds.
  bool Matches(TFileTime Created, TFileTime Modified, TFileTime Accessed) const;

 private:
  TDateTime fCreatedBefore = 0;
  TDateTime fCreatedAfter = 0;
  TDateTime fModifiedBefore = 0;
  TDateTime fModifiedAfter = 0;
  TDateTime fAccessedBefore = 0;
  TDateTime fAccessedAfter = 0;
};

/// Inclusive bounds on an entry's size in bytes; 0 means no bound.
class TSizeCriteria : public TPersistent {
 public:
  void Assign(const TPersistent& Source) override;
  const char* ClassName() const override { return "TSizeCriteria"; }

  std::uint32_t Min() const { return fMin; }
  void SetMin(std::uint32_t Value) { fMin = Value; }
  std::uint32_t Max() const { return fMax; }
  void SetMax(std::uint32_t Value) { fMax = Value; }

  /// Whether an entry of Size bytes lies within the bounds.
  bool Matches(std::uint64_t Size) const;

 private:
  std::uint32_t fMin = 0;
  std::uint32_t fMax = 0;
};

/// The contained-text criterion: a phrase and how to compare it.
class TContentCriteria : public TPersistent {
 public:
  TContentCriteria();
  void Assign(const TPersistent& Source) override;
  const char* ClassName() const override { return "TContentCriteria"; }

  /// The text to look for, as the user gave it.
  const std::u16string& Phrase() const { return fPhrase; }
  void SetPhrase(const std::u16string& Value);
  /// Length of Phrase in UTF-16 code units; 0 switches the criterion off.
  std::int32_t PhraseLen() const { return fPhraseLen; }
  /// Compare without regard to case.
  bool IgnoreCase() const { return fIgnoreCase; }
  void SetIgnoreCase(bool Value);
  /// The phrase must stand as a whole word.
  bool WholeWord() const { return fWholeWord; }
  void SetWholeWord(bool Value) { fWholeWord = Value; }

  /// The text the tests look for: Phrase lower-cased unit by unit while IgnoreCase is set.
  const std::u16string& TargetPhrase() const { return fTargetPhrase; }
  /// IgnoreCaseMap while IgnoreCase is set, else CaseSensitiveMap.
  const TCharMap& CharMap() const { return *fCharMap; }

  /// Whether the file at the full path FileName contains the phrase; true while the criterion is off.
  /// Once `Stop` (if given) is raised the reading ends at its next block and the answer is false.
  bool Matches(const std::u16string& FileName, const std::atomic<bool>* Stop = nullptr) const;
  /// The same for a file of the open folder `Folder` (the walk's), opened inside it, so
  /// the length of its full path does not matter. `KnownRegular`: the walk's stat of the
  /// entry found a regular file, so its type is not asked again before the open.
  bool Matches(const std::u16string& FileName, const TFolderListing& Folder, const std::atomic<bool>* Stop = nullptr,
               bool KnownRegular = false) const;
  /// The same for a file the caller has already opened: `File` is read.
  bool Matches(const std::u16string& FileName, TFileStream& File, const std::atomic<bool>* Stop = nullptr) const;

 private:
  bool Test(const std::u16string& FileName, const TFolderListing* Folder, const std::atomic<bool>* Stop,
            bool KnownRegular, TFileStream* Opened) const;

  std::u16string fPhrase;
  std::int32_t fPhraseLen = 0;
  bool fIgnoreCase = true;
  bool fWholeWord = false;
  std::u16string fTargetPhrase;
  const TCharMap* fCharMap;
};

/// Everything a search looks for; owns one object of each criteria class.
class TSearchCriteria : public TPersistent {
 public:
  void Assign(const TPersistent& Source) override;
  const char* ClassName() const override { return "TSearchCriteria"; }

  TFileCriteria& Files() { return fFiles; }
  const TFileCriteria& Files() const { return fFiles; }
  /// Copies Value into the owned object (Assign).
  void SetFiles(const TFileCriteria& Value) { fFiles.Assign(Value); }
  TAttributeCriteria& Attribute() { return fAttribute; }
  const TAttributeCriteria& Attribute() const { return fAttribute; }
  void SetAttribute(const TAttributeCriteria& Value) { fAttribute.Assign(Value); }
  TDateTimeCriteria& TimeStamp() { return fTimeStamp; }
  const TDateTimeCriteria& TimeStamp() const { return fTimeStamp; }
  void SetTimeStamp(const TDateTimeCriteria& Value) { fTimeStamp.Assign(Value); }
  TSizeCriteria& Size() { return fSize; }
  const TSizeCriteria& Size() const { return fSize; }
  void SetSize(const TSizeCriteria& Value) { fSize.Assign(Value); }
  TContentCriteria& Content() { return fContent; }
  const TContentCriteria& Content() const { return fContent; }
  void SetContent(const TContentCriteria& Value) { fContent.Assign(Value); }

 private:
  TFileCriteria fFiles;
  TAttributeCriteria fAttribute;
  TDateTimeCriteria fTimeStamp;
  TSizeCriteria fSize;
  TContentCriteria fContent;
};

}  // namespace zorvex
