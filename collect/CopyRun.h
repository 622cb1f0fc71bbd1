#pragma once
// The copy run: copies the files of a results list into a tree under a destination root,
// named by the last folder levels of each file's location or by its tag's artist and
// album, and logs one line per row.
#include <string>
#include <vector>

#include "collect/RunControl.h"

namespace zorvex {

/// How the copy run names the folder of each file.
enum TFolderNaming {
  fnPathDepth,    ///< the last PathDepth folder levels of the file's location
  fnArtistAlbum,  ///< "ARTIST - ALBUM" from the file's tag
  fnAlbumArtist,  ///< "ALBUM - ARTIST" from the file's tag
};

/// The settings of one copy run, taken when it starts.
struct TCopySettings {
  /// The destination root exactly as typed (no separator added or removed).
  std::u16string DestinationRoot;
  /// Folder levels kept, counted from the right: 0 to 10 (0 keeps one level, like 1).
  int PathDepth = 1;
  TFolderNaming Naming = fnArtistAlbum;
  /// Names follow the rules of FAT, exFAT, NTFS and SMB drives on any destination (they
  /// always do on such a drive).
  bool PortableNames = false;
};

/// One row of the results list, taken when a copy or rename run starts.
struct TCopyRow {
  std::u16string Name;      ///< the file name
  std::u16string Location;  ///< the file's folder, ending in "/"
  std::u16string SizeText;  ///< "12KB" (KiB rounded up), or "Folder"
};

/// Copies every row in list order on the calling thread and returns when the last row is
/// done, the stop flag was seen, or an unexpected error ended it (kept in the result;
/// nothing is thrown). Any thread; runs share nothing. Every missing level of the
/// destination root is created. Source files are only read. A copy is written under a
/// name no other process can hold and given its name when complete, so a target is never
/// left partly written; it keeps the source's content, and its times and permission bits
/// where the file system holds them.
/// A copy never replaces anything. A file at the target is this source's copy when its
/// size and last-write time are the source's (the row is "(OK1!) "); any other entry
/// there is another file, and the source goes to the first "NAME (2).EXT",
/// "NAME (3).EXT"... that holds its copy or nothing (a later run finds it there by the
/// same test), as it does when an earlier row of the run took the name for another file.
/// Names: text from tags and source names become names the destination can hold
/// (DestinationNames.h; the rules of a FAT, exFAT, NTFS or SMB destination are told from
/// its mount). The log shows the path written; a failed row's line carries the reason
/// apart from its text (TLogLine::Reason). Before the names in a destination folder are
/// looked at, the partial copies that killed runs left there are cleaned up
/// (RemoveStaleCopies). Runs at once over the same files copy each file once: a file of
/// the source's size but another time may be another run's copy between its rename and
/// its time (fusefat), so it is looked at again once no copy is being put in place in
/// that folder. A dry run creates nothing and logs the lines the run would log (a copy
/// that a killed run left without its time is seen with the time the run gives it).
/// A program that runs it should ignore SIGXFSZ, so that a file size limit fails the
/// copy ("(3!) ") instead of ending the program.
TRunResult CopyRun(const TCopySettings& Settings, const std::vector<TCopyRow>& Rows, const TRunControl& Control);

}  // namespace zorvex
