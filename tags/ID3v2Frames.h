#pragma once
// One frame of an ID3v2 tag (versions 2.2, 2.3 and 2.4): identifier, raw header and raw
// content, read from a stream and decoded to text on demand; and the frame catalogue.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tags/U_CharCode.h"

namespace zorvex {

class TStream;
class TWriteStream;

/// Raw bytes of a frame header or content.
using TBuffer = std::vector<std::uint8_t>;

/// The rows of the frame catalogue.
enum TFrameIDs : std::uint8_t {
  IDv2_UNKNOWN,
  IDv2_TonwerkExperimental,
  IDv2_ARTIST,
  IDv2_TITEL,
  IDv2_ALBUM,
  IDv2_YEAR,
  IDv2_GENRE,
  IDv2_TRACK,
  IDv2_COMPOSER,
  IDv2_ORIGINALARTIST,
  IDv2_COPYRIGHT,
  IDv2_ENCODEDBY,
  IDv2_LANGUAGES,
  IDv2_SOFTWARESETTINGS,
  IDv2_MEDIATYPE,
  IDv2_LENGTH,
  IDv2_PUBLISHER,
  IDv2_ORIGINALFILENAME,
  IDv2_ORIGINALLYRICIST,
  IDv2_ORIGINALRELEASEYEAR,
  IDv2_ORIGINALALBUMTITEL,
  IDv2_BPM,
  IDv2_PLAYLISTDELAY,
  IDv2_FILETYPE,
  IDv2_INITIALKEY,
  IDv2_BANDACCOMPANIMENT,
  IDv2_CONDUCTORREFINEMENT,
  IDv2_INTERPRETEDBY,
  IDv2_PARTOFASET,
  IDv2_ISRC,
  IDv2_CONTENTGROUPDESCRIPTION,
  IDv2_SUBTITLEREFINEMENT,
  IDv2_LYRICIST,
  IDv2_FILEOWNER,
  IDv2_INTERNETRADIONAME,
  IDv2_INTERNETRADIOOWNER,
  IDv2_ENCODINGTIME,
  IDv2_RECORDINGTIME,
  IDv2_RELEASETIME,
  IDv2_TAGGINGTIME,
  IDv2_MUSICIANCREDITLIST,
  IDv2_MOOD,
  IDv2_PRODUCEDNOTICE,
  IDv2_ALBUMSORTORDER,
  IDv2_PERFORMERSORTORDER,
  IDv2_TITLESORTORDER,
  IDv2_SETSUBTITLE,
  IDv2_USERDEFINEDTEXT,
  IDv2_AUDIOFILEURL,
  IDv2_ARTISTURL,
  IDv2_AUDIOSOURCEURL,
  IDv2_COMMERCIALURL,
  IDv2_COPYRIGHTURL,
  IDv2_PUBLISHERSURL,
  IDv2_RADIOSTATIONURL,
  IDv2_PAYMENTURL,
  IDv2_PICTURE,
  IDv2_LYRICS,
  IDv2_COMMENT,
  IDv2_RATING,
  IDv2_USERDEFINEDURL,
  IDv2_RECOMMENDEDBUFFERSIZE,
  IDv2_PLAYCOUNTER,
  IDv2_AUDIOENCRYPTION,
  IDv2_EVENTTIMINGCODES,
  IDv2_EQUALIZATION,
  IDv2_GENERALOBJECT,
  IDv2_LINKEDINFORMATION,
  IDv2_MUSICCDID,
  IDv2_MPEGLOOKUPTABLE,
  IDv2_REVERB,
  IDv2_VOLUMEADJUSTMENT,
  IDv2_SYNCHRONIZEDLYRICS,
  IDv2_SYNCEDTEMPOCODES,
  IDv2_UNIQUEFILEID,
  IDv2_COMMERCIALFRAME,
  IDv2_ENCRYPTIONMETHODREGISTRATION,
  IDv2_GROUPIDREGISTRATION,
  IDv2_OWNERSHIP,
  IDv2_PRIVATE,
  IDv2_POSITIONSYNCHRONISATION,
  IDv2_TERMSOFUSE,
  IDv2_SEEKPOINTINDEX,
  IDv2_SEEKFRAME,
  IDv2_SIGNATURE,
  IDv2_INVOLVEDPEOPLE,
  IDv2_ENCRYPTEDMETAFRAME,
  IDv2_RECORDINGDATES,
  IDv2_DATE,
  IDv2_TIME,
  IDv2_SIZE,
};

/// Number of rows of the frame catalogue.
inline constexpr std::size_t kFrameIDCount = std::size_t(IDv2_SIZE) + 1;

/// What kind of content a frame holds, decided on its identifier alone.
enum TID3v2FrameTypes {
  FT_INVALID,
  FT_UNKNOWN,
  FT_TextFrame,
  FT_CommentFrame,
  FT_LyricFrame,
  FT_UserDefinedURLFrame,
  FT_PictureFrame,
  FT_PopularimeterFrame,
  FT_URLFrame,
};

/// One catalogue row: the identifier in ID3v2.2, 2.3 and 2.4 ("---" / "----" where the
/// version has no such frame) and an English description.
struct TID3v2FrameDescriptionData {
  const char* IDv22;
  const char* IDv23;
  const char* IDv24;
  const char16_t* Description;
};

/// The frame catalogue, indexed by TFrameIDs.
extern const std::array<TID3v2FrameDescriptionData, kFrameIDCount> kID3v2KnownFrames;

/// The identifier of catalogue row `id` in tag version `majorVersion` (2, 3 or 4); empty
/// for any other version.
std::string_view FrameIDStringOf(TFrameIDs id, std::uint8_t majorVersion);

/// Whether `id` is a valid frame identifier for the version: 3 characters for version 2,
/// 4 otherwise, each a digit or an upper-case ASCII letter.
bool IsValidFrameIdentifier(std::string_view id, std::uint8_t majorVersion);

/// Undoes ID3v2 unsynchronisation: every 0x00 directly after an 0xFF is left out.
TBuffer RemoveUnsynchronisation(const std::uint8_t* data, std::size_t n);

/// Applies ID3v2 unsynchronisation: a 0x00 goes after every 0xFF that is followed by
/// 0x00 or a byte of 0xE0 and above, and after a final 0xFF.
TBuffer ApplyUnsynchronisation(const std::uint8_t* data, std::size_t n);

/// The names of the picture types 0 to 20 of the attached picture frame.
extern const std::array<const char16_t*, 21> kPictureTypeNames;

/// How reading a frame from a stream ended.
enum class TFrameReadResult {
  Ok,
  ShortRead,   // the stream ends inside the frame's content
  RangeError,  // the declared size is smaller than the group byte and data length field
};

/// One frame of a tag. Owned by its tag; belongs to the thread that uses the tag.
class TID3v2Frame {
 public:
  /// A frame of tag version `majorVersion`; an identifier that is not valid for the
  /// version is replaced by "XXX" (version 2) or "XXXX".
  TID3v2Frame(std::string_view identifier, std::uint8_t majorVersion);
  TID3v2Frame(const TID3v2Frame&) = delete;
  TID3v2Frame& operator=(const TID3v2Frame&) = delete;

