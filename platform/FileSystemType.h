#pragma once
// Which kind of file system holds a path, for the rules its names must follow.
#include <string>

namespace zorvex {

/// The type of the file system that holds the nearest existing entry at or above `Path`
/// (bytes), as the kernel's mount table names it ("ext4", "tmpfs", "vfat", "fuseblk",
/// "fuse.sshfs"...), followed by ":" and the mount's source for a FUSE mount; empty when
/// nothing can be told.
std::string FileSystemType(const std::string& Path);

/// What the file system that holds a path makes of names.
struct TNameTraits {
  /// It refuses the names that FAT, exFAT, NTFS and SMB refuse (the characters
  /// < > : " \ | ? *, trailing dots and blanks): vfat, msdos, exfat, ntfs, ntfs3, cifs,
  /// smb3, their FUSE drivers (exfat-fuse and ntfs-3g mount a block device as "fuseblk",
  /// fusefat an image as "fuse.fusefat"), and SMB through FUSE.
  bool RefusesWindowsNames = false;
  /// It ignores case when it looks names up: FAT, exFAT and SMB, their FUSE drivers
  /// included (NTFS tells case apart on Linux).
  bool IgnoresCase = false;
  /// It holds ASCII names only (fusefat refuses any other character).
  bool OnlyAscii = false;
  /// Renaming a folder there loses what the folder holds (fusefat: the renamed folder
  /// comes back empty and its entries' clusters are lost), so no folder is renamed there.
  bool LosesRenamedFolders = false;
};

/// The traits of the file system that holds `Path` (one look at the mount table).
TNameTraits NameTraits(const std::string& Path);

/// NameTraits(Path).RefusesWindowsNames.
bool RefusesWindowsNames(const std::string& Path);

}  // namespace zorvex
