// Writing a tag into a stream or a file and removing it.
#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/FileNames.h"
#include "platform/Reporter.h"
#include "platform/SafeFile.h"
#include "platform/Text.h"
#include "platform/WriteStream.h"
#include "tags/Tonwerk.h"

namespace zorvex {

// What a write puts at the start of the file, and where the old tag ended.
struct TID3v2Tag::TWritePlan {
  TBuffer tag;                 // header, frames and padding
  std::uint32_t padding = 0;
  bool inPlace = false;        // the tag goes into the old tag's space
  std::uint64_t oldEnd = 0;    // where the audio begins now
  std::uint64_t audioSize = 0;
};

namespace {

constexpr std::uint32_t kDefaultPaddingUnit = 2048;
// More padding than this is not kept by an in-place write: a large picture replaced by a
// small one would otherwise leave its megabytes in every copy of the file for good.
constexpr std::uint64_t kLargestKeptPadding = std::uint64_t(1) << 20;
constexpr std::uint64_t kLargestTagBody = 0x0FFFFFFF;  // 28 bits, sync-safe

// Where the ID3v2 tag at the start of the stream ends (within the stream); 0 without one.
std::uint64_t ExistingTagEnd(TStream& stream) {
  std::uint8_t h[10];
  stream.Seek(0);
  if (stream.Read(h, sizeof h) != sizeof h || std::memcmp(h, "ID3", 3) != 0 || h[3] < 2 || h[3] > 4) return 0;
  TMemoryStream header(TBuffer(h, h + sizeof h));  // the header once read, not read again
  return std::min(DeclaredTagEnd(header), stream.Size());
}

// Whether the last 128 bytes after `from` are an ID3v1 tag.
bool EndsWithID3v1(TStream& stream, std::uint64_t from) {
  if (stream.Size() < from + 128) return false;
  char marker[3] = {0, 0, 0};
  stream.Seek(stream.Size() - 128);
  return stream.Read(marker, 3) == 3 && std::memcmp(marker, "TAG", 3) == 0;
}

// The number of leading (trailing) bytes that `a` and `b`, both `size` long, have in
// common; compared in blocks first, as most of a tag area is padding that stays zero.
constexpr std::size_t kCompareBlock = 256;

std::size_t CommonPrefix(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
  std::size_t n = 0;
  while (size - n >= kCompareBlock && std::memcmp(a + n, b + n, kCompareBlock) == 0) n += kCompareBlock;
  while (n < size && a[n] == b[n]) ++n;
  return n;
}

std::size_t CommonSuffix(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
  std::size_t n = 0;
  while (size - n >= kCompareBlock && std::memcmp(a + size - n - kCompareBlock, b + size - n - kCompareBlock, kCompareBlock) == 0)
    n += kCompareBlock;
  while (n < size && a[size - 1 - n] == b[size - 1 - n]) ++n;
  return n;
}


// Opens an existing file for a tag write or removal, as the result code says it.
TMP3Error OpenForWriting(TReadWriteFileStream& file, const std::string& path) {
  switch (file.Open(path)) {
    case TOpenResult::Ok: return MP3ERR_None;
    case TOpenResult::NotFound: return MP3ERR_NoFile;
    case TOpenResult::Failed: return MP3ERR_FOpenRW;
  }
  return MP3ERR_FOpenRW;
}

// Puts `head` in place of the stream's first `oldEnd` bytes, keeping the audio behind
// them: the audio waits in an anonymous scratch file while the stream is rewritten in
// place (a stream cannot be replaced the way a file is).
TMP3Error ReplaceHead(TWriteStream& stream, std::uint64_t oldEnd, const std::uint8_t* head, std::size_t headSize) {
  const std::uint64_t audio = stream.Size() - oldEnd;
  TReadWriteFileStream scratch;
  if (!scratch.OpenScratch()) return MP3ERR_FOpenCrt;
  stream.Seek(oldEnd);
  if (CopyStream(stream, scratch, audio) != audio) return ID3ERR_Cache;
  stream.Seek(0);
  if (headSize != 0 && stream.Write(head, headSize) != headSize) return MP3ERR_SWrite;
  scratch.Seek(0);
  if (CopyStream(scratch, stream, audio) != audio) return ID3ERR_Cache;
  if (!stream.Truncate(headSize + audio)) return MP3ERR_SWrite;
  return MP3ERR_None;
}

}  // namespace

bool TID3v2Tag::SetVersion(TID3Version version) {
  if (!fFrames.empty() || version.Major < 2 || version.Major > 4) return false;
  fVersion = version;
  return true;
}

bool TID3v2Tag::HasUnreadBytes(TStream& old) const {
  if (!fExists || fPaddingSize == 0) return false;
  const std::uint64_t framesEnd = fTagSize - fPaddingSize;  // where the reading stopped
  const std::uint64_t tagEnd = std::min<std::uint64_t>(fTagSize - (fFlgFooterPresent ? 10u : 0u), old.Size());
  TBuffer rest;
  if (fFlgUnsynch && fVersion.Major < 4) {
    // The reading counted in the decoded bytes after the header.
    TBuffer raw(std::size_t(tagEnd > 10 ? tagEnd - 10 : 0));
    old.Seek(10);
    raw.resize(old.Read(raw.data(), raw.size()));
    rest = RemoveUnsynchronisation(raw.data(), raw.size());
    rest.erase(rest.begin(), rest.begin() + std::ptrdiff_t(std::min<std::uint64_t>(framesEnd, rest.size())));
  } else if (framesEnd < tagEnd) {
    rest.resize(std::size_t(tagEnd - framesEnd));
    old.Seek(framesEnd);
    rest.resize(old.Read(rest.data(), rest.size()));
  }
  return std::any_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b != 0; });
}

