#pragma once
// The ID3v2 tag at the start of a file: header, flags and the ordered frames, read from a
// stream or a file; the result codes of tag operations and the genre list.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tags/ID3v2Frames.h"
#include "tags/U_CharCode.h"

namespace zorvex {

class TFileStream;
class TReadWriteFileStream;
class TReplacementFile;
class TStream;
class TWriteStream;

/// Result of every file and stream operation of a tag.
enum TMP3Error {
  MP3ERR_None,
  MP3ERR_NoFile,
  MP3ERR_FOpenCrt,
  MP3ERR_FOpenR,
  MP3ERR_FOpenRW,
  MP3ERR_FOpenW,
  MP3ERR_SRead,
  MP3ERR_SWrite,
  ID3ERR_Cache,
  ID3ERR_NoTag,
  ID3ERR_Invalid_Header,
  ID3ERR_Compression,
  ID3ERR_Unclassified,
  MPEGERR_NoFrame,
};

/// The enumerator's name, e.g. "MP3ERR_None".
const char* MP3ErrorName(TMP3Error error);
/// What the result means, in words for a message ("reading the file failed").
const char* MP3ErrorText(TMP3Error error);

/// The version of a tag: major (2, 3 or 4) and the revision byte.
struct TID3Version {
  std::uint8_t Major = 3;
  std::uint8_t Minor = 0;
};

/// A list of a tag's frames that does not own them: valid until the tag is cleared, read
/// again or destroyed.
using TID3v2FrameList = std::vector<TID3v2Frame*>;

/// The owner that the popularimeter accessors write for the owner "*".
inline constexpr const char* kPopularimeterOwner = "zorvex";

/// The genre names of the numeric genre references, indices 0 to 125.
extern const std::array<const char16_t*, 126> kID3Genres;

/// The offset where the ID3v2 tag at the start of `stream` ends by its header (its
/// declared size, the header and a flagged ID3v2.4 footer); the bytes read when there is
/// no tag header. Reads just the header.
std::uint64_t DeclaredTagEnd(TStream& stream);

/// One ID3v2 tag. Owns its frames; belongs to the thread that created it.
class TID3v2Tag {
 public:
  TID3v2Tag() = default;
  TID3v2Tag(const TID3v2Tag&) = delete;
  TID3v2Tag& operator=(const TID3v2Tag&) = delete;

  /// Frees the frames and resets the header values; keeps the file name and the three
  /// frame text settings.
  void Clear();

  /// Reads the tag at offset 0 of `stream`. Frames read before a failure stay in the list.
  /// A failure other than a short read is also reported through the program's reporter
  /// under the caption "Error". Never throws.
  TMP3Error ReadFromStream(TStream& stream);
  /// Opens the file (UTF-16 name of the file system's bytes) for reading and reads its tag,
  /// never past the end its header declares: nothing of the audio after it is read, and a
  /// frame that claims to run past the tag's end is a short read.
  TMP3Error ReadFromFile(const std::u16string& fileName);
  /// Reads the tag of a file the caller has opened, never past the end its header declares.
  TMP3Error ReadFromOpenFile(TFileStream& file);
  TMP3Error ReadFromOpenFile(TReadWriteFileStream& file);

  /// Every frame, in tag order.
  TID3v2FrameList GetAllFrames() const;
  /// Every frame whose identifier begins with "T", the user-defined text frame included.
  TID3v2FrameList GetAllTextFrames() const;
  TID3v2FrameList GetAllCommentFrames() const;
  TID3v2FrameList GetAllLyricFrames() const;
  TID3v2FrameList GetAllUserDefinedURLFrames() const;
  TID3v2FrameList GetAllPictureFrames() const;
  TID3v2FrameList GetAllPopularimeterFrames() const;
  /// Every frame whose FrameType is FT_URLFrame.
  TID3v2FrameList GetAllURLFrames() const;

  /// The owning list of frames, in the order read.
  const std::vector<std::unique_ptr<TID3v2Frame>>& Frames() const { return fFrames; }

  TID3Version Version() const { return fVersion; }
  /// Sets the version (major 2, 3 or 4) of a tag that has no frames yet, such as a new
  /// tag for a file without one; false, changing nothing, otherwise.
  bool SetVersion(TID3Version version);
  /// Whole tag length in bytes: header, extended header, frames, padding and footer.
  std::uint32_t Size() const { return fTagSize; }
  bool Exists() const { return fExists; }
  bool TagExists() const { return fExists; }
  /// Bytes of the tag after the last frame.
  std::uint32_t Padding() const { return fPaddingSize; }
  std::uint32_t PaddingSize() const { return fPaddingSize; }
  std::uint32_t DataSize() const { return fDataSize; }

