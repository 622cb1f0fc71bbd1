// FLAC and MP3 files side by side, through zorvex-cli as a user runs it: a phrase search
// finds both kinds by their artist, `tags` lists and sets the fields of every format (a
// FLAC file's changes read back by python3-mutagen), and a copy by "ARTIST - ALBUM" puts
// each file in its album's folder. The FLAC files are made by the encoder `flac` and
// tagged by mutagen.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/tags/RunTags.h"
#include "tests/tags/TagBuilder.h"
#include "tests/tags/TestFiles.h"

namespace zorvex {
namespace {

using test::Bytes;
using test::Text;
using test::TRun;
using test::TTagBuilder;

constexpr const char* kPython = "/usr/bin/python3";

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The command's standard output; its exit status in `status`.
std::string Command(const std::string& command, int* status = nullptr) {
  std::string out;
  std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int rc = ::pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string Mutagen() { return Quoted(kPython) + " " + Quoted(std::string(ZORVEX_TAGS_TEST_DIR) + "/flac_mutagen.py"); }

std::set<std::string> Lines(const std::string& text, const std::string& prefix = "") {
  std::set<std::string> lines;
  for (std::size_t from = 0, end; from < text.size(); from = end + 1) {
    end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    if (line.rfind(prefix, 0) == 0) lines.insert(line);
  }
  return lines;
}

class MixedFormats : public testing::Test {
 protected:
  void SetUp() override {
    if (std::system("flac --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "the encoder flac is not installed";
    if (std::system((std::string(kPython) + " -c 'import mutagen.flac' 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "python3-mutagen is not installed";
    std::filesystem::create_directories(Folder / "Music");
    MakeFlac("Music/nina.flac", {"ARTIST=Nina Simone", "ALBUM=Pastel Blues", "TITLE=Be My Husband"});
    // No artist: the album artist names the folder, as an MP3 file's TPE2 does.
    MakeFlac("Music/miles.flac", {"ALBUMARTIST=Miles Davis", "ALBUM=Kind of Blue"});
    const test::TBytes frame = {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0, 0, 0, 0, 0};
    Folder.Write("Music/wind.mp3", TTagBuilder(3)
                                       .AddFrame("TPE1", Text(0, "Nina Simone"))
                                       .AddFrame("TALB", Text(0, "Wild Is the Wind"))
                                       .After(frame)
                                       .Build());
    Folder.Write("Music/notes.txt", Bytes("a note on Miles Davis"));
  }

  // 0.1 s of 16-bit stereo silence with a little noise, encoded and then tagged by mutagen.
  void MakeFlac(const std::string& name, const std::vector<std::string>& comment) {
    const std::string raw = Folder / "audio.raw";
    test::TBytes samples(4410 * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::uint8_t((i * 2654435761u) >> 29);
    Folder.Write("audio.raw", samples);
    int status = -1;
    Command("flac -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100 -o " +
                Quoted(Folder / name) + " " + Quoted(raw),
            &status);
    ASSERT_EQ(status, 0) << "flac could not encode " << name;
    std::string tag = Mutagen() + " tag " + Quoted(Folder / name) + " 1024";
    for (const std::string& item : comment) tag += " " + Quoted(item);
    Command(tag, &status);
    ASSERT_EQ(status, 0) << "mutagen could not tag " << name;
    std::filesystem::remove(raw);
  }

  std::string Cli(const std::string& args, int* status = nullptr) {
    return Command("cd " + Quoted(Folder.Path().string()) + " && " + Quoted(ZORVEX_CLI_PATH) + " " + args, status);
  }

  test::TTempFolder Folder;
};

TEST_F(MixedFormats, APhraseSearchFindsEachFormatByItsTag) {
  int status = -1;
  const std::string found = Cli("find -0 -p 'nina simone' Music", &status);
  EXPECT_EQ(status, 0);
  std::set<std::string> names;
  for (std::size_t from = 0, end; (end = found.find('\0', from)) != std::string::npos; from = end + 1)
    names.insert(found.substr(from, found.find('\t', from) - from));  // a row: name, folder, size, time
  EXPECT_EQ(names, (std::set<std::string>{"nina.flac", "wind.mp3"}));
  // A field's name is not its value; a text file's body is searched as ever.
  const std::string named = Cli("find -0 -p albumartist Music");
  EXPECT_EQ(named, "");
  EXPECT_NE(Cli("find -0 -p 'miles davis' Music").find("notes.txt"), std::string::npos);
}

TEST_F(MixedFormats, TagsListsAndSetsTheFieldsOfEveryFormat) {
  TRun run = test::RunTags(Folder, "Music/nina.flac Music/wind.mp3");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(run.out, "field\t"),
            (std::set<std::string>{"field\ttitle\tBe My Husband", "field\tartist\tNina Simone",
                                   "field\talbum\tPastel Blues", "field\talbum\tWild Is the Wind"}));
  EXPECT_NE(run.out.find("file\tMusic/nina.flac\nformat\tFLAC\n"), std::string::npos) << run.out;
  // The MP3 file's lines of before, and its fields after them.
  EXPECT_NE(run.out.find("frame\tTALB\t17\tWild Is the Wind\nfield\tartist\tNina Simone\n"), std::string::npos) << run.out;

  Folder.Write("cover.png", Bytes(std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDRIEND\xAE\x42\x60\x82", 24)));
  run = test::RunTags(Folder,
                      "--title 'So Blue' --artist 'A; B' --album-artist '' --album '' --year 1959 --track 3 --disc 1/2 "
                      "--genre Jazz --comment Fine --picture cover.png Music/miles.flac Music/wind.mp3");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::set<std::string> fields = {"field\ttitle\tSo Blue", "field\tartist\tA",   "field\tartist\tB",
                                        "field\tyear\t1959",     "field\ttrack\t3",    "field\tdisc\t1/2",
                                        "field\tgenre\tJazz",    "field\tcomment\tFine"};
  // Each file lists the same fields as it now is (the MP3 file's genre as the list names it).
  const std::size_t mp3 = run.out.find("file\tMusic/wind.mp3");
  ASSERT_NE(mp3, std::string::npos);
  EXPECT_EQ(Lines(run.out.substr(0, mp3), "field\t"), fields);
  EXPECT_EQ(Lines(run.out.substr(mp3), "field\t"), fields);
  const std::string dump = Command(Mutagen() + " dump " + Quoted(Folder / "Music/miles.flac"));
  EXPECT_EQ(Lines(dump, "comment\t"),
            (std::set<std::string>{"comment\tTITLE\tSo Blue", "comment\tARTIST\tA", "comment\tARTIST\tB",
                                   "comment\tDATE\t1959", "comment\tTRACKNUMBER\t3", "comment\tDISCNUMBER\t1", "comment\tDISCTOTAL\t2",
                                   "comment\tGENRE\tJazz", "comment\tCOMMENT\tFine"}));
  EXPECT_EQ(Lines(dump, "picture\t"), (std::set<std::string>{"picture\t3\timage/png\t\t24\t0\t0\t89504e470d0a1a0a0000000d49484452"}));
  EXPECT_EQ(Lines(dump, "info\t"), (std::set<std::string>{"info\t44100\t2\t16\t4410"}));

  // A damaged FLAC file, and a file of no audio format, are named and left as they are.
  const std::string whole = test::ReadWholeFile(Folder / "Music/nina.flac");
  Folder.Write("cut.flac", Bytes(whole.substr(0, 60)));
  for (const char* file : {"cut.flac", "Music/notes.txt"}) {
    SCOPED_TRACE(file);
    const std::string before = test::ReadWholeFile(Folder / file);
    run = test::RunTags(Folder, std::string("--title X ") + file);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(file), std::string::npos) << run.err;
    EXPECT_EQ(test::ReadWholeFile(Folder / file), before);
  }
  // Options of ID3v2 tags alone are refused for a FLAC file.
  run = test::RunTags(Folder, "--set TIT2=x Music/nina.flac");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("MP3 files only"), std::string::npos) << run.err;
  EXPECT_EQ(test::ReadWholeFile(Folder / "Music/nina.flac"), whole);
}

TEST_F(MixedFormats, ACopyByArtistAndAlbumPutsEveryFormatInItsFolder) {
  int status = -1;
  Cli("copy --dest Dest --naming artist-album -m '*.flac;*.mp3' Music", &status);
  EXPECT_EQ(status, 0);
  std::set<std::string> copied;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Folder / "Dest"))
    if (entry.is_regular_file()) copied.insert(std::filesystem::relative(entry.path(), Folder / "Dest").string());
  EXPECT_EQ(copied, (std::set<std::string>{"NINA SIMONE - PASTEL BLUES/nina.flac", "MILES DAVIS - KIND OF BLUE/miles.flac",
                                           "NINA SIMONE - WILD IS THE WIND/wind.mp3"}));
}

}  // namespace
}  // namespace zorvex
