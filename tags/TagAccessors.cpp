// The typed accessors of a tag and the editing of its frame list.
#include <algorithm>

#include "platform/Text.h"
#include "tags/Tonwerk.h"

namespace zorvex {

namespace {

// The characters a frame identifier may hold; SetURL turns away an identifier with any other, such
// as a lower-case letter or "-".
bool IsCapitalOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// An integer in decimal with an optional sign, nothing else; false when there is none
// or it is out of the int range.
bool ParseInteger(std::u16string_view s, long& value) {
  std::size_t i = 0;
  bool negative = false;
  // The index moves past the sign inside the assignment, so the digits start at i whether or not a
  // sign was there.
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  // Refuses empty text and a lone sign alike; without this test both would parse as 0.
  if (i == s.size()) return false;
  long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    v = v * 10 + (s[i] - u'0');
    if (v > 2147483647L) return false;
  }
  // Written only on success: after a refusal the caller's variable keeps what it held.
  value = negative ? -v : v;
  return true;
}

std::u16string Trim(std::u16string_view s) {
  // Everything up to U+0020 is stripped, control characters and U+0000 included. Text of nothing
  // else gives an empty string, because the second loop stops where the first one did.
  std::size_t begin = 0, end = s.size();
  while (begin < end && s[begin] <= u' ') ++begin;
  while (end > begin && s[end - 1] <= u' ') --end;
  return std::u16string(s.substr(begin, end - begin));
}

std::u16string Decimal(long value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

// The first frame with the identifier, whatever its kind: the URL accessors look up through it
// too. The tag keeps ownership, so the pointer holds only until that frame is deleted.
TID3v2Frame* TID3v2Tag::FindText(std::string_view identifier) const {
  for (const auto& frame : fFrames)
    if (frame->FrameIDString() == identifier) return frame.get();
  return nullptr;
}

// Creates a frame for the setters below and hands it the tag's encoding settings before they store
// any content in it. AddFrame does not pass these settings on.
TID3v2Frame* TID3v2Tag::NewFrame(std::string_view identifier) {
  auto frame = std::make_unique<TID3v2Frame>(identifier, fVersion.Major);
  frame->SetAlwaysWriteUnicode(fAlwaysWriteUnicode);
  frame->SetCharCode(fCharCode);
  frame->SetAutoCorrectCodepage(fAutoCorrectCodepage);
  fFrames.push_back(std::move(frame));
  // The list holds owning pointers, so frames stay at their address when the vector grows;
  // pointers returned earlier remain usable after later additions.
  return fFrames.back().get();
}

std::u16string TID3v2Tag::GetText(std::string_view identifier) const {
  const TID3v2Frame* frame = FindText(identifier);
  return frame != nullptr ? frame->GetText() : std::u16string();
}

// Stores the value in the first frame with the identifier, made when there is none; an empty value
// deletes that frame. Only one frame is touched: if the tag holds two with the same identifier,
// deleting the first makes GetText return the second.
void TID3v2Tag::SetText(std::string_view identifier, std::u16string_view value) {
  // Three characters is the length of an ID3v2.2 identifier, the shortest there is. The size test
  // comes first so that identifier[0] is never read from an empty one.
  if (identifier.size() < 3 || identifier[0] != 'T') return;
  TID3v2Frame* frame = FindText(identifier);
  if (value.empty()) {
    if (frame != nullptr) DeleteFrame(frame);
    return;
  }
  if (frame == nullptr) frame = NewFrame(identifier);
  frame->SetText(value);
}

std::string TID3v2Tag::GetURL(TFrameIDs id) const {
  const TID3v2Frame* frame = FindText(FrameIDStringOf(id, fVersion.Major));
  return frame != nullptr ? frame->GetURL() : std::string();
}

void TID3v2Tag::SetURL(TFrameIDs id, std::string_view url) {
  const std::string_view identifier = FrameIDStringOf(id, fVersion.Major);
  // The explicit test for empty is needed because all_of is true for an empty range. Without it an
  // empty identifier would reach NewFrame.
  if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), IsCapitalOrDigit)) return;
  TID3v2Frame* frame = FindText(identifier);
  if (url.empty()) {
    if (frame != nullptr) DeleteFrame(frame);
    return;
  }
  if (frame == nullptr) frame = NewFrame(identifier);
  frame->SetURL(url);
}