  bool FlgUnsynch() const { return fFlgUnsynch; }
  void SetFlgUnsynch(bool value) { fFlgUnsynch = value; }
  bool FlgCompression() const { return fFlgCompression; }
  bool FlgExtended() const { return fFlgExtended; }
  bool FlgExperimental() const { return fFlgExperimental; }
  bool FlgFooterPresent() const { return fFlgFooterPresent; }
  bool FlgUnknown() const { return fFlgUnknown; }

  bool UsePadding() const { return fUsePadding; }
  void SetUsePadding(bool value) { fUsePadding = value; }
  bool UseClusteredPadding() const { return fUseClusteredPadding; }
  void SetUseClusteredPadding(bool value) { fUseClusteredPadding = value; }
  bool AlwaysWriteUnicode() const { return fAlwaysWriteUnicode; }
  void SetAlwaysWriteUnicode(bool value) { fAlwaysWriteUnicode = value; }
  const TCodePage& CharCode() const { return fCharCode; }
  /// Stores the code page and hands it to every frame already in the list.
  void SetCharCode(const TCodePage& value);
  bool AutoCorrectCodepage() const { return fAutoCorrectCodepage; }
  /// Stores the setting and hands it to every frame already in the list.
  void SetAutoCorrectCodepage(bool value);
  /// File name of the last file operation.
  const std::u16string& FileName() const { return fFilename; }

  // Frame accessors. Frames are found by the identifier of the tag's version, and
  // identifiers, languages, descriptions and owners are compared exactly. Frames that an
  // accessor creates get the tag's three frame text settings. A comment, lyrics, picture,
  // user-defined URL or popularimeter frame whose content cannot be read (compressed,
  // encrypted) has no description, language or owner to compare: no lookup finds it, so
  // no setter replaces or deletes it.

  /// The text of the first frame with the identifier; empty when there is none.
  std::u16string GetText(TFrameIDs id) const { return GetText(FrameIDStringOf(id, fVersion.Major)); }
  std::u16string GetText(std::string_view identifier) const;
  /// For identifiers that begin with "T" (at least three characters): a non-empty value
  /// replaces the first such frame's text or goes into a new frame; an empty one deletes it.
  void SetText(TFrameIDs id, std::u16string_view value) { SetText(FrameIDStringOf(id, fVersion.Major), value); }
  void SetText(std::string_view identifier, std::u16string_view value);
  /// The URL of the first URL frame with the identifier.
  std::string GetURL(TFrameIDs id) const;
  /// As SetText for URL frames; acts only on identifiers of digits and capitals.
  void SetURL(TFrameIDs id, std::string_view url);

  std::u16string Title() const { return GetText(IDv2_TITEL); }
  void SetTitle(std::u16string_view v) { SetText(IDv2_TITEL, v); }
  std::u16string Artist() const { return GetText(IDv2_ARTIST); }
  void SetArtist(std::u16string_view v) { SetText(IDv2_ARTIST, v); }
  std::u16string Album() const { return GetText(IDv2_ALBUM); }
  void SetAlbum(std::u16string_view v) { SetText(IDv2_ALBUM, v); }
  std::u16string Track() const { return GetText(IDv2_TRACK); }
  void SetTrack(std::u16string_view v) { SetText(IDv2_TRACK, v); }
  std::u16string Composer() const { return GetText(IDv2_COMPOSER); }
  void SetComposer(std::u16string_view v) { SetText(IDv2_COMPOSER, v); }
  std::u16string OriginalArtist() const { return GetText(IDv2_ORIGINALARTIST); }
  void SetOriginalArtist(std::u16string_view v) { SetText(IDv2_ORIGINALARTIST, v); }
  std::u16string Copyright() const { return GetText(IDv2_COPYRIGHT); }
  void SetCopyright(std::u16string_view v) { SetText(IDv2_COPYRIGHT, v); }
  std::u16string EncodedBy() const { return GetText(IDv2_ENCODEDBY); }
  void SetEncodedBy(std::u16string_view v) { SetText(IDv2_ENCODEDBY, v); }
  std::u16string Languages() const { return GetText(IDv2_LANGUAGES); }
  void SetLanguages(std::u16string_view v) { SetText(IDv2_LANGUAGES, v); }
  std::u16string SoftwareSettings() const { return GetText(IDv2_SOFTWARESETTINGS); }
  void SetSoftwareSettings(std::u16string_view v) { SetText(IDv2_SOFTWARESETTINGS, v); }
  std::u16string Mediatype() const { return GetText(IDv2_MEDIATYPE); }
  void SetMediatype(std::u16string_view v) { SetText(IDv2_MEDIATYPE, v); }
  std::u16string id3Length() const { return GetText(IDv2_LENGTH); }
  void Setid3Length(std::u16string_view v) { SetText(IDv2_LENGTH, v); }
  std::u16string Publisher() const { return GetText(IDv2_PUBLISHER); }
  void SetPublisher(std::u16string_view v) { SetText(IDv2_PUBLISHER, v); }
  std::u16string OriginalFilename() const { return GetText(IDv2_ORIGINALFILENAME); }
  void SetOriginalFilename(std::u16string_view v) { SetText(IDv2_ORIGINALFILENAME, v); }
  std::u16string OriginalLyricist() const { return GetText(IDv2_ORIGINALLYRICIST); }
  void SetOriginalLyricist(std::u16string_view v) { SetText(IDv2_ORIGINALLYRICIST, v); }
  std::u16string OriginalReleaseYear() const { return GetText(IDv2_ORIGINALRELEASEYEAR); }
  void SetOriginalReleaseYear(std::u16string_view v) { SetText(IDv2_ORIGINALRELEASEYEAR, v); }
  std::u16string OriginalAlbumTitel() const { return GetText(IDv2_ORIGINALALBUMTITEL); }
  void SetOriginalAlbumTitel(std::u16string_view v) { SetText(IDv2_ORIGINALALBUMTITEL, v); }

