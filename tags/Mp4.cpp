// Reading and writing the tags of MP4 audio files.
#include "tags/Mp4.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "platform/Reporter.h"
#include "platform/SafeFile.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "platform/WriteStream.h"
#include "tags/TagFileWrite.h"
#include "tags/Tonwerk.h"

namespace zorvex {

namespace {

using TBytes = std::vector<std::uint8_t>;

// The types are compared with values read by Big32, so the first character stands in the highest
// byte. They must be compile-time constants, since IsContainer uses them as case labels.
constexpr std::uint32_t kMoov = Mp4Type("moov"), kTrak = Mp4Type("trak"), kMdia = Mp4Type("mdia"),
                        kMinf = Mp4Type("minf"), kStbl = Mp4Type("stbl"), kUdta = Mp4Type("udta"),
                        kMeta = Mp4Type("meta"), kIlst = Mp4Type("ilst"), kHdlr = Mp4Type("hdlr"),
                        kMvhd = Mp4Type("mvhd"), kMdhd = Mp4Type("mdhd"), kStsd = Mp4Type("stsd"),
                        kStco = Mp4Type("stco"), kCo64 = Mp4Type("co64"), kFree = Mp4Type("free"),
                        kSkip = Mp4Type("skip"), kData = Mp4Type("data"), kName = Mp4Type("name"), kFreeform = Mp4Type("----"), kCovr = Mp4Type("covr"),
                        kTrkn = Mp4Type("trkn"), kDisk = Mp4Type("disk"), kGnre = Mp4Type("gnre"),
                        kMp4a = Mp4Type("mp4a"), kAlac = Mp4Type("alac"), kEsds = Mp4Type("esds"),
                        kSoun = Mp4Type("soun"), kMoof = Mp4Type("moof");

// The data types of an item's values.
enum : std::uint32_t { dtImplicit = 0, dtUtf8 = 1, dtUtf16 = 2, dtJpeg = 13, dtPng = 14, dtSigned = 21, dtUnsigned = 22, dtBmp = 27 };

// The item of each field, as players write them; the genre is also read from "gnre".
constexpr std::uint32_t kFieldItem[afFieldCount] = {
    Mp4Type("\xA9nam"), Mp4Type("\xA9" "ART"), Mp4Type("\xA9" "alb"), Mp4Type("aART"), Mp4Type("\xA9" "day"),
    kTrkn,              kDisk,                 Mp4Type("\xA9gen"),    Mp4Type("\xA9" "cmt")};

std::u16string Number(std::uint64_t n) { return FromUtf8(std::to_string(n)); }

std::uint16_t Big16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
std::uint32_t Big32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint64_t Big64(const std::uint8_t* p) { return std::uint64_t(Big32(p)) << 32 | Big32(p + 4); }
void PutBig16(TBytes& out, std::uint16_t v) { out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); }
void PutBig32(TBytes& out, std::uint32_t v) {
  out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}
void PutBig64(TBytes& out, std::uint64_t v) {
  PutBig32(out, std::uint32_t(v >> 32));
  PutBig32(out, std::uint32_t(v));
}
// Overwrites four bytes in place, where PutBig32 appends; ShiftChunkOffsets patches table entries
// with it.
void SetBig32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24), p[1] = std::uint8_t(v >> 16), p[2] = std::uint8_t(v >> 8), p[3] = std::uint8_t(v);
}
void SetBig64(std::uint8_t* p, std::uint64_t v) {
  SetBig32(p, std::uint32_t(v >> 32));
  SetBig32(p + 4, std::uint32_t(v));
}

// An atom's type as shown: its four bytes as Latin-1 ("©nam"), control bytes as "?".
std::u16string TypeText(std::uint32_t type) {
  std::u16string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char16_t c = char16_t((type >> shift) & 0xFF);
    out += (c < 0x20 || (c >= 0x7F && c < 0xA0)) ? u'?' : c;
  }
  return out;
}

std::u16string AtomText(std::uint32_t type, std::uint64_t offset) {
  return u"The atom \"" + TypeText(type) + u"\" at offset " + Number(offset);
}

// Seeks to an absolute offset each time, so callers need not care where the stream stands. A short
// read counts as failure; reading 0 bytes succeeds.
bool ReadAt(TStream& stream, std::uint64_t offset, void* buffer, std::size_t count) {
  stream.Seek(offset);
  return stream.Read(buffer, count) == count;
}

// An atom counts as a container only below the parent named here. A "meta" inside a "trak", for
// example, stays a leaf and is copied byte for byte on writing. The items of "ilst" are leaves
// too; ParseItem opens them when needed.
bool IsContainer(std::uint32_t type, std::uint32_t parent) {
  switch (type) {
    case kMoov: return parent == 0;
    case kTrak: case kUdta: return parent == kMoov;
    case kMdia: return parent == kTrak;
    case kMinf: return parent == kMdia;
    case kStbl: return parent == kMinf;
    case kMeta: return parent == kUdta;
    case kIlst: return parent == kMeta;
    default: return false;
  }
}

// --- The atom tree ---

class TTreeReader {
 public:
  explicit TTreeReader(TStream& stream) : fStream(stream), fFileSize(stream.Size()) {}

