#pragma once
// A small exFAT file system mounted through FUSE on a loop device, for tests that need a
// file system that ignores case (as FAT, exFAT and SMB mounts do). Needs root, a free
// loop device, /dev/fuse and the packages exfatprogs and exfat-fuse; when anything is
// missing, Mounted() is false and Why() says what.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace zorvex::test {

/// Makes an empty image file of `megabytes` at `path`; false when it cannot.
inline bool MakeImage(const std::string& path, int megabytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool sized = fd >= 0 && ::ftruncate(fd, off_t(megabytes) << 20) == 0;
  if (fd >= 0) ::close(fd);
  return sized;
}

/// Whether a FUSE file system is mounted at `point`.
inline bool IsFuseMount(const std::string& point) {
  struct statfs fs{};
  return ::statfs(point.c_str(), &fs) == 0 && fs.f_type == 0x65735546;
}

class TCaseInsensitiveMount {
 public:
  /// Makes an image of `megabytes` in `folder` (ending in "/") and mounts it at folder + "ci/".
  explicit TCaseInsensitiveMount(const std::string& folder, int megabytes = 32)
      : fImage(folder + "ci.img"), fPoint(folder + "ci") {
    if (!MakeImage(fImage, megabytes)) {
      fWhy = "cannot create the image";
      return;
    }
    ::mkdir(fPoint.c_str(), 0755);
    // The paths come from mkdtemp: no character in them needs quoting beyond the quotes.
    if (Shell("mkfs.exfat '" + fImage + "'") != 0) {
      fWhy = "mkfs.exfat failed or is missing (package exfatprogs)";
      return;
    }
    fLoop = Output("losetup --find --show '" + fImage + "'");
    if (fLoop.rfind("/dev/loop", 0) != 0) {
      fWhy = "no loop device could be set up (needs root)";
      fLoop.clear();
      return;
    }
    if (Shell("mount.exfat-fuse '" + fLoop + "' '" + fPoint + "'") != 0) {
      fWhy = "mount.exfat-fuse failed or is missing (package exfat-fuse)";
      return;
    }
    fMounted = IsFuseMount(fPoint);
    if (!fMounted) fWhy = "the exFAT image did not mount";
  }
  ~TCaseInsensitiveMount() {
    if (fMounted) ::umount2(fPoint.c_str(), MNT_DETACH);
    if (!fLoop.empty()) Shell("losetup -d '" + fLoop + "'");  // cleared on its last close if still busy
  }
  TCaseInsensitiveMount(const TCaseInsensitiveMount&) = delete;
  TCaseInsensitiveMount& operator=(const TCaseInsensitiveMount&) = delete;

  bool Mounted() const { return fMounted; }
  const std::string& Why() const { return fWhy; }
  /// The mount point, ending in "/".
  std::string Root() const { return fPoint + "/"; }

 private:
  static int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
  static std::string Output(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
      ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  std::string fImage, fPoint, fLoop, fWhy;
  bool fMounted = false;
};

/// The file systems that the copy and rename runs are tried on.
enum TFileSystemKind { fsDisk, fsTmpfs, fsExfat };

inline const char* FileSystemKindName(TFileSystemKind kind) {
  return kind == fsDisk ? "Disk" : kind == fsTmpfs ? "Tmpfs" : "Exfat";
}

/// A fresh folder on the disk of `folder`, on a tmpfs mounted at folder + "tmpfs/", or on
/// an exFAT image (TCaseInsensitiveMount) in `folder`. The mounts need root; when one
/// cannot be made, Mounted() is false and Why() says why.
class TFileSystemUnderTest {
 public:
  TFileSystemUnderTest(TFileSystemKind kind, const std::string& folder, int megabytes = 64) : fKind(kind) {
    if (kind == fsExfat) {
      fExfat = std::make_unique<TCaseInsensitiveMount>(folder, megabytes);
      fRoot = fExfat->Root();
      return;
    }
    fRoot = folder + (kind == fsDisk ? "disk/" : "tmpfs/");
    ::mkdir(fRoot.c_str(), 0755);
    if (kind == fsTmpfs) {
      const std::string size = "size=" + std::to_string(megabytes) + "m";
      fTmpfs = ::mount("tmpfs", fRoot.c_str(), "tmpfs", 0, size.c_str()) == 0;
      if (!fTmpfs) fWhy = "cannot mount a tmpfs here (needs root)";
    }
  }
  ~TFileSystemUnderTest() {
    if (fTmpfs) ::umount2(fRoot.c_str(), MNT_DETACH);
  }
  TFileSystemUnderTest(const TFileSystemUnderTest&) = delete;
  TFileSystemUnderTest& operator=(const TFileSystemUnderTest&) = delete;

  bool Mounted() const { return fExfat ? fExfat->Mounted() : fKind == fsDisk || fTmpfs; }
  std::string Why() const { return fExfat ? fExfat->Why() : fWhy; }
  /// The folder to work in, ending in "/".
  const std::string& Root() const { return fRoot; }
  /// Whether names that differ in case only name one entry here.
  bool IgnoresCase() const { return fKind == fsExfat; }

 private:
  TFileSystemKind fKind;
  std::unique_ptr<TCaseInsensitiveMount> fExfat;
  std::string fRoot, fWhy;
  bool fTmpfs = false;
};

}  // namespace zorvex::test

namespace zorvex::test {

/// A small FAT32 image mounted through fusefat (a FUSE driver that keeps times in steps of
/// two seconds, refuses to set a file's size and sets the time of a file it renames).
/// Needs /dev/fuse, root and the packages dosfstools and fusefat; when anything is
/// missing, Mounted() is false and Why() says what.
class TFatImageMount {
 public:
  /// Makes an image of `megabytes` in `folder` (ending in "/") and mounts it at folder + "fat/".
  explicit TFatImageMount(const std::string& folder, int megabytes = 64)
      : fImage(folder + "fat.img"), fPoint(folder + "fat") {
    if (!MakeImage(fImage, megabytes)) {
      fWhy = "cannot create the image";
      return;
    }
    ::mkdir(fPoint.c_str(), 0755);
    if (std::system(("mkfs.fat -F 32 '" + fImage + "' >/dev/null 2>&1").c_str()) != 0) {
      fWhy = "mkfs.fat failed or is missing (package dosfstools)";
      return;
    }
    if (std::system(("fusefat -o rw+ '" + fImage + "' '" + fPoint + "' >/dev/null 2>&1").c_str()) != 0) {
      fWhy = "fusefat failed or is missing (package fusefat; needs /dev/fuse)";
      return;
    }
    fMounted = IsFuseMount(fPoint);
    if (!fMounted) fWhy = "the FAT image did not mount";
  }
  ~TFatImageMount() {
    if (fMounted) ::umount2(fPoint.c_str(), MNT_DETACH);
  }
  TFatImageMount(const TFatImageMount&) = delete;
  TFatImageMount& operator=(const TFatImageMount&) = delete;

  bool Mounted() const { return fMounted; }
  const std::string& Why() const { return fWhy; }
  /// The mount point, ending in "/".
  std::string Root() const { return fPoint + "/"; }

 private:
  std::string fImage, fPoint, fWhy;
  bool fMounted = false;
};

}  // namespace zorvex::test
