#include "tags/TagFields.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/Text.h"
#include "tags/Tonwerk.h"

namespace zorvex {

namespace {

using TValues = std::vector<std::u16string>;

std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

std::u16string Decimal(long value) { return Ascii(std::to_string(value)); }

std::u16string Trim(std::u16string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end && s[begin] <= u' ') ++begin;
  while (end > begin && s[end - 1] <= u' ') --end;
  return std::u16string(s.substr(begin, end - begin));
}

bool IsDigits(std::u16string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// The number a run of at most three digits stands for; -1 for any other text.
long SmallNumber(std::u16string_view s) {
  if (!IsDigits(s) || s.size() > 3) return -1;
  long n = 0;
  for (char16_t c : s) n = n * 10 + (c - u'0');
  return n;
}

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) { return CompareTextIgnoreCase(a, b) == 0; }

std::u16string Join(const TValues& values, std::u16string_view separator) {
  std::u16string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += separator;
    out += values[i];
  }
  return out;
}

TValues Split(std::u16string_view text, std::u16string_view separator) {
  TValues values;
  for (std::size_t from = 0;;) {
    const std::size_t end = text.find(separator, from);
    values.emplace_back(text.substr(from, end == std::u16string_view::npos ? std::u16string_view::npos : end - from));
    if (end == std::u16string_view::npos) return values;
    from = end + separator.size();
  }
}

// The values a user typed for an ID3v2.4 frame; empty ones carry nothing and are left out.
TValues TypedValues(std::u16string_view text) {
  TValues values = Split(text, kValueSeparator);
  values.erase(std::remove(values.begin(), values.end(), std::u16string()), values.end());
  return values;
}

// The values of a decoded frame text, which holds them separated by U+0000. In UTF-16
// (encoding 1) each value may begin with its own byte order mark; decoding the whole
// text in the order of the first leaves it as U+FEFF when it is the same order and as
// U+FFFE when it is the other, whose value then has its bytes swapped.
TValues DecodedValues(std::u16string_view text, std::uint8_t encoding) {
  TValues values = Split(text, std::u16string_view(u"\0", 1));
  if (encoding != 1) return values;
  for (std::u16string& value : values) {
    if (value.empty()) continue;
    if (value[0] == 0xFEFF) {
      value.erase(0, 1);
    } else if (value[0] == 0xFFFE) {
      value.erase(0, 1);
      for (char16_t& c : value) c = char16_t((c >> 8) | (c << 8));
    }
  }
  return values;
}

std::uint8_t Encoding(const TID3v2Frame& frame) { return frame.Data().empty() ? 0 : frame.Data()[0]; }

TID3v2Frame* FirstFrame(const TID3v2Tag& tag, std::string_view identifier) {
  for (const auto& frame : tag.Frames())
    if (frame->FrameIDString() == identifier) return frame.get();
  return nullptr;
}

// The values of the first frame with the identifier; none when there is no such frame
// or its text is empty.
TValues TextValues(const TID3v2Tag& tag, std::string_view identifier) {
  const TID3v2Frame* frame = FirstFrame(tag, identifier);
  if (frame == nullptr) return {};
  const std::u16string text = frame->GetText();
  if (text.empty()) return {};
  return DecodedValues(text, Encoding(*frame));
}

std::u16string Shown(const TValues& values) { return Join(values, kValueSeparator); }

// The text frame behind a plain text field, in the tag's version.
TFrameIDs TextFrameOf(TTagField field) {
  switch (field) {
    case tfTitle: return IDv2_TITEL;
    case tfArtist: return IDv2_ARTIST;
    case tfAlbum: return IDv2_ALBUM;
    case tfAlbumArtist: return IDv2_BANDACCOMPANIMENT;
    case tfTrack: return IDv2_TRACK;
    case tfGenre: return IDv2_GENRE;
    default: return IDv2_UNKNOWN;
  }
}

// --- Genre ---

// The name an ID3v2.3 genre reference stands for ("17" Rock, "RX" Remix, "CR" Cover);
// empty when it stands for none.
std::u16string ReferenceName(std::u16string_view reference) {
  if (reference == u"RX") return u"Remix";
  if (reference == u"CR") return u"Cover";
  const long n = SmallNumber(reference);
  return n >= 0 && n < long(kID3Genres.size()) ? std::u16string(kID3Genres[std::size_t(n)]) : std::u16string();
}