  // Reads the atoms of [from, end) into `list`; the containers among them down to their
  // leaves. `parent` is 0 at the top level. Empty on success, else the fault.
  std::u16string Read(std::uint64_t from, std::uint64_t end, const TMp4Atom* parent, int depth,
                      std::vector<TMp4Atom>& list) {
    if (depth > kMp4DeepestNesting)
      return u"The atoms at offset " + Number(from) + u" are nested deeper than " + Number(kMp4DeepestNesting) +
             u" levels, more than any real file: it is damaged.";
    const std::uint32_t parentType = parent ? parent->Type : 0;
    std::uint64_t at = from;
    while (at < end) {
      if (end - at < 8) {
        // A terminator some QuickTime lists end with; after the file's last atom, a few
        // bytes that a write keeps as they are.
        if (parent) fTail = std::uint8_t(end - at);
        return {};
      }
      // The count runs over all levels of one reader, which bounds time and memory for a file made
      // of countless tiny atoms.
      if (++fCount > kMp4MostAtoms)
        return u"The file has more than " + Number(kMp4MostAtoms) + u" atoms (at offset " + Number(at) +
               u"), more than any real file: it is damaged.";
      // Room for the 8 bytes of size and type and for the 64-bit size that may follow them.
      std::uint8_t h[16];
      if (!ReadAt(fStream, at, h, 8)) return u"The header of the atom at offset " + Number(at) + u" cannot be read.";
      TMp4Atom atom;
      atom.Offset = at;
      atom.Type = Big32(h + 4);
      std::uint64_t size = Big32(h);
      // Size 1 means that the real size follows the type as 64 bits, which makes the header 16
      // bytes long.
      if (size == 1) {
        if (end - at < 16 || !ReadAt(fStream, at + 8, h + 8, 8))
          return AtomText(atom.Type, at) + u" has a 64-bit size that is cut off.";
        size = Big64(h + 8);
        atom.HeaderSize = 16;
      } else if (size == 0) {
        if (parent)
          return AtomText(atom.Type, at) + u" has the size 0 inside \"" + TypeText(parentType) +
                 u"\", which only an atom at the top level may have: the file is damaged.";
        size = end - at;
      }
      // Refusing sizes below the header also keeps the loop moving: a size of 4, say, would make
      // the next step start inside this header.
      if (size < atom.HeaderSize)
        return AtomText(atom.Type, at) + u" gives the size " + Number(size) + u", less than its own header: the file is damaged.";
      // Compared with the bytes left rather than by adding to the offset, since a 64-bit size near
      // the maximum would make the sum wrap around and pass.
      if (size > end - at) {
        if (parent)
          return AtomText(atom.Type, at) + u" claims " + Number(size) + u" bytes, past the end of its parent \"" +
                 TypeText(parentType) + u"\" at offset " + Number(end) + u": the file is damaged.";
        return AtomText(atom.Type, at) + u" claims " + Number(size) + u" bytes, past the end of the file (" +
               Number(fFileSize) + u" bytes): the file was cut short or the size is wrong.";
      }
      atom.Size = size;
      atom.Container = IsContainer(atom.Type, parentType);
      std::u16string fault;
      if (atom.Container) {
        std::uint64_t first = at + atom.HeaderSize;
        if (atom.Type == kMeta) {
          // A full atom (version and flags before its children), or QuickTime's form
          // without them, told by where the handler's type stands.
          std::uint8_t probe[8];
          // In QuickTime's form the first child's header starts at once, so its type stands at
          // bytes 4 to 7. In a full atom those bytes hold the first child's size instead.
          const bool quickTime = atom.End() - first >= 8 && ReadAt(fStream, first, probe, 8) && Big32(probe + 4) == kHdlr;
          atom.Prefix = quickTime ? 0 : 4;
          if (atom.End() - first < atom.Prefix) return AtomText(atom.Type, at) + u" is too short for its version and flags.";
          first += atom.Prefix;
        }
        // fTail carries the count of leftover bytes out of the recursive call. It is cleared
        // before, so that an earlier value is not taken for this atom's, and again after, so that
        // the enclosing level does not inherit it.
        fTail = 0;
        fault = Read(first, atom.End(), &atom, depth + 1, atom.Children);
        atom.Tail = fTail;
        fTail = 0;
      }
      // The atom is stored before its fault is returned, so the tree keeps what was read ahead of
      // the damage and ReadMp4Tags can still show those tags.
      list.push_back(std::move(atom));
      if (!fault.empty()) return fault;
      at += size;
    }
    return {};
  }

 private:
  TStream& fStream;
  const std::uint64_t fFileSize;
  std::size_t fCount = 0;
  std::uint8_t fTail = 0;
};

std::u16string ReadLayout(TStream& stream, TMp4Layout& layout) {
  // On a fault the layout holds the atoms read so far. ReadMp4Tags makes use of them, while
  // PlanMp4Write refuses to go on.
  layout = TMp4Layout();
  std::uint8_t h[8];
  if (!ReadAt(stream, 0, h, 8)) return u"This is not an MP4 file: it is only " + Number(stream.Size()) + u" bytes long.";
  // QuickTime files may begin with atoms other than ftyp; a first "atom" whose type is
  // no text at all is no MP4 file.
  if (std::any_of(h + 4, h + 8, [](std::uint8_t c) { return c < 0x20 || c > 0x7E; }))
    return u"This is not an MP4 file: there is no \"ftyp\" atom at offset 0.";
  TTreeReader reader(stream);
  std::u16string fault = reader.Read(0, stream.Size(), nullptr, 0, layout.Top);
  if (fault.empty() && !layout.Moov())
    return u"The file has no \"moov\" atom: it is not an MP4 file, or it was cut short.";
  return fault;
}

// Returns the first match as a pointer into the parent's list, valid only while that tree is
// neither changed nor destroyed.
const TMp4Atom* Child(const TMp4Atom& parent, std::uint32_t type) {
  for (const TMp4Atom& child : parent.Children)
    if (child.Type == type) return &child;
  return nullptr;
}

// The body of a leaf, at most `most` bytes of it.
TBytes Body(TStream& stream, const TMp4Atom& atom, std::uint64_t most) {
  // The limit bounds the memory taken whatever size the atom states. A failed read gives an empty
  // body, so callers must check the length before using an offset.
  TBytes body(std::size_t(std::min(atom.Size - atom.HeaderSize, most)));
  if (!ReadAt(stream, atom.Offset + atom.HeaderSize, body.data(), body.size())) body.clear();
  return body;
}

// --- Audio facts ---

// The timescale and duration of an mvhd or mdhd body (version 0 or 1).
bool TimeOf(const TBytes& b, std::uint32_t& scale, std::uint64_t& duration) {
  // Version 1 has two 64-bit times after the 4 bytes of version and flags, which puts the
  // timescale at 4 + 16 = 20 and the 64-bit duration at 24. Version 0 has 32-bit times, hence 12
  // and 16. The 32 bytes that ReadAudioFacts asks for cover both.
  if (b.size() >= 24 && b[0] == 1 && b.size() >= 32) {
    scale = Big32(b.data() + 20);
    duration = Big64(b.data() + 24);
    return true;
  }
  if (b.size() >= 20 && b[0] == 0) {
    scale = Big32(b.data() + 12);
    duration = Big32(b.data() + 16);
    return true;
  }
  return false;
}

// The length of an MPEG-4 descriptor (1 to 4 bytes of 7 bits); false when cut off.
bool DescriptorLength(const TBytes& b, std::size_t& at, std::uint32_t& length) {
  // Each byte adds 7 bits, and its top bit says that another follows: 0x81 0x02 gives 1 * 128 + 2
  // = 130. On success `at` stands just after the length. The fourth byte ends it even if its top
  // bit is set.
  length = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= b.size()) return false;
    const std::uint8_t c = b[at++];
    length = length << 7 | (c & 0x7F);
    if (!(c & 0x80)) return true;
  }
  return true;
}

