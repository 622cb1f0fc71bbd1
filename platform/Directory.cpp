#include "platform/Directory.h"

#include "platform/HandleShortage.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include "platform/FileNames.h"
#include "platform/PathAt.h"
#include "platform/Text.h"

namespace zorvex {

// ---- TNamePattern ----------------------------------------------------------------

namespace {

char32_t FoldAscii(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? char32_t(u + 32) : char32_t(u);
}

// The characters of engine text, case-folded: a surrogate pair is one character, a lone
// surrogate (a byte of a name that is not UTF-8) one of its own.
std::u32string FoldedCharacters(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    out += FoldChar(c);
  }
  return out;
}

// Glob over folded characters: "*" any run, "?" exactly one. Iterative, with one
// backtrack point, so a mask of many stars stays linear per star.
template <typename TText, typename TFold>
bool Glob(const TText& text, size_t n, const std::u32string& mask, TFold fold) {
  size_t t = 0, m = 0, starMask = std::u32string::npos, starText = 0;
  const size_t mn = mask.size();
  while (t < n) {
    if (m < mn && mask[m] == U'*') {
      starMask = m++;
      starText = t;
    } else if (m < mn && (mask[m] == U'?' || mask[m] == fold(text[t]))) {
      ++m, ++t;
    } else if (starMask != std::u32string::npos) {
      m = starMask + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (m < mn && mask[m] == U'*') ++m;
  return m == mn;
}

}  // namespace

TNamePattern::TNamePattern(std::u16string_view mask) : fFolded(FoldedCharacters(mask)) {
  fAscii = std::all_of(mask.begin(), mask.end(), [](char16_t c) { return c < 0x80; });
  fAll = fFolded == U"*" || fFolded == U"*.*";
  std::size_t from = fFolded.size();
  while (from > 0 && fFolded[from - 1] < 0x80 && fFolded[from - 1] != U'*' && fFolded[from - 1] != U'?') --from;
  for (std::size_t i = from; i < fFolded.size(); ++i) fTail += char(fFolded[i]);
  fTailDecides = from > 0 && std::all_of(fFolded.begin(), fFolded.begin() + std::ptrdiff_t(from),
                                         [](char32_t c) { return c == U'*'; });
}

bool TNamePattern::Matches(std::string_view name) const {
  if (fAll) return true;
  // Most names of a walk fail on their last characters ("*.mp3"): those the mask ends in
  // after its last wildcard must end the name. Read from the end, each ASCII byte is a
  // character of its own, so one that differs settles it without decoding the name; the
  // first byte that is not ASCII leaves the rest to the full comparison.
  if (!fTail.empty()) {
    if (name.size() < fTail.size()) return false;  // a character takes one byte at least
    std::size_t i = 1;
    for (; i <= fTail.size(); ++i) {
      const auto c = static_cast<unsigned char>(name[name.size() - i]);
      if (c >= 0x80) break;
      if (FoldAscii(char(c)) != char32_t(static_cast<unsigned char>(fTail[fTail.size() - i]))) return false;
    }
    // Whatever comes before those characters, the stars in front of them take it ("*.mp3").
    if (i > fTail.size() && fTailDecides) return true;
  }
  // ASCII names against an ASCII mask match on the bytes; any other name is decoded, so
  // that "?" takes a whole character.
  if (fAscii && std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return Glob(name, name.size(), fFolded, FoldAscii);
  const std::u32string text = FoldedCharacters(DecodeFileName(name));
  return Glob(text, text.size(), fFolded, [](char32_t c) { return c; });
}

// ---- TFolderListing --------------------------------------------------------------

namespace {

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

// Set once the system refuses openat2 itself (an older kernel, a filter of system calls).
std::atomic<bool> gNoSameMountOpen{false};

// Opens `name` inside `base` only when the way there crosses no mount (a bind mount
// included), so that the open alone tells that the folder is no mount's root. -1 when it
// crosses one or cannot be opened so: the caller opens it the usual way, which tells why.
int OpenOnSameMount(int base, const char* name) {
  if (gNoSameMountOpen.load(std::memory_order_relaxed)) return -1;
  open_how how{};
  how.flags = kOpenFlags;
  how.resolve = RESOLVE_NO_XDEV;
  const long fd = syscall(SYS_openat2, base, name, &how, sizeof how);
  if (fd >= 0) return int(fd);
  if (errno == ENOSYS || errno == EINVAL || errno == EPERM) gNoSameMountOpen.store(true, std::memory_order_relaxed);
  return -1;
}

// An identity that no folder has and no other listing shares: for a folder whose identity
// the system would not give, so that no cycle is ever found through it.
TFolderId UniqueUnknownId() {
  static std::atomic<std::uint64_t> next{0};
  return {~std::uint64_t(0), next.fetch_add(1, std::memory_order_relaxed)};
}

struct TLinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

}  // namespace

TFolderListing::~TFolderListing() { Drop(); }

bool TFolderListing::OpenAt(int base, const char* name, bool idLater) {
  Drop();
  fIdKnown = false;
  if (idLater) {
    fFd = OpenOnSameMount(base, name);
    if (fFd >= 0) {
      fMountRoot = false;
      return true;
    }
  }
  fFd = openat(base, name, kOpenFlags);
  if (fFd < 0) NoteOpenFailure(errno);
  struct statx sx{};
  if (fFd < 0 || statx(fFd, "", AT_EMPTY_PATH, STATX_INO, &sx) != 0) {
    Drop();
    return false;
  }
  fId = {std::uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor)), std::uint64_t(sx.stx_ino)};
  fIdKnown = true;
  fMountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0 || (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return true;
}

void TFolderListing::LearnId() const {
  struct statx sx{};
  if (fFd >= 0 && statx(fFd, "", AT_EMPTY_PATH, STATX_INO, &sx) == 0)
    fId = {std::uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor)), std::uint64_t(sx.stx_ino)};
  else
    fId = UniqueUnknownId();
  fIdKnown = true;
}