  std::u16string Year() const { return GetText(IDv2_YEAR); }
  /// Trimmed; an integer from 1 to 9999 is stored with four digits, anything else
  /// deletes the frame.
  void SetYear(std::u16string_view value);
  /// The genre text, or the genre list's name when it holds "(N)" with N from 0 to 125.
  std::u16string Genre() const;
  /// A name of the genre list (any case) is stored as "(N)" and the value.
  void SetGenre(std::u16string_view value);
  /// The first comment (lyrics) frame of any language with an empty description; writing
  /// stores the language "eng".
  std::u16string Comment() const { return GetExtendedComment("*", u""); }
  void SetComment(std::u16string_view value);
  std::u16string Lyrics() const { return GetLyrics("*", u""); }
  void SetLyrics(std::u16string_view value);
  /// The user-defined URL with an empty description.
  std::string URL() const { return GetUserDefinedURL(u""); }
  void SetURL(std::string_view url) { SetUserDefinedURL(u"", url); }
  /// Rating and counter of the first popularimeter frame of any owner.
  std::uint8_t Rating() const { return GetRating("*"); }
  void SetRating(std::uint8_t rating) { SetRating("*", rating); }
  std::uint32_t PlayCounter() const { return GetPersonalPlayCounter("*"); }
  void SetPlayCounter(std::uint32_t counter) { SetPersonalPlayCounter("*", counter); }

  /// The first comment (lyrics) frame with the language ("*" or empty: any) and the
  /// description ("*": any). Setting stores a language that is not three characters
  /// long as "eng" and keeps the found frame's description for "*"; an empty value
  /// deletes the frame found.
  std::u16string GetExtendedComment(std::string_view language, std::u16string_view description) const;
  void SetExtendedComment(std::string_view language, std::u16string_view description, std::u16string_view value);
  std::u16string GetLyrics(std::string_view language, std::u16string_view description) const;
  void SetLyrics(std::string_view language, std::u16string_view description, std::u16string_view value);
  /// The first picture frame with the description ("*": any): appends its bytes to
  /// `picture` and returns its MIME type (empty when there is none).
  std::string GetPicture(TBuffer& picture, std::u16string_view description) const;
  /// Sets that frame or a new one; no picture deletes it. A new frame gets "image/jpeg"
  /// for the MIME type "*" and an empty description for "*".
  void SetPicture(std::string_view mimeType, std::uint8_t pictureType, const TBuffer* picture,
                  std::u16string_view description);
  /// The first user-defined URL frame with the description; an empty URL deletes it.
  std::string GetUserDefinedURL(std::u16string_view description) const;
  void SetUserDefinedURL(std::u16string_view description, std::string_view url);
  /// The first popularimeter frame of the owner e-mail ("*": any). A new frame for "*"
  /// gets the owner kPopularimeterOwner. Setting 0 deletes the frame when the other
  /// value is 0 too, and stores the 0 otherwise, so that neither value is lost.
  std::uint8_t GetRating(std::string_view email) const;
  void SetRating(std::string_view email, std::uint8_t rating);
  std::uint32_t GetPersonalPlayCounter(std::string_view email) const;
  void SetPersonalPlayCounter(std::string_view email, std::uint32_t counter);

