#pragma once
// The ID3v2 tag at the start of a file: header, flags and the ordered frames, read from a
// stream or a file; the result codes of tag operations and the genre list.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tags/ID3v2Frames.h"
#include "tags/U_CharCode.h"

namespace zorvex {

class TFileStream;
class TStream;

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

/// The version of a tag: major (2, 3 or 4) and the revision byte.
struct TID3Version {
  std::uint8_t Major = 3;
  std::uint8_t Minor = 0;
};

/// A list of a tag's frames that does not own them: valid until the tag is cleared, read
/// again or destroyed.
using TID3v2FrameList = std::vector<TID3v2Frame*>;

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

 private:
  TMP3Error ReadHeader(TStream& stream);
  TMP3Error SkipExtendedHeader(TStream& stream);
  TMP3Error ReadFrames(TStream& stream);
  TID3v2FrameList SelectByIdentifier(TFrameIDs id) const;
  void Fail(const std::u16string& message);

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
  std::u16string fFilename;
  bool fAlwaysWriteUnicode = false;
  bool fAutoCorrectCodepage = false;
  TCodePage fCharCode = kDefaultCharCode;
};

}  // namespace zorvex