  /// Reads the rest of the header and the content from `stream`, which stands just after
  /// the identifier; the header's size field gives the number of bytes stored. Never
  /// reserves memory beyond what the stream still holds.
  TFrameReadResult ReadFromStream(TStream& stream);
  /// The same with `storedSize` bytes stored after the header, whatever its size field
  /// says: the size the tag worked out (TFrameSizeRule). `tagUnsynchronised`: the ID3v2.4
  /// tag's header flags unsynchronisation, which covers every frame, flagged or not.
  TFrameReadResult ReadFromStream(TStream& stream, std::uint64_t storedSize, bool tagUnsynchronised = false);

  /// The identifier as stored.
  const std::string& FrameIDString() const { return fIDString; }
  /// The catalogue row of the identifier (cached once found); IDv2_UNKNOWN when none.
  TFrameIDs FrameID() const;
  TID3v2FrameTypes FrameType() const;
  /// The catalogue description, or "Unknown Frame (ID)" for an identifier it lacks.
  std::u16string FrameTypeDescription() const;

  bool FlagTagAlterPreservation() const;
  bool FlagFileAlterPreservation() const;
  bool FlagReadOnly() const;
  bool FlagUnknownStatus() const;
  bool FlagCompression() const;
  bool FlagEncryption() const;
  bool FlagGroupingIndentity() const;
  /// Sets or clears the grouping bit of the version (nothing for version 2).
  void SetFlagGroupingIndentity(bool value);
  bool FlagUnsynchronisation() const;
  bool FlagDataLengthIndicator() const;
  bool FlagUnknownEncoding() const;

  std::uint8_t GroupID() const { return fGroupID; }
  void SetGroupID(std::uint8_t value) { fGroupID = value; }
  /// The data length indicator bytes as read (big-endian), not interpreted.
  std::int32_t DataLength() const { return fDataLength; }
  /// Number of content bytes.
  std::size_t DataSize() const { return fData.size(); }
  /// The content bytes (after the group byte and data length field, if any).
  const TBuffer& Data() const { return fData; }
  /// The raw header: 6 bytes for version 2, 10 otherwise.
  const TBuffer& Header() const { return fHeader; }
  std::uint8_t Version() const { return fVersion; }
  /// False for a compressed or encrypted frame, or one with an undefined format flag:
  /// its content stays raw and its text getters return empty values.
  bool Parsable() const { return fParsable; }