bool TFolderListing::Open(const std::string& path) { return OpenHandle(path) && Read(); }

bool TFolderListing::OpenChild(const TFolderListing& parent, std::string_view name) {
  return OpenChildHandle(parent, name) && Read();
}

bool TFolderListing::OpenHandle(const std::string& path) {
  if (path.empty()) return OpenAt(AT_FDCWD, ".");
  const TPathAt at(path);  // a path too long for one call is opened through the folders on its way
  return at.Fd() != -1 && OpenAt(at.Fd(), at.Name());
}

bool TFolderListing::OpenChildHandle(const TFolderListing& parent, std::string_view name, bool IdLater) {
  if (parent.fFd < 0) return false;
  // The parent's own names are kept NUL-terminated: one of them needs no copy.
  const std::less_equal<const char*> notAfter;
  const char* const names = parent.fNames.data();
  if (!name.empty() && notAfter(names, name.data()) && notAfter(name.data() + name.size(), names + parent.fNames.size()) &&
      name.data()[name.size()] == '\0')
    return OpenAt(parent.fFd, name.data(), IdLater);
  return OpenAt(parent.fFd, std::string(name).c_str(), IdLater);
}

bool TFolderListing::Reopen(const TFolderListing* from, std::string_view name) {
  const TFolderId id = Id();
  const std::string terminated = name.empty() && from == nullptr ? std::string(".") : std::string(name);
  if (from != nullptr && from->fFd < 0) return false;
  if (!OpenAt(from != nullptr ? from->fFd : AT_FDCWD, terminated.c_str()) || !(fId == id)) {
    Drop();
    fId = id;
    fIdKnown = true;
    return false;
  }
  return true;
}

