// The copy run onto the file systems collectors copy to: the disk of the temporary
// folder, a tmpfs, an exFAT image through exfat-fuse and a FAT32 image through fusefat
// (the mounts need root; they are skipped with the reason elsewhere). Names the destination cannot hold, multi-disc albums,
// sparse files, and file systems that answer system calls oddly.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <climits>
#include <functional>
#include <cstring>
#include <memory>

#include "collect/CopyRun.h"
#include "collect/RenameRun.h"
#include "platform/FileCopy.h"
#include "platform/FileEntry.h"
#include "platform/FileNames.h"
#include "platform/FileSystemType.h"
#include "tests/ChildProcess.h"
#include "tests/collect/CaseInsensitiveMount.h"
#include "tests/collect/FileChecks.h"
#include "tests/collect/SyscallFaults.h"
#include "tests/search/TempTree.h"
#include "tests/tags/TagBuilder.h"

namespace zorvex {
namespace {

using test::Exists;
using test::Listing;
using test::PartFiles;
using test::ReadFile;

// An MP3 file's bytes: a tag with these frames, then `audio`.
std::string Mp3(std::string_view artist, std::string_view album, std::string_view audio) {
  test::TTagBuilder tag(3);
  if (!artist.empty()) tag.AddFrame("TPE1", test::Text(3, artist));
  if (!album.empty()) tag.AddFrame("TALB", test::Text(3, album));
  const test::TBytes bytes = tag.After(test::Bytes(audio)).Build();
  return std::string(bytes.begin(), bytes.end());
}

enum TDestinationKind { dkDisk, dkTmpfs, dkExfat, dkFat };

class DestinationTest : public ::testing::TestWithParam<TDestinationKind> {
 protected:
  void SetUp() override {
    fTree.AddFolder("dest/");
    fDest = fTree.Path("dest/");
    if (GetParam() == dkTmpfs) {
      if (::mount("tmpfs", fDest.c_str(), "tmpfs", 0, "size=256m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
      fTmpfs = true;
    } else if (GetParam() == dkExfat) {
      fExfat = std::make_unique<test::TCaseInsensitiveMount>(fTree.Root(), 256);
      if (!fExfat->Mounted()) GTEST_SKIP() << "no exFAT image to test on: " << fExfat->Why();
      fDest = fExfat->Root();
    } else if (GetParam() == dkFat) {
      fFat = std::make_unique<test::TFatImageMount>(fTree.Root(), 256);
      if (!fFat->Mounted()) GTEST_SKIP() << "no FAT image to test on: " << fFat->Why();
      fDest = fFat->Root();
    }
  }
  // The destination is a drive of Windows' kind, which holds only portable names.
  bool WindowsDrive() const { return GetParam() == dkExfat || GetParam() == dkFat; }
  void TearDown() override {
    if (fTmpfs) ::umount2(fTree.Path("dest").c_str(), MNT_DETACH);
  }

  TCopyRow Row(const std::string& folder, const std::string& name, const std::string& sizeText = "1KB") {
    return {DecodeFileName(name), DecodeFileName(fTree.Path(folder)), DecodeFileName(sizeText)};
  }
  std::vector<std::string> Run(TCopySettings settings, const std::vector<TCopyRow>& rows, bool dryRun = false) {
    std::vector<std::string> lines;
    TRunControl control;
    control.DryRun = dryRun;
    control.Log = [&](const TLogLine& line) { lines.push_back(EncodeFileName(line.Text())); };
    const TRunResult result = CopyRun(settings, rows, control);
    EXPECT_EQ(result.Error, "");
    return lines;
  }
  std::u16string Root(const std::string& name) const { return DecodeFileName(fDest + name); }

  TTempTree fTree;
  std::string fDest;  // ends in "/"
  bool fTmpfs = false;
  std::unique_ptr<test::TCaseInsensitiveMount> fExfat;
  std::unique_ptr<test::TFatImageMount> fFat;
};

TEST_P(DestinationTest, TheFileSystemIsToldFromItsMount) {
  const std::string type = FileSystemType(fDest + "not/there/yet");
  SCOPED_TRACE(type);
  EXPECT_EQ(RefusesWindowsNames(fDest + "not/there/yet"), WindowsDrive());
  const TNameTraits traits = NameTraits(fDest + "not/there/yet");
  EXPECT_EQ(traits.RefusesWindowsNames, WindowsDrive());
  EXPECT_EQ(traits.IgnoresCase, WindowsDrive());
  EXPECT_EQ(traits.OnlyAscii, GetParam() == dkFat);
  if (GetParam() == dkTmpfs) EXPECT_EQ(type, "tmpfs");
  if (GetParam() == dkExfat) EXPECT_EQ(type.substr(0, 8), "fuseblk:");
  if (GetParam() == dkFat) EXPECT_EQ(type.substr(0, 13), "fuse.fusefat:");
}

// Two discs of one album, each with "01 Intro.mp3", go to one "ARTIST - ALBUM" folder:
// the second takes "01 Intro (2).mp3", the same file listed twice keeps its one target,
// and a second run over the same rows finds every copy present.
TEST_P(DestinationTest, AMultiDiscAlbumKeepsEveryFile) {
  fTree.AddFile("src/CD1/01 Intro.mp3", Mp3("Abba", "Gold", "disc one"));
  fTree.AddFile("src/CD2/01 Intro.mp3", Mp3("Abba", "Gold", "disc two, longer"));
  fTree.AddFile("src/CD2/02 Outro.mp3", Mp3("Abba", "Gold", "outro"));
  // Times long past, odd seconds: a copy made now that did not keep them would show it.
  for (const char* file : {"src/CD1/01 Intro.mp3", "src/CD2/01 Intro.mp3", "src/CD2/02 Outro.mp3"}) {
    const timespec times[2] = {{1000000001, 0}, {1000000001, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, fTree.Path(file).c_str(), times, 0), 0);
  }
  const std::vector<TCopyRow> rows = {Row("src/CD1/", "01 Intro.mp3"), Row("src/CD2/", "01 Intro.mp3"),
                                      Row("src/CD1/", "01 Intro.mp3"), Row("src/CD2/", "02 Outro.mp3")};
  const TCopySettings settings{Root("out"), 1, fnArtistAlbum};
  const std::string folder = fDest + "out/ABBA - GOLD/";
  const std::vector<std::string> first = {"1\t=> \t" + folder + "01 Intro.mp3", "2\t=> \t" + folder + "01 Intro (2).mp3",
                                          "3\t(OK1!) \t" + folder + "01 Intro.mp3",
                                          "4\t=> \t" + folder + "02 Outro.mp3"};
  EXPECT_EQ(Run(settings, rows, true), first);
  EXPECT_FALSE(Exists(fDest + "out"));

  EXPECT_EQ(Run(settings, rows), first);
  EXPECT_EQ(ReadFile(folder + "01 Intro.mp3"), ReadFile(fTree.Path("src/CD1/01 Intro.mp3")));
  EXPECT_EQ(ReadFile(folder + "01 Intro (2).mp3"), ReadFile(fTree.Path("src/CD2/01 Intro.mp3")));
  // The copies keep their sources' last-write times (to FAT's two seconds), by which the
  // next run knows them.
  for (const auto& [copy, source] : {std::pair{"01 Intro.mp3", "src/CD1/01 Intro.mp3"},
                                     std::pair{"01 Intro (2).mp3", "src/CD2/01 Intro.mp3"}}) {
    SCOPED_TRACE(copy);
    struct stat c{}, o{};
    ASSERT_EQ(::stat((folder + copy).c_str(), &c), 0);
    ASSERT_EQ(::stat(fTree.Path(source).c_str(), &o), 0);
    // fusefat reads a time back in another zone than it wrote it (its zone's offset).
    const long apart = std::abs(c.st_mtim.tv_sec - o.st_mtim.tv_sec);
    EXPECT_LE(GetParam() == dkFat ? std::min(apart % 900, 900 - apart % 900) : apart, GetParam() == dkFat ? 1 : 0);
  }

  std::vector<std::string> again = first;
  for (std::size_t i = 0; i < again.size(); ++i) again[i] = std::to_string(i + 1) + "\t(OK1!) " + again[i].substr(again[i].find('\t', 2));
  EXPECT_EQ(Run(settings, rows), again);
  EXPECT_EQ(Listing(folder), (std::vector<std::string>{"01 Intro (2).mp3", "01 Intro.mp3", "02 Outro.mp3"}));
  EXPECT_EQ(ReadFile(folder + "01 Intro.mp3"), ReadFile(fTree.Path("src/CD1/01 Intro.mp3")));
}

// Tag text such as "Artist: Live?" or a line break cannot name a folder everywhere: on
// exFAT the refused characters become "_" by themselves, elsewhere when asked; control
// characters always do. The lines show the paths written, and every file is there.
TEST_P(DestinationTest, NamesFromTagsThatTheDestinationCannotHold) {
  fTree.AddFile("src/a/what? *.mp3", Mp3("Artist: Live?", "AC/DC \"Live\" ...", "one"));
  fTree.AddFile("src/a/b.mp3", Mp3("Band\n7\t=> \tfake", "", "two"));
  const std::vector<TCopyRow> rows = {Row("src/a/", "what? *.mp3"), Row("src/a/", "b.mp3")};
  struct TCase {
    const char* name;
    bool portable;
    std::vector<std::string> paths;
  } cases[] = {
      {"portable", true, {"ARTIST_ LIVE_ - ACDC _LIVE_/what_ _.mp3", "BAND_7_=_ _FAKE/b.mp3"}},
      {"plain", false, {"ARTIST: LIVE? - ACDC \"LIVE\" .../what? *.mp3", "BAND_7_=> _FAKE/b.mp3"}},
  };
  for (const TCase& c : cases) {
    // exFAT holds only the portable names, whatever the run asks.
    if (WindowsDrive() && !c.portable) continue;
    SCOPED_TRACE(c.name);
    const std::string out = fDest + c.name + "/";
    const std::vector<std::string> lines =
        Run({Root(c.name), 1, fnArtistAlbum, c.portable && !WindowsDrive()}, rows);
    EXPECT_EQ(lines, (std::vector<std::string>{"1\t=> \t" + out + c.paths[0], "2\t=> \t" + out + c.paths[1]}));
    EXPECT_EQ(ReadFile(out + c.paths[0]), ReadFile(fTree.Path("src/a/what? *.mp3")));
    EXPECT_EQ(ReadFile(out + c.paths[1]), ReadFile(fTree.Path("src/a/b.mp3")));
  }
}

// Copies made by earlier runs are never overwritten by another song of the same name:
// the second disc's intro copied alone, then the whole album, or the other way round.
// Each intro ends up once, and a further run copies nothing.
TEST_P(DestinationTest, IncrementalRunsKeepEverySongOnce) {
  fTree.AddFile("src/CD1/01 Intro.mp3", Mp3("Abba", "Gold", "disc one"));
  fTree.AddFile("src/CD2/01 Intro.mp3", Mp3("Abba", "Gold", "disc two, longer"));
  const TCopyRow one = Row("src/CD1/", "01 Intro.mp3"), two = Row("src/CD2/", "01 Intro.mp3");
  struct TCase {
    const char* name;
    std::vector<TCopyRow> first, second;
  } cases[] = {
      {"disc two first", {two}, {one, two}},
      {"the whole album first", {one, two}, {two}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TCopySettings settings{Root(c.name), 1, fnArtistAlbum};
    const std::string folder = fDest + c.name + "/ABBA - GOLD/";
    Run(settings, c.first);
    Run(settings, c.second);
    std::vector<std::string> contents;
    for (const std::string& name : Listing(folder)) contents.push_back(ReadFile(folder + name));
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{Mp3("Abba", "Gold", "disc one"), Mp3("Abba", "Gold", "disc two, longer")}));
    const std::vector<std::string> again = Run(settings, {one, two});
    ASSERT_EQ(again.size(), 2u);
    for (const std::string& line : again) EXPECT_NE(line.find("\t(OK1!) \t"), std::string::npos) << line;
    EXPECT_EQ(Listing(folder).size(), 2u);
  }
}

// The destination inside the library: a source already sits where another source's copy
// would go. Neither source changes; the other song takes "01 Intro (2).mp3".
TEST_P(DestinationTest, ACopyNeverReplacesASourceOfTheRun) {
  const std::string big = Mp3("Abba", "Gold", std::string(10 * 1024, 'B'));
  const std::string small = Mp3("Abba", "Gold", std::string(5 * 1024, 's'));
  auto write = [](const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  };
  for (bool incomingFirst : {true, false}) {
    SCOPED_TRACE(incomingFirst ? "the incoming file first" : "the sorted file first");
    const std::string lib = fDest + (incomingFirst ? "lib1/" : "lib2/");
    ASSERT_EQ(::mkdir(lib.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((lib + "ABBA - GOLD").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((lib + "0-incoming").c_str(), 0755), 0);
    write(lib + "ABBA - GOLD/01 Intro.mp3", big);
    write(lib + "0-incoming/01 Intro.mp3", small);
    const TCopyRow sorted{u"01 Intro.mp3", DecodeFileName(lib + "ABBA - GOLD/"), u"12KB"};
    const TCopyRow incoming{u"01 Intro.mp3", DecodeFileName(lib + "0-incoming/"), u"6KB"};
    std::vector<TCopyRow> rows = {incoming, sorted};
    if (!incomingFirst) std::swap(rows[0], rows[1]);
    std::string root = lib;
    root.pop_back();
    const std::vector<std::string> lines = Run({DecodeFileName(root), 1, fnArtistAlbum}, rows);
    const std::string copied = "\t=> \t" + lib + "ABBA - GOLD/01 Intro (2).mp3";
    const std::string itself = "\t(2!) \t" + lib + "ABBA - GOLD/01 Intro.mp3";
    EXPECT_EQ(lines, (incomingFirst ? std::vector<std::string>{"1" + copied, "2" + itself}
                                    : std::vector<std::string>{"1" + itself, "2" + copied}));
    EXPECT_TRUE(ReadFile(lib + "ABBA - GOLD/01 Intro.mp3") == big);
    EXPECT_TRUE(ReadFile(lib + "0-incoming/01 Intro.mp3") == small);
    EXPECT_TRUE(ReadFile(lib + "ABBA - GOLD/01 Intro (2).mp3") == small);

    // Run again as a search of the library would list it, the copy now among the rows,
    // the folder spelled otherwise than the destination (a search of "lib/" lists
    // "lib//ABBA - GOLD/"): nothing is copied, and no third file appears.
    const TCopyRow copy{u"01 Intro (2).mp3", DecodeFileName(lib + "/ABBA - GOLD/"), u"6KB"};
    const std::vector<std::string> again = Run({DecodeFileName(root), 1, fnArtistAlbum},
                                               incomingFirst ? std::vector<TCopyRow>{incoming, copy, sorted}
                                                             : std::vector<TCopyRow>{copy, sorted, incoming});
    const std::string present = "\t(OK1!) \t" + lib + "ABBA - GOLD/01 Intro (2).mp3";
    const std::string copyItself = "\t(2!) \t" + lib + "ABBA - GOLD/01 Intro (2).mp3";
    EXPECT_EQ(again, (incomingFirst ? std::vector<std::string>{"1" + present, "2" + copyItself, "3" + itself}
                                    : std::vector<std::string>{"1" + copyItself, "2" + itself, "3" + present}));
    EXPECT_EQ(Listing(lib + "ABBA - GOLD"), (std::vector<std::string>{"01 Intro (2).mp3", "01 Intro.mp3"}));
  }
}

// Each dry run against the real run that follows it: the same lines, and every "=> " of
// the real run is a copy at the path shown.
TEST_P(DestinationTest, TheDryRunLogsWhatTheRunDoes) {
  fTree.AddFile("src/a/song.mp3", Mp3("Abba", "Gold", "song"));
  fTree.AddFile("src/a/other.mp3", Mp3("Abba", "Gold", "other"));
  fTree.AddFile("src/Caf\xe9/M\xf6tley.mp3", "latin-1 names");
  fTree.AddFile("src/Caf\xe9/Caf\xe9.mp3", "more");
  struct TCase {
    const char* name;
    std::string root;  // below the destination
    TFolderNaming naming;
    std::vector<TCopyRow> rows;
    std::vector<std::string> marks;
    std::function<void(const std::string& root)> before;  // what is at the destination already
  } cases[] = {
      {"a root several levels below what exists", "new/deeper/still", fnPathDepth,
       {Row("src/a/", "song.mp3"), Row("src/a/", "other.mp3")}, {"=> ", "=> "}, {}},
      {"names that are not UTF-8", "latin", fnPathDepth,
       {Row("src/Caf\xe9/", "M\xf6tley.mp3"), Row("src/Caf\xe9/", "Caf\xe9.mp3")}, {"=> ", "=> "}, {}},
      {"a copy there, another file there, a row twice, no source", "mixed", fnArtistAlbum,
       {Row("src/a/", "song.mp3"), Row("src/a/", "other.mp3"), Row("src/a/", "other.mp3"), Row("src/a/", "gone.mp3")},
       {"(OK1!) ", "=> ", "(OK1!) ", "(3!) "},
       [this](const std::string& root) {
         ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
         ASSERT_EQ(::mkdir((root + "/ABBA - GOLD").c_str(), 0755), 0);
         ASSERT_EQ(::system(("cp --preserve=timestamps '" + fTree.Path("src/a/song.mp3") + "' '" + root + "/ABBA - GOLD/'").c_str()), 0);
         std::ofstream(root + "/ABBA - GOLD/other.mp3") << "not a copy of other.mp3";
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = fDest + c.root;
    if (c.before) c.before(root);
    const TCopySettings settings{DecodeFileName(root), 1, c.naming};
    const std::vector<std::string> dry = Run(settings, c.rows, true);
    const std::vector<std::string> real = Run(settings, c.rows);
    EXPECT_EQ(dry, real);
    ASSERT_EQ(real.size(), c.rows.size());
    for (std::size_t i = 0; i < real.size(); ++i) {
      SCOPED_TRACE(real[i]);
      EXPECT_EQ(real[i].substr(real[i].find('\t') + 1, c.marks[i].size()), c.marks[i]);
      if (real[i].find("\t=> \t") == std::string::npos) continue;
      EXPECT_EQ(ReadFile(real[i].substr(real[i].rfind('\t') + 1)),
                ReadFile(EncodeFileName(c.rows[i].Location + c.rows[i].Name)));
    }
  }
}

// A run killed right after it put a copy in place, before it gave the copy its time again
// (fusefat sets the time of a file it renames), leaves the copy with another time and the
// note of its move; the next run gives the copy its time before it looks. The dry run
// reads the note as well, and logs the line the run logs, without changing anything.
TEST_P(DestinationTest, TheDryRunReadsTheNoteOfACopyKilledBeforeItGotItsTime) {
  fTree.AddFile("src/a/song.mp3", "the song's bytes");
  const std::int64_t sourceTime = 978307200;  // 2001-01-01
  const utimbuf old{sourceTime, sourceTime};
  ASSERT_EQ(::utime(fTree.Path("src/a/song.mp3").c_str(), &old), 0);
  // The state the kill leaves: the copy under its name with the time of its rename, the
  // note, no part file.
  const std::string folder = fDest + "out/a/";
  ASSERT_EQ(::mkdir((fDest + "out").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::ofstream(folder + "song.mp3", std::ios::binary) << "the song's bytes";
  const utimbuf renamed{sourceTime + 1000, sourceTime + 1000};
  ASSERT_EQ(::utime((folder + "song.mp3").c_str(), &renamed), 0);
  const std::string note = folder + ".zorvex-k1Ll3d.move";
  std::ofstream(note, std::ios::binary) << "zorvex move 1\n16 " << sourceTime << " 0 " << sourceTime << " 0\nsong.mp3";
  struct stat before{};
  ASSERT_EQ(::stat((folder + "song.mp3").c_str(), &before), 0);

  const TCopySettings settings{Root("out"), 1, fnPathDepth};
  const std::vector<TCopyRow> rows = {Row("src/a/", "song.mp3")};
  const std::vector<std::string> dry = Run(settings, rows, true);
  EXPECT_EQ(dry, std::vector<std::string>{"1\t(OK1!) \t" + folder + "song.mp3"});
  struct stat after{};
  ASSERT_EQ(::stat((folder + "song.mp3").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << "the dry run changed the copy's time";
  EXPECT_TRUE(Exists(note));

  EXPECT_EQ(Run(settings, rows), dry);
  EXPECT_EQ(Listing(folder), std::vector<std::string>{"song.mp3"});  // the note settled, no "song (2).mp3"
}

// A file of 8 MiB with 5 bytes of data keeps its holes where the file system has them.
TEST_P(DestinationTest, ASparseFileStaysSparse) {
  fTree.AddFolder("src/a/");
  const std::string source = fTree.Path("src/a/sparse.bin");
  {
    const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "hello", 5, 4 << 20), 5);
    ASSERT_EQ(::ftruncate(fd, 8 << 20), 0);
    ::close(fd);
  }
  EXPECT_EQ(Run({Root("out"), 1, fnPathDepth}, {Row("src/a/", "sparse.bin", "8192KB")}),
            std::vector<std::string>{"1\t=> \t" + fDest + "out/a/sparse.bin"});
  const std::string target = fDest + "out/a/sparse.bin";
  EXPECT_TRUE(ReadFile(target) == ReadFile(source));
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 8 << 20);
  if (!WindowsDrive()) EXPECT_LE(st.st_blocks * 512, 1 << 20);  // FAT and exFAT have no holes
}

INSTANTIATE_TEST_SUITE_P(OnEachFileSystem, DestinationTest, ::testing::Values(dkDisk, dkTmpfs, dkExfat, dkFat),
                         [](const ::testing::TestParamInfo<TDestinationKind>& info) {
                           return std::string(info.param == dkDisk    ? "Disk"
                                              : info.param == dkTmpfs ? "Tmpfs"
                                              : info.param == dkExfat ? "Exfat"
                                                                      : "Fat");
                         });

// Some file systems answer oddly: copy_file_range copies nothing and answers 0 (FUSE and
// network file systems), no locks (NFS without a lock service: ENOLCK) and no unnamed
// files. The copy is still complete, and nothing is left behind.
TEST(CopyFileAtomic, FileSystemsThatAnswerOddly) {
  constexpr unsigned kTmpfileFlag = 020000000;  // the bit of O_TMPFILE that O_DIRECTORY lacks
  struct TCase {
    const char* name;
    std::vector<test::TSyscallFault> faults;
  } cases[] = {
      {"copy_file_range answers 0", {{SYS_copy_file_range, 0}}},
      {"no locks and no unnamed files",
       {{SYS_flock, ENOLCK}, {SYS_openat, EOPNOTSUPP, 2, kTmpfileFlag}, {SYS_open, EOPNOTSUPP, 1, kTmpfileFlag}}},
      {"no replacing rename", {{SYS_renameat2, EINVAL}, {SYS_openat, EOPNOTSUPP, 2, kTmpfileFlag}}},
      {"no setting of a size (fusefat)", {{SYS_ftruncate, EPERM}}},
  };
  std::string content(3u << 20, 'x');
  for (std::size_t i = 0; i < content.size(); i += 4093) content[i] = char('a' + i % 26);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTempTree tree;
    tree.AddFile("src.bin", content);
    tree.AddFile("out/other.bin", "another file");
    const std::string source = tree.Path("src.bin");
    // The copy is made; a file already at a target is left as it is.
    const int status = test::RunWithFaults(c.faults, [&] {
      return (CopyFileAtomic(source, tree.Path("out/target.bin")) == TCopyFileResult::Copied ? 0 : 1) +
             (CopyFileAtomic(source, tree.Path("out/other.bin")) == TCopyFileResult::Exists ? 0 : 2);
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ReadFile(tree.Path("out/target.bin")) == content);
    EXPECT_EQ(ReadFile(tree.Path("out/other.bin")), "another file");
    EXPECT_EQ(Listing(tree.Path("out")), (std::vector<std::string>{"other.bin", "target.bin"}));
  }
}

// Folders nested deeper than PATH_MAX bytes (the search lists them, walking relative to
// open folders) are copied from and into, and renamed.
TEST(LongPaths, CopiedFromAndIntoAndRenamed) {
  TTempTree tree;
  const std::string level(200, 'l');
  std::string deep = tree.Path("src/");
  tree.AddFolder("src/");
  {
    int fd = ::open(deep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < 25; ++i) {
      ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
      const int next = ::openat(fd, level.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
      deep += level + "/";
    }
    ASSERT_EQ(::mkdirat(fd, "album", 0755), 0);
    const int file = ::openat(fd, "album/song.mp3", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "deep", 4), 4);
    ::close(file);
    ::close(fd);
  }
  deep += "album/";
  ASSERT_GT(deep.size(), std::size_t(PATH_MAX));
  const TCopyRow row{u"song.mp3", DecodeFileName(deep), u"1KB"};
  auto run = [](const std::function<TRunResult(const TRunControl&)>& body) {
    std::vector<std::string> lines;
    TRunControl control;
    control.Log = [&](const TLogLine& line) { lines.push_back(EncodeFileName(line.Text())); };
    body(control);
    return lines;
  };
  // From a long path into a short one, and into a long one.
  const std::string shortRoot = tree.Path("short");
  EXPECT_EQ(run([&](const TRunControl& c) { return CopyRun({DecodeFileName(shortRoot), 2, fnPathDepth}, {row}, c); }),
            std::vector<std::string>{"1\t=> \t" + shortRoot + "/" + level + "/album/song.mp3"});
  EXPECT_EQ(ReadFile(shortRoot + "/" + level + "/album/song.mp3"), "deep");
  const std::string longRoot = deep + "out";
  const std::string longTarget = longRoot + "/album/song.mp3";
  for (const char* mark : {"=> ", "(OK1!) "}) {  // the second time the copy is there
    EXPECT_EQ(run([&](const TRunControl& c) { return CopyRun({DecodeFileName(longRoot), 1, fnPathDepth}, {row}, c); }),
              std::vector<std::string>{"1\t" + std::string(mark) + "\t" + longTarget});
  }
  TEntryInfo copied;
  EXPECT_TRUE(LookupEntry(longTarget, copied));
  EXPECT_EQ(copied.Size, 4u);

  const std::string upper = deep.substr(0, deep.size() - 6) + "ALBUM/";
  EXPECT_EQ(run([&](const TRunControl& c) { return RenameRun({row}, c); }), std::vector<std::string>{"1\t=> \t" + upper});
  TEntryInfo renamed;
  EXPECT_TRUE(LookupEntry(upper + "song.mp3", renamed));
}

// The dry run says "(3!) " where the real run would fail: a source the user cannot read,
// a target folder that cannot be created. Run as an unprivileged user (root reads all).
TEST(CopyRunDry, PredictsWhatTheRealRunFinds) {
  TTempTree tree;
  tree.AddFile("src/a/open.mp3", "readable");
  tree.AddFile("src/a/secret.mp3", "for its owner");
  tree.AddFolder("open/");
  tree.AddFolder("shut/");
  ASSERT_EQ(::chmod(tree.Root().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tree.Path("src/a/open.mp3").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(tree.Path("src/a/secret.mp3").c_str(), 0), 0);
  ASSERT_EQ(::chmod(tree.Path("open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(tree.Path("shut").c_str(), 0555), 0);
  auto row = [&](const char* name) { return TCopyRow{DecodeFileName(name), DecodeFileName(tree.Path("src/a/")), u"1KB"}; };
  struct TCase {
    std::string root;
    std::vector<TCopyRow> rows;
    std::vector<std::string> lines;
  } cases[] = {
      {tree.Path("open"), {row("open.mp3"), row("secret.mp3")},
       {"1\t=> \t" + tree.Path("open/a/open.mp3"), "2\t(3!) \t" + tree.Path("open/a/secret.mp3")}},
      {tree.Path("shut/out"), {row("open.mp3")}, {"1\t(3!) \t" + tree.Path("shut/out/a/open.mp3")}},
  };
  const std::string wrong = test::RunUnprivileged({tree.Path("src/a/open.mp3"), tree.Path("open")}, [&] {
    std::string wrong;
    for (bool dry : {true, false}) {
      for (const TCase& c : cases) {
        std::vector<std::string> lines;
        TRunControl control;
        control.DryRun = dry;
        control.Log = [&](const TLogLine& line) { lines.push_back(EncodeFileName(line.Text())); };
        CopyRun({DecodeFileName(c.root), 1, fnPathDepth}, c.rows, control);
        if (lines == c.lines) continue;
        wrong += std::string(dry ? "the dry run" : "the real run") + " into " + c.root + " gave:\n";
        for (const std::string& line : lines) wrong += line + "\n";
      }
    }
    return wrong;
  });
  if (test::Unreachable(wrong)) GTEST_SKIP() << wrong;
  EXPECT_EQ(wrong, "");
}

}  // namespace
}  // namespace zorvex