TMP3Error TID3v2Tag::PlanWrite(TStream& old, std::uint32_t clusterSize, TWritePlan& plan, bool keepAnyPadding) {
  // The reading stopped at an identifier that is not capitals and digits; what follows
  // may be frames other readers take (a "Tit3", a 2.2 "TP1" in a 2.3 tag). A new tag
  // would turn them into padding, and carried over they could hide a frame this tag
  // sets behind an older copy of it: the write is refused, the file stays as it is.
  if (fSkippedFrames) {
    Fail(u"The tag of " + fFilename + u" flags an extended header that claims more bytes than the tag holds, so what "
         u"follows the header are not frames this program reads. Writing the tag would lose them, so it was not written.");
    return ID3ERR_Unclassified;
  }
  if (HasUnreadBytes(old)) {
    Fail(u"The tag of " + fFilename + u" holds bytes after offset " + FromUtf8(std::to_string(fTagSize - fPaddingSize)) +
         u" that are not frames this program reads (an identifier that is not capitals and digits). Writing the tag "
         u"would lose them, so it was not written.");
    return ID3ERR_Unclassified;
  }
  plan.oldEnd = ExistingTagEnd(old);
  plan.audioSize = old.Size() - plan.oldEnd;
  if (fFrames.empty()) SetText(IDv2_TITEL, u" ");

  TMemoryWriteStream frames;
  for (const auto& frame : fFrames) {
    const bool written = (fFlgUnsynch && fVersion.Major == 4) ? frame->WriteUnsyncedToStream(frames) : frame->WriteToStream(frames);
    if (!written) {
      Fail(u"The frame " + FromUtf8(frame->FrameIDString()) + u" is too large for an ID3v2." +
           std::u16string(1, char16_t(u'0' + fVersion.Major)) + u" tag.");
      return ID3ERR_Unclassified;
    }
  }
  // Versions 2.2 and 2.3 unsynchronise all frames as one block.
  const TBuffer body = (fFlgUnsynch && fVersion.Major < 4) ? ApplyUnsynchronisation(frames.Bytes().data(), frames.Bytes().size())
                                                            : frames.Bytes();
  fDataSize = std::uint32_t(std::min<std::uint64_t>(body.size(), 0xFFFFFFFFu));
  const std::uint64_t core = 10 + body.size();

  std::uint64_t padding = 0;
  plan.inPlace = fUsePadding && core + 30 < plan.oldEnd && (keepAnyPadding || plan.oldEnd - core <= kLargestKeptPadding);
  if (plan.inPlace) {
    padding = plan.oldEnd - core;
  } else if (fUsePadding) {
    const std::uint64_t unit = (fUseClusteredPadding && clusterSize > 0) ? clusterSize : kDefaultPaddingUnit;
    const std::uint64_t total = core + plan.audioSize + (EndsWithID3v1(old, plan.oldEnd) ? 0 : 128);
    padding = unit - total % unit;
  }
  if (core - 10 + padding > kLargestTagBody) {
    Fail(u"The tag is too large for the 28-bit size of an ID3v2 header.");
    return ID3ERR_Unclassified;
  }
  plan.padding = std::uint32_t(padding);

  const std::uint64_t size = core - 10 + padding;
  plan.tag.clear();
  plan.tag.reserve(std::size_t(core + padding));
  plan.tag.insert(plan.tag.end(), {'I', 'D', '3', fVersion.Major, fVersion.Minor, std::uint8_t(fFlgUnsynch ? 0x80 : 0),
                                   std::uint8_t((size >> 21) & 0x7F), std::uint8_t((size >> 14) & 0x7F),
                                   std::uint8_t((size >> 7) & 0x7F), std::uint8_t(size & 0x7F)});
  plan.tag.insert(plan.tag.end(), body.begin(), body.end());
  plan.tag.resize(std::size_t(core + padding), 0);
  return MP3ERR_None;
}

