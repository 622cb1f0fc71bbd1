// The content of text, comment, lyrics, URL, picture and popularimeter frames: building
// it, reading its fixed fields, and writing a frame out.
#include <algorithm>
#include <cstring>

#include "platform/WriteStream.h"
#include "tags/ID3v2Frames.h"

namespace zorvex {

// Indexed by the picture type byte of a frame, so the order and the 21 rows are fixed. SetPicture
// stores 0 for a type above 20, but GetPicture hands back the stored byte as it is: check it
// against the size before using it as an index.
const std::array<const char16_t*, 21> kPictureTypeNames{{
    u"Other", u"32x32 pixels file icon (PNG only)", u"Other file icon", u"Cover (front)", u"Cover (back)",
    u"Leaflet page", u"Media (e.g. lable side of CD)", u"Lead artist/lead performer/soloist", u"Artist/performer",
    u"Conductor", u"Band/Orchestra", u"Composer", u"Lyricist/text writer", u"Recording Location",
    u"During recording", u"During performance", u"Movie/video screen capture", u"A bright coloured fish",
    u"Illustration", u"Band/artist logotype", u"Publisher/Studio logotype",
}};

// Puts a 0x00 after each 0xFF that is followed by 0x00 or by 0xE0 and above, or that ends the
// data. FF E0 becomes FF 00 E0, while FF 41 stays. FF 00 must become FF 00 00, since
// RemoveUnsynchronisation drops one zero after an FF and would otherwise eat a real one. The
// result is as long as the input exactly when nothing needed changing, which WriteUnsyncedToStream
// relies on.
TBuffer ApplyUnsynchronisation(const std::uint8_t* data, std::size_t n) {
  TBuffer out;
  out.reserve(n + n / 64 + 1);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(data[i]);
    if (data[i] == 0xFF && (i + 1 == n || data[i + 1] == 0x00 || data[i + 1] >= 0xE0)) out.push_back(0x00);
  }
  return out;
}

namespace {

// Encoding 0 is the system's 8-bit code page, windows-1252, which agrees with the
// ISO-8859-1 of other readers everywhere but at 0x80-0x9F. Text with a character there
// or above U+00FF goes out as UTF-16, so that no reader sees another character.
bool NeedsUnicode(std::u16string_view text) {
  return std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF || (c >= 0x80 && c <= 0x9F); });
}

// Encoding 0 keeps just the low byte of each character, so the caller must have asked NeedsUnicode
// first. Otherwise the text goes out as little-endian UTF-16 behind its own FF FE mark, even when
// it is empty: DecodeText drops two bytes from the front of each such field.
void AppendText(TBuffer& out, std::u16string_view text, std::uint8_t encoding) {
  if (encoding == 0) {
    for (char16_t c : text) out.push_back(std::uint8_t(c));
    return;
  }
  out.push_back(0xFF);
  out.push_back(0xFE);
  for (char16_t c : text) {
    out.push_back(std::uint8_t(c & 0xFF));
    out.push_back(std::uint8_t(c >> 8));
  }
}

void AppendTerminator(TBuffer& out, std::uint8_t encoding) {
  out.push_back(0x00);
  if (encoding == 1) out.push_back(0x00);
}

void AppendBytes(TBuffer& out, std::string_view bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// The end of a text field that starts at `from`: the first 0x00 for the 8-bit and UTF-8
// encodings, the first 0x00 0x00 at an even distance for the UTF-16 ones; the content's
// size when there is none. `length` gets the terminator's length (0 when missing).
std::size_t FindTerminator(const TBuffer& data, std::size_t from, std::uint8_t encoding, std::size_t& length) {
  const bool wide = encoding == 1 || encoding == 2;
  length = wide ? 2 : 1;
  // UTF-16 is walked in whole units from `from`. In 41 00 00 01 (U+0041, U+0100) the two zeros in
  // the middle belong to different characters and must not end the field.
  for (std::size_t i = from; i < data.size(); i += wide ? 2 : 1) {
    if (!wide && data[i] == 0x00) return i;
    if (wide && i + 1 < data.size() && data[i] == 0x00 && data[i + 1] == 0x00) return i;
  }
  length = 0;
  return data.size();
}

// Drops spaces, control bytes and zeros at both ends. The cast to unsigned keeps bytes from 0x80
// up from comparing as negative and being trimmed where char is signed.
std::string TrimBytes(std::string s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end && std::uint8_t(s[begin]) <= 0x20) ++begin;
  while (end > begin && std::uint8_t(s[end - 1]) <= 0x20) --end;
  return s.substr(begin, end - begin);
}

}  // namespace

