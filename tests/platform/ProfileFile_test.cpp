#include "platform/ProfileFile.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>

#include "../search/TempTree.h"
#include "platform/FileNames.h"
#include "tests/ChildProcess.h"

namespace zorvex {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ProfileFile, ReadsValuesByTheProfileRules) {
  struct TCase {
    const char* Name;
    std::string File;
    std::u16string Expected;
  };
  const std::string long3000(3000, 'x');
  const TCase cases[] = {
      {"plain", "[EDIT]\nPHRASE=AC DC\n", u"AC DC"},
      {"names without regard to case", "[edit]\nphrase=AC DC\n", u"AC DC"},
      {"blanks around key and value", "[EDIT]\n  PHRASE \t=   AC DC  \r\n", u"AC DC"},
      {"one pair of double quotes", "[EDIT]\nPHRASE=\"AC DC\"\n", u"AC DC"},
      {"one pair of single quotes", "[EDIT]\nPHRASE='AC DC'\n", u"AC DC"},
      {"only one pair goes", "[EDIT]\nPHRASE=\"\"AC DC\"\"\n", u"\"AC DC\""},
      {"quotes that do not enclose stay", "[EDIT]\nPHRASE=\"AC\" DC\n", u"\"AC\" DC"},
      {"mismatched quotes stay", "[EDIT]\nPHRASE=\"AC DC'\n", u"\"AC DC'"},
      {"empty value", "[EDIT]\nPHRASE=\n", u""},
      {"UTF-8 text", "[EDIT]\nPHRASE=Motörhead – Ace\n", u"Motörhead – Ace"},
      {"equals sign in the value", "[EDIT]\nPHRASE=a=b\n", u"a=b"},
      {"the key of another section", "[OTHER]\nPHRASE=no\n[EDIT]\nX=1\n", u"default"},
      {"the first section of the name only", "[EDIT]\nX=1\n[EDIT]\nPHRASE=second\n", u"default"},
      {"missing key", "[EDIT]\nPATH=/\n", u"default"},
      {"missing section", "PHRASE=top\n", u"default"},
      {"no line end at the end", "[EDIT]\nPHRASE=last", u"last"},
      {"at most 2047 characters", "[EDIT]\nPHRASE=" + long3000 + "\n", std::u16string(2047, u'x')},
  };
  TTempTree tree;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    tree.AddFile("ZORVEX.INI", c.File);
    EXPECT_EQ(ReadProfileString(tree.Path("ZORVEX.INI"), u"EDIT", u"PHRASE", u"default"), c.Expected);
  }
  EXPECT_EQ(ReadProfileString(tree.Path("missing.ini"), u"EDIT", u"PHRASE", u"default"), u"default");
}

TEST(ProfileFile, EachWriteChangesOneKeyAndKeepsTheRest) {
  struct TCase {
    const char* Name;
    std::string Before;
    std::u16string Key, Value;
    std::string After;
  };
  const TCase cases[] = {
      {"new file", "", u"EXTENS", u"*.mp3", "[EDIT]\nEXTENS=*.mp3\n"},
      {"key replaced in place", "; mine\n[EDIT]\nextens = old\nPATH=/x\n[MORE]\nA=1\n", u"EXTENS", u"*.mp3",
       "; mine\n[EDIT]\nEXTENS=*.mp3\nPATH=/x\n[MORE]\nA=1\n"},
      {"key added at the end of its section", "[edit]\nPATH=/x\n\n[MORE]\nA=1\n", u"PHRASE", u"\"AC DC\"",
       "[edit]\nPATH=/x\nPHRASE=\"AC DC\"\n\n[MORE]\nA=1\n"},
      {"section added at the end", "[MORE]\nA=1", u"PATH", u"", "[MORE]\nA=1\n[EDIT]\nPATH=\n"},
      {"the same key of another section untouched", "[MORE]\nPATH=keep\n[EDIT]\n", u"PATH", u"/new",
       "[MORE]\nPATH=keep\n[EDIT]\nPATH=/new\n"},
  };
  TTempTree tree;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    tree.Remove("ZORVEX.INI");
    if (!c.Before.empty()) tree.AddFile("ZORVEX.INI", c.Before);
    ASSERT_TRUE(WriteProfileString(tree.Path("ZORVEX.INI"), u"EDIT", c.Key, c.Value));
    EXPECT_EQ(ReadFile(tree.Path("ZORVEX.INI")), c.After);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Root()), std::filesystem::directory_iterator()), 1)
        << "no temporary left behind";
  }
}