void TFolderListing::Swap(TFolderListing& other) {
  std::swap(fFd, other.fFd);
  std::swap(fId, other.fId);
  std::swap(fIdKnown, other.fIdKnown);
  std::swap(fMountRoot, other.fMountRoot);
  fNames.swap(other.fNames);
  fEntries.swap(other.fEntries);
}

void TFolderListing::Close() {
  // Kept for Reopen, which checks that it opened this same folder again.
  if (fFd >= 0 && !fIdKnown) LearnId();
  Drop();
}

void TFolderListing::Drop() {
  if (fFd >= 0) close(fFd);
  fFd = -1;
}

void TFolderListing::Forget() {
  Drop();
  fIdKnown = false;
  fMountRoot = false;
  // A huge folder's memory is not kept for the ordinary ones that follow.
  constexpr std::size_t kKeptNames = 1 << 20;
  if (fNames.capacity() > kKeptNames) {
    std::string().swap(fNames);
    std::vector<TEntry>().swap(fEntries);
  }
  fNames.clear();
  fEntries.clear();
}

namespace {
std::function<void(const TFolderListing&)> gListingReadHook;
}  // namespace

void SetListingReadHook(std::function<void(const TFolderListing&)> hook) { gListingReadHook = std::move(hook); }

bool TFolderListing::Read() {
  const bool read = ReadEntries();
  if (read && gListingReadHook) gListingReadHook(*this);
  return read;
}

bool TFolderListing::ReadEntries() {
  if (fFd < 0) return false;
  fNames.clear();
  fEntries.clear();
  alignas(TLinuxDirent64) static thread_local char buffer[64 * 1024];
  for (;;) {
    const long got = syscall(SYS_getdents64, fFd, buffer, sizeof buffer);
    if (got < 0) return !fEntries.empty();  // what was read so far still counts
    if (got == 0) return true;
    for (long pos = 0; pos < got;) {
      const auto* d = reinterpret_cast<const TLinuxDirent64*>(buffer + pos);
      pos += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      const size_t length = std::strlen(name);
      fEntries.push_back({std::uint32_t(fNames.size()), std::uint32_t(length), d->d_type});
      fNames.append(name, length + 1);  // kept NUL-terminated for the *at calls
    }
  }
}

std::string_view TFolderListing::NameBytes(std::size_t i) const {
  return {fNames.data() + fEntries[i].Offset, fEntries[i].Length};
}