TMP3Error TID3v2Tag::WriteToStream(TWriteStream& stream) {
  try {
    TWritePlan plan;
    if (const TMP3Error planned = PlanWrite(stream, 0, plan); planned != MP3ERR_None) return planned;
    if (!plan.inPlace) {
      if (const TMP3Error moved = ReplaceHead(stream, plan.oldEnd, plan.tag.data(), plan.tag.size());
          moved != MP3ERR_None)
        return moved;
    } else {
      stream.Seek(0);
      if (stream.Write(plan.tag.data(), plan.tag.size()) != plan.tag.size()) return MP3ERR_SWrite;
    }
    fExists = true;
    fTagSize = std::uint32_t(plan.tag.size());
    fPaddingSize = plan.padding;
    return MP3ERR_None;
  } catch (const std::exception& e) {
    Fail(FromUtf8(e.what()));
    return ID3ERR_Unclassified;
  }
}

TMP3Error TID3v2Tag::WriteToFile(const std::u16string& fileName) {
  fFilename = fileName;
  TReadWriteFileStream file;
  if (const TMP3Error opened = OpenForWriting(file, EncodeFileName(fileName)); opened != MP3ERR_None) return opened;
  return CloseChecked(file, WriteToOpenFile(file, fileName));
}

TMP3Error TID3v2Tag::WriteToOpenFile(TReadWriteFileStream& file, const std::u16string& fileName) {
  fFilename = fileName;
  const std::string path = EncodeFileName(fileName);
  try {
    if (!file.StillNamedBy(path)) return FileChanged();
    TWritePlan plan;
    // A file of several names keeps any padding rather than be refused a new file.
    const bool linked = file.LinkCount() > 1;
    if (const TMP3Error planned = PlanWrite(file, 0, plan, linked); planned != MP3ERR_None) return planned;
    // The cluster size only shapes fresh padding, so the file system is asked only then.
    if (!plan.inPlace && fUsePadding && fUseClusteredPadding) {
      if (const std::uint32_t cluster = ClusterSize(path); cluster != 0) {
        if (const TMP3Error planned = PlanWrite(file, cluster, plan, linked); planned != MP3ERR_None) return planned;
      }
    }
    if (plan.inPlace) {
      if (!file.StillNamedBy(path)) return FileChanged();
      // Only the bytes of the tag area that change, in one write: usually a few hundred
      // bytes within one page, which a killed process writes wholly or not at all. The
      // audio is not touched. Left to the system's writeback, not synced: a crash soon
      // after may bring back the old tag, as it may after a rewrite (whose folder is not
      // synced), and a sync per file (a write and a flush of the disk's cache) costs many
      // times the write itself.
      TBuffer old(plan.tag.size());
      file.Seek(0);
      std::size_t first = 0, end = plan.tag.size();
      if (file.Read(old.data(), old.size()) == old.size()) {
        first = CommonPrefix(old.data(), plan.tag.data(), end);
        end -= CommonSuffix(old.data() + first, plan.tag.data() + first, end - first);
      }
      file.Seek(first);
      if (file.Write(plan.tag.data() + first, end - first) != end - first) return MP3ERR_SWrite;
      file.NoteState();
    } else {
      TReplacementFile replacement;
      if (const TMP3Error created = CreateReplacement(replacement, file, path); created != MP3ERR_None) return created;
      if (replacement.Stream().Write(plan.tag.data(), plan.tag.size()) != plan.tag.size()) return MP3ERR_SWrite;
      // Through a buffer of 1 MiB: copy_file_range was measured slower here, as ext4 (with
      // no shared extents) copies page by page through a pipe, and the audio's offsets
      // differ between the files, so no file system could share its blocks anyway.
      file.Seek(plan.oldEnd);
      if (CopyStream(file, replacement.Stream(), plan.audioSize) != plan.audioSize) return ID3ERR_Cache;
      if (const TMP3Error committed = CommitReplacement(replacement, file); committed != MP3ERR_None) return committed;
    }
    fExists = true;
    fTagSize = std::uint32_t(plan.tag.size());
    fPaddingSize = plan.padding;
    return MP3ERR_None;
  } catch (const std::exception& e) {
    Fail(FromUtf8(e.what()));
    return ID3ERR_Unclassified;
  }
}