// Several keys written at once: those present replaced in place, the others added after
// the section's last line, in the order given.
TEST(ProfileFile, SeveralKeysInOneWrite) {
  const std::vector<TProfileEntry> entries = {{u"Width", u"800"}, {u"Height", u"600"}, {u"Left", u"5"}};
  const struct {
    const char* Name;
    std::string Before, After;
  } cases[] = {
      {"new section", "[EDIT]\nPATH=/x\n", "[EDIT]\nPATH=/x\n[WINDOW]\nWidth=800\nHeight=600\nLeft=5\n"},
      {"some keys there", "[EDIT]\nPATH=/x\n[window]\nheight=1\nTop=2\n\n[MORE]\nA=1\n",
       "[EDIT]\nPATH=/x\n[window]\nHeight=600\nTop=2\nWidth=800\nLeft=5\n\n[MORE]\nA=1\n"},
  };
  TTempTree tree;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    tree.AddFile("ZORVEX.INI", c.Before);
    ASSERT_TRUE(WriteProfileStrings(tree.Path("ZORVEX.INI"), u"WINDOW", entries));
    EXPECT_EQ(ReadFile(tree.Path("ZORVEX.INI")), c.After);
  }
}

// Every value comes back as it was written: names that are no valid UTF-8, line breaks
// (written escaped, so the file keeps one line per key), backslashes, and a value that
// looks like the escape itself.
TEST(ProfileFile, EveryValueRoundTripsByteForByte) {
  const std::u16string values[] = {
      DecodeFileName("/home/ann/caf\xe9/M\xfcsic"),
      u"/music\nPATHZ=/evil",
      u"line\r\nbreak\\n not one",
      u"C:\\Temp\\",
      u"\\e:looks escaped",
      u"\\e:",
      u"Mot\u00f6rhead \U0001F3B8",
  };
  TTempTree tree;
  for (const std::u16string& value : values) {
    SCOPED_TRACE(EncodeFileName(value));
    tree.AddFile("ZORVEX.INI", "[EDIT]\nPATHZ=/dest\n");
    ASSERT_TRUE(WriteProfileString(tree.Path("ZORVEX.INI"), u"EDIT", u"PATH", value));
    EXPECT_EQ(ReadProfileString(tree.Path("ZORVEX.INI"), u"EDIT", u"PATH", u"default"), value);
    EXPECT_EQ(ReadProfileString(tree.Path("ZORVEX.INI"), u"EDIT", u"PATHZ", u"default"), u"/dest");
    const std::string text = ReadFile(tree.Path("ZORVEX.INI"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  }
  // What older files hold reads as before.
  tree.AddFile("ZORVEX.INI", "[EDIT]\nPATH=C:\\new\\temp\n");
  EXPECT_EQ(ReadProfileString(tree.Path("ZORVEX.INI"), u"EDIT", u"PATH", u""), u"C:\\new\\temp");
}

// Programs saving at once each write a whole file of their own: the file ends with every
// key once and each value as one of them wrote it.
TEST(ProfileFile, SavesAtTheSameTimeLeaveAWholeFile) {
  TTempTree tree({"ZORVEX.INI"});
  const std::string path = tree.Path("ZORVEX.INI");
  const char16_t* keys[] = {u"EXTENS", u"PHRASE", u"PATH", u"PATHZ"};
  for (const char16_t* key : keys) ASSERT_TRUE(WriteProfileString(path, u"EDIT", key, u"start"));
  std::atomic<int> failed{0};
  std::vector<std::thread> savers;
  for (int t = 0; t < 6; ++t)
    savers.emplace_back([&, t] {
      const std::u16string value = u"saver" + std::u16string(1, char16_t(u'0' + t));
      for (int round = 0; round < 20; ++round)
        for (const char16_t* key : keys)
          if (!WriteProfileString(path, u"EDIT", key, value)) ++failed;
    });
  for (std::thread& saver : savers) saver.join();
  EXPECT_EQ(failed.load(), 0);
  const std::string text = ReadFile(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
  for (const char16_t* key : keys)
    EXPECT_EQ(ReadProfileString(path, u"EDIT", key, u"").substr(0, 5), u"saver") << text;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Root()), std::filesystem::directory_iterator()), 1);
}

