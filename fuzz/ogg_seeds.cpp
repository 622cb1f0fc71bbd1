// Writes the seed corpus of the Ogg fuzzer into the folder given: small Vorbis and Opus
// files with the pages the reader handles (a comment over several pages, pictures,
// padding, a multiplexed and a chained file).
#include <cstdio>
#include <string>

#include "fuzz/SeedFile.h"
#include "tests/tags/OggBuilder.h"

using namespace zorvex::test::ogg;

using zorvex::fuzz::WriteSeed;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: ogg_seeds FOLDER\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const TBytes setup = VorbisSetup();
  // A front cover of 4 bytes (image/png), as a base64 picture block.
  const std::string picture = "METADATA_BLOCK_PICTURE=AAAAAwAAAAlpbWFnZS9wbmcAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAARVVVVV";
  TBytes chained = VorbisFile({"TITLE=first"});
  chained += OggFile(OpusHead(), OpusTags({"TITLE=second"}), nullptr, 2, 99);
  TBytes muxed;
  {
    TStreamPages a, b;
    a.Serial = 1, b.Serial = 2;
    a.Add({OpusHead()}, 0, 0x02);
    b.Add({VorbisIdentification()}, 0, 0x02);
    a.Add({OpusTags({"TITLE=a"})}, 0);
    b.Add({VorbisCommentPacket({"TITLE=b"}), setup}, 0);
    a.Add({AudioPacket(1)}, 960, 0, 0x04);
    b.Add({AudioPacket(2)}, 128, 0, 0x04);
    muxed = a.Out;
    muxed += b.Out;
  }
  const bool ok =
      WriteSeed(folder, "vorbis.ogg",
                VorbisFile({"TITLE=t", "ARTIST=a", "ARTIST=b", "ALBUM ARTIST=c", "YEAR=1999", "TRACKNUMBER=1",
                            "TRACKTOTAL=2", "DISCNUMBER=1/2", "DESCRIPTION=d", "X=y"},
                           40)) &&
      WriteSeed(folder, "opus.opus", OpusFile({"TITLE=t", "GENRE=g", picture, "COVERART=AAEC", "COVERARTMIME=image/gif"}, 64)) &&
      WriteSeed(folder, "pages.ogg",
                OggFile(VorbisIdentification(), VorbisCommentPacket({"TITLE=many pages", picture}, 10), &setup, 2, 5, 2)) &&
      WriteSeed(folder, "chained.ogg", chained) && WriteSeed(folder, "muxed.ogg", muxed);
  return ok ? 0 : 1;
}
