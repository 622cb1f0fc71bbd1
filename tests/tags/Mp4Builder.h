#pragma once
// MP4 images built byte by byte for the tests and the fuzzer's seeds: atoms of 32- and
// 64-bit sizes, the items of an ilst, and a small movie of one sound track whose chunk
// offsets point into its mdat, with moov before or after the audio.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zorvex::test::mp4 {

using TBytes = std::vector<std::uint8_t>;

inline TBytes& operator+=(TBytes& a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline TBytes operator+=(TBytes&& a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return std::move(a);
}
inline TBytes Str(const std::string& s) { return TBytes(s.begin(), s.end()); }
inline TBytes Big16(std::uint16_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
inline TBytes Big32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }
inline TBytes Big64(std::uint64_t v) {
  TBytes b = Big32(std::uint32_t(v >> 32));
  return b += Big32(std::uint32_t(v));
}

/// An atom of the type (4 bytes, "\xA9nam" for ©nam) around `body`; with a 64-bit size
/// when `wide`.
inline TBytes Atom(const std::string& type, const TBytes& body, bool wide = false) {
  TBytes b = wide ? Big32(1) : Big32(std::uint32_t(body.size() + 8));
  b += Str(type.substr(0, 4));
  if (wide) b += Big64(body.size() + 16);
  return b += body;
}
/// An atom whose size field says `claimed`, whatever its body.
inline TBytes AtomClaiming(const std::string& type, std::uint32_t claimed, const TBytes& body) {
  TBytes b = Big32(claimed);
  b += Str(type.substr(0, 4));
  return b += body;
}
/// A "data" atom: its type (1 UTF-8, 13 JPEG, 14 PNG, 21 integer, 0 implicit), locale 0.
inline TBytes Data(std::uint32_t kind, const TBytes& payload) {
  TBytes body = Big32(kind);
  body += Big32(0);
  return Atom("data", body += payload);
}
/// An item of UTF-8 texts, one data atom each.
inline TBytes TextItem(const std::string& type, const std::vector<std::string>& values) {
  TBytes body;
  for (const std::string& v : values) body += Data(1, Str(v));
  return Atom(type, body);
}
/// A trkn (8 bytes) or disk (6 bytes) item.
inline TBytes PairItem(const std::string& type, std::uint16_t n, std::uint16_t total) {
  TBytes pair = Big16(0);
  pair += Big16(n);
  pair += Big16(total);
  if (type == "trkn") pair += Big16(0);
  return Atom(type, Data(0, pair));
}
/// A freeform item of the mean "com.apple.iTunes".
inline TBytes FreeformItem(const std::string& name, const std::string& value) {
  TBytes body = Atom("mean", Big32(0) += Str("com.apple.iTunes"));
  body += Atom("name", Big32(0) += Str(name));
  return Atom("----", body += Data(1, Str(value)));
}

/// What Movie builds.
struct TMovie {
  std::vector<TBytes> Items;   // the ilst's children
  bool MoovFirst = true;       // moov before mdat, else after it
  bool Co64 = false;           // 64-bit chunk offsets
  bool QuickTimeMeta = false;  // meta without version and flags
  bool NoMeta = false;         // udta without meta
  bool NoUdta = false;         // moov without udta
  bool WideMoov = false;       // moov with a 64-bit size
  std::uint32_t MetaFree = 0;  // a free atom of this size after ilst in meta (0: none)
  std::uint32_t TopFree = 0;   // a free atom of this size right after moov (0: none)
  std::uint32_t ChunkBase = 0; // added to every chunk offset (an stco near its 4 GiB limit)
};

/// The bytes of the three chunks of the movie's audio.
inline TBytes MovieAudio() {
  TBytes b(30);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t(0x40 + i * 3);
  return b;
}

/// ftyp, moov (mvhd; one AAC track of 2 s at 44.1 kHz, stereo, 128 kbit/s; udta.meta.ilst
/// with the items) and mdat holding MovieAudio in three chunks.
inline TBytes Movie(const TMovie& m) {
  const TBytes ftyp = Atom("ftyp", Str("M4A ") += Big32(0) += Str("M4A isomiso2"));
  const TBytes mdat = Atom("mdat", MovieAudio());
  const auto moovWith = [&](std::uint64_t audioAt) {
    TBytes mvhd = Big32(0);
    mvhd += Big32(0) += Big32(0) += Big32(1000) += Big32(2000);
    mvhd.resize(100, 0);
    TBytes mdhd = Big32(0);
    mdhd += Big32(0) += Big32(0) += Big32(44100) += Big32(88200) += Big32(0);
    TBytes hdlr = Big32(0);
    hdlr += Big32(0) += Str("soun") += TBytes(12, 0) += Str("Sound");
    // The esds: ES descriptor, decoder configuration (AAC, 128000 bit/s on average).
    TBytes esds = Big32(0);
    esds += TBytes{0x03, 25, 0, 1, 0, 0x04, 17, 0x40, 0x15, 0, 0, 0} += Big32(128000) += Big32(128000);
    esds += TBytes{0x05, 2, 0x12, 0x10, 0x06, 1, 2};
    TBytes entry = TBytes(6, 0) += Big16(1);
    entry += Big16(0) += Big16(0) += Big32(0) += Big16(2) += Big16(16) += Big16(0) += Big16(0) += Big32(44100u << 16);
    entry += Atom("esds", esds);
    TBytes stsd = Big32(0);
    stsd += Big32(1) += Atom("mp4a", entry);
    TBytes offsets = Big32(0);
    offsets += Big32(3);
    for (std::uint64_t i = 0; i < 3; ++i)
      offsets += m.Co64 ? Big64(audioAt + i * 10 + m.ChunkBase) : Big32(std::uint32_t(audioAt + i * 10 + m.ChunkBase));
    TBytes stbl = Atom("stsd", stsd);
    stbl += Atom(m.Co64 ? "co64" : "stco", offsets);
    const TBytes minf = Atom("smhd", TBytes(8, 0)) += Atom("stbl", stbl);
    const TBytes mdia = Atom("mdhd", mdhd) += Atom("hdlr", hdlr) += Atom("minf", minf);
    const TBytes trak = Atom("tkhd", TBytes(84, 0)) += Atom("mdia", mdia);
    TBytes moov = Atom("mvhd", mvhd) += Atom("trak", trak);
    if (!m.NoUdta) {
      TBytes meta = m.QuickTimeMeta ? TBytes() : Big32(0);
      meta += Atom("hdlr", Big32(0) += Big32(0) += Str("mdirappl") += TBytes(9, 0));
      TBytes ilst;
      for (const TBytes& item : m.Items) ilst += item;
      meta += Atom("ilst", ilst);
      if (m.MetaFree) meta += Atom("free", TBytes(m.MetaFree - 8, 0));
      moov += Atom("udta", m.NoMeta ? Atom("\xA9" "day", Str("1999")) : Atom("meta", meta));
    }
    return Atom("moov", moov, m.WideMoov);
  };
  const TBytes topFree = m.TopFree ? Atom("free", TBytes(m.TopFree - 8, 0)) : TBytes();
  TBytes file = ftyp;
  if (m.MoovFirst) {
    const std::uint64_t moovSize = moovWith(0).size();
    file += moovWith(ftyp.size() + moovSize + topFree.size() + 8);
    file += topFree;
    file += mdat;
  } else {
    file += mdat;
    file += moovWith(ftyp.size() + 8);
    file += topFree;
  }
  return file;
}

}  // namespace zorvex::test::mp4
