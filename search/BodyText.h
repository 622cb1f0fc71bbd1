#pragma once
// The phrase test of files other than MP3 files: the phrase in the file's whole text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Stream.h"
#include "search/CharMaps.h"

namespace zorvex {

class TFolderListing;

/// Bytes the body test reads at a time.
inline constexpr std::size_t kBodyBlockSize = 256 * 1024;

/// Whether `Phrase` occurs in the text of the regular file `FileName`, compared through
/// `CharMap`; with `WholeWord` only where the code units around it are not letters or
/// digits (or the file's start or end). A file beginning with a UTF-16 byte order mark is
/// read as UTF-16 of that order; any other as UTF-8 in which each byte outside a valid
/// sequence stands for its windows-1252 character. Reads fixed-size blocks and stops at
/// the first occurrence; any failure (no regular file, no access) answers false. With
/// `Folder`, the open folder that holds the file, the file is opened inside it; with
/// `Opened`, a stream the caller has already opened on it, that one is read. Once `Stop`
/// (if given) is raised, the reading ends at its next block and the answer is false.
bool BodyTextContains(const std::u16string& FileName, const std::u16string& Phrase, std::int32_t PhraseLen,
                      bool WholeWord, const TCharMap& CharMap, const TFolderListing* Folder = nullptr,
                      const std::atomic<bool>* Stop = nullptr, bool KnownRegular = false,
                      TFileStream* Opened = nullptr);

/// Opens the file of a content test: by its full path `FileName`, or, with `Folder`, by
/// its name inside that open folder, whatever the length of the full path (and with
/// `KnownRegular`, see TFileStream::OpenIn, without asking its type again). With `Opened`
/// (the caller's stream, already open on the file), that stream is the one to read.
/// Returns the stream to read, or nullptr when the file cannot be opened.
TFileStream* OpenContentFile(TFileStream& file, const std::u16string& FileName, const TFolderListing* Folder,
                             bool KnownRegular = false, TFileStream* Opened = nullptr);

/// The same test on the bytes of `stream` from its start, read `blockSize` bytes at a
/// time (or more: a block always holds four times the phrase and some context).
bool BodyStreamContains(TStream& stream, const std::u16string& Phrase, bool WholeWord, const TCharMap& CharMap,
                        std::size_t blockSize = kBodyBlockSize);

}  // namespace zorvex