// Accepts a whole number from 1 to 9999 and stores it with four digits: " 850 " becomes "0850".
// Other text leaves `stored` empty, and SetText then deletes the year frame, so an unusable value
// erases the old year rather than keeping it.
void TID3v2Tag::SetYear(std::u16string_view value) {
  const std::u16string trimmed = Trim(value);
  long year = 0;
  std::u16string stored;
  if (ParseInteger(trimmed, year) && year >= 1 && year <= 9999) {
    stored = Decimal(year);
    // The range check above leaves one to four digits, so the subtraction cannot wrap around.
    stored.insert(0, 4 - stored.size(), u'0');
  }
  SetText(IDv2_YEAR, stored);
}

// Turns a leading reference into its name: "(17)Krautrock" gives entry 17 of the list, Rock, and
// drops the text after the parenthesis. "17)" works too, but a bare "17" has no closing
// parenthesis and comes back unchanged, as does "Rock (live)", whose parentheses hold no number.
std::u16string TID3v2Tag::Genre() const {
  const std::u16string text = GetText(IDv2_GENRE);
  const std::size_t open = text.find(u'(');
  const std::size_t close = text.find(u')');
  // Without "(" the number runs from the start of the text.
  const std::size_t from = open == std::u16string::npos ? 0 : open + 1;
  long index = 0;
  // The order matters: `close` must be found and lie after "(" before the length close - from is
  // computed, as it would wrap around otherwise. For "()" the length is 0 and ParseInteger refuses
  // the empty text.
  if (close != std::u16string::npos && (open == std::u16string::npos || close > open) && close >= from &&
      ParseInteger(std::u16string_view(text).substr(from, close - from), index) && index >= 0 && index <= 125)
    return kID3Genres[std::size_t(index)];
  return text;
}

// A name from the list, in any case, is stored as its number followed by the text as given: "rock"
// becomes "(17)rock". Any other text is stored as it is.
void TID3v2Tag::SetGenre(std::u16string_view value) {
  for (std::size_t i = 0; i < kID3Genres.size(); ++i) {
    if (CompareTextIgnoreCase(value, kID3Genres[i]) == 0) {
      // Appended piece by piece: GCC 12 takes "(" + a temporary string for an overlapping
      // copy (-Wrestrict), wrongly.
      std::u16string text = u"(";
      text.append(Decimal(long(i))).append(u")").append(value);
      SetText(IDv2_GENRE, text);
      return;
    }
  }
  SetText(IDv2_GENRE, value);
}

// Shared by comments and lyrics, whose frames are read by the same method. "*" or an empty
// language matches each language; only "*" matches each description, while an empty description
// matches just frames without one. Both comparisons respect case, and the first match wins.
TID3v2Frame* TID3v2Tag::FindCommentLike(TFrameIDs id, std::string_view language, std::u16string_view description) const {
  const std::string_view identifier = FrameIDStringOf(id, fVersion.Major);
  std::string frameLanguage;
  std::u16string frameDescription;
  for (const auto& frame : fFrames) {
    // Frames that cannot be parsed are passed over, so neither the getters nor the setters find
    // them, and the ValidNew checks count them as absent.
    if (frame->FrameIDString() != identifier || !frame->Parsable()) continue;
    frame->GetCommentsLyrics(frameLanguage, frameDescription);
    if ((language == "*" || language.empty() || frameLanguage == language) &&
        (description == u"*" || frameDescription == description))
      return frame.get();
  }
  return nullptr;
}

void TID3v2Tag::SetCommentLike(TFrameIDs id, std::string_view language, std::u16string_view description,
                               std::u16string_view value) {
  TID3v2Frame* frame = FindCommentLike(id, language, description);
  if (value.empty()) {
    if (frame != nullptr) DeleteFrame(frame);
    return;
  }
  // "*" is a search pattern and must not end up in the frame: the found frame's own description is
  // read back before it is rewritten, and a new frame gets an empty one.
  std::u16string stored(description);
  if (description == u"*") {
    stored.clear();
    std::string ignored;
    if (frame != nullptr) frame->GetCommentsLyrics(ignored, stored);
  }
  if (frame == nullptr) frame = NewFrame(FrameIDStringOf(id, fVersion.Major));
  // A language that is not three characters long, "*" and the empty one included, is stored as
  // "eng". This holds for a found frame as well: a "deu" comment matched through "*" becomes
  // "eng".
  frame->SetCommentsLyrics(language.size() == 3 ? language : "eng", stored, value);
}

