/*
 * Writes exact bytes to a temporary folder, reads or changes one value of the INI file there, and
 * compares the returned text or the whole file afterwards. The reading and writing tests walk
 * through tables of cases that share one path, so each case sets up its own starting state first.
 * The failure test needs a user whom folder permissions bind: under root its write happens in a
 * forked child, whose answer comes back as text through a pipe.
 */
#include "ui/ProfileFile.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>

#include "../search/TempTree.h"

namespace zorvex {
namespace {

// Binary mode keeps line ends as they are, so comparisons see the exact bytes. A file that cannot
// be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `body` as an unprivileged user and returns its answer: in a child that becomes the
// user 65534 when running as root, else on this process.
std::string AsUnprivilegedUser(const std::function<std::string()>& body) {
  if (geteuid() != 0) return body();
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  // Pending stdio output is flushed first, or the child would start with a copy of it that might
  // be printed a second time.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    alarm(20);  // a child that hangs ends
    // The groups and the group id go before the user id, because after setuid the process has lost
    // the right to change them. The first call that fails skips `body`, and the message becomes
    // the answer, which the caller's comparison then reports.
    const std::string out = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0
                                ? body()
                                : std::string("cannot become an unprivileged user");
    // _exit ends the child without the exit handlers and static destructors it inherited from the
    // test program.
    if (write(fds[1], out.data(), out.size()) < 0) _exit(1);
    _exit(0);
  }
  // The parent's own copy of the write end has to go: read reports the end only when no process
  // holds that end open, so the loop below would otherwise wait forever.
  close(fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after the reading, so a child with a long answer cannot block on a full pipe.
  // The status is not looked at: a child ended by the alarm before its write leaves an empty
  // answer.
  waitpid(pid, &status, 0);
  return out;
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
    // The whole file is compared, so untouched lines count too: "[edit]" keeps its case, while
    // "extens = old" is rewritten as "EXTENS=*.mp3".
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
    // An empty `Before` means no file at all, not an empty one, so the file of the previous case
    // has to go.
    tree.Remove("ZORVEX.INI");
    if (!c.Before.empty()) tree.AddFile("ZORVEX.INI", c.Before);
    ASSERT_TRUE(WriteProfileString(tree.Path("ZORVEX.INI"), u"EDIT", c.Key, c.Value));
    EXPECT_EQ(ReadFile(tree.Path("ZORVEX.INI")), c.After);
    EXPECT_FALSE(std::ifstream(tree.Path("ZORVEX.INI.new")).good()) << "no temporary left behind";
  }
}

TEST(ProfileFile, AFailedWriteAnswersFalseAndLeavesTheOldFile) {
  TTempTree tree({"file"});
  // A folder that cannot exist, because its parent is a file: fails for every user.
  EXPECT_FALSE(WriteProfileString(tree.Path("file/ZORVEX.INI"), u"EDIT", u"PATH", u"/x"));
  // A write-protected folder, tried by an unprivileged user (root writes anywhere): as
  // root the try runs in a child that becomes the user 65534.
  tree.AddFile("ro/ZORVEX.INI", "[EDIT]\nPATH=/old\n");
  // Mode 0555 takes away the right to create, rename or remove entries in the folder; the mode of
  // the file in it stays as it was.
  tree.SetMode("ro/", 0555);
  const std::string answer = AsUnprivilegedUser([&] {
    return WriteProfileString(tree.Path("ro/ZORVEX.INI"), u"EDIT", u"PATH", u"/new") ? "written" : "refused";
  });
  EXPECT_EQ(answer, "refused");
  EXPECT_EQ(ReadFile(tree.Path("ro/ZORVEX.INI")), "[EDIT]\nPATH=/old\n");
  // Write permission returns so that an ordinary user can delete the folder's content again. The
  // checks above are EXPECT, not ASSERT, so a failure there does not skip this line.
  tree.SetMode("ro/", 0755);
}

}  // namespace
}  // namespace zorvex