  bool AlwaysWriteUnicode() const { return fAlwaysWriteUnicode; }
  void SetAlwaysWriteUnicode(bool value) { fAlwaysWriteUnicode = value; }
  bool AutoCorrectCodepage() const { return fAutoCorrectCodepage; }
  void SetAutoCorrectCodepage(bool value) { fAutoCorrectCodepage = value; }
  const TCodePage& CharCode() const { return fCharCode; }
  void SetCharCode(const TCodePage& value) { fCharCode = value; }

  /// The text of a text frame: content byte 0 names the encoding, the rest is one text
  /// with separators as U+0000 and characters up to U+0020 trimmed from both ends. Empty
  /// for a frame that is not parsable or has no content. Decodes anew on each call.
  std::u16string GetText() const;

  // Content setters. Each stores the frame plain: the read-only, compression,
  // encryption, unsynchronisation, data length and undefined flags are cleared and the
  // size field is set to the content length. Text goes out as ISO-8859-1 (encoding 0)
  // when every character has a byte there, otherwise as UTF-16 with a byte order mark.

  /// Text frame: encoding byte and text, no terminator; UTF-16 also when
  /// AlwaysWriteUnicode is set.
  void SetText(std::u16string_view text);
  /// Comment and lyrics frames: `language` (three letters, else "eng"), description, text.
  void SetCommentsLyrics(std::string_view language, std::u16string_view description, std::u16string_view text);
  /// Comment and lyrics frames: the text; language (3 bytes) and description go to the
  /// out parameters. Empty values for a frame that is not parsable or under 5 bytes.
  std::u16string GetCommentsLyrics(std::string& language, std::u16string& description) const;
  /// User-defined URL frame: description and URL bytes.
  void SetUserdefinedURL(std::u16string_view description, std::string_view url);
  /// User-defined URL frame: the URL bytes, trimmed of blanks and controls; the
  /// description goes to the out parameter.
  std::string GetUserdefinedURL(std::u16string& description) const;
  /// URL frames: the whole content; an empty URL is stored as one blank.
  void SetURL(std::string_view url);
  std::string GetURL() const;
  /// Picture frame: MIME type (version 2: a three-letter format), picture type (above 20
  /// counts as 0), the picture bytes and a description.
  void SetPicture(std::string_view mimeType, std::uint8_t pictureType, const TBuffer& picture,
                  std::u16string_view description);
  /// Picture frame: appends the picture bytes to `picture`; true when there are any.
  bool GetPicture(std::string& mimeType, std::uint8_t& pictureType, TBuffer& picture,
                  std::u16string& description) const;
  /// Popularimeter frame: owner e-mail and rating, keeping the frame's play counter.
  void SetRating(std::string_view email, std::uint8_t rating);
  std::uint8_t GetRating(std::string& email) const;
  /// Popularimeter frame: owner e-mail and play counter, keeping the frame's rating.
  void SetPersonalPlayCounter(std::string_view email, std::uint32_t counter);
  /// The counter; 0 when fewer than four bytes follow the rating, all bits set when more do.
  std::uint32_t GetPersonalPlayCounter(std::string& email) const;

  /// Appends the raw content to `out`.
  void GetData(TBuffer& out) const;
  /// Replaces the raw content and sets the size field.
  void SetData(const TBuffer& data);

  /// Writes header and content (and the group byte when flagged) to `stream`, with the
  /// size field and the unsynchronisation and data length flags made to match. False
  /// when the content is too large for the version's size field or a write falls short.
  bool WriteToStream(TWriteStream& stream);
  /// As WriteToStream with the content unsynchronised (ID3v2.4 tags with the
  /// unsynchronisation flag); the frame's own flag tells whether that changed anything.
  bool WriteUnsyncedToStream(TWriteStream& stream);

 private:
  /// Decodes content bytes first..last (both included, clamped to the content) in the
  /// text encoding given (1, 2, 3; anything else counts as 0), trimmed.
  std::u16string DecodeText(std::int64_t first, std::int64_t last, std::uint8_t encoding) const;
  std::uint64_t DeclaredSize() const;
  void ReadHeaderRest(TStream& stream);
  TFrameReadResult ReadContent(TStream& stream, std::uint64_t size, bool unsynchronised);
  std::uint8_t StatusByte() const { return fVersion == 2 ? 0 : fHeader[8]; }
  std::uint8_t FormatByte() const { return fVersion == 2 ? 0 : fHeader[9]; }
  void StorePlain(TBuffer content);
  bool SetSizeField(std::uint64_t size);
  bool WriteBody(TWriteStream& stream, const TBuffer& body);

  std::uint8_t fVersion;
  std::string fIDString;
  mutable TFrameIDs fID = IDv2_UNKNOWN;
  TBuffer fHeader;
  TBuffer fData;
  std::uint8_t fGroupID = 0;
  std::int32_t fDataLength = 0;
  bool fAlwaysWriteUnicode = false;
  bool fAutoCorrectCodepage = false;
  TCodePage fCharCode = kDefaultCharCode;
  bool fParsable = true;
};

}  // namespace zorvex
