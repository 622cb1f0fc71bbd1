// Writes the seed corpus of the MP4 fuzzer into the folder given: small movies with the
// atoms the reader handles (every field's item, freeform and other items, covers, the
// genre as a number, free room in and after moov), moov before and after the audio,
// 64-bit sizes and offsets, QuickTime's meta, and a movie without a list.
#include <cstdio>
#include <string>

#include "fuzz/SeedFile.h"
#include "tests/tags/Mp4Builder.h"

using namespace zorvex::test::mp4;

using zorvex::fuzz::WriteSeed;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: mp4_seeds FOLDER\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  TMovie plain;
  plain.Items = {TextItem("\xA9nam", {"t"}), TextItem("\xA9" "ART", {"a", "b"}), TextItem("\xA9" "alb", {"c"}),
                 TextItem("aART", {"d"}), TextItem("\xA9" "day", {"1999"}), PairItem("trkn", 1, 2),
                 PairItem("disk", 1, 0), TextItem("\xA9gen", {"g"}), TextItem("\xA9" "cmt", {"x"}),
                 FreeformItem("CUSTOM", "y"), Atom("tmpo", Data(21, Big16(120)))};
  plain.MetaFree = 64;
  TMovie behind = plain;
  behind.MoovFirst = false;
  behind.TopFree = 32;
  TMovie wide;
  wide.Items = {Atom("covr", Data(13, Str("\xFF\xD8jpeg")) += Data(14, Str("\x89PNGpng"))), Atom("gnre", Data(0, Big16(18)))};
  wide.Co64 = true;
  wide.WideMoov = true;
  TMovie quickTime;
  quickTime.Items = {TextItem("\xA9nam", {"q"})};
  quickTime.QuickTimeMeta = true;
  TMovie bare;
  bare.NoUdta = true;
  const bool ok = WriteSeed(folder, "plain.m4a", Movie(plain)) && WriteSeed(folder, "behind.m4a", Movie(behind)) &&
                  WriteSeed(folder, "wide.m4a", Movie(wide)) && WriteSeed(folder, "quicktime.m4a", Movie(quickTime)) &&
                  WriteSeed(folder, "bare.m4a", Movie(bare));
  return ok ? 0 : 1;
}