// The genres one value of a genre frame names. A number or the keywords RX and CR
// (ID3v2.4) name one; otherwise references "(N)" at its start name one each and the
// text after them is a refinement, shown unless it repeats a name, with a leading "(("
// standing for "(" (ID3v2.3). A reference to no known genre ends the references.
void AppendGenres(const std::u16string& value, TValues& out) {
  if (const std::u16string name = ReferenceName(value); !name.empty()) {
    out.push_back(name);
    return;
  }
  const std::size_t first = out.size();
  std::size_t at = 0;
  while (at + 1 < value.size() && value[at] == u'(' && value[at + 1] != u'(') {
    const std::size_t close = value.find(u')', at + 1);
    if (close == std::u16string::npos) break;
    const std::u16string name = ReferenceName(std::u16string_view(value).substr(at + 1, close - at - 1));
    if (name.empty()) break;
    out.push_back(name);
    at = close + 1;
  }
  std::u16string_view refinement = std::u16string_view(value).substr(at);
  if (refinement.substr(0, 2) == u"((") refinement.remove_prefix(1);
  if (refinement.empty()) return;
  const bool repeated = std::any_of(out.begin() + std::ptrdiff_t(first), out.end(),
                                    [refinement](const std::u16string& name) { return SameIgnoringCase(name, refinement); });
  if (!repeated) out.emplace_back(refinement);
}

std::u16string ReadGenre(const TID3v2Tag& tag) {
  TValues names;
  for (const std::u16string& value : TextValues(tag, FrameIDStringOf(IDv2_GENRE, tag.Version().Major)))
    AppendGenres(value, names);
  return Shown(names);
}

// The ID3v2.3 reference for a genre a user typed: the number of a genre list name (any
// case) or of a number of the list, RX for Remix, CR for Cover; empty for other text.
std::u16string ReferenceOf(std::u16string_view value) {
  if (const long n = SmallNumber(value); n >= 0) return n < long(kID3Genres.size()) ? Decimal(n) : std::u16string();
  for (std::size_t i = 0; i < kID3Genres.size(); ++i)
    if (SameIgnoringCase(value, kID3Genres[i])) return Decimal(long(i));
  if (SameIgnoringCase(value, u"Remix")) return u"RX";
  if (SameIgnoringCase(value, u"Cover")) return u"CR";
  return {};
}

// The genre text of an ID3v2.2 or 2.3 frame: known genres as references, e.g. "Rock;
// Techno" as "(17)(18)" and "Rock; Krautrock" as "(17)Krautrock" (only the last may be a
// refinement); a single name keeps its text after the reference, "(8)Jazz", for readers
// that do not know the list. Anything else as typed.
std::u16string Id3v23Genre(std::u16string_view text) {
  const TValues values = TypedValues(text);
  std::u16string references;
  std::size_t known = 0;
  for (; known < values.size(); ++known) {
    const std::u16string reference = ReferenceOf(values[known]);
    if (reference.empty()) break;
    references += u"(" + reference + u")";
  }
  if (values.size() == 1 && known == 1) {
    const bool name = !IsDigits(values[0]) && !SameIgnoringCase(values[0], u"Remix") && !SameIgnoringCase(values[0], u"Cover");
    return name ? references + values[0] : references;
  }
  if (!values.empty() && known == values.size()) return references;
  if (values.size() > 1 && known == values.size() - 1) {
    const std::u16string& refinement = values.back();
    return references + (refinement[0] == u'(' ? u"(" : u"") + refinement;
  }
  return std::u16string(text);
}

// --- Year ---

// A date and time of ID3v2.4's form yyyy[-MM[-dd[THH[:mm[:ss]]]]]: `Count` parts given.
struct TTimestamp {
  int Count = 0;
  int Part[6] = {};  // year, month, day, hour, minute, second
};