// A settings file without write permission is read and left as it is, also by root.
TEST(ProfileFile, AReadOnlyFileIsLeftAlone) {
  TTempTree tree;
  tree.AddFile("ZORVEX.INI", "[EDIT]\nPATH=/kept\n");
  ASSERT_EQ(chmod(tree.Path("ZORVEX.INI").c_str(), 0444), 0);
  EXPECT_FALSE(WriteProfileString(tree.Path("ZORVEX.INI"), u"EDIT", u"PATH", u"/new"));
  EXPECT_EQ(ReadFile(tree.Path("ZORVEX.INI")), "[EDIT]\nPATH=/kept\n");
  struct stat st {};
  ASSERT_EQ(stat(tree.Path("ZORVEX.INI").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(ReadProfileString(tree.Path("ZORVEX.INI"), u"EDIT", u"PATH", u""), u"/kept");
}

TEST(ProfileFile, AFailedWriteAnswersFalseAndLeavesTheOldFile) {
  TTempTree tree({"file"});
  // A folder that cannot exist, because its parent is a file: fails for every user.
  EXPECT_FALSE(WriteProfileString(tree.Path("file/ZORVEX.INI"), u"EDIT", u"PATH", u"/x"));
  // A write-protected folder, tried by an unprivileged user (root writes anywhere): as
  // root the try runs in a child that becomes the user 65534.
  tree.AddFile("ro/ZORVEX.INI", "[EDIT]\nPATH=/old\n");
  tree.SetMode("ro/", 0555);
  const std::string answer = test::RunUnprivileged({tree.Path("ro/ZORVEX.INI")}, [&] {
    return WriteProfileString(tree.Path("ro/ZORVEX.INI"), u"EDIT", u"PATH", u"/new") ? "written" : "refused";
  });
  if (test::Unreachable(answer)) {
    tree.SetMode("ro/", 0755);
    GTEST_SKIP() << answer;
  }
  EXPECT_EQ(answer, "refused");
  EXPECT_EQ(ReadFile(tree.Path("ro/ZORVEX.INI")), "[EDIT]\nPATH=/old\n");
  tree.SetMode("ro/", 0755);
}

// A session reads the file once: what another program writes meanwhile is not seen by
// its reads. Its writes are kept until the session ends and then saved in one replacement
// of the file as it stands then, so that the other program's keys stay too; a read sees the
// session's own writes as a reading of the saved file would.
TEST(ProfileSession, ReadsTheFileOnceAndSavesItsWritesTogether) {
  TTempTree tree;
  const std::string path = tree.Path("ZORVEX.INI");
  tree.AddFile("ZORVEX.INI", "[EDIT]\nPATH=/first\nPHRASE=one\n[TAGPANE]\nSHOW=1\n");
  {
    TProfileSession session(path);
    EXPECT_EQ(ReadProfileString(path, u"EDIT", u"PATH", u""), u"/first");
    tree.AddFile("ZORVEX.INI", "[EDIT]\nPATH=/other\nPHRASE=two\n[MORE]\nA=1\n");  // another program's save
    EXPECT_EQ(ReadProfileString(path, u"EDIT", u"PHRASE", u""), u"one");
    EXPECT_EQ(ReadProfileString(path, u"tagpane", u"show", u""), u"1");

    EXPECT_TRUE(WriteProfileString(path, u"TAGPANE", u"SHOW", u"0"));
    EXPECT_TRUE(WriteProfileStrings(path, u"EDIT", {{u"PATH", u" \"/saved\" "}, {u"EXTENS", u"*.mp3"}}));
    EXPECT_TRUE(WriteProfileString(path, u"edit", u"path", u"/last"));
    EXPECT_EQ(ReadProfileString(path, u"EDIT", u"PATH", u""), u"/last");
    EXPECT_TRUE(WriteProfileString(path, u"EDIT", u"PHRASE", u" \"AC DC\" "));
    EXPECT_EQ(ReadProfileString(path, u"Edit", u"Phrase", u""), u"AC DC") << "read as the saved file reads";
    {
      TProfileSession joined(path);  // the same file: one session
      EXPECT_TRUE(WriteProfileString(path, u"WINDOW", u"Width", u"800"));
    }
    EXPECT_EQ(ReadFile(path), "[EDIT]\nPATH=/other\nPHRASE=two\n[MORE]\nA=1\n") << "nothing written before the end";
  }
  EXPECT_EQ(ReadFile(path),
            "[EDIT]\npath=/last\nPHRASE= \"AC DC\" \nEXTENS=*.mp3\n[MORE]\nA=1\n[TAGPANE]\nSHOW=0\n[WINDOW]\nWidth=800\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Root()), std::filesystem::directory_iterator()), 1);

  // Save writes what was kept so far; a read after it reads the file anew.
  {
    TProfileSession session(path);
    EXPECT_TRUE(WriteProfileString(path, u"EDIT", u"PATH", u"/saved"));
    EXPECT_TRUE(session.Save());
    EXPECT_EQ(ReadFile(path).substr(0, 20), "[EDIT]\nPATH=/saved\nP");
    tree.AddFile("ZORVEX.INI", "[EDIT]\nPATH=/after\n");
    EXPECT_EQ(ReadProfileString(path, u"EDIT", u"PATH", u""), u"/after");
  }
  EXPECT_EQ(ReadFile(path), "[EDIT]\nPATH=/after\n") << "a session without writes leaves the file alone";
}

// A read-only file refuses a session's writes at once, as it refuses each write, and is
// left as it was; a session of another file does not catch this file's reads and writes.
TEST(ProfileSession, AReadOnlyFileAndAnotherFile) {
  TTempTree tree;
  tree.AddFile("ro.ini", "[EDIT]\nPATH=/kept\n");
  tree.AddFile("other.ini", "[EDIT]\nPATH=/other\n");
  ASSERT_EQ(chmod(tree.Path("ro.ini").c_str(), 0444), 0);
  {
    TProfileSession session(tree.Path("ro.ini"));
    TProfileSession another(tree.Path("other.ini"));
    EXPECT_FALSE(WriteProfileString(tree.Path("ro.ini"), u"EDIT", u"PATH", u"/new"));
    EXPECT_EQ(ReadProfileString(tree.Path("ro.ini"), u"EDIT", u"PATH", u""), u"/kept");
    EXPECT_TRUE(WriteProfileString(tree.Path("other.ini"), u"EDIT", u"PATH", u"/changed"));
    // Another thread has no session: it reads and writes the file itself.
    std::thread([&] {
      EXPECT_EQ(ReadProfileString(tree.Path("other.ini"), u"EDIT", u"PATH", u""), u"/other");
      EXPECT_TRUE(WriteProfileString(tree.Path("other.ini"), u"EDIT", u"PHRASE", u"x"));
    }).join();
  }
  EXPECT_EQ(ReadFile(tree.Path("ro.ini")), "[EDIT]\nPATH=/kept\n");
  EXPECT_EQ(ReadFile(tree.Path("other.ini")), "[EDIT]\nPATH=/changed\nPHRASE=x\n");
}

}  // namespace
}  // namespace zorvex
