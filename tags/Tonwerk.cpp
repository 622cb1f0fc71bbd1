/*
 * Reads an ID3v2 tag of major version 2, 3 or 4 from the start of a stream or file into a list of
 * owned frames, and hands out filtered, non-owning views of that list. The file entry points first
 * work out from the ten header bytes where the tag ends, then go through ReadFromStream. That
 * clears the old state, parses the header, undoes unsynchronisation of a whole 2.2 or 2.3 tag, and
 * loops over the frames. The steps share fVersion, fTagSize and the flags, so each relies on the
 * one before it having run.
 */
#include "tags/Tonwerk.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

#include "platform/FileNames.h"
#include "platform/Reporter.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "platform/WriteStream.h"
#include "tags/FrameSizeRule.h"

namespace zorvex {

// The position is the genre number: index 17 is "Rock", so a stored "(17)" means that entry.
// Inserting or reordering names would change the meaning of numbers already in files. With fewer
// than 126 names the rest would be null pointers.
const std::array<const char16_t*, 126> kID3Genres{{
    u"Blues", u"Classic Rock", u"Country", u"Dance", u"Disco", u"Funk", u"Grunge", u"Hip-Hop", u"Jazz", u"Metal",
    u"New Age", u"Oldies", u"Other", u"Pop", u"R&B", u"Rap", u"Reggae", u"Rock", u"Techno", u"Industrial",
    u"Alternative", u"Ska", u"Death Metal", u"Pranks", u"Soundtrack", u"Euro-Techno", u"Ambient", u"Trip-Hop",
    u"Vocal", u"Jazz+Funk", u"Fusion", u"Trance", u"Classical", u"Instrumental", u"Acid", u"House", u"Game",
    u"Sound Clip", u"Gospel", u"Noise", u"AlternRock", u"Bass", u"Soul", u"Punk", u"Space", u"Meditative",
    u"Instrumental Pop", u"Instrumental Rock", u"Ethnic", u"Gothic", u"Darkwave", u"Techno-Industrial",
    u"Electronic", u"Pop-Folk", u"Eurodance", u"Dream", u"Southern Rock", u"Comedy", u"Cult", u"Gangsta",
    u"Top 40", u"Christian Rap", u"Pop/Funk", u"Jungle", u"Native American", u"Cabaret", u"New Wave",
    u"Psychadelic", u"Rave", u"Showtunes", u"Trailer", u"Lo-Fi", u"Tribal", u"Acid Punk", u"Acid Jazz", u"Polka",
    u"Retro", u"Musical", u"Rock & Roll", u"Hard Rock", u"Folk", u"Folk-Rock", u"National Folk", u"Swing",
    u"Fast Fusion", u"Bebob", u"Latin", u"Revival", u"Celtic", u"Bluegrass", u"Avantgarde", u"Gothic Rock",
    u"Progessive Rock", u"Psychedelic Rock", u"Symphonic Rock", u"Slow Rock", u"Big Band", u"Chorus",
    u"Easy Listening", u"Acoustic", u"Humour", u"Speech", u"Chanson", u"Opera", u"Chamber Music", u"Sonata",
    u"Symphony", u"Booty Bass", u"Primus", u"Porn Groove", u"Satire", u"Slow Jam", u"Club", u"Tango", u"Samba",
    u"Folklore", u"Ballad", u"Power Ballad", u"Rhythmic Soul", u"Freestyle", u"Duet", u"Punk Rock", u"Drum Solo",
    u"A capella", u"Euro-House", u"Dance Hall",
}};

// The switch has no default, so a compiler can warn when a new enumerator is not handled here. The
// result is a string literal that the caller must not free.
const char* MP3ErrorName(TMP3Error error) {
  switch (error) {
    case MP3ERR_None: return "MP3ERR_None";
    case MP3ERR_NoFile: return "MP3ERR_NoFile";
    case MP3ERR_FOpenCrt: return "MP3ERR_FOpenCrt";
    case MP3ERR_FOpenR: return "MP3ERR_FOpenR";
    case MP3ERR_FOpenRW: return "MP3ERR_FOpenRW";
    case MP3ERR_FOpenW: return "MP3ERR_FOpenW";
    case MP3ERR_SRead: return "MP3ERR_SRead";
    case MP3ERR_SWrite: return "MP3ERR_SWrite";
    case ID3ERR_Cache: return "ID3ERR_Cache";
    case ID3ERR_NoTag: return "ID3ERR_NoTag";
    case ID3ERR_Invalid_Header: return "ID3ERR_Invalid_Header";
    case ID3ERR_Compression: return "ID3ERR_Compression";
    case ID3ERR_Unclassified: return "ID3ERR_Unclassified";
    case MPEGERR_NoFrame: return "MPEGERR_NoFrame";
  }
  // Reached only by a value that is none of the enumerators, such as a cast integer.
  return "?";
}

const char* MP3ErrorText(TMP3Error error) {
  switch (error) {
    case MP3ERR_None: return "no error";
    case MP3ERR_NoFile: return "the file cannot be found";
    case MP3ERR_FOpenCrt: return "the file cannot be created";
    case MP3ERR_FOpenR: return "the file cannot be opened for reading";
    case MP3ERR_FOpenRW: return "the file cannot be opened for reading and writing";
    case MP3ERR_FOpenW: return "the file cannot be opened for writing";
    case MP3ERR_SRead: return "the tag is cut short or the file cannot be read";
    case MP3ERR_SWrite: return "writing the file failed";
    case ID3ERR_Cache: return "copying the audio behind the tag failed";
    case ID3ERR_NoTag: return "the file has no ID3v2 tag";
    case ID3ERR_Invalid_Header: return "the tag's header is not valid";
    case ID3ERR_Compression: return "the tag is marked as compressed, which no reader can undo";
    case ID3ERR_Unclassified: return "the tag is damaged or too large";
    case MPEGERR_NoFrame: return "no MPEG audio frame was found";
  }
  return "unknown error";
}

namespace {

// Reads until `count` bytes are in or the stream ends.
std::size_t ReadFully(TStream& stream, std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const std::size_t n = stream.Read(buffer + done, count - done);
    // A read may deliver less than asked, so only a count of 0 means the end; without this exit
    // the loop would never finish on a short stream.
    if (n == 0) break;
    done += n;
  }
  return done;
}

// Widens each char to one UTF-16 unit without decoding, which suits the ASCII it gets here: frame
// identifiers that passed the validity check and decimal offsets.
std::u16string Latin(std::string_view s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

void TID3v2Tag::Clear() {
  fFrames.clear();
  fVersion = TID3Version{};
  fTagSize = 0;
  fDataSize = 0;
  fPaddingSize = 0;
  fExists = false;
  fFlgUnsynch = fFlgCompression = fFlgExtended = fFlgExperimental = fFlgFooterPresent = fFlgUnknown = false;
  // Both padding choices go back to true, so a value set by the caller does not outlast a new
  // read; ReadFrames then sets fUsePadding again by what it finds.
  fUsePadding = true;
  fUseClusteredPadding = true;
  fSkippedFrames = false;
}

void TID3v2Tag::Fail(const std::u16string& message) { ReportError(u"Error", message); }

// Fills the version, flags and size from the ten header bytes and leaves the stream at the first
// frame, or at the extended header when that must wait for decoding. It sets only the flags that
// the major version defines and relies on Clear having reset the others.
TMP3Error TID3v2Tag::ReadHeader(TStream& stream) {
  std::uint8_t h[10];
  stream.Seek(0);
  // A stream of fewer than ten bytes, an empty one included, counts as a short read and not as a
  // missing tag.
  if (ReadFully(stream, h, sizeof h) != sizeof h) return MP3ERR_SRead;
  if (std::memcmp(h, "ID3", 3) != 0) return ID3ERR_NoTag;
  const std::uint8_t major = h[3];
  if (major < 2 || major > 4) return ID3ERR_Invalid_Header;

  // Whole bytes are OR-ed: a set top bit, which no correct writer produces, is kept.
  fTagSize = ((std::uint32_t(h[6]) << 21) | (std::uint32_t(h[7]) << 14) | (std::uint32_t(h[8]) << 7) | h[9]) + 10;
  fExists = true;
  TMP3Error result = MP3ERR_None;
  const std::uint8_t flags = h[5];
  fFlgUnsynch = (flags & 0x80) != 0;
  if (major == 2) {
    fFlgCompression = (flags & 0x40) != 0;
    fFlgUnknown = (flags & 0x3F) != 0;
    // The result is only noted here, so that the version is still stored below; ReadFromStream
    // then returns it without reading frames, while fExists stays true.
    if (fFlgCompression) result = ID3ERR_Compression;
  } else {
    fFlgExtended = (flags & 0x40) != 0;
    fFlgExperimental = (flags & 0x20) != 0;
    if (major == 3) {
      fFlgUnknown = (flags & 0x1F) != 0;
    } else {
      fFlgFooterPresent = (flags & 0x10) != 0;
      fFlgUnknown = (flags & 0x0F) != 0;
      // The size field leaves out the footer as well, so the 267 of the example above becomes 277.
      if (fFlgFooterPresent) fTagSize += 10;
    }
  }
  // Must be set before the extended header is skipped, because SkipExtendedHeader picks the size
  // format by fVersion.Major.
  fVersion.Major = major;
  fVersion.Minor = h[4];

  // A 2.3 extended header is unsynchronised together with the frames: it is skipped once
  // they are decoded.
  if (fFlgExtended && !(major == 3 && fFlgUnsynch) && SkipExtendedHeader(stream) != MP3ERR_None) return MP3ERR_SRead;
  return result;
}

// Reads six bytes, the four of the size and two more, then seeks over the rest. The stream must
// stand at the extended header, and fVersion and fTagSize must be set.
TMP3Error TID3v2Tag::SkipExtendedHeader(TStream& stream) {
  std::uint8_t ext[6];
  if (ReadFully(stream, ext, sizeof ext) != sizeof ext) return MP3ERR_SRead;
  // The 2.4 size counts the whole extended header; the 2.3 size leaves out its own four bytes.
  std::int64_t skip;
  if (fVersion.Major == 3) {
    // A plain big-endian number in 2.3. A size of 6 means ten bytes in all; six are read, so 6 - 2
    // = 4 remain.
    skip = std::int64_t((std::uint32_t(ext[0]) << 24) | (std::uint32_t(ext[1]) << 16) | (std::uint32_t(ext[2]) << 8) | ext[3]) - 2;
  } else {
    // Seven bits per byte in 2.4. A size of 6 is fully read already, so 6 - 6 = 0 bytes remain.
    skip = std::int64_t(ext[0]) * (1 << 21) + std::int64_t(ext[1]) * (1 << 14) + std::int64_t(ext[2]) * 128 + ext[3] - 6;
  }
  // A size that runs past the tag passes over whatever the tag holds (some taggers set the
  // flag without writing an extended header): no frames are read, and a write would lose
  // them all.
  fSkippedFrames = std::int64_t(stream.Position()) + skip > std::int64_t(std::min<std::uint64_t>(fTagSize, stream.Size()));
  stream.Seek(std::uint64_t(std::int64_t(stream.Position()) + skip));
  return MP3ERR_None;
}

// Appends frames until the tag or the stream ends or an invalid identifier turns up. The stream
// must stand at the first frame; it may be the original stream or the decoded copy of an
// unsynchronised tag.
TMP3Error TID3v2Tag::ReadFrames(TStream& stream) {
  // Stays false when the frames fill the tag to its end; only an invalid identifier below turns it
  // on.
  fUsePadding = false;
  fFrames.clear();
  fFrames.reserve(16);
  const std::uint8_t major = fVersion.Major;
  const std::size_t idLength = major == 2 ? 3 : 4;
  // Some taggers wrote ID3v2.4 frame sizes as plain numbers: the rule tells by where they lead.
  std::optional<TFrameSizeRule> sizes;
  // Only 2.4 needs the rule, so for the other versions the optional stays empty and the frame
  // reads its own size. The footer is taken off because no frame can lie in it.
  if (major == 4) sizes.emplace(stream, fTagSize - (fFlgFooterPresent ? 10u : 0u));
  while (stream.Position() < std::uint64_t(std::uint32_t(fTagSize - fPaddingSize)) && stream.Position() < stream.Size()) {
    const std::uint64_t start = stream.Position();
    char id[4] = {0, 0, 0, 0};
    // The count is not checked: bytes missing at the end of the stream stay zero from the
    // initialisation, and the identifier check judges them.
    ReadFully(stream, reinterpret_cast<std::uint8_t*>(id), idLength);
    const std::string_view identifier(id, idLength);
    if (!IsValidFrameIdentifier(identifier, major)) {
      // Everything from this offset on counts as padding: with fTagSize 267 and a start of 200,
      // fPaddingSize becomes 67.
      fPaddingSize = fTagSize - std::uint32_t(start);
      fUsePadding = true;
      break;
    }
    auto frame = std::make_unique<TID3v2Frame>(identifier, major);
    // In ID3v2.4 the header's flag means every frame is unsynchronised, whatever its own
    // flag says: other readers take it so, and the writer keeps such a tag so.
    switch (sizes ? frame->ReadFromStream(stream, sizes->SizeAt(start), fFlgUnsynch) : frame->ReadFromStream(stream)) {
      case TFrameReadResult::Ok: break;
      // The unfinished frame is freed with its unique_ptr, while the frames already in the list
      // remain.
      case TFrameReadResult::ShortRead: return MP3ERR_SRead;
      case TFrameReadResult::RangeError:
        Fail(u"The frame " + Latin(identifier) + u" at offset " + Latin(std::to_string(start)) +
             u" declares a size smaller than its group identifier and data length indicator.");
        return ID3ERR_Unclassified;
    }
    frame->SetAlwaysWriteUnicode(fAlwaysWriteUnicode);
    frame->SetCharCode(fCharCode);
    frame->SetAutoCorrectCodepage(fAutoCorrectCodepage);
    fFrames.push_back(std::move(frame));
  }
  return MP3ERR_None;
}

// Clears first, so a failed read never leaves frames of an earlier tag. A 2.4 tag is read
// directly, since its unsynchronisation is undone frame by frame.
TMP3Error TID3v2Tag::ReadFromStream(TStream& stream) {
  Clear();
  try {
    const TMP3Error header = ReadHeader(stream);
    if (header != MP3ERR_None || !fExists) return header;
    if ((fVersion.Major == 2 || fVersion.Major == 3) && fFlgUnsynch) {
      // The whole tag is unsynchronised: decode it in memory in one pass, reserving no more
      // than the stream still holds.
      const std::uint64_t position = stream.Position();
      // The test keeps the unsigned subtraction from wrapping. With fTagSize 267 and position 10,
      // 257 bytes are wanted; if the stream holds only 100 more, the buffer gets 100.
      const std::uint64_t wanted = fTagSize > position ? fTagSize - position : 0;
      TBuffer raw(std::size_t(std::min(wanted, stream.Remaining())));
      raw.resize(ReadFully(stream, raw.data(), raw.size()));
      TMemoryStream decoded(RemoveUnsynchronisation(raw.data(), raw.size()));
      // Only now can the 2.3 extended header be skipped, since its bytes were unsynchronised too;
      // ReadHeader left it for this point.
      if (fFlgExtended && fVersion.Major == 3 && SkipExtendedHeader(decoded) != MP3ERR_None) return MP3ERR_SRead;
      // The decoded stream begins after the tag header, so offsets in error messages count decoded
      // bytes from there.
      return ReadFrames(decoded);
    }
    return ReadFrames(stream);
  } catch (const TReadStopped&) {
    throw;  // the reader was asked to stop: nothing to report
  } catch (const std::exception& e) {
    // Exceptions from reading, a failed allocation included, end here as a reported message and a
    // result code.
    Fail(FromUtf8(e.what()));
    return ID3ERR_Unclassified;
  }
}

std::uint64_t DeclaredTagEnd(TStream& stream) {
  std::uint8_t h[10];
  stream.Seek(0);
  const std::size_t got = stream.Read(h, sizeof h);
  // Without a tag the end is the number of bytes read, at most ten. Used as the limit, that still
  // lets ReadHeader see the whole header and answer ID3ERR_NoTag.
  if (got < sizeof h || std::memcmp(h, "ID3", 3) != 0) return got;
  // As the header reading computes it: whole size bytes OR-ed, the header, and a flagged
  // ID3v2.4 footer.
  std::uint64_t end = ((std::uint64_t(h[6]) << 21) | (std::uint64_t(h[7]) << 14) | (std::uint64_t(h[8]) << 7) | h[9]) + 10;
  // The major version is not checked otherwise; ReadHeader rejects unsupported ones afterwards.
  if (h[3] == 4 && (h[5] & 0x10) != 0) end += 10;
  return end;
}

// When the file is not found, the stored file name stays as it was; a file that exists but fails
// to open does replace it. In both cases the frames of an earlier read remain, because only
// ReadFromStream clears them.
TMP3Error TID3v2Tag::ReadFromFile(const std::u16string& fileName) {
  TFileStream file;
  switch (file.Open(EncodeFileName(fileName))) {
    case TOpenResult::Ok: break;
    case TOpenResult::NotFound: return MP3ERR_NoFile;
    case TOpenResult::Failed: fFilename = fileName; return MP3ERR_FOpenR;
  }
  fFilename = fileName;
  return ReadFromOpenFile(file);
}

TMP3Error TID3v2Tag::ReadFromOpenFile(TFileStream& file) {
  file.SetLimit(10);  // the header first, then exactly what it declares
  file.SetLimit(DeclaredTagEnd(file));
  return ReadFromStream(file);
}

TMP3Error TID3v2Tag::ReadFromOpenFile(TReadWriteFileStream& file) {
  // The declared tag in one read (the stream is unbuffered), never past it.
  TBuffer bytes(std::size_t(std::min(DeclaredTagEnd(file), file.Size())));
  // DeclaredTagEnd has moved the position past the header, which must be part of the buffer.
  file.Seek(0);
  bytes.resize(ReadFully(file, bytes.data(), bytes.size()));
  TMemoryStream tag(std::move(bytes));
  return ReadFromStream(tag);
}

// Frames keep their own copy of the setting, so changing only the member would leave loaded frames
// on the old code page.
void TID3v2Tag::SetCharCode(const TCodePage& value) {
  fCharCode = value;
  for (auto& frame : fFrames) frame->SetCharCode(value);
}

void TID3v2Tag::SetAutoCorrectCodepage(bool value) {
  fAutoCorrectCodepage = value;
  for (auto& frame : fFrames) frame->SetAutoCorrectCodepage(value);
}

// The pointers stay owned by fFrames; the caller must not delete them.
TID3v2FrameList TID3v2Tag::GetAllFrames() const {
  TID3v2FrameList list;
  list.reserve(fFrames.size());
  for (const auto& frame : fFrames) list.push_back(frame.get());
  return list;
}

TID3v2FrameList TID3v2Tag::GetAllTextFrames() const {
  TID3v2FrameList list;
  for (const auto& frame : fFrames)
    if (frame->FrameIDString().front() == 'T') list.push_back(frame.get());
  return list;
}

// The identifier depends on the major version, three characters in 2.2 and four later, so the same
// id finds the right frames in each. No match gives an empty list.
TID3v2FrameList TID3v2Tag::SelectByIdentifier(TFrameIDs id) const {
  TID3v2FrameList list;
  const std::string_view identifier = FrameIDStringOf(id, fVersion.Major);
  for (const auto& frame : fFrames)
    if (frame->FrameIDString() == identifier) list.push_back(frame.get());
  return list;
}

TID3v2FrameList TID3v2Tag::GetAllCommentFrames() const { return SelectByIdentifier(IDv2_COMMENT); }
TID3v2FrameList TID3v2Tag::GetAllLyricFrames() const { return SelectByIdentifier(IDv2_LYRICS); }
TID3v2FrameList TID3v2Tag::GetAllUserDefinedURLFrames() const { return SelectByIdentifier(IDv2_USERDEFINEDURL); }
TID3v2FrameList TID3v2Tag::GetAllPictureFrames() const { return SelectByIdentifier(IDv2_PICTURE); }
TID3v2FrameList TID3v2Tag::GetAllPopularimeterFrames() const { return SelectByIdentifier(IDv2_RATING); }

// Selects by frame type because URL frames have many identifiers, so SelectByIdentifier cannot
// serve here.
TID3v2FrameList TID3v2Tag::GetAllURLFrames() const {
  TID3v2FrameList list;
  for (const auto& frame : fFrames)
    if (frame->FrameType() == FT_URLFrame) list.push_back(frame.get());
  return list;
}

}  // namespace zorvex