// The average bit rate of an esds body (its decoder configuration); 0 when absent.
std::uint32_t EsdsBitRate(const TBytes& b) {
  // Walks two nested descriptors, tag 0x03 and inside it tag 0x04. Their lengths are read only to
  // step over them; the bounds are checked against the body itself.
  std::size_t at = 4;  // version and flags
  std::uint32_t length = 0;
  if (at >= b.size() || b[at++] != 0x03 || !DescriptorLength(b, at, length) || at + 3 > b.size()) return 0;
  // Two bytes of identifier come first, then the flags, which tell which optional fields lie
  // before the next descriptor.
  const std::uint8_t flags = b[at + 2];
  at += 3;
  if (flags & 0x80) at += 2;
  if (flags & 0x40) {
    if (at >= b.size()) return 0;
    // A length byte and as many bytes of text; the check before the next tag catches a length that
    // leads past the end.
    at += 1 + b[at];
  }
  if (flags & 0x20) at += 2;
  if (at >= b.size() || b[at++] != 0x04 || !DescriptorLength(b, at, length) || at + 13 > b.size()) return 0;
  // Of the 13 bytes, 1 + 1 + 3 are type, stream type and buffer size and 4 the maximum rate, so
  // the average rate starts at 9.
  return Big32(b.data() + at + 9);
}

void ReadSampleEntry(const TBytes& stsd, TAudioFacts& facts) {
  // Version and flags, the entry count, then the first entry: size, format, 6 reserved
  // bytes and the data reference, then the sound description.
  if (stsd.size() < 8 + 36) return;
  const std::uint8_t* e = stsd.data() + 8;
  // Clipped to the bytes at hand, because the entry may state more than was read; the loop over
  // the inner atoms relies on this bound.
  const std::uint64_t entrySize = std::min<std::uint64_t>(Big32(e), stsd.size() - 8);
  const std::uint32_t format = Big32(e + 4);
  const std::uint16_t version = Big16(e + 16);
  facts.Codec = format == kMp4a ? u"AAC" : format == kAlac ? u"ALAC" : TypeText(format);
  facts.Channels = Big16(e + 24);
  // The rate is a 16.16 fixed-point number, of which the whole part is kept: 0xAC440000 gives
  // 0xAC44, or 44100.
  facts.SampleRate = Big32(e + 32) >> 16;
  // Where the inner atoms begin depends on the entry's version: 36 bytes for the plain form, 52
  // with the 16 bytes that version 1 adds, and 72 for version 2.
  std::uint64_t children = 36;
  if (version == 1) children = 52;
  if (version == 2 && entrySize >= 72) {
    children = 72;
    double rate = 0;
    // Version 2 stores the rate as a 64-bit floating-point number. Its bits are assembled in the
    // machine's own byte order first and then copied into the double.
    const std::uint64_t bits = Big64(e + 40);
    std::memcpy(&rate, &bits, sizeof rate);
    // The range test also turns away NaN, for which both comparisons are false, and keeps the
    // conversion to an integer defined. Adding 0.5 rounds to the nearest.
    if (rate > 0 && rate < 1e7) facts.SampleRate = std::uint32_t(rate + 0.5);
    facts.Channels = Big32(e + 48);
  }
  // The codec's own atoms inside the entry.
  for (std::uint64_t at = children; at + 8 <= entrySize;) {
    const std::uint64_t size = Big32(e + at);
    const std::uint32_t type = Big32(e + at + 4);
    // A size below 8 would stall the loop or step into the same header, and one beyond the entry
    // would read past the buffer. The facts found so far are kept.
    if (size < 8 || size > entrySize - at) break;
    const TBytes body(e + at + 8, e + at + size);
    if (type == kEsds && format == kMp4a) {
      facts.BitRate = EsdsBitRate(body);
    } else if (type == kAlac && format == kAlac && body.size() >= 28) {
      // Version and flags, then the codec's configuration: frame length, version, bit
      // depth, three tuning bytes, channels, maximum run, maximum frame size, average
      // bit rate, sample rate.
      facts.BitsPerSample = body[9];
      // The codec's own values replace those of the sample entry, whose 16-bit whole part cannot
      // hold a rate such as 96000.
      facts.Channels = body[13];
      facts.BitRate = Big32(body.data() + 20);
      facts.SampleRate = Big32(body.data() + 24);
    }
    at += size;
  }
}

// Takes the facts from the first sound track. The duration of the whole movie serves only when
// that track gives none; a timescale of 0 is passed over, as it would be a divisor.
void ReadAudioFacts(TStream& stream, const TMp4Atom& moov, TAudioFacts& facts) {
  std::uint32_t movieScale = 0, scale = 0;
  std::uint64_t movieDuration = 0, duration = 0;
  if (const TMp4Atom* mvhd = Child(moov, kMvhd); mvhd && TimeOf(Body(stream, *mvhd, 32), movieScale, movieDuration) && movieScale)
    facts.Seconds = double(movieDuration) / movieScale;
  for (const TMp4Atom& trak : moov.Children) {
    if (trak.Type != kTrak) continue;
    const TMp4Atom* mdia = Child(trak, kMdia);
    const TMp4Atom* hdlr = mdia ? Child(*mdia, kHdlr) : nullptr;
    if (!hdlr) continue;
    const TBytes handler = Body(stream, *hdlr, 12);
    // The handler's type stands at byte 8 of the body, after version, flags and one 4-byte field.
    // Tracks of other kinds, such as video or text, are skipped.
    if (handler.size() < 12 || Big32(handler.data() + 8) != kSoun) continue;
    if (const TMp4Atom* mdhd = Child(*mdia, kMdhd); mdhd && TimeOf(Body(stream, *mdhd, 32), scale, duration) && scale) {
      facts.Seconds = double(duration) / scale;
      // The duration counts ticks of the track's timescale, which are samples only when that scale
      // equals the sample rate; otherwise the count is converted below.
      facts.Samples = duration;
    }
    const TMp4Atom* minf = Child(*mdia, kMinf);
    const TMp4Atom* stbl = minf ? Child(*minf, kStbl) : nullptr;
    if (const TMp4Atom* stsd = stbl ? Child(*stbl, kStsd) : nullptr) ReadSampleEntry(Body(stream, *stsd, 65536), facts);
    // For example, 10000 ticks at 1000 per second are 10 seconds, and at 44100 Hz that makes 10000
    // * 44100 / 1000 = 441000 samples.
    if (facts.SampleRate && scale && scale != facts.SampleRate) {
      const double samples = double(facts.Samples) * facts.SampleRate / scale + 0.5;
      // Converting a double too large for 64 bits would be undefined, so an absurd count becomes
      // 0.
      facts.Samples = samples < 1e18 ? std::uint64_t(samples) : 0;
    }
    // Without a sample rate the number is still in ticks and must not pass for samples.
    if (!facts.SampleRate) facts.Samples = 0;
    return;
  }
}

// --- Items ---

// One value of an item: a "data" atom's type and where its payload lies.
struct TItemData {
  // Offset is an absolute position in the file. Values are loaded only when used, so a large cover
  // costs no memory when pictures are not wanted.
  std::uint32_t Kind = 0;
  std::uint64_t Offset = 0, Size = 0;
};

// One item may hold several "data" atoms, and each is a value of its own.
struct TItem {
  std::uint32_t Type = 0;
  std::string Name;  // of a freeform item
  std::vector<TItemData> Values;
};

