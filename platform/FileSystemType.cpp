#include "platform/FileSystemType.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <initializer_list>
#include <fstream>
#include <sstream>
#include <string_view>

namespace zorvex {

namespace {

// The nearest existing entry at or above a path ("." for a relative path of which nothing exists).
std::string NearestExisting(std::string path) {
  struct stat st{};
  for (;;) {
    if (!path.empty() && ::stat(path.c_str(), &st) == 0) return path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    path.erase(slash);
  }
}

// The mount table names no device of some file systems (btrfs subvolumes) as stat does:
// the type then comes from the magic number statfs gives.
std::string TypeFromMagic(const std::string& path) {
  struct statfs fs{};
  if (::statfs(path.c_str(), &fs) != 0) return {};
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x4d44: return "vfat";
    case 0x2011BAB0: return "exfat";
    case 0x5346544e: return "ntfs";
    case 0x7366746e: return "ntfs3";
    case 0xFF534D42: return "cifs";
    case 0xFE534D42: return "smb3";
    case 0x01021994: return "tmpfs";
    case 0xEF53: return "ext4";
    default: return {};
  }
}

// What the boot sector of a FUSE mount's block device says it holds; "" when it cannot be read.
std::string BootSectorType(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::array<char, 512> sector{};
  const ssize_t n = ::pread(fd, sector.data(), sector.size(), 0);
  ::close(fd);
  if (n != ssize_t(sector.size())) return {};
  const std::string_view oem(sector.data() + 3, 8);
  if (oem == "EXFAT   ") return "exfat";
  if (oem == "NTFS    ") return "ntfs";
  if (std::string_view(sector.data() + 0x52, 5) == "FAT32" || std::string_view(sector.data() + 0x36, 3) == "FAT")
    return "vfat";
  return "other";
}

}  // namespace

std::string FileSystemType(const std::string& Path) {
  const std::string nearest = NearestExisting(Path);
  struct stat st{};
  if (::stat(nearest.c_str(), &st) != 0) return {};
  const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  // Fields of a mountinfo line: id, parent, major:minor, root, mount point, options,
  // optional fields, "-", type, source, super options. A later line of the same device
  // is a later mount over it, which is the one in force.
  std::ifstream table("/proc/self/mountinfo");
  std::string line, type;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, majorMinor, field;
    if (!(fields >> id >> parent >> majorMinor) || majorMinor != device) continue;
    while (fields >> field && field != "-") {
    }
    std::string fsType, source;
    if (fields >> fsType >> source) type = fsType.starts_with("fuse") ? fsType + ":" + source : fsType;
  }
  return type.empty() ? TypeFromMagic(nearest) : type;
}

namespace {

// The file system's type without its FUSE source, and for a FUSE block device what its
// boot sector holds ("exfat", "ntfs", "vfat"; "" when it cannot be told).
std::string Kind(const std::string& Path) {
  const std::string type = FileSystemType(Path);
  std::string kind = type.substr(0, type.find(':'));
  // exfat-fuse and ntfs-3g mount a block device under this one type; its boot sector
  // tells them apart from other drivers.
  if (kind == "fuseblk") {
    const std::string boot = BootSectorType(type.substr(type.find(':') + 1));
    return boot == "other" ? kind : boot.empty() ? "fuseblk?" : boot;
  }
  return kind;
}

bool IsOneOf(std::string_view kind, std::initializer_list<std::string_view> kinds) {
  for (std::string_view k : kinds)
    if (kind == k) return true;
  return false;
}

}  // namespace

TNameTraits NameTraits(const std::string& Path) {
  const std::string kind = Kind(Path);
  // A FUSE block device whose boot sector cannot be read ("fuseblk?") keeps the portable
  // names and the folding of case: they fit every file system.
  return {IsOneOf(kind, {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "cifs", "smb3", "smbfs", "fuse.exfat",
                         "fuse.ntfs-3g", "fuse.ntfs", "fuse.smbnetfs", "fuse.fusefat", "fuseblk?"}),
          IsOneOf(kind, {"vfat", "msdos", "exfat", "cifs", "smb3", "smbfs", "fuse.exfat", "fuse.smbnetfs",
                         "fuse.fusefat", "fuseblk?"}),
          kind == "fuse.fusefat", kind == "fuse.fusefat"};
}

bool RefusesWindowsNames(const std::string& Path) { return NameTraits(Path).RefusesWindowsNames; }

}  // namespace zorvex
