/*
 * Checks, mostly from tables, how Windows and POSIX paths are cut into parts, split into lists,
 * matched against masks, compared and expanded. Each table row holds an input beside the wanted
 * result, and the loop below the table labels a failure with that row's input or name, so a new
 * case is normally just a new row. The tests share only the two style references and change no
 * common state, so they can run in any order. The first test leaves the style out to fix the
 * default; nearly all other path calls name it. The expansion test also reads the current and home
 * folders of the running process.
 */
#include "search/PathRules.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Path.h"
#include "platform/Text.h"

namespace zorvex {
namespace {

// Rows hold the address of one of these two objects. The trace labels compare it with &Win alone
// and print "(POSIX)" for any other pointer, so a third style would need a label of its own.
const TPathStyle& Win = WindowsPathStyle();
const TPathStyle& Posix = PosixPathStyle();

// The trace labels are joined as byte strings, so the UTF-16 text is converted first.
std::string Show(std::u16string_view s) { return ToUtf8(s); }

// The default style is this system's: a slash splits, a backslash and a drive letter are
// parts of names, and folders differ by case.
TEST(PathRulesTest, NativeStyleIsPosix) {
  EXPECT_EQ(FolderPart(u"/Music/a\\b.mp3"), u"/Music/");
  EXPECT_EQ(FileNamePart(u"/Music/a\\b.mp3"), u"a\\b.mp3");
  EXPECT_EQ(DrivePart(u"C:a.txt"), u"");
  EXPECT_EQ(AddTrailingDelimiter(u"/Music"), u"/Music/");
  EXPECT_FALSE(SameFolder(u"/Music/", u"/music/"));
  EXPECT_TRUE(SameFolder(u"/music/", u"/music/"));
  // The other style, named, does the opposite on each point.
  EXPECT_EQ(FileNamePart(u"C:\\Music\\a.mp3", Win), u"a.mp3");
  EXPECT_EQ(DrivePart(u"C:a.txt", Win), u"C:");
  EXPECT_TRUE(SameFolder(u"C:\\Music\\", u"c:\\music\\", Win));
}

// In each row folder + file gives back the path and name + extension gives back the file, so
// nothing is lost or doubled by the cuts. The drive is cut separately and overlaps them: for
// \\server\share it is the whole path, although the folder part ends after \\server\.
TEST(PathRulesTest, PathParts) {
  struct Row {
    const TPathStyle* style;
    // These views point at string literals, which outlive the table. A text put together at run
    // time would need an owning string here.
    std::u16string_view path, folder, file, extension, name, drive;
  };
  // The extension runs from the last dot of the file part, not of the path: x.tar.gz gives x.tar
  // and .gz, while dir.d\file has none. A dot at either end still counts, so "a." has the
  // extension "." and ".hidden" is all extension with an empty name. The Windows style cuts after
  // a backslash or the drive's colon but not after a slash, which leaves /unix/style.txt as one
  // file name.
  const Row rows[] = {
      {&Win, uR"(C:\Music\a.mp3)", uR"(C:\Music\)", u"a.mp3", u".mp3", u"a", u"C:"},
      {&Win, u"C:a.txt", u"C:", u"a.txt", u".txt", u"a", u"C:"},
      {&Win, uR"(C:\)", uR"(C:\)", u"", u"", u"", u"C:"},
      {&Win, u"D:", u"D:", u"", u"", u"", u"D:"},
      {&Win, uR"(\\server\share\dir\x.tar.gz)", uR"(\\server\share\dir\)", u"x.tar.gz", u".gz", u"x.tar",
       uR"(\\server\share)"},
      {&Win, uR"(\\server\share)", uR"(\\server\)", u"share", u"", u"share", uR"(\\server\share)"},
      {&Win, uR"(\\server)", uR"(\\)", u"server", u"", u"server", uR"(\\server)"},
      {&Win, uR"(dir.d\file)", uR"(dir.d\)", u"file", u"", u"file", u""},
      {&Win, uR"(\temp\)", uR"(\temp\)", u"", u"", u"", u""},
      {&Win, u"README", u"", u"README", u"", u"README", u""},
      {&Win, u"a.", u"", u"a.", u".", u"a", u""},
      {&Win, u".hidden", u"", u".hidden", u".hidden", u"", u""},
      {&Win, u"", u"", u"", u"", u"", u""},
      {&Win, u"/unix/style.txt", u"", u"/unix/style.txt", u".txt", u"/unix/style", u""},
      {&Posix, u"/home/u/a.mp3", u"/home/u/", u"a.mp3", u".mp3", u"a", u""},
      {&Posix, u"/", u"/", u"", u"", u"", u""},
      {&Posix, u"dir.d/file", u"dir.d/", u"file", u"", u"file", u""},
      {&Posix, uR"(C:\x.txt)", u"", uR"(C:\x.txt)", u".txt", uR"(C:\x)", u""},
      {&Posix, u"//server/share/x", u"//server/share/", u"x", u"", u"x", u""},
      {&Posix, u"/a/b:c.d", u"/a/", u"b:c.d", u".d", u"b:c", u""},
      {&Posix, u".bashrc", u"", u".bashrc", u".bashrc", u"", u""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Show(row.path) + (row.style == &Win ? " (Windows)" : " (POSIX)"));
    EXPECT_EQ(FolderPart(row.path, *row.style), row.folder);
    EXPECT_EQ(FileNamePart(row.path, *row.style), row.file);
    EXPECT_EQ(ExtensionPart(row.path, *row.style), row.extension);
    EXPECT_EQ(NamePart(row.path, *row.style), row.name);
    EXPECT_EQ(DrivePart(row.path, *row.style), row.drive);
  }
}

// The kind decides how repeats are found. Masks compare without case in both styles; locations
// follow the style, so case separates POSIX folders but not Windows ones.
TEST(PathRulesTest, SplitList) {
  struct Row {
    // Written out because two rows share one text and others hold control characters, which would
    // make poor labels.
    const char* name;
    const TPathStyle* style;
    TListKind kind;
    std::u16string_view text;
    // The first of several equal items stays, in its own spelling and place:
    // /music/;/Music/;/music/ gives /music/ and then /Music/.
    TStringList want;
  };
  // Traced for the first row: the semicolons cut four pieces, trimming leaves *.mp3, *.MP3, an
  // empty one and *.txt, then the second falls out as a repeat of the first and the third as
  // empty, which leaves two.
  const Row rows[] = {
      {"trimmed, repeat in capitals and empty item dropped", &Posix, lkMasks, u" *.mp3 ;*.MP3;;*.txt",
       {u"*.mp3", u"*.txt"}},
      {"same for Windows masks", &Win, lkMasks, u" *.mp3 ;*.MP3;;*.txt", {u"*.mp3", u"*.txt"}},
      {"control characters are trimmed", &Posix, lkMasks, u"\t*.a\n;\r*.b\x01", {u"*.a", u"*.b"}},
      {"inner spaces stay", &Posix, lkMasks, u" a b.txt ", {u"a b.txt"}},
      {"non-ASCII masks compare without case", &Posix, lkMasks, u"ÄRGER.txt;ärger.TXT", {u"ÄRGER.txt"}},
      {"empty text", &Posix, lkMasks, u"", {}},
      {"only separators and blanks", &Win, lkMasks, u";; ;\t;", {}},
      {"POSIX locations differing in case are two folders", &Posix, lkLocations, u"/music/;/Music/;/music/",
       {u"/music/", u"/Music/"}},
      {"POSIX locations trimmed before comparing", &Posix, lkLocations, u" /a ; /a", {u"/a"}},
      {"Windows locations compare without case", &Win, lkLocations, uR"(C:\Music;c:\MUSIC; C:\Other)",
       {uR"(C:\Music)", uR"(C:\Other)"}},
      {"Windows locations fold beyond ASCII", &Win, lkLocations, uR"(D:\Ärger;d:\ärger)", {uR"(D:\Ärger)"}},
      {"prefixes are part of the item", &Posix, lkLocations, u"</a;>/a;/a", {u"</a", u">/a", u"/a"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SplitList(row.text, row.kind, *row.style), row.want);
  }
}

// At most one leading character is taken: "<" answers false, ">" answers true, and what follows
// stays text even if it is another prefix, so "<>x" gives ">x" and false. A blank in front hides
// the prefix, as " <x" shows, so an entry has to be trimmed beforehand; SplitList does that and
// keeps the prefix.
TEST(PathRulesTest, TakeSubfolderPrefix) {
  struct Row {
    std::u16string_view entry;
    // Counts only for an entry without a prefix. Each row with a prefix sets it to the opposite of
    // the wanted flag, so a result that merely echoed the default would fail.
    bool defaultValue;
    std::u16string_view text;
    bool subfolders;
  };
  const Row rows[] = {
      {uR"(<C:\x)", true, uR"(C:\x)", false}, {u">/x", false, u"/x", true},  {u"/x", true, u"/x", true},
      {u"/x", false, u"/x", false},           {u"<>x", true, u">x", false},  {u"><x", false, u"<x", true},
      {u"", true, u"", true},                 {u"<", true, u"", false},      {u" <x", false, u" <x", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Show(row.entry));
    const TPrefixedEntry e = TakeSubfolderPrefix(row.entry, row.defaultValue);
    EXPECT_EQ(e.Text, row.text);
    EXPECT_EQ(e.Subfolders, row.subfolders);
  }
}

// The empty path stays empty; a delimiter added to it would turn "no folder" into the root.
TEST(PathRulesTest, AddTrailingDelimiter) {
  struct Row {
    const TPathStyle* style;
    std::u16string_view path, want;
  };
  const Row rows[] = {
      {&Win, uR"(C:\Docs)", uR"(C:\Docs\)"},
      {&Win, uR"(C:\)", uR"(C:\)"},
      {&Win, u"D:", u"D:"},
      {&Win, u"", u""},
      {&Win, uR"(\\server\share)", uR"(\\server\share\)"},
      {&Win, u"a/", u"a/\\"},
      {&Posix, u"/home", u"/home/"},
      {&Posix, u"/", u"/"},
      {&Posix, u"", u""},
      {&Posix, u"a:", u"a:/"},
      {&Posix, uR"(a\)", uR"(a\/)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Show(row.path) + (row.style == &Win ? " (Windows)" : " (POSIX)"));
    EXPECT_EQ(AddTrailingDelimiter(row.path, *row.style), row.want);
  }
}

// Two rules differ from common globbing. A star accepts the whole rest of the text and whatever
// follows it in the mask is not compared, so a*z accepts abc. A question mark past the end of the
// text accepts nothing being there, so ab? accepts ab.
TEST(PathRulesTest, WildcardMatch) {
  struct Row {
    std::u16string_view text, mask;
    bool want;
  };
  // Why a?c refuses ac: the question mark takes the c, and the mask's own c then meets the end of
  // the text. Wildcards have a meaning in the mask only; the star in the text a*c is a plain
  // character that the question mark takes.
  const Row rows[] = {
      {u"abc", u"abc", true},  {u"ABC", u"abc", true},     {u"Ärger", u"äRGER", true},
      {u"abc", u"abd", false}, {u"abc", u"a*z", true},     {u"abc", u"*", true},
      {u"", u"*", true},       {u"", u"**??", true},       {u"ab", u"ab?", true},
      {u"abc", u"ab?", true},  {u"abcd", u"ab?", false},   {u"ac", u"a?c", false},
      {u"", u"", true},        {u"a", u"", false},         {u"", u"a", false},
      {u"ab", u"a", false},    {u"a", u"ab", false},       {u"abc", u"?b?", true},
      {u"x", u"?*", true},     {u"axbyc", u"a?b?c", true}, {u"a*c", u"a?c", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Show(row.text) + " ~ " + Show(row.mask));
    EXPECT_EQ(WildcardMatch(row.text, row.mask), row.want);
  }
}

// Name and extension are judged apart, so a star in the name does not swallow the extension:
// x*z.txt accepts xa.txt, yet rep*.x* refuses report.txt.
TEST(PathRulesTest, FileMaskMatch) {
  struct Row {
    std::u16string_view file, mask;
    bool want;
  };
  // A mask without a dot leaves the extension open, so Thumbs accepts Thumbs.db. A mask ending in
  // a bare dot demands that there be none, so *. accepts README but not README.md. The pattern *.*
  // accepts a name with no dot at all. Only the last dot starts the extension, hence *.tmp refuses
  // a.tmp.bak.
  const Row rows[] = {
      {u"Thumbs.db", u"Thumbs", true},      {u"Thumbs", u"Thumbs", true},     {u"Thumbsx.db", u"Thumbs", false},
      {u"README", u"*.", true},             {u"README.md", u"*.", false},     {u"xa.txt", u"x*z.txt", true},
      {u"ya.txt", u"x*z.txt", false},       {u"a.TMP", u"*.tmp", true},       {u"a.tmp.bak", u"*.tmp", false},
      {u"archive.tar.gz", u"*.gz", true},   {u"README", u"*.*", true},        {u"a.b", u"a.bc", false},
      {u"a.bc", u"a.b?", true},             {u"a.b", u"a.b?", true},          {u"song.mp3", u"*.mp?", true},
      {u"song", u"*.mp3", false},           {u".bashrc", u"*", true},         {u".bashrc", u"*.bashrc", true},
      {u"report.txt", u"rep*.t*", true},    {u"report.txt", u"rep*.x*", false},
  };
  // None of these names or masks holds a slash, backslash or colon, so both styles must agree on
  // each row.
  for (const TPathStyle* style : {&Win, &Posix}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(Show(row.file) + " ~ " + Show(row.mask) + (style == &Win ? " (Windows)" : " (POSIX)"));
      EXPECT_EQ(FileMaskMatch(row.file, row.mask, *style), row.want);
    }
  }
  // A POSIX name may hold a backslash or a colon; only "/" delimits there.
  EXPECT_TRUE(FileMaskMatch(uR"(a\b:c.txt)", uR"(a\*.txt)", Posix));
}

TEST(PathRulesTest, DriveMatch) {
  struct Row {
    // The folder's drive comes first and has the form DrivePart returns: a letter with its colon,
    // a server and share, or empty. Wildcards belong in the second text.
    std::u16string_view folderDrive, maskDrive;
    bool want;
  };
  // An empty folder drive fails a named letter but passes ?:, so a wildcard letter also takes in
  // folders without a drive. Shares compare without case and may hold a star, as in \\SERVER\*.
  const Row rows[] = {
      {u"C:", u"C:", true},
      {u"c:", u"C:", true},
      {u"D:", u"C:", false},
      {u"", u"C:", false},
      {u"C:", u"*:", true},
      {u"", u"?:", true},
      {uR"(\\server\share)", uR"(\\server\share)", true},
      {uR"(\\server\share)", uR"(\\SERVER\*)", true},
      {uR"(\\other\share)", uR"(\\server\share)", false},
      {u"C:", uR"(\\server\share)", false},
      {uR"(\\server\share)", u"C:", false},  // the backslash is not the letter C
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Show(row.folderDrive) + " ~ " + Show(row.maskDrive));
    EXPECT_EQ(DriveMatch(row.folderDrive, row.maskDrive, Win), row.want);
  }
  // Without drives every folder lies on the one root.
  EXPECT_TRUE(DriveMatch(u"", u"", Posix));
  // The same pair is refused in the Windows table above; here the mask's drive text has no say.
  EXPECT_TRUE(DriveMatch(u"", u"C:", Posix));
}

TEST(PathRulesTest, PathMaskMatch) {
  struct Row {
    const TPathStyle* style;
    // The folder ends in its delimiter in each row except the one where it is empty. The path test
    // compares endings, so a folder without that delimiter could not fit a mask such as \backup\.
    std::u16string_view folder, file, mask;
    bool want;
  };
  const Row rows[] = {
      // A bare name mask applies in every folder.
      {&Win, uR"(C:\Data\)", u"x.tmp", u"*.tmp", true},
      {&Win, uR"(C:\Data\)", u"x.txt", u"*.tmp", false},
      // A path with no name excludes every entry of the folders whose path ends in it.
      {&Win, uR"(D:\old\backup\)", u"any.txt", uR"(\backup\)", true},
      {&Win, uR"(D:\mybackup\)", u"any.txt", uR"(\backup\)", false},
      {&Win, uR"(D:\backup\sub\)", u"any.txt", uR"(\backup\)", false},
      {&Win, uR"(D:\Backup\)", u"A.TMP", uR"(\backup\*.tmp)", true},
      {&Win, uR"(D:\Backup\)", u"A.TXT", uR"(\backup\*.tmp)", false},
      // Without a leading backslash the path may match the tail of a longer name.
      {&Win, uR"(C:\mytemp\)", u"a", uR"(temp\)", true},
      {&Win, uR"(C:\temp\)", u"a", uR"(temp\)", true},
      {&Win, uR"(C:\mytemp\)", u"a", uR"(\temp\)", false},
      // A drive restricts the mask to that drive; a lone backslash then means every folder.
      {&Win, uR"(D:\Docs\)", u"a.bak", uR"(D:\*.bak)", true},
      {&Win, uR"(d:\)", u"a.bak", uR"(D:\*.bak)", true},
      {&Win, uR"(C:\Docs\)", u"a.bak", uR"(D:\*.bak)", false},
      {&Win, uR"(D:\Docs\)", u"a.txt", uR"(D:\*.bak)", false},
      {&Win, uR"(D:\Docs\)", u"a.txt", uR"(*:\)", true},
      {&Win, uR"(D:\Docs\)", u"a.txt", u"C:", false},
      {&Win, uR"(C:\Docs\)", u"a.txt", u"C:", true},
      {&Win, uR"(D:\Docs\)", u"a.txt", uR"(D:\Docs\)", true},
      {&Win, uR"(D:\Docs\)", u"a.txt", uR"(D:\Other\)", false},
      // The mask's path may not reach into the folder's drive.
      {&Win, uR"(C:\)", u"a", uR"(:\)", false},
      {&Win, uR"(C:\)", u"a", uR"(\long\path\)", false},
      // Network shares.
      {&Win, uR"(\\server\share\dir\)", u"a.txt", uR"(\\server\share\*.txt)", true},
      {&Win, uR"(\\server\share\dir\)", u"a.txt", uR"(\\server\*\dir\)", true},
      {&Win, uR"(\\server\share\dir\)", u"a.txt", uR"(\\other\share\*.txt)", false},
      {&Win, uR"(C:\dir\)", u"a.txt", uR"(\\server\share\*.txt)", false},
      // The POSIX style: "/" delimits, no drive part, masks still without regard to case.
      {&Posix, u"/home/u/backup/", u"a", u"/backup/", true},
      {&Posix, u"/home/u/mybackup/", u"a", u"/backup/", false},
      {&Posix, u"/home/u/mytemp/", u"a", u"temp/", true},
      {&Posix, u"/home/u/Backup/", u"x.TMP", u"/backup/*.tmp", true},
      {&Posix, u"/home/u/Backup/", u"x.txt", u"/backup/*.tmp", false},
      {&Posix, u"/srv/", u"a.tmp", u"*.tmp", true},
      {&Posix, u"/srv/data/", u"a.tmp", u"/*.tmp", true},
      {&Posix, u"/", u"a.tmp", u"/srv/*.tmp", false},
      {&Posix, u"/data/", u"a.bak", uR"(D:\*.bak)", false},
      {&Posix, u"/data/", uR"(D:\x.bak)", uR"(D:\*.bak)", true},
      {&Posix, u"", u"a.tmp", u"/*.tmp", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Show(row.folder) + " + " + Show(row.file) + " ~ " + Show(row.mask) +
                 (row.style == &Win ? " (Windows)" : " (POSIX)"));
    EXPECT_EQ(PathMaskMatch(row.folder, row.file, row.mask, *row.style), row.want);
  }
}

// Compares the texts as they stand: a missing trailing delimiter makes two folders of one, so both
// sides must be brought to the same form first. Case folding is narrower than in SplitList, which
// treats D:\Ärger and d:\ärger as one location.
TEST(PathRulesTest, SameFolder) {
  EXPECT_TRUE(SameFolder(uR"(C:\Music\)", uR"(c:\MUSIC\)", Win));
  EXPECT_FALSE(SameFolder(uR"(C:\Ärger\)", uR"(C:\ärger\)", Win));  // ASCII letters alone fold
  EXPECT_FALSE(SameFolder(uR"(C:\Music)", uR"(C:\Music\)", Win));
  EXPECT_TRUE(SameFolder(u"/music/", u"/music/", Posix));
  EXPECT_FALSE(SameFolder(u"/music/", u"/Music/", Posix));
}

TEST(PathRulesTest, ExpandFileName) {
  struct Row {
    const TPathStyle* style;
    // Owning strings, unlike the views in the other tables: some wanted values are joined from cwd
    // or home, and a view of such a temporary would dangle once the row was built.
    std::u16string path, want;
  };
  // The rows append to this and to the home folder without a separator, so both must end in a
  // slash.
  const std::u16string cwd = CurrentDirectory();
  const std::u16string home = HomeFolder();
  // Each ".." removes the folder before it, and at a drive's root it is dropped, so C:\..\a
  // becomes C:\a. A Windows path without a root stays as written, even ..\Docs, while a POSIX one
  // is placed below the current folder. The Windows style turns slashes into backslashes here,
  // although it does not split at them elsewhere. A trailing delimiter is kept, and an empty path
  // stays empty instead of becoming the current folder.
  const Row rows[] = {
      {&Win, uR"(D:\Docs)", uR"(D:\Docs)"},
      {&Win, uR"(C:\Music\..\Docs\)", uR"(C:\Docs\)"},
      {&Win, uR"(C:\.\a\.\b)", uR"(C:\a\b)"},
      {&Win, uR"(C:\..\a)", uR"(C:\a)"},
      {&Win, u"C:/Docs/x", uR"(C:\Docs\x)"},
      {&Win, uR"(\\server\share\a\..\b)", uR"(\\server\share\b)"},
      {&Win, uR"(\\server\share)", uR"(\\server\share)"},
      {&Win, u"D:", u"D:"},
      {&Win, uR"(Docs\Sub)", uR"(Docs\Sub)"},
      {&Win, uR"(..\Docs)", uR"(..\Docs)"},
      {&Win, u"", u""},
      {&Posix, u"/a/./b/../c", u"/a/c"},
      {&Posix, u"/a/b/", u"/a/b/"},
      {&Posix, u"sub/dir", cwd + u"sub/dir"},
      {&Posix, u"~", home},
      {&Posix, u"~/Music", home + u"Music"},
      {&Posix, u"", u""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Show(row.path) + (row.style == &Win ? " (Windows)" : " (POSIX)"));
    EXPECT_EQ(row.style->ExpandFileName(row.path), row.want);
  }
}

}  // namespace
}  // namespace zorvex
