/*
 * Reads ID3v2 frames of versions 2, 3 and 4 from a stream and interprets their header flags, types
 * and text. A frame is built from an identifier already taken from the stream; ReadFromStream then
 * reads the rest of the header and the content, undoes unsynchronisation and strips the extra
 * bytes some flags announce, so that fData holds the bare content. Flag queries look at the raw
 * header bytes, whose bits differ by version. A frame whose format bits cannot be handled keeps
 * its bytes but is marked as not parsable, and GetText returns nothing for it. The table of known
 * frames ties the identifiers of the three versions together and supplies the descriptions.
 */
#include "tags/ID3v2Frames.h"

#include <algorithm>
#include <cstring>

#include "platform/Stream.h"
#include "platform/Text.h"

namespace zorvex {

// A row's number is its TFrameIDs value, so the rows must stay in the order of that enum. Dashes
// mark a version without such a frame; they never match one, as IsValidFrameIdentifier refuses
// them. Searches stop at the first hit: TDRC of version 4 stands in two rows and is found as
// "Year", not as "Recording time".
const std::array<TID3v2FrameDescriptionData, kFrameIDCount> kID3v2KnownFrames{{
    {"XXX", "XXXX", "XXXX", u"Unknown/experimental Frame"},
    {"XMP", "XMP3", "XMP3", u"Tonwerk experimental Frame"},
    {"TP1", "TPE1", "TPE1", u"Lead artist(s)/Lead performer(s)/Soloist(s)/Performing group"},
    {"TT2", "TIT2", "TIT2", u"Title/Songname/Content description"},
    {"TAL", "TALB", "TALB", u"Album/Movie/Show title"},
    {"TYE", "TYER", "TDRC", u"Year"},
    {"TCO", "TCON", "TCON", u"Content type"},
    {"TRK", "TRCK", "TRCK", u"Track number/Position in set"},
    {"TCM", "TCOM", "TCOM", u"Composer"},
    {"TOA", "TOPE", "TOPE", u"Original artist(s)/performer(s)"},
    {"TCR", "TCOP", "TCOP", u"Copyright message"},
    {"TEN", "TENC", "TENC", u"Encoded by"},
    {"TLA", "TLAN", "TLAN", u"Language(s)"},
    {"TSS", "TSSE", "TSSE", u"Software/Hardware and settings used for encoding"},
    {"TMT", "TMED", "TMED", u"Media type"},
    {"TLE", "TLEN", "TLEN", u"Length"},
    {"TPB", "TPUB", "TPUB", u"Publisher"},
    {"TOF", "TOFN", "TOFN", u"Original filename"},
    {"TOL", "TOLY", "TOLY", u"Original lyricist(s)/text writer(s)"},
    {"TOR", "TORY", "TDOR", u"Original release year"},
    {"TOT", "TOAL", "TOAL", u"Original album/movie/show title"},
    {"TBP", "TBPM", "TBPM", u"BPM (beats per minute)"},
    {"TDY", "TDLY", "TDLY", u"Playlist delay"},
    {"TFT", "TFLT", "TFLT", u"File type"},
    {"TKE", "TKEY", "TKEY", u"Initial key"},
    {"TP2", "TPE2", "TPE2", u"Band/Orchestra/Accompaniment"},
    {"TP3", "TPE3", "TPE3", u"Conductor/performer refinement"},
    {"TP4", "TPE4", "TPE4", u"Interpreted, remixed, or otherwise modified by"},
    {"TPA", "TPOS", "TPOS", u"Part of a set"},
    {"TRC", "TSRC", "TSRC", u"ISRC (international standard recording code)"},
    {"TT1", "TIT1", "TIT1", u"Content group description"},
    {"TT3", "TIT3", "TIT3", u"Subtitle/Description refinement"},
    {"TXT", "TEXT", "TEXT", u"Lyricist/Text writer"},
    {"---", "TOWN", "TOWN", u"File owner/licensee"},
    {"---", "TRSN", "TRSN", u"Internet radio station name"},
    {"---", "TRSO", "TRSO", u"Internet radio station owner"},
    {"---", "----", "TDEN", u"Encoding time"},
    {"---", "----", "TDRC", u"Recording time"},
    {"---", "----", "TDRL", u"Release time"},
    {"---", "----", "TDTG", u"Tagging time"},
    {"---", "----", "TMCL", u"Musician credits list"},
    {"---", "----", "TMOO", u"Mood"},
    {"---", "----", "TPRO", u"Produced notice"},
    {"---", "----", "TSOA", u"Album sort order"},
    {"---", "----", "TSOP", u"Performer sort order"},
    {"---", "----", "TSOT", u"Title sort order"},
    {"---", "----", "TSST", u"Set subtitle"},
    {"TXX", "TXXX", "TXXX", u"User defined text information frame"},
    {"WAF", "WOAF", "WOAF", u"Official audio file webpage"},
    {"WAR", "WOAR", "WOAR", u"Official artist/performer webpage"},
    {"WAS", "WOAS", "WOAS", u"Official audio source webpage"},
    {"WCM", "WCOM", "WCOM", u"Commercial information"},
    {"WCP", "WCOP", "WCOP", u"Copyright/Legal information"},
    {"WPB", "WPUB", "WPUB", u"Publishers official webpage"},
    {"---", "WORS", "WORS", u"Official internet radio station homepage"},
    {"---", "WPAY", "WPAY", u"Payment"},
    {"PIC", "APIC", "APIC", u"Attached picture"},
    {"ULT", "USLT", "USLT", u"Unsychronized lyric/text transcription"},
    {"COM", "COMM", "COMM", u"Comments"},
    {"POP", "POPM", "POPM", u"Popularimeter"},
    {"WXX", "WXXX", "WXXX", u"User defined URL link frame"},
    {"BUF", "RBUF", "RBUF", u"Recommended buffer size"},
    {"CNT", "PCNT", "PCNT", u"Play counter"},
    {"CRA", "AENC", "AENC", u"Audio encryption"},
    {"ETC", "ETCO", "ETCO", u"Event timing codes"},
    {"EQU", "EQUA", "EQU2", u"Equalization"},
    {"GEO", "GEOB", "GEOB", u"General encapsulated object"},
    {"LNK", "LINK", "LINK", u"Linked information"},
    {"MCI", "MCDI", "MCDI", u"Music CD identifier"},
    {"MLL", "MLLT", "MLLT", u"MPEG location lookup table"},
    {"REV", "RVRB", "RVRB", u"Reverb"},
    {"RVA", "RVAD", "RVA2", u"Relative volume adjustment"},
    {"SLT", "SYLT", "SYLT", u"Synchronized lyric/text"},
    {"STC", "SYTC", "SYTC", u"Synchronized tempo codes"},
    {"UFI", "UFID", "UFID", u"Unique file identifier"},
    {"---", "COMR", "COMR", u"Commercial frame"},
    {"---", "ENCR", "ENCR", u"Encryption method registration"},
    {"---", "GRID", "GRID", u"Group identification registration"},
    {"---", "OWNE", "OWNE", u"Ownership frame"},
    {"---", "PRIV", "PRIV", u"Private frame"},
    {"---", "POSS", "POSS", u"Position synchronisation frame"},
    {"---", "USER", "USER", u"Terms of use"},
    {"---", "----", "ASPI", u"Audio seek point index"},
    {"---", "----", "SEEK", u"Seek frame"},
    {"---", "----", "SIGN", u"Signature frame"},
    {"IPL", "IPLS", "TIPL", u"Involved people list"},
    {"CRM", "----", "----", u"Encrypted meta frame"},
    {"TRD", "TRDA", "----", u"Recording dates"},
    {"TDA", "TDAT", "----", u"Date"},
    {"TIM", "TIME", "----", u"Time"},
    {"TSI", "TSIZ", "----", u"Size"},
}};

// An id outside the table or an unknown version gives an empty string, but a frame that the
// version lacks gives the dashes of its row. Callers that write identifiers must check for both.
std::string_view FrameIDStringOf(TFrameIDs id, std::uint8_t majorVersion) {
  if (std::size_t(id) >= kFrameIDCount) return {};
  const TID3v2FrameDescriptionData& row = kID3v2KnownFrames[id];
  switch (majorVersion) {
    case 2: return row.IDv22;
    case 3: return row.IDv23;
    case 4: return row.IDv24;
    default: return {};
  }
}

// Three characters in version 2, four in the others, only digits and capital letters. Zero bytes
// therefore fail, which keeps padding from passing as a frame.
bool IsValidFrameIdentifier(std::string_view id, std::uint8_t majorVersion) {
  if (id.size() != (majorVersion == 2 ? 3u : 4u)) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

// The reverse of ApplyUnsynchronisation: one zero after each FF is dropped. FF 00 E0 gives FF E0,
// and FF 00 00 gives FF 00, because the index skips just the first zero. An FF at the very end is
// kept.
TBuffer RemoveUnsynchronisation(const std::uint8_t* data, std::size_t n) {
  TBuffer out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(data[i]);
    if (data[i] == 0xFF && i + 1 < n && data[i + 1] == 0x00) ++i;
  }
  return out;
}

namespace {

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// `count` is in 16-bit units, so twice as many bytes must be readable at `p`. Surrogate pairs need
// no care, as both halves are copied in order.
void DecodeUtf16(std::u16string& out, const std::uint8_t* p, std::size_t count, bool bigEndian) {
  out.resize(count);
  for (std::size_t i = 0; i < count; ++i, p += 2)
    out[i] = bigEndian ? char16_t((p[0] << 8) | p[1]) : char16_t((p[1] << 8) | p[0]);
}

}  // namespace

// An identifier that is not valid for the version is replaced by XXX or XXXX, so fIDString always
// has the length the header expects. The header is 6 bytes in version 2 and 10 in the others, with
// size and flags zero until they are read or set.
TID3v2Frame::TID3v2Frame(std::string_view identifier, std::uint8_t majorVersion)
    : fVersion(majorVersion), fHeader(majorVersion == 2 ? 6 : 10, 0) {
  fIDString = IsValidFrameIdentifier(identifier, majorVersion) ? std::string(identifier)
                                                               : std::string(majorVersion == 2 ? "XXX" : "XXXX");
  std::memcpy(fHeader.data(), fIDString.data(), fIDString.size());
}

// The size as the header gives it, by version. The bytes 00 00 02 01 mean 513 in version 3 but 2 *
// 128 + 1 = 257 in version 4.
std::uint64_t TID3v2Frame::DeclaredSize() const {
  const std::uint8_t* h = fHeader.data();
  if (fVersion == 2) return (std::uint32_t(h[3]) << 16) | (std::uint32_t(h[4]) << 8) | h[5];
  if (fVersion == 3) return BigEndian32(h + 4);
  // Sync-safe, each byte weighted whole: a set top bit is not masked off.
  return std::uint64_t(h[4]) * (1u << 21) + std::uint64_t(h[5]) * (1u << 14) + std::uint64_t(h[6]) * 128 + h[7];
}

// Goes by the frame's own header alone. The header must be read first, since both the size and the
// unsynchronisation flag come out of it.
TFrameReadResult TID3v2Frame::ReadFromStream(TStream& stream) {
  ReadHeaderRest(stream);
  return ReadContent(stream, DeclaredSize(), FlagUnsynchronisation());
}

// For callers that know more than the header tells: a size worked out elsewhere, as TFrameSizeRule
// does for version 4, and whether the whole tag is unsynchronised. Either the tag's flag or the
// frame's own is enough to have the zeros removed.
TFrameReadResult TID3v2Frame::ReadFromStream(TStream& stream, std::uint64_t storedSize, bool tagUnsynchronised) {
  ReadHeaderRest(stream);
  return ReadContent(stream, storedSize, tagUnsynchronised || FlagUnsynchronisation());
}

// Expects the stream right after the identifier. What an earlier read left is reset, and the
// header bytes are zeroed before reading so that those missing at the stream's end count as zero.
void TID3v2Frame::ReadHeaderRest(TStream& stream) {
  fParsable = true;
  fData.clear();
  fGroupID = 0;
  fDataLength = 0;
  const std::size_t idLength = fIDString.size();
  std::fill(fHeader.begin() + std::ptrdiff_t(idLength), fHeader.end(), 0);
  stream.Read(fHeader.data() + idLength, fHeader.size() - idLength);
}

// Turns the stored bytes into bare content. RangeError means that the frame is too short for the
// extra bytes its flags announce, ShortRead that the stream ends before the frame does; fData is
// empty after either.
TFrameReadResult TID3v2Frame::ReadContent(TStream& stream, std::uint64_t size, bool unsynchronised) {
  const std::uint8_t format = FormatByte();
  // The masks hold all format bits except those handled here: grouping (0x20) in version 3;
  // grouping, unsynchronisation and data length (0x43) in version 4. Compression, encryption or an
  // unknown bit thus makes the frame unparsable.
  if ((fVersion == 3 && (format & 0xDF) != 0) || (fVersion == 4 && (format & 0xBC) != 0)) fParsable = false;
  // One byte for the group and four for the data length, so at most 5. An unparsable frame counts
  // none: its extra bytes stay in fData and can be written back as they were.
  const std::size_t extras = fParsable ? (FlagGroupingIndentity() ? 1 : 0) + (FlagDataLengthIndicator() ? 4 : 0) : 0;
  // Checked early only for plain frames, where the stored size is the final one. An unsynchronised
  // frame can still shrink, so its check comes after the zeros are gone.
  if (!unsynchronised && size < extras) return TFrameReadResult::RangeError;

  // The stored bytes: checked against what the stream holds before anything is reserved.
  // An unsynchronised frame that runs past the end is a short read too: padding it with
  // zeros would mean reserving its whole declared size.
  if (size > stream.Remaining()) return TFrameReadResult::ShortRead;
  fData.resize(std::size_t(size));
  if (stream.Read(fData.data(), fData.size()) != fData.size()) {
    fData.clear();
    return TFrameReadResult::ShortRead;
  }

  if (unsynchronised) {
    fData = RemoveUnsynchronisation(fData.data(), fData.size());
    if (fData.size() < extras) {
      fData.clear();
      return TFrameReadResult::RangeError;
    }
  }
  if (extras > 0) {
    std::size_t at = 0;
    // The group byte stands before the data length. Both reads are within fData, as its size was
    // checked against `extras` above.
    if (FlagGroupingIndentity()) fGroupID = fData[at++];
    if (FlagDataLengthIndicator()) {
      fDataLength = std::int32_t(BigEndian32(fData.data() + at));
      at += 4;
    }
    fData.erase(fData.begin(), fData.begin() + std::ptrdiff_t(at));
  }
  return TFrameReadResult::Ok;
}

// The table is searched once and the row kept in fID. An identifier that is not in the table
// leaves fID at IDv2_UNKNOWN and is searched for again on the next call.
TFrameIDs TID3v2Frame::FrameID() const {
  if (fID != IDv2_UNKNOWN) return fID;
  for (std::size_t row = 0; row < kFrameIDCount; ++row) {
    if (FrameIDStringOf(TFrameIDs(row), fVersion) == fIDString) {
      fID = TFrameIDs(row);
      break;
    }
  }
  return fID;
}

// Decides from the identifier, not the content. Each T frame counts as text, even one the table
// does not know, except the user defined TXX or TXXX, which comes out as FT_UNKNOWN. URL frames
// must be listed by name, so an unlisted W frame is unknown too.
TID3v2FrameTypes TID3v2Frame::FrameType() const {
  const std::string& id = fIDString;
  if (!IsValidFrameIdentifier(id, fVersion)) return FT_INVALID;
  auto any = [&id](std::initializer_list<const char*> ids) {
    return std::any_of(ids.begin(), ids.end(), [&id](const char* x) { return id == x; });
  };
  if (fVersion == 2) {
    if (id[0] == 'T' && id != "TXX") return FT_TextFrame;
    if (id == "WXX") return FT_UserDefinedURLFrame;
    if (id == "COM") return FT_CommentFrame;
    if (id == "ULT") return FT_LyricFrame;
    if (id == "PIC") return FT_PictureFrame;
    if (id == "POP") return FT_PopularimeterFrame;
    if (any({"WCM", "WCP", "WAF", "WAR", "WAS", "WPB"})) return FT_URLFrame;
    return FT_UNKNOWN;
  }
  if (id[0] == 'T' && id != "TXXX") return FT_TextFrame;
  if (id == "WXXX") return FT_UserDefinedURLFrame;
  if (id == "COMM") return FT_CommentFrame;
  if (id == "USLT") return FT_LyricFrame;
  if (id == "APIC") return FT_PictureFrame;
  if (id == "POPM") return FT_PopularimeterFrame;
  if (any({"WCOM", "WCOP", "WOAF", "WOAR", "WOAS", "WORS", "WPAY", "WPUB"})) return FT_URLFrame;
  return FT_UNKNOWN;
}

// Uses the row cached by FrameID when there is one, else searches without caching. The identifier
// can be widened character by character because the constructor lets in only ASCII.
std::u16string TID3v2Frame::FrameTypeDescription() const {
  if (fID != IDv2_UNKNOWN) return kID3v2KnownFrames[fID].Description;
  for (std::size_t row = 0; row < kFrameIDCount; ++row) {
    if (FrameIDStringOf(TFrameIDs(row), fVersion) == fIDString) return kID3v2KnownFrames[row].Description;
  }
  return u"Unknown Frame (" + std::u16string(fIDString.begin(), fIDString.end()) + u")";
}

// The stored bit means "discard", so the answer is inverted: a clear bit gives true. Version 2 has
// no flag bytes and counts as preserving.
bool TID3v2Frame::FlagTagAlterPreservation() const {
  if (fVersion == 2) return true;
  return (StatusByte() & (fVersion == 3 ? 0x80 : 0x40)) == 0;
}

// Inverted in the same way. Mind the shifted bits: 0x40 means the file flag in version 3 but the
// tag flag in version 4.
bool TID3v2Frame::FlagFileAlterPreservation() const {
  if (fVersion == 2) return true;
  return (StatusByte() & (fVersion == 3 ? 0x40 : 0x20)) == 0;
}

bool TID3v2Frame::FlagReadOnly() const {
  if (fVersion == 2) return false;
  return (StatusByte() & (fVersion == 3 ? 0x20 : 0x10)) != 0;
}

// The status bits left over by the three queries above: version 3 defines 0xE0 and version 4
// defines 0x70, and the masks are what remains.
bool TID3v2Frame::FlagUnknownStatus() const {
  if (fVersion == 2) return false;
  return (StatusByte() & (fVersion == 3 ? 0x1F : 0x8F)) != 0;
}

bool TID3v2Frame::FlagCompression() const {
  if (fVersion == 2) return false;
  return (FormatByte() & (fVersion == 3 ? 0x80 : 0x08)) != 0;
}

bool TID3v2Frame::FlagEncryption() const {
  if (fVersion == 2) return false;
  return (FormatByte() & (fVersion == 3 ? 0x40 : 0x04)) != 0;
}

bool TID3v2Frame::FlagGroupingIndentity() const {
  if (fVersion == 2) return false;
  return (FormatByte() & (fVersion == 3 ? 0x20 : 0x40)) != 0;
}

// Changes only the bit, not fGroupID. On a parsable frame the bit makes the write functions add
// fGroupID in front of the content. The 6-byte header of version 2 has no byte 9, hence the early
// return.
void TID3v2Frame::SetFlagGroupingIndentity(bool value) {
  if (fVersion == 2) return;
  const std::uint8_t bit = fVersion == 3 ? 0x20 : 0x40;
  fHeader[9] = value ? std::uint8_t(fHeader[9] | bit) : std::uint8_t(fHeader[9] & ~bit);
}

// This bit exists from version 4 on. In version 3 the same 0x02 falls under FlagUnknownEncoding
// and makes the frame unparsable.
bool TID3v2Frame::FlagUnsynchronisation() const { return fVersion != 2 && fVersion != 3 && (FormatByte() & 0x02) != 0; }

bool TID3v2Frame::FlagDataLengthIndicator() const { return fVersion != 2 && fVersion != 3 && (FormatByte() & 0x01) != 0; }

bool TID3v2Frame::FlagUnknownEncoding() const {
  if (fVersion == 2) return false;
  return (FormatByte() & (fVersion == 3 ? 0x1F : 0xB0)) != 0;
}

// Decodes the bytes from `first` to `last`, both included, after clamping them to the content. An
// empty range is passed as `last` one below `first`, as the callers do for an empty field, and
// gives an empty string.
std::u16string TID3v2Frame::DecodeText(std::int64_t first, std::int64_t last, std::uint8_t encoding) const {
  last = std::min<std::int64_t>(last, std::int64_t(fData.size()) - 1);
  first = std::max<std::int64_t>(first, 0);
  if (first > last) return {};
  const std::size_t n = std::size_t(last - first + 1);
  const std::uint8_t* p = fData.data() + first;

  std::u16string text;
  switch (encoding) {
    // The division drops an odd last byte, and the mark takes one unit: FF FE 41 00 42 is 5 bytes,
    // 2 whole units, and leaves 1 character, "A". A field with nothing but the mark gives an empty
    // text.
    case 1:
      // With FE FF the text is big-endian; any other first two bytes are taken for the
      // little-endian mark and dropped.
      if (n / 2 > 1) DecodeUtf16(text, p + 2, n / 2 - 1, p[0] == 0xFE && p[1] == 0xFF);
      break;
    case 2:
      DecodeUtf16(text, p, n / 2, true);
      break;
    case 3:
      text = FromUtf8(std::string_view(reinterpret_cast<const char*>(p), n));
      break;
    // Encoding 0 and any value above 3 are read as 8-bit text, in the code page of fCharCode only
    // when fAutoCorrectCodepage is on.
    default:
      text = DecodeCharCode(fAutoCorrectCodepage ? fCharCode : kDefaultCharCode, p, n);
      break;
  }

  // Spaces, control characters and zeros go from both ends, which also removes a terminator at the
  // end. Zeros between two values stay in the text.
  std::size_t begin = 0, end = text.size();
  while (begin < end && text[begin] <= u' ') ++begin;
  while (end > begin && text[end - 1] <= u' ') --end;
  // The tail goes first, as `end` counts from the untrimmed start.
  text.erase(end);
  text.erase(0, begin);
  return text;
}

// The first byte is the encoding and the rest the text, so a content of one byte gives an empty
// string. The frame type is not checked: call it only on frames that are laid out this way.
std::u16string TID3v2Frame::GetText() const {
  if (!fParsable || fData.empty()) return {};
  return DecodeText(1, std::int64_t(fData.size()) - 1, fData[0]);
}

}  // namespace zorvex
