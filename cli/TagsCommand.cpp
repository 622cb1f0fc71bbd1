// zorvex-cli tags FILE...: the ID3v2 tag of each file as tab-separated lines, for looking
// into files and for comparing with other readers.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/Commands.h"
#include "platform/FileNames.h"
#include "platform/Reporter.h"
#include "platform/Text.h"
#include "tags/Tonwerk.h"

namespace zorvex::cli {

namespace {

void PrintTagsUsage(std::FILE* out) {
  std::fputs(
      "usage: zorvex-cli tags [--] FILE...\n"
      "For each file, tab-separated lines:\n"
      "  file   PATH\n"
      "  tag    RESULT  VERSION  SIZE  PADDINGSIZE  USEPADDING\n"
      "  frame  ID  DATASIZE  TEXT      (one per frame, in tag order; TEXT for text frames)\n"
      "Exit status: 0, 1 when a file could not be opened, 2 for bad usage.\n",
      out);
}

void AppendHex(std::string& out, unsigned value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void AppendNumber(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The text as UTF-8 on one line: backslash, controls and lone surrogates escaped, so
// that every character of the frame is visible and the line stays one line.
void AppendEscaped(std::string& out, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c > 0x20 && c < 0x80 && c != u'\\') {
      out += char(c);
      continue;
    }
    switch (c) {
      case u'\\': out += "\\\\"; continue;
      case u'\0': out += "\\0"; continue;
      case u'\t': out += "\\t"; continue;
      case u'\n': out += "\\n"; continue;
      case u'\r': out += "\\r"; continue;
      default: break;
    }
    if (c < 0x20) {
      out += "\\x";
      AppendHex(out, c, 2);
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out += "\\u";
      AppendHex(out, c, 4);
    } else {
      AppendUtf8(out, c);
    }
  }
}

}  // namespace

int RunTags(int argc, char** argv) {
  int first = 0;
  if (argc > 0 && (std::strcmp(argv[0], "--help") == 0 || std::strcmp(argv[0], "-h") == 0)) {
    PrintTagsUsage(stdout);
    return 0;
  }
  if (argc > 0 && std::strcmp(argv[0], "--") == 0) {
    first = 1;
  } else {
    for (int i = 0; i < argc; ++i) {
      if (argv[i][0] == '-' && argv[i][1] != '\0') {
        std::fprintf(stderr, "zorvex-cli tags: unknown option '%s' (put \"--\" before file names that begin with \"-\")\n", argv[i]);
        PrintTagsUsage(stderr);
        return 2;
      }
    }
  }
  if (first >= argc) {
    PrintTagsUsage(stderr);
    return 2;
  }

  SetReporter([](const std::u16string& caption, const std::u16string& message) {
    std::fflush(stdout);  // keeps the report next to the file it concerns on a shared terminal
    const std::string line = ToUtf8(caption) + ": " + ToUtf8(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  });

  int status = 0;
  std::string out;
  for (int i = first; i < argc; ++i) {
    const std::string path = argv[i];
    TID3v2Tag tag;
    const TMP3Error result = tag.ReadFromFile(DecodeFileName(path));
    if (result == MP3ERR_NoFile || result == MP3ERR_FOpenR) {
      std::fprintf(stderr, "zorvex-cli tags: cannot open '%s'\n", path.c_str());
      status = 1;
    }
    out.clear();
    out += "file\t";
    out += path;
    out += "\ntag\t";
    out += MP3ErrorName(result);
    out += '\t';
    AppendNumber(out, tag.Version().Major);
    out += '.';
    AppendNumber(out, tag.Version().Minor);
    out += '\t';
    AppendNumber(out, tag.Size());
    out += '\t';
    AppendNumber(out, tag.PaddingSize());
    out += '\t';
    out += tag.UsePadding() ? '1' : '0';
    out += '\n';
    for (const auto& frame : tag.Frames()) {
      out += "frame\t";
      out += frame->FrameIDString();
      out += '\t';
      AppendNumber(out, frame->DataSize());
      out += '\t';
      // Text frames are those the phrase search reads: every identifier beginning with "T".
      if (frame->FrameIDString().front() == 'T') AppendEscaped(out, frame->GetText());
      out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  std::fflush(stdout);
  return status;
}

}  // namespace zorvex::cli
