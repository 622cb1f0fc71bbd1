#include "platform/TextPreview.h"

#include <cstring>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Stream.h"
#include "platform/Text.h"

namespace zorvex {

namespace {

struct TByteOrderMark {
  const char* bytes;
  std::size_t length;
  TTextEncoding encoding;
};

// UTF-32 before UTF-16: FF FE 00 00 begins both.
constexpr TByteOrderMark kMarks[] = {
    {"\xFF\xFE\x00\x00", 4, TTextEncoding::Utf32LE}, {"\x00\x00\xFE\xFF", 4, TTextEncoding::Utf32BE},
    {"\xEF\xBB\xBF", 3, TTextEncoding::Utf8},        {"\xFF\xFE", 2, TTextEncoding::Utf16LE},
    {"\xFE\xFF", 2, TTextEncoding::Utf16BE},
};

// The length of the valid UTF-8 at the start of the bytes, or n + 1 when they are not
// valid UTF-8 (a sequence cut by their end is valid when `more` follows).
std::size_t ValidUtf8Length(const std::uint8_t* data, std::size_t n, bool more) {
  for (std::size_t i = 0; i < n;) {
    if (data[i] < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const int length = DecodeUtf8Sequence(data + i, n - i, cp);
    if (length > 0) {
      i += std::size_t(length);
    } else {
      return length < 0 && more ? i : n + 1;
    }
  }
  return n;
}

void AppendCodePoint(std::u16string& out, std::uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    out += u'\uFFFD';
  } else if (cp >= 0x10000) {
    out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
    out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
  } else {
    out += char16_t(cp);
  }
}

// Decodes the bytes after the byte order mark (an incomplete unit at the end is dropped).
std::u16string Decode(TTextEncoding encoding, const std::uint8_t* p, std::size_t n, std::size_t utf8Length) {
  std::u16string out;
  switch (encoding) {
    case TTextEncoding::Utf8:
      return FromUtf8(std::string_view(reinterpret_cast<const char*>(p), utf8Length));
    case TTextEncoding::Utf16LE:
    case TTextEncoding::Utf16BE: {
      const bool little = encoding == TTextEncoding::Utf16LE;
      for (std::size_t i = 0; i + 2 <= n; i += 2) out += char16_t(little ? p[i] | (p[i + 1] << 8) : (p[i] << 8) | p[i + 1]);
      return out;
    }
    case TTextEncoding::Utf32LE:
    case TTextEncoding::Utf32BE: {
      const bool little = encoding == TTextEncoding::Utf32LE;
      for (std::size_t i = 0; i + 4 <= n; i += 4) {
        const std::uint8_t* q = p + i;
        AppendCodePoint(out, little ? std::uint32_t(q[0]) | (std::uint32_t(q[1]) << 8) | (std::uint32_t(q[2]) << 16) | (std::uint32_t(q[3]) << 24)
                                    : (std::uint32_t(q[0]) << 24) | (std::uint32_t(q[1]) << 16) | (std::uint32_t(q[2]) << 8) | q[3]);
      }
      return out;
    }
    case TTextEncoding::Windows1252:
      // Latin-1 where no converter is at hand: windows-1252 differs only in 0x80 to 0x9F.
      if (!DecodeCodePage(kSystemCodePage, p, n, out)) out.assign(p, p + n);
      return out;
  }
  return out;
}

}  // namespace

TTextPreview MakeTextPreview(const std::uint8_t* data, std::size_t n, bool more, std::size_t maxLines) {
  TTextPreview preview;
  std::size_t skip = 0;
  for (const TByteOrderMark& mark : kMarks) {
    if (n >= mark.length && std::memcmp(data, mark.bytes, mark.length) == 0) {
      preview.Encoding = mark.encoding;
      preview.ByteOrderMark = true;
      skip = mark.length;
      break;
    }
  }
  const std::uint8_t* p = data + skip;
  const std::size_t rest = n - skip;
  std::size_t utf8Length = rest;
  if (!preview.ByteOrderMark) {
    utf8Length = ValidUtf8Length(p, rest, more);
    if (utf8Length > rest) preview.Encoding = TTextEncoding::Windows1252;
  } else if (preview.Encoding == TTextEncoding::Utf8) {
    // A character cut by the end of the bytes read is left out rather than shown as U+FFFD.
    const std::size_t valid = ValidUtf8Length(p, rest, more);
    if (valid <= rest) utf8Length = valid;
  }
  const std::u16string text = Decode(preview.Encoding, p, rest, utf8Length);
  if (text.find(u'\0') != std::u16string::npos) {
    preview.Binary = true;
    return preview;
  }
  std::size_t lines = 0, i = 0;
  for (; i < text.size() && lines < maxLines; ++i) {
    if (text[i] == u'\r' || text[i] == u'\n') {
      if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      preview.Text += u'\n';
      ++lines;
    } else {
      preview.Text += text[i];
    }
  }
  preview.Truncated = more || i < text.size();
  return preview;
}

TTextPreview ReadTextPreview(TStream& stream, std::size_t maxLines) {
  // One byte beyond the bound tells whether the file goes on.
  std::vector<std::uint8_t> bytes(kTextPreviewBytes + 1);
  stream.Seek(0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t got = stream.Read(bytes.data() + done, bytes.size() - done);
    if (got == 0) break;
    done += got;
  }
  const bool more = done > kTextPreviewBytes;
  return MakeTextPreview(bytes.data(), more ? kTextPreviewBytes : done, more, maxLines);
}

}  // namespace zorvex