// Reads the children of an item (data, and a freeform item's mean and name).
std::u16string ParseItem(TStream& stream, const TMp4Atom& item, TItem& out) {
  out.Type = item.Type;
  std::vector<TMp4Atom> children;
  // A separate reader, with its own atom count, starting at depth 0. Passing the item as parent
  // makes it refuse a child that has size 0 or runs past the item's end.
  TTreeReader reader(stream);
  if (std::u16string fault = reader.Read(item.Offset + item.HeaderSize, item.End(), &item, 0, children); !fault.empty())
    return fault;
  for (const TMp4Atom& child : children) {
    const std::uint64_t body = child.Offset + child.HeaderSize, length = child.End() - body;
    if (child.Type == kData) {
      std::uint8_t h[8];
      if (length < 8 || !ReadAt(stream, body, h, 8))
        return AtomText(child.Type, child.Offset) + u" in the item \"" + TypeText(item.Type) + u"\" is too short for its type and locale.";
      // The low 24 bits are the data type. The payload starts after the 4 bytes of type and 4 of
      // locale, hence the 8 taken off the length.
      out.Values.push_back({Big32(h) & 0xFFFFFF, body + 8, length - 8});
    } else if (child.Type == kName && item.Type == kFreeform) {
      // The first 4 bytes are version and flags, not part of the name. The upper limit is checked
      // before memory is reserved.
      if (length < 4 || length - 4 > 4096)
        return AtomText(child.Type, child.Offset) + u" holds a name of " + Number(length) + u" bytes, which cannot be.";
      out.Name.resize(std::size_t(length - 4));
      if (!ReadAt(stream, body + 4, out.Name.data(), out.Name.size())) return AtomText(child.Type, child.Offset) + u" cannot be read.";
    }
  }
  return {};
}

std::u16string FromUtf16Big(const TBytes& b) {
  std::u16string out;
  // Takes whole pairs only, so the last byte of an odd length is left out: 5 bytes give 2
  // characters.
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) out += char16_t(Big16(b.data() + i));
  return out;
}

// A value as text: texts decoded, numbers in decimal, other bytes by their count.
std::u16string ValueText(TStream& stream, const TItemData& data) {
  // Checked before the buffer is made, so that a huge value is shown by its size and not loaded.
  if (data.Size > kMp4LargestText) return u"[" + Number(data.Size) + u" bytes]";
  TBytes b(std::size_t(data.Size));
  if (!ReadAt(stream, data.Offset, b.data(), b.size())) return {};
  if (data.Kind == dtUtf8) return FromUtf8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  if (data.Kind == dtUtf16) return FromUtf16Big(b);
  if ((data.Kind == dtSigned || data.Kind == dtUnsigned) && (b.size() == 1 || b.size() == 2 || b.size() == 4 || b.size() == 8)) {
    std::uint64_t v = 0;
    for (std::uint8_t c : b) v = v << 8 | c;
    if (data.Kind == dtSigned && (b[0] & 0x80)) {
      // Turns two's complement into a magnitude: the single byte 0xFE is 254, and 256 - 254 = 2
      // gives "-2". For 8 bytes the shift by 64 would be undefined, so 0 - v is used, which wraps
      // around to the same result.
      const std::uint64_t magnitude = (b.size() == 8 ? 0 : (std::uint64_t(1) << (8 * b.size()))) - v;
      return u"-" + Number(magnitude);
    }
    return Number(v);
  }
  return u"[" + Number(b.size()) + u" bytes]";
}

// "n" or "n/total" of a trkn or disk value.
std::optional<std::u16string> NumberPair(TStream& stream, const TItemData& data) {
  std::uint8_t b[6];
  if (data.Size < 6 || !ReadAt(stream, data.Offset, b, 6)) return std::nullopt;
  // The first two bytes are skipped: 00 00 00 03 00 0C reads as "3/12". A total of 0 means that
  // none is given, which leaves "3".
  const std::uint16_t n = Big16(b + 2), total = Big16(b + 4);
  return total ? Number(n) + u"/" + Number(total) : Number(n);
}

// The declared type decides; the first bytes are looked at only when it names no known picture
// format. The length is 0 when they could not be read, which rules out every comparison with them.
const char* PictureMime(std::uint32_t kind, const std::uint8_t* head, std::size_t length) {
  if (kind == dtJpeg) return "image/jpeg";
  if (kind == dtPng) return "image/png";
  if (kind == dtBmp) return "image/bmp";
  if (length >= 2 && head[0] == 0xFF && head[1] == 0xD8) return "image/jpeg";
  if (length >= 4 && std::memcmp(head, "\x89PNG", 4) == 0) return "image/png";
  if (length >= 2 && std::memcmp(head, "BM", 2) == 0) return "image/bmp";
  return "image/unknown";
}

std::u16string ReadItems(TStream& stream, const TMp4Atom& ilst, bool wantPictures, TAudioTags& tags) {
  for (const TMp4Atom& atom : ilst.Children) {
    TItem item;
    // A fault ends the list here, but the fields and pictures of the items before it stay in the
    // tags.
    if (std::u16string fault = ParseItem(stream, atom, item); !fault.empty()) return fault;
    // The position in kFieldItem is used directly as the field's index, so that table must keep
    // the order of the TAudioField values. An unlisted type gives afFieldCount.
    const auto field = std::find(std::begin(kFieldItem), std::end(kFieldItem), item.Type) - std::begin(kFieldItem);
    for (const TItemData& data : item.Values) {
      if (item.Type == kTrkn || item.Type == kDisk) {
        if (std::optional<std::u16string> pair = NumberPair(stream, data)) tags.Fields[field].push_back(*pair);
        else return u"The item \"" + TypeText(item.Type) + u"\" at offset " + Number(atom.Offset) + u" holds a number pair of " + Number(data.Size) + u" bytes, too short.";
      } else if (item.Type == kGnre) {
        std::uint8_t b[2];
        if (data.Size != 2 || !ReadAt(stream, data.Offset, b, 2))
          return u"The item \"gnre\" at offset " + Number(atom.Offset) + u" holds " + Number(data.Size) + u" bytes, not a 2-byte genre number.";
        // The stored number starts at 1, the genre list at 0: 18 means kID3Genres[17]. A number
        // outside the list, 0 included, is shown in digits.
        const std::uint16_t index = Big16(b);
        tags.Fields[afGenre].push_back(index >= 1 && index <= kID3Genres.size() ? std::u16string(kID3Genres[index - 1]) : Number(index));
      } else if (item.Type == kCovr) {
        TAudioPicture picture;
        std::uint8_t head[4] = {};
        const std::size_t got = data.Size >= 4 && ReadAt(stream, data.Offset, head, 4) ? 4 : 0;
        picture.Mime = PictureMime(data.Kind, head, got);
        // The size is kept even when the bytes are not, so that BuildCovers can tell a picture
        // read without its content.
        picture.Size = data.Size;
        if (wantPictures) {
          picture.Bytes.resize(std::size_t(data.Size));
          if (!ReadAt(stream, data.Offset, picture.Bytes.data(), picture.Bytes.size()))
            return u"The cover at offset " + Number(data.Offset) + u" cannot be read.";
        }
        tags.Pictures.push_back(std::move(picture));
      } else if (field < afFieldCount) {
        tags.Fields[field].push_back(ValueText(stream, data));
      } else {
        tags.OtherFields.emplace_back(item.Type == kFreeform && !item.Name.empty() ? FromUtf8(item.Name) : TypeText(item.Type),
                                      ValueText(stream, data));
      }
    }
  }
  return {};
}