bool TFolderListing::IsFolder(std::size_t i) const {
  const TEntry& e = fEntries[i];
  if (e.Type == DT_DIR) return true;
  if ((e.Type != DT_LNK && e.Type != DT_UNKNOWN) || fFd < 0) return false;
  struct stat st{};
  return fstatat(fFd, fNames.data() + e.Offset, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool TFolderListing::IsPlainFolder(std::size_t i) const { return fEntries[i].Type == DT_DIR; }

namespace {

// Links are followed; one that cannot be followed is described by itself, as a file.
bool StatEntry(int base, const char* name, struct statx& sx) {
  const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
  return statx(base, name, AT_STATX_SYNC_AS_STAT, mask, &sx) == 0 ||
         statx(base, name, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, mask, &sx) == 0;
}

}  // namespace

bool TFolderListing::Describe(std::size_t i, TSearchRec& rec) const {
  const char* name = fNames.data() + fEntries[i].Offset;
  if (fFd < 0) return false;
  struct statx sx{};
  if (!StatEntry(fFd, name, sx)) return false;  // vanished since the listing was read
  Record(i, sx, rec);
  return true;
}

namespace {

// The search's view of one entry: its name, the attributes its type and mode give, size
// and times.
void RecordEntry(std::string_view name, const struct statx& sx, TSearchRec& rec) {
  std::int32_t attr;
  switch (sx.stx_mode & S_IFMT) {
    case S_IFDIR: attr = faDirectory; break;
    case S_IFIFO:
    case S_IFSOCK: attr = faSysFile; break;
    case S_IFCHR:
    case S_IFBLK: attr = faDevice; break;
    default: attr = faArchive; break;
  }
  if ((sx.stx_mode & S_IWUSR) == 0) attr |= faReadOnly;
  if (!name.empty() && name[0] == '.') attr |= faHidden;

  DecodeFileNameInto(name, rec.Name);
  rec.Attr = attr;
  rec.Size = attr & faDirectory ? 0 : std::int64_t(sx.stx_size);
  const TFileTime written = FileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  rec.FindData.ftLastWriteTime = written;
  rec.FindData.ftLastAccessTime = FileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  rec.FindData.ftCreationTime =
      (sx.stx_mask & STATX_BTIME) ? FileTimeFromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec) : written;
  rec.Time = FileTimeToPackedLocal(written);
}

}  // namespace

namespace {

std::int64_t Nanoseconds(const struct statx_timestamp& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

void RecordTimes(const struct statx& sx, TEntryTimes& times) {
  times.Modified = Nanoseconds(sx.stx_mtime);
  times.Accessed = Nanoseconds(sx.stx_atime);
  times.Changed = Nanoseconds(sx.stx_ctime);
  times.Created = (sx.stx_mask & STATX_BTIME) ? Nanoseconds(sx.stx_btime) : times.Modified;
}

}  // namespace

TFileTime FileTimeFromUnixNanoseconds(std::int64_t ns) {
  std::int64_t seconds = ns / 1000000000;
  std::int64_t rest = ns % 1000000000;
  if (rest < 0) rest += 1000000000, --seconds;
  return FileTimeFromUnix(seconds, std::uint32_t(rest));
}

bool TFolderListing::DescribeName(std::string_view name, TSearchRec& rec, TEntryTimes& times) const {
  if (fFd < 0) return false;
  const std::string terminated(name);
  struct statx sx{};
  if (!StatEntry(fFd, terminated.c_str(), sx)) return false;
  RecordEntry(name, sx, rec);
  RecordTimes(sx, times);
  return true;
}

bool TFolderListing::FolderTimes(TEntryTimes& times) const {
  if (fFd < 0) return false;
  struct statx sx{};
  if (statx(fFd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  RecordTimes(sx, times);
  return true;
}

bool DescribePath(const std::string& path, TSearchRec& rec, TEntryTimes& times) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  if (name.empty()) return false;
  struct statx sx{};
  if (!StatEntry(AT_FDCWD, path.c_str(), sx)) return false;
  RecordEntry(name, sx, rec);
  RecordTimes(sx, times);
  return true;
}

void TFolderListing::Record(std::size_t i, const struct statx& sx, TSearchRec& rec) const {
  RecordEntry(NameBytes(i), sx, rec);
}

bool DescribePath(const std::string& path, TSearchRec& rec) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  if (name.empty()) return false;
  struct statx sx{};
  if (!StatEntry(AT_FDCWD, path.c_str(), sx)) return false;
  RecordEntry(name, sx, rec);
  return true;
}

// ---- Limits and kinds of file systems ----------------------------------------------

std::size_t SpareFileHandles() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 16;
  std::size_t open = 0;
  TFolderListing fds;
  if (fds.Open("/proc/self/fd")) open = fds.Count();
  return limit.rlim_cur > open ? std::size_t(limit.rlim_cur - open) : 0;
}

bool IsRemoteFileSystem(const std::string& path) {
  struct statfs fs{};
  if (statfs(path.empty() ? "." : path.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
    case 0x5346414F:  // AFS
    case 0x00C36400:  // Ceph
    case 0x01021997:  // 9p
    case 0x65735546:  // FUSE
      return true;
    default:
      return false;
  }
}

std::uint64_t ThreadBlockReads() {
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return std::uint64_t(usage.ru_inblock);
}

std::chrono::nanoseconds ThreadProcessorTime() {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return {};
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace zorvex