std::u16string TID3v2Tag::GetExtendedComment(std::string_view language, std::u16string_view description) const {
  const TID3v2Frame* frame = FindCommentLike(IDv2_COMMENT, language, description);
  std::string ignoredLanguage;
  std::u16string ignoredDescription;
  // A missing frame and a frame with empty text both give an empty string; ValidNewCommentFrame
  // tells whether a frame was found.
  return frame != nullptr ? frame->GetCommentsLyrics(ignoredLanguage, ignoredDescription) : std::u16string();
}

void TID3v2Tag::SetExtendedComment(std::string_view language, std::u16string_view description, std::u16string_view value) {
  SetCommentLike(IDv2_COMMENT, language, description, value);
}

std::u16string TID3v2Tag::GetLyrics(std::string_view language, std::u16string_view description) const {
  const TID3v2Frame* frame = FindCommentLike(IDv2_LYRICS, language, description);
  std::string ignoredLanguage;
  std::u16string ignoredDescription;
  return frame != nullptr ? frame->GetCommentsLyrics(ignoredLanguage, ignoredDescription) : std::u16string();
}

void TID3v2Tag::SetLyrics(std::string_view language, std::u16string_view description, std::u16string_view value) {
  SetCommentLike(IDv2_LYRICS, language, description, value);
}

// The comment of any language with an empty description, stored in English.
void TID3v2Tag::SetComment(std::u16string_view value) {
  // An empty description is matched exactly, so comments that have one are neither changed nor
  // deleted here.
  TID3v2Frame* frame = FindCommentLike(IDv2_COMMENT, "*", u"");
  if (value.empty()) {
    if (frame != nullptr) DeleteFrame(frame);
    return;
  }
  if (frame == nullptr) frame = NewFrame(FrameIDStringOf(IDv2_COMMENT, fVersion.Major));
  frame->SetCommentsLyrics("eng", u"", value);
}

// The counterpart of SetComment for lyrics: it works on the first lyrics without a description, in
// any language, and stores them as "eng".
void TID3v2Tag::SetLyrics(std::u16string_view value) {
  TID3v2Frame* frame = FindCommentLike(IDv2_LYRICS, "*", u"");
  if (value.empty()) {
    if (frame != nullptr) DeleteFrame(frame);
    return;
  }
  if (frame == nullptr) frame = NewFrame(FrameIDStringOf(IDv2_LYRICS, fVersion.Major));
  frame->SetCommentsLyrics("eng", u"", value);
}

TID3v2Frame* TID3v2Tag::FindPicture(std::u16string_view description) const {
  const std::string_view identifier = FrameIDStringOf(IDv2_PICTURE, fVersion.Major);
  std::string mime;
  std::uint8_t type;
  TBuffer ignored;
  std::u16string frameDescription;
  for (const auto& frame : fFrames) {
    if (frame->FrameIDString() != identifier || !frame->Parsable()) continue;
    // Answered before GetPicture is called, so asking for any picture does not extract one.
    if (description == u"*") return frame.get();
    ignored.clear();
    frame->GetPicture(mime, type, ignored, frameDescription);
    if (frameDescription == description) return frame.get();
  }
  return nullptr;
}

// Returns the MIME type and fills `picture`. With no matching frame the type is empty and
// `picture` keeps its previous content, so callers should test the result.
std::string TID3v2Tag::GetPicture(TBuffer& picture, std::u16string_view description) const {
  const TID3v2Frame* frame = FindPicture(description);
  if (frame == nullptr) return {};
  std::string mime;
  std::uint8_t type;
  std::u16string ignored;
  frame->GetPicture(mime, type, picture, ignored);
  return mime;
}