// --- Writing ---

// An atom of the moov being written: a leaf's whole bytes, or a container's header
// prefix and children.
struct TNode {
  std::uint32_t Type = 0;
  bool Container = false;
  bool Wide = false;  // a 64-bit size, as it had
  TBytes Prefix;      // a container's bytes before its children
  TBytes Tail;        // after them
  TBytes Whole;       // a leaf, its header included
  std::vector<TNode> Children;
};

// Copies the atom and everything below it out of the bytes of "moov"; `base` is the file offset of
// the first of them, so a file offset minus `base` is an index. The nodes own their bytes, and the
// buffer may go afterwards.
TNode NodeOf(const TMp4Atom& atom, const TBytes& moov, std::uint64_t base) {
  TNode node;
  node.Type = atom.Type;
  node.Container = atom.Container;
  node.Wide = atom.HeaderSize == 16;
  const auto at = [&](std::uint64_t offset) { return moov.begin() + std::ptrdiff_t(offset - base); };
  if (!atom.Container) {
    // A leaf keeps its original header, so an untouched one goes out exactly as it came.
    node.Whole.assign(at(atom.Offset), at(atom.End()));
    return node;
  }
  const std::uint64_t first = atom.Offset + atom.HeaderSize;
  node.Prefix.assign(at(first), at(first + atom.Prefix));
  node.Tail.assign(at(atom.End() - atom.Tail), at(atom.End()));
  for (const TMp4Atom& child : atom.Children) node.Children.push_back(NodeOf(child, moov, base));
  return node;
}

// Worked out anew from the children each time, so a change deep in the tree shows in every
// container above it. It must choose between the 8- and 16-byte header just as Emit does.
std::uint64_t NodeSize(const TNode& node) {
  if (!node.Container) return node.Whole.size();
  std::uint64_t size = node.Prefix.size() + node.Tail.size();
  for (const TNode& child : node.Children) size += NodeSize(child);
  return size + ((node.Wide || size + 8 > 0xFFFFFFFF) ? 16 : 8);
}

void Emit(const TNode& node, TBytes& out) {
  if (!node.Container) {
    out.insert(out.end(), node.Whole.begin(), node.Whole.end());
    return;
  }
  const std::uint64_t size = NodeSize(node);
  // The same choice as in NodeSize: when contents plus 8 exceed 32 bits, the size returned already
  // includes 16 bytes of header and exceeds them too.
  if (node.Wide || size > 0xFFFFFFFF) {
    PutBig32(out, 1);
    PutBig32(out, node.Type);
    PutBig64(out, size);
  } else {
    PutBig32(out, std::uint32_t(size));
    PutBig32(out, node.Type);
  }
  out.insert(out.end(), node.Prefix.begin(), node.Prefix.end());
  for (const TNode& child : node.Children) Emit(child, out);
  out.insert(out.end(), node.Tail.begin(), node.Tail.end());
}

TNode Leaf(std::uint32_t type, const TBytes& body) {
  TNode node;
  node.Type = type;
  if (body.size() + 8 > 0xFFFFFFFF) {
    PutBig32(node.Whole, 1);
    PutBig32(node.Whole, type);
    PutBig64(node.Whole, body.size() + 16);
  } else {
    PutBig32(node.Whole, std::uint32_t(body.size() + 8));
    PutBig32(node.Whole, type);
  }
  node.Whole.insert(node.Whole.end(), body.begin(), body.end());
  return node;
}

// `size` includes the 8-byte header and must be at least 8, or the subtraction would wrap around.
// PlanMp4Write therefore does not accept a gap of 1 to 7 bytes.
TNode FreeAtom(std::uint64_t size) { return Leaf(kFree, TBytes(std::size_t(size - 8), 0)); }

TNode Container(std::uint32_t type, TBytes prefix = {}) {
  TNode node;
  node.Type = type;
  node.Container = true;
  node.Prefix = std::move(prefix);
  return node;
}

// A "data" atom of the given type, locale 0.
void PutData(TBytes& item, std::uint32_t kind, const TBytes& payload) {
  // The 16 bytes are the size, the type, the data type and the locale. The size field has 32 bits,
  // which is why BuildCovers limits a picture's length.
  PutBig32(item, std::uint32_t(16 + payload.size()));
  PutBig32(item, kData);
  PutBig32(item, kind);
  PutBig32(item, 0);
  item.insert(item.end(), payload.begin(), payload.end());
}

// "n" or "n/total", each from 0 to 65535.
bool ParsePair(std::u16string_view text, std::uint16_t& n, std::uint16_t& total) {
  const auto number = [](std::u16string_view s, std::uint16_t& v) {
    // Five digits at most keep the sum far inside 32 bits; 99999 gets as far as the range check
    // below and fails there. An empty part, as in "3/", is refused as well.
    if (s.empty() || s.size() > 5) return false;
    std::uint32_t x = 0;
    for (char16_t c : s) {
      if (c < u'0' || c > u'9') return false;
      x = x * 10 + (c - u'0');
    }
    if (x > 0xFFFF) return false;
    v = std::uint16_t(x);
    return true;
  };
  const std::size_t slash = text.find(u'/');
  total = 0;
  if (slash == std::u16string_view::npos) return number(text, n);
  return number(text.substr(0, slash), n) && number(text.substr(slash + 1), total);
}