// Writes the size in the form the version uses: 24 bits, 32 bits, or four groups of 7 bits. A size
// of 300 is 00 00 01 2C in version 3 and 00 00 02 2C in version 4 (2 * 128 + 44). A size that does
// not fit returns false and leaves the header untouched.
bool TID3v2Frame::SetSizeField(std::uint64_t size) {
  std::uint8_t* h = fHeader.data();
  switch (fVersion) {
    case 2:
      if (size > 0xFFFFFF) return false;
      h[3] = std::uint8_t(size >> 16), h[4] = std::uint8_t(size >> 8), h[5] = std::uint8_t(size);
      return true;
    case 3:
      if (size > 0xFFFFFFFFu) return false;
      h[4] = std::uint8_t(size >> 24), h[5] = std::uint8_t(size >> 16), h[6] = std::uint8_t(size >> 8), h[7] = std::uint8_t(size);
      return true;
    default:
      if (size > 0x0FFFFFFF) return false;
      h[4] = std::uint8_t((size >> 21) & 0x7F), h[5] = std::uint8_t((size >> 14) & 0x7F);
      h[6] = std::uint8_t((size >> 7) & 0x7F), h[7] = std::uint8_t(size & 0x7F);
      return true;
  }
}

// The common end of the setters that build content. Format bits such as compression or data length
// described the old bytes, and a reader would misread the new ones if they stayed.
void TID3v2Frame::StorePlain(TBuffer content) {
  fData = std::move(content);
  // Only the preservation bits and the grouping bit survive: the new content is plain.
  // It can be interpreted now, whatever the frame held before.
  if (fVersion == 3) {
    fHeader[8] &= 0xC0;
    fHeader[9] &= 0x20;
  } else if (fVersion == 4) {
    fHeader[8] &= 0x60;
    fHeader[9] &= 0x40;
  }
  fParsable = true;
  // The group byte is not counted here, and a failure is not reported: WriteToStream sets the size
  // again with that byte added, and refuses a content that is too large.
  SetSizeField(fData.size());
}

// Content is the encoding byte and then the text, without a terminator. U+00E9 is stored as 00 E9,
// U+20AC as 01 FF FE AC 20.
void TID3v2Frame::SetText(std::u16string_view text) {
  const std::uint8_t encoding = (fAlwaysWriteUnicode || NeedsUnicode(text)) ? 1 : 0;
  TBuffer content{encoding};
  AppendText(content, text, encoding);
  StorePlain(std::move(content));
}

// One encoding byte serves both strings, so a character that needs UTF-16 in either one switches
// both. The language must take exactly three bytes, because the reader expects the description at
// offset 4; a code of another length is replaced by "eng".
void TID3v2Frame::SetCommentsLyrics(std::string_view language, std::u16string_view description, std::u16string_view text) {
  const std::uint8_t encoding = (fAlwaysWriteUnicode || NeedsUnicode(description) || NeedsUnicode(text)) ? 1 : 0;
  TBuffer content{encoding};
  AppendBytes(content, language.size() == 3 ? language : "eng");
  AppendText(content, description, encoding);
  AppendTerminator(content, encoding);
  AppendText(content, text, encoding);
  StorePlain(std::move(content));
}

std::u16string TID3v2Frame::GetCommentsLyrics(std::string& language, std::u16string& description) const {
  language.clear();
  description.clear();
  if (!fParsable || fData.size() < 5) return {};
  const std::uint8_t encoding = fData[0];
  language.assign(reinterpret_cast<const char*>(fData.data()) + 1, 3);
  std::size_t terminator = 0;
  // Without a terminator `end` is the content's size and `terminator` is 0, so everything goes to
  // the description and the text comes out empty.
  const std::size_t end = FindTerminator(fData, 4, encoding, terminator);
  description = DecodeText(4, std::int64_t(end) - 1, encoding);
  return DecodeText(std::int64_t(end + terminator), std::int64_t(fData.size()) - 1, encoding);
}

// The encoding byte covers the description alone; the URL follows as plain bytes whatever the
// encoding is.
void TID3v2Frame::SetUserdefinedURL(std::u16string_view description, std::string_view url) {
  const std::uint8_t encoding = NeedsUnicode(description) ? 1 : 0;
  TBuffer content{encoding};
  AppendText(content, description, encoding);
  AppendTerminator(content, encoding);
  AppendBytes(content, url);
  StorePlain(std::move(content));
}

