/*
 * Replaces the tags of an already open file and reports the outcome as text: empty on success,
 * otherwise a sentence for the user. The caller's plan callback runs first and chooses the route.
 * Either a block of equal length is patched inside the file, or the writeNew callback fills a
 * replacement that is then committed under the old name. Checks that the path still names the open
 * file surround the planning, and the commit can report such a change too.
 */
#include "tags/TagFileWrite.h"

#include <algorithm>
#include <exception>

#include "platform/Reporter.h"
#include "platform/SafeFile.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "platform/WriteStream.h"

namespace zorvex {

std::u16string WriteTagFile(TReadWriteFileStream& file, const std::string& path, const std::u16string& name,
                            const char16_t* part, const TPlanTagWrite& plan, const TWriteNewTagFile& writeNew) {
  const std::u16string changed = name + u" was changed by another program after its tags were read. Its tags were "
                                        u"not written, so that the other program's version stays; read the file "
                                        u"again and repeat the change.";
  const std::u16string unwritten = u"The tags of " + name + u" were not written";
  try {
    if (!file.StillNamedBy(path)) return changed;
    // A file of several names is written in place whatever room that leaves: a new file
    // would part it from its other names.
    const std::uint64_t links = file.LinkCount();
    TInPlaceWrite write;
    // The plan only fills in `write`; the buffer behind `Bytes` must outlive this call, since it
    // is read further down.
    if (std::u16string why = plan(links > 1, write); !why.empty()) return unwritten + u": " + why;
    if (write.InPlace) {
      // Asked again because planning took time in which another program could have replaced the
      // file.
      if (!file.StillNamedBy(path)) return changed;
      // Only the bytes that change, in one write. Not synced: a crash soon after may bring
      // back the old tags, as it may after a rewrite, whose folder is not synced either.
      const std::vector<std::uint8_t>& bytes = *write.Bytes;
      std::vector<std::uint8_t> old(bytes.size());
      file.Seek(write.Offset);
      if (file.Read(old.data(), old.size()) != old.size()) return unwritten + u": the file could not be read again.";
      // Finds the span that differs. Old ABCD and new AXCD give first 1 and end 2, so one byte is
      // written at Offset + 1.
      const auto first = std::size_t(std::mismatch(old.begin(), old.end(), bytes.begin()).first - old.begin());
      // The backward scan stops at `first`. For identical blocks it would otherwise run to the
      // start, making end 0 and `end - first` wrap around; as it is, both equal the size and
      // nothing is written.
      const auto end = std::size_t(old.rend() - std::mismatch(old.rbegin(), old.rend() - std::ptrdiff_t(first),
                                                             bytes.rbegin()).first);
      file.Seek(write.Offset + first);
      if (file.Write(bytes.data() + first, end - first) != end - first)
        return unwritten + u" completely: writing to the file failed (the disk may be full), and " + part +
               u" may be damaged.";
      file.NoteState();
      // A failed close may be the first sign that written bytes were lost, so its result counts.
      if (!file.Close()) return u"Closing " + name + u" reported an error: its new tags may not have been written.";
      return {};
    }
    if (links > 1)
      return name + u" has " + FromUtf8(std::to_string(links)) +
             u" hard links, and its new tags do not fit into the room of the old ones: it would have to be written "
             u"as a new file, which would part it from its other names. Nothing was written.";
    TReplacementFile replacement;
    if (!replacement.Create(path, file))
      return unwritten + u": " +
             (replacement.Why().empty() ? std::u16string(u"no new file could be made in its folder")
                                        : FromUtf8(replacement.Why())) +
             u".";
    // An error here returns before Commit, so the unfinished file never takes the old name.
    if (std::u16string why = writeNew(file, replacement.Stream()); !why.empty()) return unwritten + u": " + why;
    switch (replacement.Commit(file)) {
      case TCommitResult::Ok: break;
      case TCommitResult::Failed:
        return unwritten + u": the new file could not be flushed to the disk or renamed (the disk may be full). The "
                           u"file is unchanged.";
      case TCommitResult::Changed: return changed;
    }
    // The commit has succeeded by now, so warnings are reported without turning the result into a
    // failure.
    for (const std::string& warning : replacement.Warnings())
      ReportError(u"Warning", name + u" was written as a new file, but " + FromUtf8(warning) + u".");
    return {};
  } catch (const TReadStopped&) {
    // Passed on as an exception, so that the caller can tell a stopped read from a failed write.
    throw;
  } catch (const std::exception& e) {
    return unwritten + u": " + FromUtf8(e.what());
  }
}

}  // namespace zorvex