bool ParseTimestamp(std::u16string_view s, TTimestamp& t) {
  static constexpr char16_t kLead[6] = {0, u'-', u'-', u'T', u':', u':'};
  std::size_t at = 0;
  for (int i = 0; i < 6 && at < s.size(); ++i) {
    if (i > 0 && s[at++] != kLead[i]) return false;
    const std::size_t width = i == 0 ? 4 : 2;
    if (s.size() - at < width) return false;
    int value = 0;
    for (std::size_t k = 0; k < width; ++k) {
      const char16_t c = s[at + k];
      if (c < u'0' || c > u'9') return false;
      value = value * 10 + (c - u'0');
    }
    t.Part[i] = value;
    t.Count = i + 1;
    at += width;
  }
  return t.Count > 0 && at == s.size();
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool ValidDate(const TTimestamp& t) {
  const int* p = t.Part;
  if (p[0] < 1) return false;
  if (t.Count >= 2 && (p[1] < 1 || p[1] > 12)) return false;
  return t.Count < 3 || (p[2] >= 1 && p[2] <= DaysInMonth(p[0], p[1]));
}

bool ValidTime(const TTimestamp& t) {
  const int* p = t.Part;
  return (t.Count < 4 || p[3] <= 23) && (t.Count < 5 || p[4] <= 59) && (t.Count < 6 || p[5] <= 59);
}

std::u16string TwoDigits(int n) { return std::u16string{char16_t(u'0' + n / 10), char16_t(u'0' + n % 10)}; }

std::u16string VersionName(int major) { return u"ID3v2." + Decimal(major); }

std::u16string YearProblem(std::u16string_view text, int major) {
  const std::u16string trimmed = Trim(text);
  if (trimmed.empty()) return {};
  TTimestamp t;
  if (!ParseTimestamp(trimmed, t))
    return major == 4 ? u"Not a year or date: use yyyy, yyyy-MM, yyyy-MM-dd or yyyy-MM-ddTHH:mm:ss"
                      : u"Not a year or date: use yyyy, yyyy-MM-dd or yyyy-MM-ddTHH:mm";
  if (!ValidDate(t)) return u"No such date";
  if (!ValidTime(t)) return u"No such time of day";
  if (major != 4) {
    if (t.Count == 2) return u"An " + VersionName(major) + u" tag holds a month only with its day: use yyyy-MM-dd";
    if (t.Count == 4) return u"An " + VersionName(major) + u" tag holds a time as hours and minutes: use yyyy-MM-ddTHH:mm";
    if (t.Count == 6) return u"An " + VersionName(major) + u" tag holds no seconds: use yyyy-MM-ddTHH:mm";
  }
  return {};
}

// The identifiers of the year, its day and month (DDMM) and its time (HHMM) in ID3v2.2
// and 2.3; ID3v2.4 keeps the whole timestamp in its recording time frame.
struct TYearFrames {
  std::string_view Year, Date, Time;
};

TYearFrames Id3v23YearFrames(std::uint8_t major) {
  const std::uint8_t column = major == 2 ? 2 : 3;
  return {FrameIDStringOf(IDv2_YEAR, column), FrameIDStringOf(IDv2_DATE, column), FrameIDStringOf(IDv2_TIME, column)};
}

std::string_view RecordingTime() { return FrameIDStringOf(IDv2_RECORDINGTIME, 4); }

// Year, date and time of the ID3v2.3 frames as one timestamp: the date only with a year
// of four digits, the time only with a date, each only when it is one.
std::u16string Id3v23Year(const TID3v2Tag& tag, const TYearFrames& ids) {
  std::u16string year = Shown(TextValues(tag, ids.Year));
  TTimestamp t;
  if (year.size() != 4 || !ParseTimestamp(year, t)) return year;
  const std::u16string date = tag.GetText(ids.Date);
  TTimestamp d;
  if (date.size() != 4 || !ParseTimestamp(u"0000-" + date.substr(2, 2) + u"-" + date.substr(0, 2), d)) return year;
  d.Part[0] = t.Part[0];
  if (!ValidDate(d)) return year;
  year += u"-" + date.substr(2, 2) + u"-" + date.substr(0, 2);
  const std::u16string time = tag.GetText(ids.Time);
  TTimestamp h;
  if (time.size() == 4 && ParseTimestamp(u"0001-01-01T" + time.substr(0, 2) + u":" + time.substr(2, 2), h) && ValidTime(h))
    year += u"T" + time.substr(0, 2) + u":" + time.substr(2, 2);
  return year;
}

// Both forms occur in either version: a version's own form is read first.
std::u16string ReadYear(const TID3v2Tag& tag) {
  const std::uint8_t major = tag.Version().Major;
  const TYearFrames ids = Id3v23YearFrames(major);
  if (major == 4)
    if (std::u16string year = Shown(TextValues(tag, RecordingTime())); !year.empty()) return year;
  if (std::u16string year = Id3v23Year(tag, ids); !year.empty() || major == 2) return year;
  return major == 3 ? Shown(TextValues(tag, RecordingTime())) : std::u16string();
}

// --- Comment ---

// The comment shown: the first one, of any language, without a description.
TID3v2Frame* ShownComment(const TID3v2Tag& tag, std::string& language, std::u16string& text) {
  std::u16string description;
  for (TID3v2Frame* frame : tag.GetAllCommentFrames()) {
    if (!frame->Parsable()) continue;
    text = frame->GetCommentsLyrics(language, description);
    if (description.empty()) return frame;
  }
  text.clear();
  return nullptr;
}

// --- Writing ---

void DeleteFrames(TID3v2Tag& tag, std::string_view identifier, const TID3v2Frame* keep = nullptr) {
  for (TID3v2Frame* frame : tag.GetAllFrames())
    if (frame != keep && frame->FrameIDString() == identifier) tag.DeleteFrame(frame);
}

// Each value as UTF-16 with its own byte order mark, as ID3v2.4 stores several.
TBuffer Utf16Values(const TValues& values) {
  TBuffer content{1};
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) content.insert(content.end(), {0x00, 0x00});
    content.insert(content.end(), {0xFF, 0xFE});
    for (const char16_t c : values[i]) content.insert(content.end(), {std::uint8_t(c & 0xFF), std::uint8_t(c >> 8)});
  }
  return content;
}

