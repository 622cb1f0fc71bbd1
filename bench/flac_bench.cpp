// The FLAC benchmark's reader (bench/flac_bench.sh): reads the tags of every file under
// the folder given, without the pictures' bytes, and prints one line per field value, per
// other comment and per picture, as bench/flac_mutagen_peer.py does. Two ways, as the
// program's parts will call the tag layer:
//   walk   the search's: each folder listed once, each file opened inside its folder
//          (ReadAudioTagsIn), the listing's entry type standing for the walk's own stat
//   paths  the tag pane's: each file by its path, its state kept for a later write
//          (ReadAudioTags)
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Directory.h"
#include "platform/FileNames.h"
#include "platform/Text.h"
#include "tags/AudioTags.h"

using namespace zorvex;

namespace {

std::string gOut;
int gFailures = 0;

void Print(const std::string& path, const TAudioTags& tags) {
  if (!tags.Error.empty()) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), ToUtf8(tags.Error).c_str());
    ++gFailures;
  }
  for (int field = 0; field < afFieldCount; ++field)
    for (const std::u16string& value : tags.Fields[field])
      gOut += path + "\t" + ToUtf8(AudioFieldName(TAudioField(field))) + "\t" + ToUtf8(value) + "\n";
  for (const auto& [key, value] : tags.OtherFields) gOut += path + "\tother:" + ToUtf8(key) + "\t" + ToUtf8(value) + "\n";
  for (const TAudioPicture& p : tags.Pictures)
    gOut += path + "\tpicture\t" + std::to_string(p.Type) + " " + std::to_string(p.Size) + "\n";
  if (gOut.size() > (1 << 20)) {
    std::fwrite(gOut.data(), 1, gOut.size(), stdout);
    gOut.clear();
  }
}

void Walk(const TFolderListing& folder, const std::string& path, bool byPath) {
  for (std::size_t i = 0; i < folder.Count(); ++i) {
    const std::string_view name = folder.NameBytes(i);
    const std::string full = path + "/" + std::string(name);
    if (folder.IsFolder(i)) {
      TFolderListing child;
      if (child.OpenChild(folder, name)) Walk(child, full, byPath);
    } else {
      Print(full, byPath ? ReadAudioTags(DecodeFileName(full), false) : ReadAudioTagsIn(folder, name, true, false));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "walk") != 0 && std::strcmp(argv[1], "paths") != 0)) {
    std::fputs("usage: zorvex-flac-bench walk|paths FOLDER\n", stderr);
    return 2;
  }
  TFolderListing root;
  if (!root.Open(argv[2])) {
    std::fprintf(stderr, "%s: cannot be listed\n", argv[2]);
    return 2;
  }
  Walk(root, argv[2], std::strcmp(argv[1], "paths") == 0);
  std::fwrite(gOut.data(), 1, gOut.size(), stdout);
  return gFailures == 0 ? 0 : 1;
}
