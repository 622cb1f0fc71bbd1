// Writes the seed corpus of the FLAC fuzzer into the folder given: small FLAC images with
// the blocks the reader handles (STREAMINFO, a Vorbis comment, pictures, padding, blocks
// kept as they are, an ID3v2 tag in front).
#include <cstdio>
#include <string>

#include "fuzz/SeedFile.h"
#include "tags/Flac.h"
#include "tests/tags/FlacBuilder.h"

using namespace zorvex;
using namespace zorvex::test::flac;

using zorvex::fuzz::WriteSeed;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: flac_seeds FOLDER\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const TBytes audio = {0xFF, 0xF8, 0x69, 0x08, 0x00, 0x00};
  TBytes id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0};
  const bool ok =
      WriteSeed(folder, "plain.flac",
            Flac({{fbStreamInfo, StreamInfo()},
                  {fbVorbisComment, Comment({"TITLE=t", "ARTIST=a", "ARTIST=b", "ALBUM ARTIST=c", "YEAR=1999",
                                             "TRACKNUMBER=1", "TRACKTOTAL=2", "DISCNUMBER=1/2", "DESCRIPTION=d", "X=y"})},
                  {fbPadding, TBytes(16)}},
                 audio)) &&
      WriteSeed(folder, "pictures.flac",
            Flac({{fbStreamInfo, StreamInfo()}, {fbPicture, Picture(8, 8)}, {fbVorbisComment, Comment({"GENRE=g"})},
                  {fbPicture, Picture(3, 3)}},
                 audio)) &&
      WriteSeed(folder, "kept.flac",
            Flac({{fbStreamInfo, StreamInfo()},
                  {fbApplication, Str("ZRVXdata")},
                  {fbSeekTable, TBytes(18, 1)},
                  {fbCueSheet, TBytes(40, 2)},
                  {fbPadding, TBytes(64)}},
                 audio, id3)) &&
      WriteSeed(folder, "bare.flac", Flac({{fbStreamInfo, StreamInfo()}}, audio));
  return ok ? 0 : 1;
}