// Stores the values in the first frame with the identifier, or a new one, and deletes
// the others: a tag has one frame of a kind, and a second would show up once the first
// were gone. No values delete them all.
void StoreValues(TID3v2Tag& tag, std::string_view identifier, const TValues& values) {
  if (values.empty()) {
    DeleteFrames(tag, identifier);
    return;
  }
  tag.SetText(identifier, Join(values, std::u16string_view(u"\0", 1)));
  TID3v2Frame* frame = FirstFrame(tag, identifier);
  DeleteFrames(tag, identifier, frame);
  // The setter chose the encoding and stored the frame plain; only the marks differ.
  if (values.size() > 1 && Encoding(*frame) == 1) frame->SetData(Utf16Values(values));
}

void StoreText(TID3v2Tag& tag, std::string_view identifier, std::u16string_view text) {
  StoreValues(tag, identifier, text.empty() ? TValues{} : TValues{std::u16string(text)});
}

void WriteYear(TID3v2Tag& tag, std::u16string_view text) {
  const std::uint8_t major = tag.Version().Major;
  const std::u16string trimmed = Trim(text);
  TTimestamp t;
  if (!trimmed.empty()) ParseTimestamp(trimmed, t);
  const TYearFrames ids = Id3v23YearFrames(major);
  std::u16string year, date, time, timestamp;
  if (major == 4) {
    timestamp = trimmed;
  } else if (t.Count > 0) {
    year = trimmed.substr(0, 4);
    if (t.Count >= 3) date = TwoDigits(t.Part[2]) + TwoDigits(t.Part[1]);
    if (t.Count >= 5) time = TwoDigits(t.Part[3]) + TwoDigits(t.Part[4]);
  }
  // The field is the year with its date and time, in whichever frames held them.
  StoreText(tag, ids.Year, year);
  StoreText(tag, ids.Date, date);
  StoreText(tag, ids.Time, time);
  if (major != 2) StoreText(tag, RecordingTime(), timestamp);
}