std::string TID3v2Frame::GetUserdefinedURL(std::u16string& description) const {
  description.clear();
  if (!fParsable || fData.size() < 2) return {};
  const std::uint8_t encoding = fData[0];
  std::size_t terminator = 0;
  const std::size_t end = FindTerminator(fData, 1, encoding, terminator);
  description = DecodeText(1, std::int64_t(end) - 1, encoding);
  const std::size_t from = std::min(end + terminator, fData.size());
  return TrimBytes(std::string(fData.begin() + std::ptrdiff_t(from), fData.end()));
}

// A plain URL frame has no encoding byte. An empty URL is stored as one space, so the frame never
// gets an empty body; GetURL does not trim and returns that space.
void TID3v2Frame::SetURL(std::string_view url) {
  TBuffer content;
  AppendBytes(content, url.empty() ? std::string_view(" ") : url);
  StorePlain(std::move(content));
}

std::string TID3v2Frame::GetURL() const {
  if (!fParsable) return {};
  return std::string(fData.begin(), fData.end());
}

void TID3v2Frame::SetPicture(std::string_view mimeType, std::uint8_t pictureType, const TBuffer& picture,
                             std::u16string_view description) {
  if (pictureType > 20) pictureType = 0;
  const std::uint8_t encoding = NeedsUnicode(description) ? 1 : 0;
  TBuffer content{encoding};
  content.reserve(picture.size() + 64);
  if (fVersion == 2) {
    // Version 2 has a fixed three-letter image format with no terminator. A MIME type that is
    // neither three letters long nor "image/png" is stored as JPG.
    AppendBytes(content, mimeType.size() == 3 ? mimeType : mimeType == "image/png" ? "PNG" : "JPG");
  } else {
    AppendBytes(content, mimeType);
    content.push_back(0x00);
  }
  content.push_back(pictureType);
  AppendText(content, description, encoding);
  AppendTerminator(content, encoding);
  content.insert(content.end(), picture.begin(), picture.end());
  StorePlain(std::move(content));
}

// `picture` is appended to, while the other results are cleared first, so pass an empty buffer to
// get the image alone. False can also mean that the fields were read but no image bytes follow
// them.
bool TID3v2Frame::GetPicture(std::string& mimeType, std::uint8_t& pictureType, TBuffer& picture,
                             std::u16string& description) const {
  mimeType.clear();
  pictureType = 0;
  description.clear();
  // The least that can hold one image byte: encoding, three format letters, type, terminator and
  // the byte make 7 in version 2; with an empty MIME type and its terminator it is 5.
  if (!fParsable || fData.size() < (fVersion == 2 ? 7u : 5u)) return false;
  const std::uint8_t encoding = fData[0];
  std::size_t at;
  if (fVersion == 2) {
    mimeType.assign(reinterpret_cast<const char*>(fData.data()) + 1, 3);
    pictureType = fData[4];
    at = 5;
  } else {
    const auto zero = std::find(fData.begin() + 1, fData.end(), std::uint8_t(0));
    mimeType.assign(fData.begin() + 1, zero);
    // If the MIME type has no terminator, `at` becomes the size plus one, which the next check
    // also turns away.
    at = std::size_t(zero - fData.begin()) + 1;
    if (at >= fData.size()) return false;  // no picture type byte
    pictureType = fData[at++];
  }
  std::size_t terminator = 0;
  const std::size_t end = FindTerminator(fData, at, encoding, terminator);
  description = DecodeText(std::int64_t(at), std::int64_t(end) - 1, encoding);
  const std::size_t from = std::min(end + terminator, fData.size());
  picture.insert(picture.end(), fData.begin() + std::ptrdiff_t(from), fData.end());
  return from < fData.size();
}

// The content is the email, a zero, the rating byte and an optional counter. Without the zero the
// whole content is taken as the email and the rating is 0.
std::uint8_t TID3v2Frame::GetRating(std::string& email) const {
  email.clear();
  if (!fParsable) return 0;
  const auto zero = std::find(fData.begin(), fData.end(), std::uint8_t(0));
  email.assign(fData.begin(), zero);
  const std::size_t at = std::size_t(zero - fData.begin()) + 1;
  return at < fData.size() ? fData[at] : 0;
}