void TID3v2Tag::SetPicture(std::string_view mimeType, std::uint8_t pictureType, const TBuffer* picture,
                           std::u16string_view description) {
  TID3v2Frame* frame = FindPicture(description);
  // Only a null pointer deletes the frame; an empty buffer is stored as a picture without data.
  if (picture == nullptr) {
    if (frame != nullptr) DeleteFrame(frame);
    return;
  }
  // "*" keeps what the found frame has, and gives a new frame the defaults.
  std::string oldMime;
  std::uint8_t oldType = 0;
  std::u16string oldDescription;
  TBuffer ignored;
  if (frame != nullptr) frame->GetPicture(oldMime, oldType, ignored, oldDescription);
  // MIME type and description can be kept with "*", but the picture type has no such value:
  // `pictureType` replaces the old one, and `oldType` is read only because GetPicture delivers it.
  const std::string mime = mimeType != "*" ? std::string(mimeType) : frame != nullptr ? oldMime : "image/jpeg";
  const std::u16string stored = description != u"*" ? std::u16string(description) : oldDescription;
  if (frame == nullptr) frame = NewFrame(FrameIDStringOf(IDv2_PICTURE, fVersion.Major));
  frame->SetPicture(mime, pictureType, *picture, stored);
}

// Unlike the lookups for comments and pictures this one has no wildcard: "*" is compared as an
// ordinary description.
TID3v2Frame* TID3v2Tag::FindUserDefinedURL(std::u16string_view description) const {
  const std::string_view identifier = FrameIDStringOf(IDv2_USERDEFINEDURL, fVersion.Major);
  std::u16string frameDescription;
  for (const auto& frame : fFrames) {
    if (frame->FrameIDString() != identifier || !frame->Parsable()) continue;
    frame->GetUserdefinedURL(frameDescription);
    if (frameDescription == description) return frame.get();
  }
  return nullptr;
}

std::string TID3v2Tag::GetUserDefinedURL(std::u16string_view description) const {
  const TID3v2Frame* frame = FindUserDefinedURL(description);
  std::u16string ignored;
  return frame != nullptr ? frame->GetUserdefinedURL(ignored) : std::string();
}

void TID3v2Tag::SetUserDefinedURL(std::u16string_view description, std::string_view url) {
  TID3v2Frame* frame = FindUserDefinedURL(description);
  if (url.empty()) {
    if (frame != nullptr) DeleteFrame(frame);
    return;
  }
  if (frame == nullptr) frame = NewFrame(FrameIDStringOf(IDv2_USERDEFINEDURL, fVersion.Major));
  frame->SetUserdefinedURL(description, url);
}

// "*" takes the first readable frame of any owner; another value must equal the owner exactly,
// case included.
TID3v2Frame* TID3v2Tag::FindPopularimeter(std::string_view email) const {
  const std::string_view identifier = FrameIDStringOf(IDv2_RATING, fVersion.Major);
  std::string owner;
  for (const auto& frame : fFrames) {
    if (frame->FrameIDString() != identifier || !frame->Parsable()) continue;
    frame->GetRating(owner);
    if (email == "*" || owner == email) return frame.get();
  }
  return nullptr;
}

std::uint8_t TID3v2Tag::GetRating(std::string_view email) const {
  const TID3v2Frame* frame = FindPopularimeter(email);
  std::string ignored;
  return frame != nullptr ? frame->GetRating(ignored) : 0;
}

std::uint32_t TID3v2Tag::GetPersonalPlayCounter(std::string_view email) const {
  const TID3v2Frame* frame = FindPopularimeter(email);
  std::string ignored;
  return frame != nullptr ? frame->GetPersonalPlayCounter(ignored) : 0;
}

// Rating and play counter share one frame per owner, so a rating of 0 deletes the frame only when
// the counter is 0 too. With a counter of 12 the frame stays and its rating is set to 0.
void TID3v2Tag::SetRating(std::string_view email, std::uint8_t rating) {
  TID3v2Frame* frame = FindPopularimeter(email);
  std::string owner(email == "*" ? kPopularimeterOwner : email);
  if (frame != nullptr) {
    // Also replaces `owner` with the one stored in the frame, so that a frame found through "*"
    // keeps its owner instead of getting the default one.
    const std::uint32_t counter = frame->GetPersonalPlayCounter(owner);
    if (rating == 0 && counter == 0) {
      DeleteFrame(frame);
      return;
    }
    if (email != "*") owner = email;
  } else {
    // Nothing to clear: a frame is not created just to hold a zero.
    if (rating == 0) return;
    frame = NewFrame(FrameIDStringOf(IDv2_RATING, fVersion.Major));
  }
  frame->SetRating(owner, rating);
}