// The new item of an edited field (none when it has no values), or why it cannot be.
std::u16string BuildFieldItem(int field, const std::vector<std::u16string>& values, std::optional<TNode>& out) {
  // No values leaves `out` unset, which makes EditItems drop the field's old items without adding
  // one.
  if (values.empty()) return {};
  TBytes body;
  for (const std::u16string& value : values) {
    if (field == afTrack || field == afDisc) {
      std::uint16_t n = 0, total = 0;
      if (!ParsePair(value, n, total))
        return std::u16string(u"The ") + (field == afTrack ? u"track" : u"disc") + u" \"" + value +
               u"\" cannot be stored in an MP4 file, which holds a number from 0 to 65535, or two as n/total.";
      TBytes pair;
      // The numbers follow two zero bytes, where NumberPair looks for them. A track's value ends
      // with two more, which makes it 8 bytes against 6 for a disc: "3/12" becomes 00 00 00 03 00
      // 0C 00 00.
      PutBig16(pair, 0);
      PutBig16(pair, n);
      PutBig16(pair, total);
      if (field == afTrack) PutBig16(pair, 0);
      PutData(body, dtImplicit, pair);
    } else {
      const std::string text = ToUtf8(value);
      // Each value gets a "data" atom of its own inside the one item, the form in which ReadItems
      // finds several values.
      PutData(body, dtUtf8, TBytes(text.begin(), text.end()));
    }
  }
  out = Leaf(kFieldItem[field], body);
  return {};
}

std::u16string BuildCovers(const std::vector<TAudioPicture>& pictures, std::optional<TNode>& out) {
  if (pictures.empty()) return {};
  TBytes body;
  for (const TAudioPicture& picture : pictures) {
    // Size 5000 without bytes means the picture was read without its content, and writing it would
    // destroy the cover. Size 0 with bytes is accepted, and there the bytes count.
    if (picture.Bytes.size() != picture.Size && !(picture.Size == 0 && !picture.Bytes.empty()))
      return u"A picture to be written was read without its bytes.";
    std::uint32_t kind = 0;
    if (picture.Mime == "image/jpeg" || picture.Mime == "image/jpg") kind = dtJpeg;
    else if (picture.Mime == "image/png") kind = dtPng;
    else if (picture.Mime == "image/bmp") kind = dtBmp;
    else return u"A picture of the type \"" + FromUtf8(picture.Mime) + u"\" cannot be stored in an MP4 file, which holds JPEG, PNG and BMP pictures only.";
    // The margin of 64 leaves room for the headers, so that the 32-bit size in PutData cannot wrap
    // around.
    if (picture.Bytes.size() > 0xFFFFFFFF - 64) return u"A picture of " + Number(picture.Bytes.size()) + u" bytes is too large for an MP4 item.";
    PutData(body, kind, picture.Bytes);
  }
  out = Leaf(kCovr, body);
  return {};
}

// The items of the list with the edited fields replaced: an edited field loses its items
// (the genre its "gnre" too), and its new item takes the place of the first it lost, or
// goes to the end. Untouched items stay byte for byte.
std::u16string EditItems(TStream& file, const TMp4Atom* oldIlst, std::vector<TNode>& items, const TAudioEdits& edits) {
  // All new items are built before the old list is touched, so a value that cannot be stored is
  // reported while the list is still whole.
  std::array<std::optional<TNode>, afFieldCount + 1> fresh;  // the last one: the covers
  for (int field = 0; field < afFieldCount; ++field)
    if (edits.Fields[field])
      if (std::u16string why = BuildFieldItem(field, *edits.Fields[field], fresh[field]); !why.empty()) return why;
  if (edits.Pictures)
    if (std::u16string why = BuildCovers(*edits.Pictures, fresh[afFieldCount]); !why.empty()) return why;
  // Gives the slot whose edit replaces an item of this type, or -1 for an item to keep. An edited
  // genre claims "gnre" too, or the old genre number would survive beside the new text.
  const auto slotOf = [&](std::uint32_t type) -> int {
    if (type == kCovr) return edits.Pictures ? afFieldCount : -1;
    if (type == kGnre) return edits.Fields[afGenre] ? afGenre : -1;
    for (int field = 0; field < afFieldCount; ++field)
      if (kFieldItem[field] == type) return edits.Fields[field] ? field : -1;
    return -1;
  };
  std::vector<TNode> out;
  std::array<bool, afFieldCount + 1> placed{};
  // With the genre edited, the list title, genre text, "gnre", cover becomes title, new genre,
  // cover. Items are moved out as the loop goes, so after an error the list must not be used;
  // PlanMp4Write then drops the whole tree.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const int slot = slotOf(items[i].Type);
    if (slot < 0) {
      out.push_back(std::move(items[i]));
      continue;
    }
    // An item given up must have been read whole: what could not be read would be lost
    // without the user having seen it.
    if (oldIlst && i < oldIlst->Children.size()) {
      // Only the fault matters here; the parsed item is thrown away. The same index fits both
      // lists because NodeOf keeps the order of the atoms.
      TItem item;
      if (std::u16string fault = ParseItem(file, oldIlst->Children[i], item); !fault.empty())
        return u"The file is damaged, and writing would lose what could not be read: " + fault;
    }
    if (!placed[std::size_t(slot)] && fresh[std::size_t(slot)]) out.push_back(std::move(*fresh[std::size_t(slot)]));
    // Set even when there is no new item, and for each further item of the same slot, so a fresh
    // item is moved out only once.
    placed[std::size_t(slot)] = true;
  }
  // Fields the file did not have yet follow at the end, in field order, with the covers last.
  for (std::size_t slot = 0; slot < fresh.size(); ++slot)
    if (!placed[slot] && fresh[slot]) out.push_back(std::move(*fresh[slot]));
  items = std::move(out);
  return {};
}

bool IsFree(std::uint32_t type) { return type == kFree || type == kSkip; }

// The index of the first child of the type, or -1.
int IndexOf(const std::vector<TNode>& list, std::uint32_t type) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].Type == type) return int(i);
  return -1;
}

// Moves every chunk offset (of the tables in a sample table) at or past `from` by
// `shift`; the reason when one would not fit its 32 or 64 bits, or a table is damaged.
std::u16string ShiftChunkOffsets(TNode& node, std::uint32_t parent, std::uint64_t from, std::int64_t shift) {
  // Containers only pass the call on, with their own type as the parent, so that tables are
  // changed only directly inside a sample table.
  if (node.Container) {
    for (TNode& child : node.Children)
      if (std::u16string why = ShiftChunkOffsets(child, node.Type, from, shift); !why.empty()) return why;
    return {};
  }
  if (parent != kStbl || (node.Type != kStco && node.Type != kCo64)) return {};
  // A leaf's bytes include its header, and a size field of 1 marks the 16-byte form.
  const std::size_t header = Big32(node.Whole.data()) == 1 ? 16 : 8;
  const std::size_t width = node.Type == kStco ? 4 : 8;
  if (node.Whole.size() < header + 8) return u"A chunk offset table (\"" + TypeText(node.Type) + u"\") is too short: the file is damaged.";
  std::uint8_t* p = node.Whole.data() + header + 8;
  // The count follows 4 bytes of version and flags, and the entries follow the count.
  const std::uint64_t count = Big32(node.Whole.data() + header + 4);
  // Dividing the space left avoids multiplying a count that the file supplies, and keeps the loop
  // inside the leaf's bytes.
  if (count > (node.Whole.size() - header - 8) / width)
    return u"A chunk offset table (\"" + TypeText(node.Type) + u"\") claims " + Number(count) + u" entries, more than it holds: the file is damaged.";
  for (std::uint64_t i = 0; i < count; ++i, p += width) {
    const std::uint64_t old = width == 4 ? Big32(p) : Big64(p);
    // What lies before the end of the old "moov" does not move, so offsets to it stay.
    if (old < from) continue;
    // A negative shift works through unsigned wrap-around: 5000 with -100 gives 4900. Falling
    // below zero is impossible, as `old` is at least the end of the old "moov", which cannot
    // shrink by more than its size.
    const std::uint64_t moved = old + std::uint64_t(shift);
    if ((shift > 0 && width == 4 && moved > 0xFFFFFFFF) || (shift > 0 && moved < old))
      return u"The tags would move the audio past the 4 GiB that the file's 32-bit chunk offsets can point to. Nothing was written.";
    if (width == 4) SetBig32(p, std::uint32_t(moved));
    else SetBig64(p, moved);
  }
  return {};
}

