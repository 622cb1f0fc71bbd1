#pragma once
// Builds ID3v2 tag images in memory for tests and fuzz seeds: header, extended header,
// frames of versions 2.2 to 2.4, unsynchronisation, padding and footer.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvex::test {

using TBytes = std::vector<std::uint8_t>;

/// The bytes of a string literal (embedded zero bytes included when the view holds them).
inline TBytes Bytes(std::string_view s) { return TBytes(s.begin(), s.end()); }

/// Concatenation of byte blocks.
inline TBytes Join(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

/// Text frame content: the encoding byte followed by the bytes of the text.
inline TBytes Text(std::uint8_t encoding, std::string_view bytes) { return Join({{encoding}, Bytes(bytes)}); }

/// A 28-bit number as four sync-safe bytes (7 bits each).
inline TBytes SyncSafe(std::uint32_t v) {
  return {std::uint8_t((v >> 21) & 0x7F), std::uint8_t((v >> 14) & 0x7F), std::uint8_t((v >> 7) & 0x7F), std::uint8_t(v & 0x7F)};
}

inline TBytes BigEndian32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

/// Applies ID3v2 unsynchronisation: a 0x00 goes after every 0xFF that is followed by
/// 0x00 or a byte of 0xE0 and above, and after a final 0xFF.
inline TBytes Unsynchronise(const TBytes& in) {
  TBytes out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] == 0x00 || in[i + 1] >= 0xE0)) out.push_back(0x00);
  }
  return out;
}

/// A frame header and body for tag version `major`. The declared size is the body's
/// length unless `declaredSize` is given; 2.4 sizes are sync-safe unless `plainSize`.
inline TBytes Frame(std::uint8_t major, std::string_view id, const TBytes& body, std::uint8_t status = 0,
                    std::uint8_t format = 0, std::int64_t declaredSize = -1, bool plainSize = false) {
  const std::uint32_t size = declaredSize < 0 ? std::uint32_t(body.size()) : std::uint32_t(declaredSize);
  TBytes out = Bytes(id);
  if (major == 2) {
    out.insert(out.end(), {std::uint8_t(size >> 16), std::uint8_t(size >> 8), std::uint8_t(size)});
  } else {
    const TBytes sizeBytes = (major == 4 && !plainSize) ? SyncSafe(size) : BigEndian32(size);
    out.insert(out.end(), sizeBytes.begin(), sizeBytes.end());
    out.push_back(status);
    out.push_back(format);
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

/// A whole tag: "ID3", version, flags, sync-safe size, then the parts in order.
class TTagBuilder {
 public:
  explicit TTagBuilder(std::uint8_t major, std::uint8_t minor = 0) : fMajor(major), fMinor(minor) {}

  /// Header flag byte (the builder adds 0x80, 0x40 and 0x10 for what it writes itself).
  TTagBuilder& Flags(std::uint8_t flags) { fFlags = flags; return *this; }
  /// Raw extended header bytes, placed right after the header; sets the 0x40 flag.
  TTagBuilder& ExtendedHeader(const TBytes& bytes) { fExtended = bytes; fFlags |= 0x40; return *this; }
  /// A frame of the tag's version with `body` as its stored bytes.
  TTagBuilder& AddFrame(std::string_view id, const TBytes& body, std::uint8_t status = 0, std::uint8_t format = 0) {
    return Raw(Frame(fMajor, id, body, status, format));
  }
  /// Any bytes in the frame area.
  TTagBuilder& Raw(const TBytes& bytes) { fBody.insert(fBody.end(), bytes.begin(), bytes.end()); return *this; }
  TTagBuilder& Padding(std::size_t n) { fBody.insert(fBody.end(), n, 0); return *this; }
  /// Unsynchronises everything after the header and sets the 0x80 flag.
  TTagBuilder& UnsynchroniseAll() { fUnsynch = true; fFlags |= 0x80; return *this; }
  /// Appends a 2.4 footer and sets the 0x10 flag.
  TTagBuilder& Footer() { fFooter = true; fFlags |= 0x10; return *this; }
  /// Writes this size into the header instead of the real one (28 bits, sync-safe).
  TTagBuilder& DeclaredSize(std::uint32_t size) { fDeclared = std::int64_t(size); return *this; }
  /// Bytes after the tag, as the audio of a file.
  TTagBuilder& After(const TBytes& bytes) { fAfter = bytes; return *this; }

  TBytes Build() const {
    TBytes body = Join({fExtended, fBody});
    if (fUnsynch) body = Unsynchronise(body);
    const std::uint32_t size = fDeclared >= 0 ? std::uint32_t(fDeclared) : std::uint32_t(body.size());
    const TBytes sizeBytes = SyncSafe(size);
    TBytes out = {'I', 'D', '3', fMajor, fMinor, fFlags};
    out.insert(out.end(), sizeBytes.begin(), sizeBytes.end());
    out.insert(out.end(), body.begin(), body.end());
    if (fFooter) {
      out.insert(out.end(), {'3', 'D', 'I', fMajor, fMinor, fFlags});
      out.insert(out.end(), sizeBytes.begin(), sizeBytes.end());
    }
    out.insert(out.end(), fAfter.begin(), fAfter.end());
    return out;
  }

 private:
  std::uint8_t fMajor, fMinor;
  std::uint8_t fFlags = 0;
  TBytes fExtended, fBody, fAfter;
  bool fUnsynch = false;
  bool fFooter = false;
  std::int64_t fDeclared = -1;
};

}  // namespace zorvex::test
