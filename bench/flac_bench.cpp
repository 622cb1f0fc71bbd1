// The FLAC benchmark's reader (bench/flac_bench.sh): reads the tags of every file under
// the folders given, without the pictures' bytes, and prints one line per field value,
// per other comment and per picture, as bench/flac_mutagen_peer.py does.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/FileNames.h"
#include "platform/Text.h"
#include "tags/AudioTags.h"

using namespace zorvex;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: zorvex-flac-bench FOLDER...\n", stderr);
    return 2;
  }
  std::string out;
  int failures = 0;
  for (int a = 1; a < argc; ++a) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[a])) {
      if (!entry.is_regular_file()) continue;
      const std::string path = entry.path().string();
      const TAudioTags tags = ReadAudioTags(DecodeFileName(path), false);
      if (!tags.Error.empty()) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), ToUtf8(tags.Error).c_str());
        ++failures;
      }
      for (int field = 0; field < afFieldCount; ++field)
        for (const std::u16string& value : tags.Fields[field])
          out += path + "\t" + ToUtf8(AudioFieldName(TAudioField(field))) + "\t" + ToUtf8(value) + "\n";
      for (const auto& [key, value] : tags.OtherFields) out += path + "\tother:" + ToUtf8(key) + "\t" + ToUtf8(value) + "\n";
      for (const TAudioPicture& p : tags.Pictures)
        out += path + "\tpicture\t" + std::to_string(p.Type) + " " + std::to_string(p.Size) + "\n";
      if (out.size() > (1 << 20)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return failures == 0 ? 0 : 1;
}
