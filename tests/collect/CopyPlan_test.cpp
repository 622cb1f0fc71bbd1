// The copy run's rows worked out without the disk, in both path styles.
#include "collect/CopyPlan.h"

#include <gtest/gtest.h>

namespace zorvex {
namespace {

// The case tables hold pointers to these two objects, so one table can mix both styles. The calls
// below that pass no style use paths with "/" and rely on the default style splitting there.
const TPathStyle& Win = WindowsPathStyle();
const TPathStyle& Posix = PosixPathStyle();

TEST(CopyPlan, CleanLocationRemovesTheFirstOfEachCharacterOnly) {
  struct TCase {
    const char* name;
    std::u16string location, cleaned;
  } cases[] = {
      {"worked row", u"D:\\Audio\\Rock!\\Live\\", u"D:\\Audio\\Rock\\Live\\"},
      {"second ! stays", u"C:\\Rock!\\Live!\\", u"C:\\Rock\\Live!\\"},
      {"all eight once", u"/a?b!c~d\"e+f#g{h}i/", u"/abcdefghi/"},
      {"all eight twice", u"/?\?!!~~\"\"++##{{}}/", u"/?!~\"+#{}/"},
      {"nothing to clean", u"/home/ann/Music/", u"/home/ann/Music/"},
  };
  for (const TCase& c : cases) {
    // The checks in the loops are EXPECTs, so a failing row doesn't stop the later ones; the trace
    // puts the row's name in the failure message.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CleanLocation(c.location), c.cleaned);
  }
}

// The result starts and ends with a delimiter, and without any level it is a single one. Depths 0
// and 1 give the same folder, and a depth beyond the levels gives all of them. The drive doesn't
// count as a level: "C:\Music\Pop\" at depth 5 gives "\Music\Pop\", which can be appended to a
// destination root as it stands.
TEST(CopyPlan, DepthFolderKeepsTheLastLevelsInBothStyles) {
  struct TCase {
    const char* name;
    const TPathStyle* style;
    std::u16string location;
    int depth;
    std::u16string folder;
  } cases[] = {
      {"worked row", &Win, u"D:\\Audio\\Rock\\Live\\", 2, u"\\Rock\\Live\\"},
      {"worked row posix", &Posix, u"/Audio/Rock/Live/", 2, u"/Rock/Live/"},
      {"N = 0 keeps one level", &Win, u"C:\\Music\\Pop\\", 0, u"\\Pop\\"},
      {"N = 1 keeps one level", &Win, u"C:\\Music\\Pop\\", 1, u"\\Pop\\"},
      {"N = 0 posix", &Posix, u"/Music/Pop/", 0, u"/Pop/"},
      {"N = 2", &Win, u"C:\\Music\\Pop\\", 2, u"\\Music\\Pop\\"},
      {"more than the levels", &Win, u"C:\\Music\\Pop\\", 5, u"\\Music\\Pop\\"},
      {"more than the levels posix", &Posix, u"/Music/Pop/", 10, u"/Music/Pop/"},
      {"a drive root", &Win, u"C:\\", 1, u"\\"},
      {"the root", &Posix, u"/", 3, u"/"},
      {"no delimiter at all", &Posix, u"Music", 1, u"/"},
      {"a colon is no delimiter here", &Win, u"C:\\a:b\\", 1, u"\\a:b\\"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DepthFolder(c.location, c.depth, *c.style), c.folder);
  }
}

// The target is the root without its trailing delimiters, then the relative folder, then the name
// less one leading underscore. For the posix row, "/Audio/Rock!/Live/" is cleaned and cut to
// "/Rock/Live/", and "/home/ann/Temp" goes in front. The source path keeps both the "!" and the
// underscore, because it has to name the file that is really there. With the root "/" nothing
// remains before "/Pop/a".
TEST(CopyPlan, WorkedRowInBothStyles) {
  struct TCase {
    const char* name;
    const TPathStyle* style;
    TCopySettings settings;
    TCopyRow row;
    std::u16string source, relative, target;
  } cases[] = {
      {"windows", &Win, {u"C:\\Temp", 2, fnPathDepth}, {u"_x.mp3", u"D:\\Audio\\Rock!\\Live\\", u"1KB"},
       u"D:\\Audio\\Rock!\\Live\\_x.mp3", u"\\Rock\\Live\\", u"C:\\Temp\\Rock\\Live\\x.mp3"},
      {"posix", &Posix, {u"/home/ann/Temp", 2, fnPathDepth}, {u"_x.mp3", u"/Audio/Rock!/Live/", u"1KB"},
       u"/Audio/Rock!/Live/_x.mp3", u"/Rock/Live/", u"/home/ann/Temp/Rock/Live/x.mp3"},
      {"root ending in a delimiter: one between", &Posix, {u"/tmp/", 1, fnPathDepth}, {u"a", u"/m/Pop/", u"1KB"},
       u"/m/Pop/a", u"/Pop/", u"/tmp/Pop/a"},
      {"root ending in two delimiters", &Posix, {u"/tmp//", 1, fnPathDepth}, {u"a", u"/m/Pop/", u"1KB"},
       u"/m/Pop/a", u"/Pop/", u"/tmp/Pop/a"},
      {"the file system's root", &Posix, {u"/", 1, fnPathDepth}, {u"a", u"/m/Pop/", u"1KB"}, u"/m/Pop/a", u"/Pop/",
       u"/Pop/a"},
      {"windows root ending in a delimiter", &Win, {u"C:\\Temp\\", 1, fnPathDepth},
       {u"a", u"D:\\Pop\\", u"1KB"}, u"D:\\Pop\\a", u"\\Pop\\", u"C:\\Temp\\Pop\\a"},
      {"a root location lands in the root", &Posix, {u"/dest", 4, fnPathDepth}, {u"a", u"/", u"1KB"}, u"/a", u"/",
       u"/dest/a"},
      {"drive-only root, N = 10: the source itself", &Win, {u"C:", 10, fnPathDepth},
       {u"x.mp3", u"C:\\Music\\Pop\\", u"1KB"}, u"C:\\Music\\Pop\\x.mp3", u"\\Music\\Pop\\",
       u"C:\\Music\\Pop\\x.mp3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TCopyPlan plan = PlanCopy(c.settings, c.row, nullptr, *c.style);
    EXPECT_EQ(plan.SourcePath, c.source);
    EXPECT_EQ(plan.RelativeFolder, c.relative);
    // The expected folder is the target with the file name's length cut off: "/tmp/Pop/a" leaves
    // "/tmp/Pop/", so the folder keeps its closing delimiter.
    EXPECT_EQ(plan.DestinationFolder, c.target.substr(0, c.target.size() - TargetName(c.row.Name).size()));
    EXPECT_EQ(plan.TargetPath, c.target);
    // This holds for the drive-only root too, where source and target are the same path. Confined
    // therefore doesn't tell a caller that the copy would land on its own source.
    EXPECT_TRUE(plan.Confined);
  }
}

// A value ends at its first NUL, then separators are removed, and only then does a name of nothing
// but dots count as empty. The order matters: "./." passes a dots check until its "/" is gone, and
// then it is "..". The " - " belongs to the second name, so an empty first name leaves " - GOLD"
// and an empty second one leaves "ABBA". Values with a NUL inside need an explicit length, as the
// string would otherwise stop there.
TEST(CopyPlan, TagFoldersAreConfinedToOneFolderName) {
  struct TCase {
    const char* name;
    const TPathStyle* style;
    TFolderNaming naming;
    std::u16string artist, album, folder;
  } cases[] = {
      {"artist and album", &Posix, fnArtistAlbum, u"ABBA", u"GOLD", u"/ABBA - GOLD/"},
      {"album empty", &Posix, fnArtistAlbum, u"ABBA", u"", u"/ABBA/"},
      {"artist empty", &Posix, fnArtistAlbum, u"", u"GOLD", u"/ - GOLD/"},
      {"both empty", &Posix, fnArtistAlbum, u"", u"", u"/"},
      {"album first", &Posix, fnAlbumArtist, u"ABBA", u"GOLD", u"/GOLD - ABBA/"},
      {"album first, artist empty", &Posix, fnAlbumArtist, u"", u"GOLD", u"/GOLD/"},
      {"album first, album empty", &Posix, fnAlbumArtist, u"ABBA", u"", u"/ - ABBA/"},
      {"separator in a name", &Posix, fnArtistAlbum, u"AC/DC", u"BACK/IN/BLACK", u"/ACDC - BACKINBLACK/"},
      {"both separators, windows", &Win, fnArtistAlbum, u"AC\\DC", u"A/B", u"\\ACDC - AB\\"},
      {"dots only is empty", &Posix, fnArtistAlbum, u"..", u"GOLD", u"/ - GOLD/"},
      {"dots after removal", &Posix, fnArtistAlbum, u"./.", u"../..", u"/"},
      {"dots inside stay", &Posix, fnArtistAlbum, u"R.E.M.", u"...", u"/R.E.M./"},
      {"second value dropped", &Posix, fnArtistAlbum, std::u16string(u"ABBA\0QUEEN", 10), u"GOLD",
       u"/ABBA - GOLD/"},
      {"empty first value", &Posix, fnArtistAlbum, std::u16string(u"\0/etc", 5), u"GOLD", u"/ - GOLD/"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TagFolder({c.artist, c.album}, c.naming, *c.style), c.folder);
  }
}

// A null pointer and empty names mean different things: null falls back to the depth folder, while
// names that are both empty put the file straight into the destination root.
TEST(CopyPlan, TagNamingAndItsFallback) {
  const TCopySettings settings{u"/dest", 1, fnArtistAlbum};
  const TCopyRow row{u"_a.mp3", u"/m/Pop/", u"3KB"};
  const TTagNames names{u"ABBA", u"GOLD"};
  EXPECT_EQ(PlanCopy(settings, row, &names).TargetPath, u"/dest/ABBA - GOLD/a.mp3");
  // The tag could not be read: the depth folder.
  EXPECT_EQ(PlanCopy(settings, row, nullptr).TargetPath, u"/dest/Pop/a.mp3");
  // The tag names play no part in the path naming.
  EXPECT_EQ(PlanCopy({u"/dest", 1, fnPathDepth}, row, &names).TargetPath, u"/dest/Pop/a.mp3");
  // Both names empty: the destination root itself.
  const TTagNames none;
  EXPECT_EQ(PlanCopy(settings, row, &none).TargetPath, u"/dest/a.mp3");
  // The root's own delimiter and the lone "/" of the empty tag folder must not add up to
  // "/dest//a.mp3".
  EXPECT_EQ(PlanCopy({u"/dest/", 1, fnArtistAlbum}, row, &none).TargetPath, u"/dest/a.mp3");
  EXPECT_EQ(PlanCopy({u"/dest/", 1, fnArtistAlbum}, row, &names).TargetPath, u"/dest/ABBA - GOLD/a.mp3");
}

// TargetPath is filled in even when the plan is not confined, so a caller has to look at Confined
// before using it: "/d/a/../../etc/x" would resolve to "/etc/x", outside the root. A "." level is
// refused as well, although it leads nowhere else. An empty target name also fails, since the path
// would then name only the folder.
TEST(CopyPlan, TargetNameAndConfinement) {
  struct TCase {
    const char* name;
    std::u16string rowName, location;
    std::u16string target;
    bool confined;
  } cases[] = {
      {"one underscore goes", u"_intro.mp3", u"/m/a/", u"/d/a/intro.mp3", true},
      {"the second stays", u"__intro.mp3", u"/m/a/", u"/d/a/_intro.mp3", true},
      {"underscore inside stays", u"a_b", u"/m/a/", u"/d/a/a_b", true},
      {"a lone underscore names nothing", u"_", u"/m/a/", u"/d/a/", false},
      {"an empty name", u"", u"/m/a/", u"/d/a/", false},
      {"a name with a path", u"../../etc/x", u"/m/a/", u"/d/a/../../etc/x", false},
      {"a dot-dot name", u"..", u"/m/a/", u"/d/a/..", false},
      {"a dot-dot level", u"x", u"/m/../", u"/d/../x", false},
      {"a dot level", u"x", u"/m/./", u"/d/./x", false},
      {"dots in a level are fine", u"x", u"/m/...a/", u"/d/...a/x", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TCopyPlan plan = PlanCopy({u"/d", 1, fnPathDepth}, {c.rowName, c.location, u"1KB"}, nullptr);
    EXPECT_EQ(plan.TargetPath, c.target);
    EXPECT_EQ(plan.Confined, c.confined);
  }
}

// A folder can only be made once its parent exists, hence the order. The destination root is not
// in the list, so a relative folder of "/" gives nothing to create.
TEST(CopyPlan, FoldersToCreateOutermostFirst) {
  EXPECT_EQ(FoldersToCreate(u"/t", u"/Rock/Live/"), (std::vector<std::u16string>{u"/t/Rock/", u"/t/Rock/Live/"}));
  EXPECT_EQ(FoldersToCreate(u"C:\\Temp", u"\\Rock\\Live\\", Win),
            (std::vector<std::u16string>{u"C:\\Temp\\Rock\\", u"C:\\Temp\\Rock\\Live\\"}));
  EXPECT_EQ(FoldersToCreate(u"/t/", u"/Rock/"), std::vector<std::u16string>{u"/t/Rock/"});
  EXPECT_TRUE(FoldersToCreate(u"/t", u"/").empty());
}

// The quick check: a copy keeps its source's size and last-write time; anything else at
// the target is another file, whatever the sizes.
TEST(CopyPlan, AFileAtTheTargetIsTheSourcesCopyByItsSizeAndTime) {
  auto entry = [](std::uint64_t size, std::int64_t seconds, bool regular = true) {
    TEntryInfo e;
    e.IsRegular = regular;
    e.IsFolder = !regular;
    e.Size = size;
    e.ModifiedSeconds = seconds;
    return e;
  };
  // The time is odd on purpose of the FAT rows: two-second steps can't hold 1234567891, and a copy
  // there may read 1234567890.
  const TEntryInfo source = entry(10 * 1024, 1234567891);
  struct TCase {
    const char* name;
    TEntryInfo target;
    bool coarse, copy;
  } cases[] = {
      {"same size and time", entry(10 * 1024, 1234567891), false, true},
      {"smaller", entry(9 * 1024, 1234567891), false, false},
      {"larger", entry(11 * 1024, 1234567891), false, false},
      {"one byte", entry(1, 1234567891), false, false},
      {"a second later", entry(10 * 1024, 1234567892), false, false},
      {"a second earlier on FAT (two-second steps)", entry(10 * 1024, 1234567890), true, true},
      {"two seconds apart on FAT", entry(10 * 1024, 1234567893), true, false},
      {"14 hours apart on FAT (local time of another zone)", entry(10 * 1024, 1234567891 + 14 * 3600), true, true},
      {"14 hours and a second earlier on FAT", entry(10 * 1024, 1234567890 - 14 * 3600), true, true},
      {"a quarter hour and a second apart on FAT", entry(10 * 1024, 1234567891 + 901), true, true},
      {"an hour and five seconds apart on FAT", entry(10 * 1024, 1234567891 + 3605), true, false},
      {"15 hours apart on FAT", entry(10 * 1024, 1234567891 + 15 * 3600), true, false},
      {"an hour apart elsewhere", entry(10 * 1024, 1234567891 + 3600), false, false},
      {"a folder", entry(0, 1234567891, false), false, false},
  };
  // The coarse rows accept a time within one second of a whole number of quarter hours, up to 14
  // hours either way. So 901 seconds passes as 900 + 1, 3605 fails as five seconds off an hour,
  // and 15 hours is too far. Without coarse, even one second makes it another file.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsCopyOf(c.target, source, c.coarse), c.copy);
  }
}

// The style passed in decides whether case counts. Under the Windows style "ö" and "Ö" still
// differ, so two spellings of one file can compare as different paths.
TEST(CopyPlan, SamePathTextFoldsOnlyWhereTheStyleDoes) {
  EXPECT_TRUE(SamePathText(u"C:\\Music\\Pop\\x.mp3", u"c:\\music\\POP\\X.mp3", Win));
  EXPECT_FALSE(SamePathText(u"C:\\Möt\\x", u"C:\\MÖT\\x", Win));  // "a" to "z" only
  EXPECT_FALSE(SamePathText(u"/Music/x.mp3", u"/music/x.mp3", Posix));
  EXPECT_TRUE(SamePathText(u"/Music/x.mp3", u"/Music/x.mp3", Posix));
}

}  // namespace
}  // namespace zorvex