// Zeros for version, flags and a 4-byte field, the handler type "mdir", then "appl" and zeros up
// to an empty name. The literal adds a terminator of its own, which PlanMp4Write leaves off.
constexpr char kHandler[] = "\0\0\0\0\0\0\0\0mdirappl\0\0\0\0\0\0\0\0\0";

}  // namespace

const TMp4Atom* TMp4Layout::Moov() const {
  for (const TMp4Atom& atom : Top)
    if (atom.Type == kMoov) return &atom;
  return nullptr;
}

void ReadMp4Tags(TStream& stream, bool wantPictures, TAudioTags& tags, TMp4Layout* layoutOut) {
  tags.Format = TAudioFormat::MP4;
  TMp4Layout layout;
  // A fault does not end the reading: whatever part of "moov" was reached is still searched for
  // audio facts and items.
  std::u16string fault = ReadLayout(stream, layout);
  if (const TMp4Atom* moov = layout.Moov()) {
    ReadAudioFacts(stream, *moov, tags.Audio);
    // For example, 4000000 bytes over 200 seconds give 160000 bits per second. The cap of 4e9
    // keeps the conversion of each atom's share within 32 bits.
    if (tags.Audio.Seconds > 0 && tags.Audio.BitRate == 0 && tags.Audio.SampleRate) {
      // No rate stated: the audio's bytes over its time.
      for (const TMp4Atom& atom : layout.Top)
        if (atom.Type == Mp4Type("mdat")) tags.Audio.BitRate += std::uint32_t(std::min(double(atom.Size - atom.HeaderSize) * 8 / tags.Audio.Seconds, 4e9));
    }
    const TMp4Atom* udta = Child(*moov, kUdta);
    const TMp4Atom* meta = udta ? Child(*udta, kMeta) : nullptr;
    if (const TMp4Atom* ilst = meta ? Child(*meta, kIlst) : nullptr) {
      std::u16string itemFault = ReadItems(stream, *ilst, wantPictures, tags);
      // The fault of the layout comes first; one found in the items is reported only when the
      // layout had none.
      if (fault.empty()) fault = std::move(itemFault);
    }
  }
  tags.Error = fault;
  // Moved out last, because the atom pointers used above point into this layout.
  if (layoutOut) *layoutOut = std::move(layout);
}

// Gathers the offsets of all tracks in file order, those of one table after another. It is lenient
// where ShiftChunkOffsets refuses: a table that is too short is skipped.
std::vector<std::uint64_t> Mp4ChunkOffsets(TStream& stream, const TMp4Layout& layout) {
  std::vector<std::uint64_t> offsets;
  const TMp4Atom* moov = layout.Moov();
  if (!moov) return offsets;
  for (const TMp4Atom& trak : moov->Children) {
    const TMp4Atom* mdia = trak.Type == kTrak ? Child(trak, kMdia) : nullptr;
    const TMp4Atom* minf = mdia ? Child(*mdia, kMinf) : nullptr;
    const TMp4Atom* stbl = minf ? Child(*minf, kStbl) : nullptr;
    if (!stbl) continue;
    for (const TMp4Atom& table : stbl->Children) {
      if (table.Type != kStco && table.Type != kCo64) continue;
      const std::size_t width = table.Type == kStco ? 4 : 8;
      const TBytes body = Body(stream, table, kMp4LargestMoov);
      if (body.size() < 8) continue;
      // A count larger than the table is cut to the entries present.
      const std::uint64_t count = std::min<std::uint64_t>(Big32(body.data() + 4), (body.size() - 8) / width);
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* p = body.data() + 8 + i * width;
        offsets.push_back(width == 4 ? Big32(p) : Big64(p));
      }
    }
  }
  return offsets;
}