void WriteComment(TID3v2Tag& tag, std::u16string_view text) {
  std::string language;
  std::u16string old;
  TID3v2Frame* frame = ShownComment(tag, language, old);
  if (text.empty()) {
    if (frame != nullptr) tag.DeleteFrame(frame);
  } else if (frame != nullptr) {
    frame->SetCommentsLyrics(language, u"", text);
  } else {
    tag.SetExtendedComment("eng", u"", text);
  }
}

// Frame content is limited by the size field (24 bits in ID3v2.2) and the tag's size
// (28 bits); counted as UTF-16 with a little room for the encoding, marks and fields.
std::size_t MaxCharacters(int major) {
  const std::size_t limit = major == 2 ? 0xFFFFFF : 0x0FFFFFFF;
  return (limit - 16) / 2;
}

bool ValidUtf16(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xDC00 && c <= 0xDFFF) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

}  // namespace

const char16_t* TagFieldName(TTagField field) {
  static constexpr const char16_t* kNames[] = {u"Title", u"Artist", u"Album", u"Album artist",
                                               u"Year",  u"Track",  u"Genre", u"Comment"};
  return kNames[field];
}

std::u16string ReadTagField(const TID3v2Tag& tag, TTagField field) {
  switch (field) {
    case tfYear: return ReadYear(tag);
    case tfGenre: return ReadGenre(tag);
    case tfComment: {
      std::string language;
      std::u16string text;
      const TID3v2Frame* frame = ShownComment(tag, language, text);
      return frame != nullptr ? Shown(DecodedValues(text, Encoding(*frame))) : std::u16string();
    }
    case tfFieldCount: return {};
    default: return Shown(TextValues(tag, FrameIDStringOf(TextFrameOf(field), tag.Version().Major)));
  }
}

TFieldTexts ReadTagFields(const TID3v2Tag& tag) {
  TFieldTexts texts;
  for (int f = 0; f < tfFieldCount; ++f) texts[std::size_t(f)] = ReadTagField(tag, TTagField(f));
  return texts;
}

std::u16string TagFieldProblem(TTagField field, std::u16string_view text, int major) {
  if (text.empty()) return {};
  if (major < 2 || major > 4) return u"Not a tag of ID3v2.2, 2.3 or 2.4";
  if (text.find(u'\0') != std::u16string_view::npos) return u"Holds a zero character, which a tag takes for the end of the text";
  if (!ValidUtf16(text)) return u"Holds a broken character (half of a UTF-16 pair)";
  if (text.size() > MaxCharacters(major))
    return u"Too long: an " + VersionName(major) + u" tag holds at most " + Decimal(long(MaxCharacters(major))) + u" characters here";
  if (field == tfYear) return YearProblem(text, major);
  return {};
}

bool WriteTagField(TID3v2Tag& tag, TTagField field, std::u16string_view text) {
  const std::uint8_t major = tag.Version().Major;
  if (unsigned(field) >= unsigned(tfFieldCount) || !TagFieldProblem(field, text, major).empty()) return false;
  switch (field) {
    case tfYear: WriteYear(tag, text); break;
    case tfComment: WriteComment(tag, text); break;
    case tfGenre:
      if (major == 4) {
        StoreValues(tag, FrameIDStringOf(IDv2_GENRE, major), TypedValues(text));
      } else {
        StoreText(tag, FrameIDStringOf(IDv2_GENRE, major), text.empty() ? std::u16string() : Id3v23Genre(text));
      }
      break;
    default: {
      const std::string_view identifier = FrameIDStringOf(TextFrameOf(field), major);
      if (major == 4) {
        StoreValues(tag, identifier, TypedValues(text));
      } else {
        StoreText(tag, identifier, text);
      }
    }
  }
  return true;
}


// ---- The front cover ------------------------------------------------------------------