// GetRating is called for the email's length: with 3 bytes of email the zero is at 3, the rating
// at 4 and the counter at 5 to 8. A counter shorter than 4 bytes reads as 0, a longer one as the
// largest 32-bit value.
std::uint32_t TID3v2Frame::GetPersonalPlayCounter(std::string& email) const {
  GetRating(email);
  if (!fParsable) return 0;
  const std::size_t at = email.size() + 2;  // after the terminator and the rating
  if (at >= fData.size() || fData.size() - at < 4) return 0;
  if (fData.size() - at > 4) return 0xFFFFFFFFu;
  const std::uint8_t* p = fData.data() + at;
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

namespace {

TBuffer PopularimeterContent(std::string_view email, std::uint8_t rating, std::uint32_t counter) {
  TBuffer content;
  AppendBytes(content, email);
  content.push_back(0x00);
  content.push_back(rating);
  // A zero counter is left out; GetPersonalPlayCounter reads a missing one as 0.
  if (counter != 0)
    content.insert(content.end(), {std::uint8_t(counter >> 24), std::uint8_t(counter >> 16), std::uint8_t(counter >> 8), std::uint8_t(counter)});
  return content;
}

}  // namespace

// The old counter is read while the content is being built, before StorePlain replaces fData, so a
// new rating keeps it. The email is replaced.
void TID3v2Frame::SetRating(std::string_view email, std::uint8_t rating) {
  std::string ignored;
  StorePlain(PopularimeterContent(email, rating, GetPersonalPlayCounter(ignored)));
}

void TID3v2Frame::SetPersonalPlayCounter(std::string_view email, std::uint32_t counter) {
  std::string ignored;
  StorePlain(PopularimeterContent(email, GetRating(ignored), counter));
}

void TID3v2Frame::GetData(TBuffer& out) const { out.insert(out.end(), fData.begin(), fData.end()); }

// Unlike StorePlain, this leaves the format flags and fParsable alone, so the bytes must suit the
// flags already in the header.
void TID3v2Frame::SetData(const TBuffer& data) {
  fData = data;
  SetSizeField(fData.size());
}

bool TID3v2Frame::WriteBody(TWriteStream& stream, const TBuffer& body) {
  if (stream.Write(fHeader.data(), fHeader.size()) != fHeader.size()) return false;
  return stream.Write(body.data(), body.size()) == body.size();
}

bool TID3v2Frame::WriteToStream(TWriteStream& stream) {
  // fData is held with the unsynchronisation removed, so the flag must not go out with it.
  if (fVersion == 4) fHeader[9] &= std::uint8_t(~0x02);
  // ReadContent strips the group byte and the data length only from a parsable frame. Just for
  // those is the group byte put back and the length flag cleared; an unparsable frame still has
  // both inside fData, and its flags must go on saying so.
  const bool group = fParsable && FlagGroupingIndentity();
  if (fParsable && fVersion == 4) fHeader[9] &= std::uint8_t(~0x01);
  if (!SetSizeField(fData.size() + (group ? 1 : 0))) return false;
  if (stream.Write(fHeader.data(), fHeader.size()) != fHeader.size()) return false;
  if (group && stream.Write(&fGroupID, 1) != 1) return false;
  return stream.Write(fData.data(), fData.size()) == fData.size();
}

// Versions 2 and 3 have no unsynchronisation flag per frame and are written plain. In version 4
// the group byte joins the content before the scheme is applied, since ReadContent undoes the
// scheme first and takes the group byte afterwards.
bool TID3v2Frame::WriteUnsyncedToStream(TWriteStream& stream) {
  if (fVersion != 4) return WriteToStream(stream);
  TBuffer plain;
  if (fParsable) {
    fHeader[9] &= std::uint8_t(~0x01);
    if (FlagGroupingIndentity()) plain.push_back(fGroupID);
  }
  plain.insert(plain.end(), fData.begin(), fData.end());
  TBuffer body = ApplyUnsynchronisation(plain.data(), plain.size());
  // Equal lengths mean that no zero was inserted, so the frame goes out without the flag.
  if (body.size() != plain.size()) {
    fHeader[9] |= 0x02;
  } else {
    fHeader[9] &= std::uint8_t(~0x02);
  }
  // The size counts the inserted zeros, as ReadContent reads that many stored bytes before it
  // removes them.
  if (!SetSizeField(body.size())) return false;
  return WriteBody(stream, body);
}

}  // namespace zorvex