  /// Appends a frame with the version's identifier of `id` (without the tag's frame
  /// settings) and returns it; owned by the tag.
  TID3v2Frame* AddFrame(TFrameIDs id);
  /// Removes the frame from the list and frees it.
  void DeleteFrame(TID3v2Frame* frame);
  /// True when the search of the matching accessor finds no frame for the key.
  bool ValidNewCommentFrame(std::string_view language, std::u16string_view description) const;
  bool ValidNewLyricFrame(std::string_view language, std::u16string_view description) const;
  bool ValidNewPictureFrame(std::u16string_view description) const;
  bool ValidNewUserDefUrlFrame(std::u16string_view description) const;
  bool ValidNewPopularimeterFrame(std::string_view email) const;
  /// The text (URL) frames of the catalogue that the version has and the tag lacks.
  std::vector<TFrameIDs> GetAllowedTextFrames() const;
  std::vector<TFrameIDs> GetAllowedURLFrames() const;

  /// Writes the tag at the start of the stream: within the old tag's space when
  /// UsePadding is set and it fits with 30 bytes to spare and no more than 1 MiB left
  /// over, else before the audio with fresh padding (the audio moves through an
  /// anonymous scratch file).
  TMP3Error WriteToStream(TWriteStream& stream);
  /// Writes the tag into the file. A tag that fits in place writes the bytes of the tag
  /// area that change, in one write; otherwise the new file is written beside the old
  /// one, synced and renamed over it, with its permission bits, extended attributes (the
  /// ACL among them) and owner, so the file is never left half written. An owner or an
  /// attribute that cannot be kept is reported under the caption "Warning". Refused,
  /// with the file unchanged: a tag that holds bytes after its frames that the reading
  /// did not take (they would be lost), a file with several hard links that needs a new
  /// file, and a file that another program changed or replaced since it was opened.
  TMP3Error WriteToFile(const std::u16string& fileName);
  /// WriteToFile on a file the caller opened and read the tag from (ReadFromOpenFile), so
  /// that nothing can come between the reading and the writing unnoticed. A rewrite closes
  /// `file` (it would show the old content); otherwise the caller closes it and checks
  /// that Close succeeded.
  TMP3Error WriteToOpenFile(TReadWriteFileStream& file, const std::u16string& fileName);
  /// Removes the tag at the start of the stream, moving the audio to offset 0.
  TMP3Error RemoveFromStream(TWriteStream& stream);
  /// Removes the file's tag through a new file renamed over it, as WriteToFile does.
  TMP3Error RemoveFromFile(const std::u16string& fileName);
  TMP3Error RemoveFromOpenFile(TReadWriteFileStream& file, const std::u16string& fileName);

 private:
  TMP3Error ReadHeader(TStream& stream);
  TMP3Error SkipExtendedHeader(TStream& stream);
  TMP3Error ReadFrames(TStream& stream);
  TID3v2FrameList SelectByIdentifier(TFrameIDs id) const;
  void Fail(const std::u16string& message);
  TID3v2Frame* FindText(std::string_view identifier) const;
  TID3v2Frame* NewFrame(std::string_view identifier);
  TID3v2Frame* FindCommentLike(TFrameIDs id, std::string_view language, std::u16string_view description) const;
  void SetCommentLike(TFrameIDs id, std::string_view language, std::u16string_view description, std::u16string_view value);
  TID3v2Frame* FindPicture(std::u16string_view description) const;
  TID3v2Frame* FindUserDefinedURL(std::u16string_view description) const;
  TID3v2Frame* FindPopularimeter(std::string_view email) const;
  struct TWritePlan;
  /// `keepAnyPadding`: write in place however much padding is left (a file that cannot
  /// be given a new file, as one with several hard links).
  TMP3Error PlanWrite(TStream& old, std::uint32_t clusterSize, TWritePlan& plan, bool keepAnyPadding = false);
  bool HasUnreadBytes(TStream& old) const;
  TMP3Error FileChanged();
  TMP3Error CreateReplacement(TReplacementFile& replacement, TReadWriteFileStream& file, const std::string& path);
  TMP3Error CommitReplacement(TReplacementFile& replacement, TReadWriteFileStream& file);
  TMP3Error CloseChecked(TReadWriteFileStream& file, TMP3Error result);

  std::vector<std::unique_ptr<TID3v2Frame>> fFrames;
  bool fExists = false;
  TID3Version fVersion;
  bool fFlgUnsynch = false;
  bool fFlgCompression = false;
  bool fFlgExtended = false;
  bool fFlgExperimental = false;
  bool fFlgFooterPresent = false;
  bool fFlgUnknown = false;
  std::uint32_t fPaddingSize = 0;
  std::uint32_t fTagSize = 0;
  std::uint32_t fDataSize = 0;
  bool fUsePadding = false;
  bool fUseClusteredPadding = true;
  bool fSkippedFrames = false;  // the reading passed over the tag's frames (an extended header too large)
  std::u16string fFilename;
  bool fAlwaysWriteUnicode = false;
  bool fAutoCorrectCodepage = false;
  TCodePage fCharCode = kDefaultCharCode;
};

}  // namespace zorvex