namespace {

// The picture frames that can be read, with their type and description.
struct TPictureFrame {
  TID3v2Frame* Frame;
  std::uint8_t Type;
  std::u16string Description;
};
std::vector<TPictureFrame> PictureFrames(const TID3v2Tag& tag) {
  std::vector<TPictureFrame> pictures;
  std::string mime;
  TBuffer ignored;
  for (TID3v2Frame* frame : tag.GetAllPictureFrames()) {
    if (!frame->Parsable()) continue;
    TPictureFrame picture{frame, 0, {}};
    ignored.clear();
    frame->GetPicture(mime, picture.Type, ignored, picture.Description);
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

TID3v2Frame* FirstFrontCover(const TID3v2Tag& tag) {
  for (const TPictureFrame& picture : PictureFrames(tag))
    if (picture.Type == 3) return picture.Frame;
  return nullptr;
}

// A description no other picture of the tag has: readers key pictures by it, and one
// of two pictures with the same description would go unseen.
std::u16string FreePictureDescription(const TID3v2Tag& tag, const TID3v2Frame* except) {
  const std::vector<TPictureFrame> pictures = PictureFrames(tag);
  auto taken = [&](const std::u16string& d) {
    return std::any_of(pictures.begin(), pictures.end(),
                       [&](const TPictureFrame& p) { return p.Frame != except && p.Description == d; });
  };
  if (!taken(u"")) return u"";
  std::u16string description = u"Front cover";
  for (int n = 2; taken(description); ++n) description = u"Front cover " + FromUtf8(std::to_string(n));
  return description;
}

}  // namespace

void SetFrontCover(TID3v2Tag& tag, std::string_view mime, const std::vector<std::uint8_t>& bytes) {
  if (TID3v2Frame* front = FirstFrontCover(tag)) {
    std::string oldMime;
    std::uint8_t type = 0;
    std::u16string description;
    TBuffer ignored;
    front->GetPicture(oldMime, type, ignored, description);
    front->SetPicture(mime, 3, bytes, description);
    return;
  }
  TID3v2Frame* added = tag.AddFrame(IDv2_PICTURE);
  added->SetPicture(mime, 3, bytes, FreePictureDescription(tag, added));
}

std::u16string PictureDamage(const std::vector<std::uint8_t>& bytes) {
  auto startsWith = [&bytes](std::string_view magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin(),
                                                      [](char m, std::uint8_t b) { return std::uint8_t(m) == b; });
  };
  auto littleEndian32 = [&bytes](std::size_t at) {
    return std::uint64_t(bytes[at]) | std::uint64_t(bytes[at + 1]) << 8 | std::uint64_t(bytes[at + 2]) << 16 |
           std::uint64_t(bytes[at + 3]) << 24;
  };
  // The last place of two bytes, or npos.
  auto lastPair = [&bytes](std::uint8_t a, std::uint8_t b) {
    for (std::size_t i = bytes.size(); i >= 2; --i)
      if (bytes[i - 2] == a && bytes[i - 1] == b) return i - 2;
    return std::string::npos;
  };
  static const std::u16string cut = u"the picture is cut off: its end is missing";
  if (startsWith("\xFF\xD8\xFF")) {
    // The image data follows the last start of scan; the end of image marker closes it.
    // Inside the data a 0xFF byte is always followed by 0x00, so the marker is unmistakable.
    const std::size_t scan = lastPair(0xFF, 0xDA), end = lastPair(0xFF, 0xD9);
    if (scan == std::string::npos) return u"the picture holds no image data";
    return end != std::string::npos && end > scan ? std::u16string() : cut;
  }
  if (startsWith("\x89PNG\r\n\x1A\n")) {
    static constexpr std::string_view iend = "IEND";
    const auto at = std::search(bytes.begin(), bytes.end(), iend.begin(), iend.end(),
                                [](std::uint8_t b, char c) { return b == std::uint8_t(c); });
    return at != bytes.end() && bytes.end() - at >= 8 ? std::u16string() : cut;  // "IEND" and its CRC
  }
  if (startsWith("GIF8")) {
    std::size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == 0) --end;
    return end > 6 && bytes[end - 1] == 0x3B ? std::u16string() : cut;  // the trailer
  }
  if (startsWith("BM")) return bytes.size() >= 26 && littleEndian32(2) <= bytes.size() ? std::u16string() : cut;
  if (startsWith("RIFF") && bytes.size() >= 12 && std::equal(bytes.begin() + 8, bytes.begin() + 12, "WEBP"))
    return littleEndian32(4) + 8 <= bytes.size() ? std::u16string() : cut;
  return {};
}

}  // namespace zorvex