// Changes nothing in the file. The plan says that its bytes replace the OldLength bytes from
// Offset on, either in place or while copying to a new file.
std::u16string PlanMp4Write(TStream& file, const TAudioEdits& edits, bool keepAnyPadding, TMp4WritePlan& plan) {
  TMp4Layout layout;
  if (std::u16string fault = ReadLayout(file, layout); !fault.empty())
    return u"The file is damaged, and writing would lose what could not be read: " + fault;
  plan = TMp4WritePlan();
  // The pointer cannot be null here, because ReadLayout reports a missing "moov" as a fault.
  const TMp4Atom& moovAtom = *layout.Moov();
  if (moovAtom.Size > kMp4LargestMoov)
    return u"Its \"moov\" atom of " + Number(moovAtom.Size) + u" bytes is larger than the " + Number(kMp4LargestMoov) +
           u" bytes written here.";
  TBytes moovBytes(std::size_t(moovAtom.Size));
  if (!ReadAt(file, moovAtom.Offset, moovBytes.data(), moovBytes.size())) return u"The \"moov\" atom cannot be read.";
  TNode moov = NodeOf(moovAtom, moovBytes, moovAtom.Offset);
  moovBytes = TBytes();

  // The way to the item list, made where it is missing.
  const TMp4Atom* oldUdta = Child(moovAtom, kUdta);
  // Child and IndexOf both pick the first match, so the old atoms and the nodes edited below are
  // the same ones; EditItems relies on that.
  const TMp4Atom* oldMeta = oldUdta ? Child(*oldUdta, kMeta) : nullptr;
  const TMp4Atom* oldIlst = oldMeta ? Child(*oldMeta, kIlst) : nullptr;
  bool created = false;
  int udtaAt = IndexOf(moov.Children, kUdta);
  if (udtaAt < 0) {
    moov.Children.push_back(Container(kUdta));
    // An index is kept, since adding to the list may move its elements. The reference is taken
    // afterwards and stays valid, because later only elements behind it are removed.
    udtaAt = int(moov.Children.size() - 1);
    created = true;
  }
  TNode& udta = moov.Children[std::size_t(udtaAt)];
  int metaAt = IndexOf(udta.Children, kMeta);
  if (metaAt < 0) {
    // The four zero bytes are the version and flags that a full "meta" atom has before its
    // children.
    udta.Children.push_back(Container(kMeta, TBytes(4, 0)));
    metaAt = int(udta.Children.size() - 1);
    udta.Children.back().Children.push_back(Leaf(kHdlr, TBytes(kHandler, kHandler + sizeof kHandler - 1)));
    created = true;
  }
  TNode& meta = udta.Children[std::size_t(metaAt)];
  int ilstAt = IndexOf(meta.Children, kIlst);
  if (ilstAt < 0) {
    meta.Children.push_back(Container(kIlst));
    ilstAt = int(meta.Children.size() - 1);
    created = true;
  }
  // Measured before the edit, as this is the space the old list leaves behind.
  const std::uint64_t oldIlstSize = NodeSize(meta.Children[std::size_t(ilstAt)]);
  if (std::u16string why = EditItems(file, oldIlst, meta.Children[std::size_t(ilstAt)].Children, edits); !why.empty())
    return why;
  const std::uint64_t newIlstSize = NodeSize(meta.Children[std::size_t(ilstAt)]);

  // The room: the old list and the free atoms right after it, in meta, after meta in
  // udta, after udta in moov, and after moov at the top level, as long as each level's
  // free atoms run to its end.
  std::uint64_t room = oldIlstSize, topRoom = 0;
  // Where part of the path had to be created, there is no old list whose place could be reused, so
  // no free atoms are collected.
  bool open = !created;
  // Adds the free atoms from `from` on to the room and removes them from the tree. The next level
  // out may add its own only if nothing else stood behind them, since the room must be one
  // unbroken stretch. An old list of 500 bytes, 300 free in "meta" and 200 free after "udta" make
  // 1000.
  const auto takeFree = [&](std::vector<TNode>& list, std::size_t from, const TBytes& tail) {
    std::size_t end = from;
    while (open && end < list.size() && IsFree(list[end].Type)) room += NodeSize(list[end++]);
    open = open && end == list.size() && tail.empty();
    list.erase(list.begin() + std::ptrdiff_t(from), list.begin() + std::ptrdiff_t(end));
  };
  takeFree(meta.Children, std::size_t(ilstAt) + 1, meta.Tail);
  takeFree(udta.Children, std::size_t(metaAt) + 1, udta.Tail);
  takeFree(moov.Children, std::size_t(udtaAt) + 1, moov.Tail);
  std::uint64_t regionEnd = moovAtom.End();
  if (open) {
    for (auto it = layout.Top.begin() + (&moovAtom - layout.Top.data()) + 1; it != layout.Top.end() && IsFree(it->Type); ++it) {
      // Stops before the padding taken in at the top level would grow past the limit; later free
      // atoms stay where they are.
      if (topRoom + it->Size > kMp4LargestKeptPadding * 16) break;
      topRoom += it->Size;
      regionEnd = it->End();
    }
  }
  room += topRoom;
  const std::uint64_t oldMoovSize = moovAtom.Size;
  std::uint64_t padding = 0;
  // With a room of 1000, a list of 1000 fits exactly and one of 992 leaves 8 bytes for an empty
  // free atom. One of 995 does not fit, as no atom is 5 bytes long. Too much padding also leads to
  // a new file, unless any amount may be kept.
  if (!created && (newIlstSize == room || (newIlstSize + 8 <= room && (keepAnyPadding || room - newIlstSize - 8 <= kMp4LargestKeptPadding)))) {
    plan.InPlace = true;
    padding = room - newIlstSize;
  } else {
    padding = kMp4FreshPadding;
    // In a new file, free atoms after "moov" at the top level are copied like everything else, so
    // the replaced stretch ends with "moov" itself.
    regionEnd = moovAtom.End();
  }
  // All padding goes right behind the list as a single atom, where the next write finds it as
  // room.
  if (padding > 0) meta.Children.insert(meta.Children.begin() + ilstAt + 1, FreeAtom(padding));
  const std::uint64_t newMoovSize = NodeSize(moov);
  plan.Offset = moovAtom.Offset;
  plan.OldLength = regionEnd - moovAtom.Offset;
  // In place, the bytes behind the replaced stretch keep their position even if "moov" has grown
  // into the free atoms after it, so the offsets stay correct.
  if (!plan.InPlace && newMoovSize != oldMoovSize) {
    const std::int64_t shift = std::int64_t(newMoovSize) - std::int64_t(oldMoovSize);
    for (const TMp4Atom& atom : layout.Top)
      if (atom.Type == kMoof && atom.Offset > moovAtom.Offset)
        return u"It is a fragmented MP4 file, whose fragments point at their audio by offsets that a larger or smaller "
               u"\"moov\" atom would break, and its new tags do not fit into the room of the old ones. Nothing was written.";
    // Must come before Emit, which writes out the patched tables. The tables keep their length, so
    // newMoovSize still holds.
    if (std::u16string why = ShiftChunkOffsets(moov, 0, moovAtom.End(), shift); !why.empty()) return why;
  }
  plan.Bytes.reserve(std::size_t(newMoovSize));
  Emit(moov, plan.Bytes);
  // Bytes of another length would overwrite what follows or leave remains of the old atoms behind,
  // so such a plan is given up.
  if (plan.InPlace && plan.Bytes.size() != plan.OldLength) return u"The new tags were laid out wrongly; nothing was written.";
  return {};
}

std::u16string WriteMp4File(TReadWriteFileStream& file, const std::string& path, const std::u16string& name,
                            const TAudioEdits& edits) {
  // Shared by both callbacks: the first fills it, the second copies by it. It must outlive the
  // call, since the in-place write is handed a pointer to its bytes.
  TMp4WritePlan plan;
  return WriteTagFile(
      file, path, name, u"its tags",
      [&](bool keepAnyRoom, TInPlaceWrite& write) {
        std::u16string why = PlanMp4Write(file, edits, keepAnyRoom, plan);
        write = {plan.InPlace, plan.Offset, &plan.Bytes};
        return why;
      },
      [&](TReadWriteFileStream& from, TReadWriteFileStream& to) -> std::u16string {
        const std::uint64_t size = from.Size(), after = plan.Offset + plan.OldLength;
        from.Seek(0);
        // Joins three parts: the file up to "moov", the new bytes, and the rest from the end of
        // the replaced stretch. The chain stops at the first part that falls short, and only `to`
        // is written.
        const bool copied = CopyStream(from, to, plan.Offset) == plan.Offset &&
                            to.Write(plan.Bytes.data(), plan.Bytes.size()) == plan.Bytes.size() &&
                            (from.Seek(after), CopyStream(from, to, size - after) == size - after);
        if (!copied) return u"writing the new file failed (the disk may be full). The file is unchanged.";
        return {};
      });
}

}  // namespace zorvex