TMP3Error TID3v2Tag::RemoveFromStream(TWriteStream& stream) {
  try {
    const std::uint64_t oldEnd = ExistingTagEnd(stream);
    if (oldEnd == 0) return ID3ERR_NoTag;
    if (const TMP3Error moved = ReplaceHead(stream, oldEnd, nullptr, 0); moved != MP3ERR_None) return moved;
    fExists = false;
    fTagSize = fPaddingSize = 0;
    return MP3ERR_None;
  } catch (const std::exception& e) {
    Fail(FromUtf8(e.what()));
    return ID3ERR_Unclassified;
  }
}

TMP3Error TID3v2Tag::RemoveFromFile(const std::u16string& fileName) {
  fFilename = fileName;
  TReadWriteFileStream file;
  if (const TMP3Error opened = OpenForWriting(file, EncodeFileName(fileName)); opened != MP3ERR_None) return opened;
  return CloseChecked(file, RemoveFromOpenFile(file, fileName));
}

TMP3Error TID3v2Tag::RemoveFromOpenFile(TReadWriteFileStream& file, const std::u16string& fileName) {
  fFilename = fileName;
  const std::string path = EncodeFileName(fileName);
  try {
    const std::uint64_t oldEnd = ExistingTagEnd(file);
    if (oldEnd == 0) return ID3ERR_NoTag;
    const std::uint64_t audio = file.Size() - oldEnd;
    TReplacementFile replacement;
    if (const TMP3Error created = CreateReplacement(replacement, file, path); created != MP3ERR_None) return created;
    file.Seek(oldEnd);
    if (CopyStream(file, replacement.Stream(), audio) != audio) return ID3ERR_Cache;
    if (const TMP3Error committed = CommitReplacement(replacement, file); committed != MP3ERR_None) return committed;
    fExists = false;
    fTagSize = fPaddingSize = 0;
    return MP3ERR_None;
  } catch (const std::exception& e) {
    Fail(FromUtf8(e.what()));
    return ID3ERR_Unclassified;
  }
}

TMP3Error TID3v2Tag::FileChanged() {
  Fail(fFilename + u" was changed by another program after its tag was read. Its tag was not written, so that the "
                   u"other program's version stays; read the file again and repeat the change.");
  return ID3ERR_Unclassified;
}

TMP3Error TID3v2Tag::CreateReplacement(TReplacementFile& replacement, TReadWriteFileStream& file, const std::string& path) {
  // A new file under the name would leave the other names with the old content. Writing
  // the whole file in place instead is not safe: a crash in the middle would leave it
  // broken, the audio waiting in a scratch file that dies with the process.
  if (const std::uint64_t links = file.LinkCount(); links > 1) {
    Fail(fFilename + u" has " + FromUtf8(std::to_string(links)) +
         u" hard links, and its new tag does not fit into the old tag's space: it would have to be written as a "
         u"new file, which would part it from its other names. Nothing was written.");
    return ID3ERR_Unclassified;
  }
  if (replacement.Create(path, file)) return MP3ERR_None;
  if (replacement.Why().empty()) return MP3ERR_FOpenCrt;
  Fail(u"The tag of " + fFilename + u" was not written: " + FromUtf8(replacement.Why()) + u".");
  return ID3ERR_Unclassified;
}

TMP3Error TID3v2Tag::CommitReplacement(TReplacementFile& replacement, TReadWriteFileStream& file) {
  switch (replacement.Commit(file)) {
    case TCommitResult::Ok: break;
    case TCommitResult::Failed: return MP3ERR_SWrite;
    case TCommitResult::Changed: return FileChanged();
  }
  for (const std::string& warning : replacement.Warnings())
    ReportError(u"Warning", fFilename + u" was written as a new file, but " + FromUtf8(warning) + u".");
  return MP3ERR_None;
}

TMP3Error TID3v2Tag::CloseChecked(TReadWriteFileStream& file, TMP3Error result) {
  // A rewrite has closed the file already; an in-place write may learn only here that
  // its bytes did not reach a network or FUSE file system.
  if (file.IsOpen() && !file.Close() && result == MP3ERR_None) {
    Fail(u"Closing " + fFilename + u" reported an error: its new tag may not have been written.");
    return MP3ERR_SWrite;
  }
  return result;
}

}  // namespace zorvex