// The mirror of SetRating: a counter of 0 deletes the frame only if it holds no rating either, and
// creates none.
void TID3v2Tag::SetPersonalPlayCounter(std::string_view email, std::uint32_t counter) {
  TID3v2Frame* frame = FindPopularimeter(email);
  std::string owner(email == "*" ? kPopularimeterOwner : email);
  if (frame != nullptr) {
    const std::uint8_t rating = frame->GetRating(owner);
    if (counter == 0 && rating == 0) {
      DeleteFrame(frame);
      return;
    }
    if (email != "*") owner = email;
  } else {
    if (counter == 0) return;
    frame = NewFrame(FrameIDStringOf(IDv2_RATING, fVersion.Major));
  }
  frame->SetPersonalPlayCounter(owner, counter);
}

// Appends an empty frame without looking for one of the same kind; the caller fills it and can ask
// the ValidNew methods or the Allowed lists beforehand.
TID3v2Frame* TID3v2Tag::AddFrame(TFrameIDs id) {
  fFrames.push_back(std::make_unique<TID3v2Frame>(FrameIDStringOf(id, fVersion.Major), fVersion.Major));
  return fFrames.back().get();
}

// Erasing destroys the frame, so each pointer to it is invalid afterwards. The argument is only
// compared by address; one that the list does not hold changes nothing.
void TID3v2Tag::DeleteFrame(TID3v2Frame* frame) {
  const auto it = std::find_if(fFrames.begin(), fFrames.end(), [frame](const auto& owned) { return owned.get() == frame; });
  if (it != fFrames.end()) fFrames.erase(it);
}

// The wildcards of FindCommentLike apply: with language "*" the answer is true only if no readable
// comment in any language has this description.
bool TID3v2Tag::ValidNewCommentFrame(std::string_view language, std::u16string_view description) const {
  return FindCommentLike(IDv2_COMMENT, language, description) == nullptr;
}

bool TID3v2Tag::ValidNewLyricFrame(std::string_view language, std::u16string_view description) const {
  return FindCommentLike(IDv2_LYRICS, language, description) == nullptr;
}

bool TID3v2Tag::ValidNewPictureFrame(std::u16string_view description) const { return FindPicture(description) == nullptr; }

bool TID3v2Tag::ValidNewUserDefUrlFrame(std::u16string_view description) const {
  return FindUserDefinedURL(description) == nullptr;
}

bool TID3v2Tag::ValidNewPopularimeterFrame(std::string_view email) const { return FindPopularimeter(email) == nullptr; }

namespace {

// The identifiers from `first` to `last`, both included, that the tag's version has and the tag
// does not yet hold. It steps through the enumerators as numbers, so their order in TFrameIDs
// decides what is offered.
std::vector<TFrameIDs> Allowed(const TID3v2Tag& tag, TFrameIDs first, TFrameIDs last) {
  std::vector<TFrameIDs> ids;
  for (int id = first; id <= last; ++id) {
    const std::string_view identifier = FrameIDStringOf(TFrameIDs(id), tag.Version().Major);
    if (identifier.empty() || identifier[0] == '-') continue;
    // Compares identifiers only: a frame that cannot be parsed still counts as present here,
    // unlike in the ValidNew checks.
    const bool present = std::any_of(tag.Frames().begin(), tag.Frames().end(),
                                     [identifier](const auto& frame) { return frame->FrameIDString() == identifier; });
    if (!present) ids.push_back(TFrameIDs(id));
  }
  return ids;
}

}  // namespace

std::vector<TFrameIDs> TID3v2Tag::GetAllowedTextFrames() const { return Allowed(*this, IDv2_ARTIST, IDv2_SETSUBTITLE); }

std::vector<TFrameIDs> TID3v2Tag::GetAllowedURLFrames() const { return Allowed(*this, IDv2_AUDIOFILEURL, IDv2_PAYMENTURL); }

}  // namespace zorvex
