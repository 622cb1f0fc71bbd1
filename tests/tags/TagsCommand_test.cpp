// zorvex-cli tags, run as a process on built files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "tests/tags/RunTags.h"
#include "tests/tags/TagBuilder.h"
#include "tests/tags/TestFiles.h"

namespace zorvex {
namespace {

using test::Bytes;
using test::Text;
using test::TTagBuilder;

using test::RunTags;
using test::TRun;

TEST(TagsCommand, LinesAndEscapes) {
  test::TTempFolder folder;
  // The explicit length of 16 carries the text past its embedded zero byte. The literal is split
  // after \x03 and \x01 because the a and f that follow are hex digits and would be taken into the
  // escape.
  const std::string text = std::string("\x03" "a\\b\tc\nd\re\x01" "f\0v\xC3\xA9", 16);
  folder.Write("a.mp3", TTagBuilder(4, 1)
                            .AddFrame("TXXX", Bytes(text))
                            .AddFrame("TIT2", Bytes(std::string("\x01\xFF\xFE\x00\xD8x\x00\x3D\xD8\x00\xDE", 11)))
                            .AddFrame("COMM", Bytes(std::string("\0eng\0not shown", 14)))
                            .AddFrame("TPE1", {0x00})
                            .Padding(7)
                            .Build());
  const TRun run = RunTags(folder, "a.mp3");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "file\ta.mp3\n"
            "tag\tMP3ERR_None\t4.1\t99\t7\t1\n"
            "frame\tTXXX\t16\ta\\\\b\\tc\\nd\\re\\x01f\\0v\xC3\xA9\n"
            "frame\tTIT2\t11\t\\uD800x\xF0\x9F\x98\x80\n"
            "frame\tCOMM\t14\t\n"
            "frame\tTPE1\t1\t\n"
            // The fields as the tag pane shows them: the comment without description.
            "field\ttitle\t\\uD800x\xF0\x9F\x98\x80\n"
            "field\tcomment\tnot shown\n");
  EXPECT_EQ(run.err, "");
}

TEST(TagsCommand, ResultsExitStatusAndReports) {
  test::TTempFolder folder;
  folder.Write("broken.mp3", TTagBuilder(4).AddFrame("TIT2", Text(0, "Kept")).Raw(test::Frame(4, "TENC", Bytes("x"), 0, 0x01)).Build());
  folder.Write("plain.mp3", {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0, 0, 0, 0, 0});
  folder.Write("-dash.mp3", TTagBuilder(2).AddFrame("TT2", Text(0, "Dash")).Build());

  TRun run = RunTags(folder, "broken.mp3 plain.mp3");
  // The damaged TENC frame ends the reading of the tag but does not fail the run: the frame before
  // it is still printed and the cause goes to the error output.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "file\tbroken.mp3\ntag\tID3ERR_Unclassified\t4.0\t36\t0\t0\nframe\tTIT2\t5\tKept\nfield\ttitle\tKept\n"
            "file\tplain.mp3\ntag\tID3ERR_NoTag\t3.0\t0\t0\t1\n");
  EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("TENC"), std::string::npos);

  // The missing file comes first to show that a failed open sets the status to 1 without stopping
  // the files after it.
  run = RunTags(folder, "missing.mp3 plain.mp3");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "file\tmissing.mp3\ntag\tMP3ERR_NoFile\t3.0\t0\t0\t0\nfile\tplain.mp3\ntag\tID3ERR_NoTag\t3.0\t0\t0\t1\n");
  EXPECT_NE(run.err.find("missing.mp3"), std::string::npos);

  run = RunTags(folder, ".");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "file\t.\ntag\tMP3ERR_FOpenR\t3.0\t0\t0\t0\n");

  // A name with a leading dash needs the -- before it; the loop below has the same name refused
  // without it.
  run = RunTags(folder, "-- -dash.mp3");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "file\t-dash.mp3\ntag\tMP3ERR_None\t2.0\t21\t0\t0\nframe\tTT2\t5\tDash\nfield\ttitle\tDash\n");

  for (const char* bad : {"", "-dash.mp3", "--", "--frames a.mp3"}) {
    SCOPED_TRACE(bad);
    run = RunTags(folder, bad);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("usage"), std::string::npos);
  }
  run = RunTags(folder, "--help");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("usage"), std::string::npos);
}

}  // namespace
}  // namespace zorvex
