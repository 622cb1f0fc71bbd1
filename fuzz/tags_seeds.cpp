// Writes the seed corpus of the tag fuzzer into the folder given: small tags of every
// version with the features the reader handles (encodings, flags, unsynchronisation,
// extended headers, padding, footer, 2.4 sizes written as plain numbers).
#include <cstdio>
#include <string>

#include "fuzz/SeedFile.h"
#include "tests/tags/TagBuilder.h"

using namespace zorvex::test;

using zorvex::fuzz::WriteSeed;

// Ends with 2 when the folder is not given, 1 when a seed cannot be written and 0 when the whole
// table is on disk.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tags_seeds FOLDER\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const TBytes audio = {0xFF, 0xFB, 0x90, 0x64, 0x00, 0x00};
  // The length 9 is given because the text holds zero bytes, at which a plain literal would end.
  // The bytes are the encoding 1, the little-endian byte order mark FF FE, "Hi" in two units and a
  // two-byte terminator.
  const TBytes utf16 = Bytes(std::string("\x01\xFF\xFEH\0i\0\0\0", 9));
  // 300 is above 127, so its two spellings as a size differ: 01 2C as a plain number, 02 2C with
  // seven bits to a byte. Plain bytes taken for the second kind would give 128 + 44 = 172.
  const TBytes big = TBytes(300, 'x');
  // A new seed needs just a row here. Texts with zero bytes inside need their length spelled out.
  // In v24-group-dli.id3 the length 5 counts the encoding byte and four bytes of text;
  // v24-range.id3 sets the same length flag on a frame of one byte, too short to hold it.
  const struct {
    const char* name;
    TBytes bytes;
  } seeds[] = {
      {"v22.id3", TTagBuilder(2).AddFrame("TT2", Text(0, "Title")).AddFrame("COM", Text(0, "engComment")).Padding(8).After(audio).Build()},
      {"v22-unsynch.id3", TTagBuilder(2).AddFrame("TP1", Text(1, std::string("\xFF\xFEx\0", 4))).UnsynchroniseAll().Build()},
      {"v23.id3", TTagBuilder(3).AddFrame("TIT2", Text(0, "Song\0")).AddFrame("TXXX", Text(0, std::string("desc\0value", 10))).AddFrame("TPE1", utf16).Padding(20).After(audio).Build()},
      {"v23-unsynch.id3", TTagBuilder(3).AddFrame("TALB", Text(1, std::string("\xFE\xFF\0A\0\xFF", 6))).UnsynchroniseAll().Build()},
      {"v23-ext.id3", TTagBuilder(3).ExtendedHeader({0, 0, 0, 6, 0, 0, 0, 0, 0, 0}).AddFrame("TIT2", Text(3, "caf\xC3\xA9")).Build()},
      {"v23-compressed.id3", TTagBuilder(3).AddFrame("APIC", Bytes("zzzz"), 0, 0x80).AddFrame("TRCK", Text(0, "1")).Build()},
      {"v24.id3", TTagBuilder(4).AddFrame("TIT2", Text(3, "A")).AddFrame("TDRC", Text(0, "2001")).AddFrame("WOAR", Bytes("http://x")).Padding(16).Build()},
      {"v24-frame-unsynch.id3", TTagBuilder(4).AddFrame("TIT2", Text(1, std::string("\xFF\x00\xFEH\0i\0", 7)), 0, 0x02).Build()},
      {"v24-group-dli.id3", TTagBuilder(4).AddFrame("TPE1", Join({{0x07}, BigEndian32(5), Text(2, std::string("\0H\0i", 4))}), 0, 0x41).Build()},
      {"v24-ext-footer.id3", TTagBuilder(4).ExtendedHeader({0, 0, 0, 6, 1, 0}).AddFrame("TCON", Text(0, "(13)Pop")).Footer().Build()},
      {"v24-plain-sizes.id3", TTagBuilder(4).Raw(Frame(4, "APIC", big, 0, 0, -1, true)).Raw(Frame(4, "TIT2", Text(0, "After"), 0, 0, -1, true)).Padding(10).Build()},
      {"v24-range.id3", TTagBuilder(4).AddFrame("TSSE", Text(0, "x")).Raw(Frame(4, "TENC", Bytes("a"), 0, 0x01)).Build()},
      {"v24-short.id3", TTagBuilder(4).AddFrame("TIT2", Text(0, "ok")).Raw(Frame(4, "TPE1", Text(0, "abc"), 0, 0, 4000)).Build()},
  };
  for (const auto& seed : seeds) {
    // The first failure ends the run; seeds written before it stay in the folder.
    if (!WriteSeed(folder, seed.name, seed.bytes)) {
      std::fprintf(stderr, "tags_seeds: cannot write %s/%s\n", folder.c_str(), seed.name);
      return 1;
    }
  }
  return 0;
}
