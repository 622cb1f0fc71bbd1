// Reading and writing the header packets of Ogg Vorbis and Ogg Opus files.
#include "tags/Ogg.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <optional>

#include "platform/Reporter.h"
#include "platform/SafeFile.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "platform/WriteStream.h"
#include "tags/TagFileWrite.h"
#include "tags/VorbisComment.h"

namespace zorvex {

namespace {

using TBytes = std::vector<std::uint8_t>;

std::u16string Number(std::uint64_t n) { return FromUtf8(std::to_string(n)); }

// The numbers read here are stored least significant byte first, whatever the machine's own order,
// so they are put together byte by byte. The caller must know that enough bytes are readable at
// `p`; nothing is checked here.
std::uint16_t Little16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t Little32(const std::uint8_t* p) {
  // Each byte is widened to 32 unsigned bits first, since a byte of 128 or more shifted left by 24
  // does not fit in an int.
  return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}
std::uint64_t Little64(const std::uint8_t* p) { return std::uint64_t(Little32(p + 4)) << 32 | Little32(p); }
void PutLittle32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// --- The checksum ---

// Eight tables for taking eight bytes a step: table k is the checksum of a byte followed
// by k zero bytes.
using TCrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Table 0 puts a byte at the top of the register and shifts it out bit by bit, XORing the
// polynomial in whenever a set bit leaves. Byte 1 starts as 0x01000000, is 0x80000000 after seven
// shifts, and the eighth leaves the polynomial itself, 0x04C11DB7. The bits are not reflected, so
// the tables of the common zip CRC-32 cannot stand in for these, although the polynomial is the
// same.
constexpr TCrcTables MakeCrcTables() {
  TCrcTables t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t crc = b << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    t[0][b] = crc;
  }
  // Table k sends one more zero byte through the result of table k - 1, so the tables must be
  // filled in rising order, after table 0 is complete.
  for (int k = 1; k < 8; ++k)
    for (std::uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 24];
  return t;
}

constexpr TCrcTables kCrc = MakeCrcTables();

// --- Pages ---

constexpr std::size_t kHeaderSize = 27;

// Moves the stream's position. A short read counts as failure, and `buffer` may then be partly
// overwritten.
bool ReadAt(TStream& stream, std::uint64_t offset, void* buffer, std::size_t count) {
  stream.Seek(offset);
  return stream.Read(buffer, count) == count;
}

// The fields of a page header whose 27 bytes are at `h` (the capture pattern checked by
// the caller).
TOggPage PageFields(const std::uint8_t* h, std::uint64_t offset) {
  // The data length is not known from these 27 bytes, since it is the sum of the segment table
  // behind them. ReadPageHead and CopyOggPages add it up after this call.
  TOggPage page;
  page.Offset = offset;
  page.Flags = h[5];
  page.Granule = Little64(h + 6);
  page.Serial = Little32(h + 14);
  page.Sequence = Little32(h + 18);
  page.Segments = h[26];
  return page;
}

// The checksum of the whole page at `p`, its own checksum field taken as zeros.
std::uint32_t PageChecksum(const std::uint8_t* p, std::size_t length) {
  static constexpr std::uint8_t zeros[4] = {};
  // The checksum field is bytes 22 to 25. Handing each result to the next call carries the sum on
  // as if the pieces lay side by side, so the page is neither copied nor changed. `length` must
  // not be below 26, as the subtraction is unsigned.
  std::uint32_t crc = OggChecksum(p, 22);
  crc = OggChecksum(zeros, 4, crc);
  return OggChecksum(p + 26, length - 26, crc);
}

// Reads the header and segment table of the page at `offset` into `head` and checks
// them and the page's length. Empty on success, else the fault.
std::u16string ReadPageHead(TStream& stream, std::uint64_t offset, TOggPage& page, TBytes& head) {
  const std::uint64_t size = stream.Size();
  // Room for the largest segment table, 255 entries. It is cut to the real size further down, and
  // ReadPageData relies on head.size() being the distance from the page's start to its data.
  head.resize(kHeaderSize + 255);
  stream.Seek(offset);
  const std::size_t got = stream.Read(head.data(), kHeaderSize);
  if (got == 0)
    return u"The file ends at offset " + Number(offset) +
           u", before the stream's header packets are complete: it was cut short.";
  // Compares no more bytes than were read, so a file that ends after "Og" is reported as cut short
  // and not as lacking a page.
  if (std::memcmp(head.data(), "OggS", std::min<std::size_t>(got, 4)) != 0)
    return u"There is no Ogg page at offset " + Number(offset) + u" (no \"OggS\" capture pattern): the file is damaged.";
  if (got < kHeaderSize)
    return u"The file ends at offset " + Number(size) + u" inside the header of the page at offset " + Number(offset) +
           u": it was cut short.";
  if (head[4] != 0)
    return u"The page at offset " + Number(offset) + u" is of version " + Number(head[4]) +
           u"; only version 0 is known.";
  page = PageFields(head.data(), offset);
  if (!ReadAt(stream, offset + kHeaderSize, head.data() + kHeaderSize, page.Segments))
    return u"The file ends at offset " + Number(size) + u" inside the segment table of the page at offset " +
           Number(offset) + u": it was cut short.";
  head.resize(kHeaderSize + page.Segments);
  // With 255 values of at most 255, a page carries no more than 65025 bytes of data.
  for (std::uint32_t i = 0; i < page.Segments; ++i) page.DataLength += head[kHeaderSize + i];
  if (page.End() > size)
    return u"The page at offset " + Number(offset) + u" claims " + Number(page.Length()) +
           u" bytes, past the end of the file (" + Number(size) + u" bytes): the file was cut short or the length is wrong.";
  return {};
}

// Appends the data of the page whose head ReadPageHead read to `out`, and checks the
// page's checksum. Empty on success, else the fault.
std::u16string ReadPageData(TStream& stream, const TOggPage& page, const TBytes& head, TBytes& out) {
  // The data goes behind what `out` already holds, which lets ReadHeaders append a page to the
  // packet begun. After a checksum fault the new bytes are still in `out`.
  const std::size_t base = out.size();
  out.resize(base + page.DataLength);
  if (!ReadAt(stream, page.Offset + head.size(), out.data() + base, page.DataLength))
    return u"The page at offset " + Number(page.Offset) + u" cannot be read.";
  static constexpr std::uint8_t zeros[4] = {};
  // The same sum as PageChecksum, but over two buffers, because the head and the data were read
  // into different places.
  std::uint32_t crc = OggChecksum(head.data(), 22);
  crc = OggChecksum(zeros, 4, crc);
  crc = OggChecksum(head.data() + 26, head.size() - 26, crc);
  if (OggChecksum(out.data() + base, page.DataLength, crc) != Little32(head.data() + 22))
    return u"The page at offset " + Number(page.Offset) + u" (number " + Number(page.Sequence) +
           u" of its stream) fails its checksum: its bytes are damaged.";
  return {};
}

// --- The header packets ---

constexpr char kVorbisIdentification[] = "\x01vorbis";
// A Vorbis header packet begins with a type byte and "vorbis", 7 bytes together, while the Opus
// signatures are 8 long. CommentPrefix must agree with these lengths.
constexpr char kVorbisComment[] = "\x03vorbis";
constexpr char kVorbisSetup[] = "\x05vorbis";
constexpr char kOpusHead[] = "OpusHead";
constexpr char kOpusTags[] = "OpusTags";

// The size is tested first, so a packet shorter than the signature is refused without reading past
// its end.
bool Begins(const std::uint8_t* data, std::size_t size, const char* magic) {
  const std::size_t n = std::strlen(magic);
  return size >= n && std::memcmp(data, magic, n) == 0;
}

TOggCodec CodecOf(const std::uint8_t* data, std::size_t size) {
  if (Begins(data, size, kVorbisIdentification)) return TOggCodec::Vorbis;
  if (Begins(data, size, kOpusHead)) return TOggCodec::Opus;
  return TOggCodec::Unknown;
}

const char16_t* CodecName(TOggCodec codec) { return codec == TOggCodec::Opus ? u"Opus" : u"Vorbis"; }

// Vorbis has an identification, a comment and a setup packet, Opus just OpusHead and OpusTags. An
// Unknown codec would be counted as Opus, so this is to be asked once CodecOf has recognised the
// stream.
std::size_t HeaderPacketCount(TOggCodec codec) { return codec == TOggCodec::Vorbis ? 3 : 2; }

// The length of the signature in front of the comment.
std::size_t CommentPrefix(TOggCodec codec) { return codec == TOggCodec::Vorbis ? 7 : 8; }

// Walks the pages from the start of the file until the header packets of the first Vorbis
// or Opus stream are complete. Empty on success, else the fault; the packets completed
// before it are in `layout`. `streams` counts the streams that began.
std::u16string ReadHeaders(TStream& stream, TOggLayout& layout, std::size_t& streams) {
  layout = TOggLayout();
  streams = 0;
  // `aside` takes the data of first pages and of other streams' pages. That data is read too, so
  // that the checksum of each page walked over is tested.
  TBytes head, aside;
  // The data of the stream's pages is read straight after the packet begun, so that a
  // packet of many pages is not copied again.
  TBytes packet;
  bool inPacket = false;
  bool pastFirstPages = false;
  std::uint32_t nextSequence = 0;
  std::uint64_t at = 0;
  // `n` counts the pages of all streams, so the limit also ends the walk when other streams' pages
  // lie between those of ours.
  for (std::size_t n = 0;; ++n) {
    if (n == kOggMostHeaderPages)
      return u"The stream's header packets do not end within its first " + Number(kOggMostHeaderPages) +
             u" pages (at offset " + Number(at) + u"), more than any real file has: it is damaged.";
    TOggPage page;
    if (std::u16string fault = ReadPageHead(stream, at, page, head); !fault.empty()) return fault;
    at = page.End();
    const bool first = (page.Flags & kOggFirst) != 0;
    // The serial number means something only after a codec was found. First pages are left out
    // because they are judged by their content below.
    const bool ours = !first && layout.Codec != TOggCodec::Unknown && page.Serial == layout.Serial;
    // Tested before the data is read, so a long run of pages that never ends a packet cannot make
    // `packet` grow without bound. The sum takes in the whole page, even if part of it belongs to
    // the next packet.
    if (ours && packet.size() + page.DataLength > kOggLargestPacket)
      return u"A header packet of the stream grows past " + Number(kOggLargestPacket >> 20) +
             u" MiB on the page at offset " + Number(page.Offset) + u", more than this program reads.";
    TBytes& into = ours ? packet : aside;
    if (!ours) aside.clear();
    const std::size_t base = into.size();
    if (std::u16string fault = ReadPageData(stream, page, head, into); !fault.empty()) return fault;
    if (first) {
      // The first stream of a known codec is the one that is read. Another stream's first page
      // raises the count and sets Multiplexed, for which PlanOggWrite refuses the file.
      if (++streams > 1) layout.Multiplexed = true;
      if (layout.Codec != TOggCodec::Unknown || pastFirstPages) continue;
      layout.Codec = CodecOf(aside.data(), aside.size());
      if (layout.Codec == TOggCodec::Unknown) continue;  // another codec's stream: looked past
      layout.Serial = page.Serial;
      // A stream may start at any page number. From here on each of its pages must be numbered one
      // above the page before.
      nextSequence = page.Sequence;
      // The first page's data becomes the start of `packet`, so the lacing loop below treats this
      // page like the later ones.
      packet.swap(aside);
    }
    if (n == 0 && !first)
      return u"The first page (at offset 0) does not begin a stream: the file was cut out of a longer one, or it is "
             u"damaged.";
    pastFirstPages = true;
    if (layout.Codec == TOggCodec::Unknown)
      return u"The Ogg file holds no Vorbis or Opus stream: the streams that begin at its start are of codecs not "
             u"read here.";
    if (page.Serial != layout.Serial) {
      layout.Multiplexed = true;
      continue;
    }
    if (page.Sequence != nextSequence)
      return u"The page at offset " + Number(page.Offset) + u" is number " + Number(page.Sequence) +
             u" of its stream where " + Number(nextSequence) + u" was expected: a page is missing or out of order.";
    ++nextSequence;
    // The continued flag must be set exactly when the stream's previous page ended with a lacing
    // value of 255, that is, in the middle of a packet.
    if (((page.Flags & kOggContinued) != 0) != inPacket)
      return inPacket ? u"The page at offset " + Number(page.Offset) +
                            u" does not continue the packet begun on the page before it: a page is missing."
                      : u"The page at offset " + Number(page.Offset) + u" says it continues a packet, but none was begun.";
    layout.HeaderPages.push_back(page);
    const std::size_t wanted = HeaderPacketCount(layout.Codec);
    const bool firstPage = layout.HeaderPages.size() == 1;
    std::size_t end = first ? 0 : base;  // of the packet's bytes so far
    // Splits the data into packets. A lacing value of 255 says that the packet goes on and a
    // smaller one ends it: 255, 255, 4 is one packet of 514 bytes, and a packet of exactly 255
    // bytes needs 255, 0. `end` is the length of the packet so far, including what earlier pages
    // left in `packet`.
    for (std::uint32_t i = 0; i < page.Segments; ++i) {
      // Lacing values left over after the last header packet belong to the audio. Replacing the
      // header pages would lose that data, so the layout is marked and PlanOggWrite refuses it.
      if (layout.Packets.size() == wanted) {
        layout.SharedPages = true;
        break;
      }
      const std::uint8_t lace = head[kHeaderSize + i];
      end += lace;
      inPacket = lace == 255;
      if (!inPacket) {
        // `packet` reaches to the end of the page's data, so the bytes behind the finished packet
        // must be saved before it is cut and moved away. They begin the next packet.
        TBytes rest(packet.begin() + std::ptrdiff_t(end), packet.end());
        packet.resize(end);
        layout.Packets.push_back(std::move(packet));
        packet = std::move(rest);
        end = 0;
      }
    }
    // When SharedPages stays false, the first page holds the identification packet and nothing
    // else, so there are at least two header pages. PlanOggWrite depends on this when it copies
    // the first page unchanged and uses HeaderPages[1].
    if (firstPage && (layout.Packets.size() != 1 || inPacket)) layout.SharedPages = true;
    if (layout.Packets.size() == wanted) {
      layout.AudioStart = page.End();
      return {};
    }
    if (page.Flags & kOggLast)
      return u"The stream ends with the page at offset " + Number(page.Offset) + u", before its header packets do.";
  }
}

// Reads the identification header into `facts`; `preSkip` gets Opus's pre-skip.
std::u16string ReadIdentification(const TBytes& p, TOggCodec codec, TAudioFacts& facts, std::uint32_t& preSkip) {
  facts.Codec = CodecName(codec);
  if (codec == TOggCodec::Vorbis) {
    // Behind the 7-byte signature come the version at byte 7, the channels at 11, the sample rate
    // at 12, the nominal bit rate at 20 and the framing bit in byte 29, hence the 30 bytes.
    if (p.size() < 30)
      return u"The Vorbis identification header is " + Number(p.size()) + u" bytes long, less than 30.";
    if (const std::uint32_t version = Little32(p.data() + 7); version != 0)
      return u"The Vorbis identification header gives the version " + Number(version) + u"; only 0 is known.";
    facts.Channels = p[11];
    facts.SampleRate = Little32(p.data() + 12);
    // The nominal rate is a signed number, and zero or less means that none is given. BitRate is
    // then 0, which makes ReadOggTags work out an average from the file's size.
    const std::int32_t nominal = std::int32_t(Little32(p.data() + 20));
    facts.BitRate = nominal > 0 ? std::uint32_t(nominal) : 0;
    if (facts.Channels == 0) return u"The Vorbis identification header gives 0 channels.";
    if (facts.SampleRate == 0) return u"The Vorbis identification header gives a sample rate of 0.";
    if (!(p[29] & 1)) return u"The Vorbis identification header lacks its framing bit.";
    return {};
  }
  if (p.size() < 19) return u"The OpusHead packet is " + Number(p.size()) + u" bytes long, less than 19.";
  // The upper four bits alone decide, so versions 0 to 15 are accepted.
  if (p[8] >> 4 != 0)
    return u"The OpusHead packet gives the version " + Number(p[8]) + u", of a later format than this program reads.";
  facts.Channels = p[9];
  // The pre-skip is the number of samples a decoder throws away at the start. ReadOggTags takes it
  // off the last granule position.
  preSkip = Little16(p.data() + 10);
  facts.SampleRate = 48000;  // Opus always decodes at 48 kHz; the input's rate is only a hint
  if (facts.Channels == 0) return u"The OpusHead packet gives 0 channels.";
  return {};
}

// --- Base64, as METADATA_BLOCK_PICTURE holds its block ---

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kBase64: a digit gives its value from 0 to 63, another character -1. The padding
// character '=' gives -1 as well, so it has to be left out before a lookup.
constexpr std::array<std::int8_t, 256> MakeBase64Values() {
  std::array<std::int8_t, 256> v{};
  for (auto& x : v) x = -1;
  for (int i = 0; i < 64; ++i) v[std::uint8_t(kBase64[i])] = std::int8_t(i);
  return v;
}

constexpr std::array<std::int8_t, 256> kBase64Values = MakeBase64Values();

// Three bytes become four digits of six bits each. One byte left over gives two digits and "==",
// two bytes give three digits and "=". The reserved length counts a begun group as whole: 4 bytes
// need (4 + 2) / 3 * 4 = 8 characters.
void AppendBase64(const TBytes& bytes, std::string& out) {
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    out += {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63], kBase64[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const std::uint32_t v = std::uint32_t(bytes[i]) << 16;
    out += {kBase64[v >> 18], kBase64[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const std::uint32_t v = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8;
    out += {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63], '='};
  }
}

// Base64 text whose characters have been checked, decoded piece by piece: a picture's
// fields without its bytes.
class TBase64 {
 public:
  // Holds a view, not a copy, so the comment entry must outlive this object unchanged. Until Check
  // has succeeded the size is 0 and Read refuses to give bytes.
  explicit TBase64(std::string_view text) : fText(text) {}

  // Checks the characters; empty when the text is base64, else what is wrong.
  std::u16string Check() {
    std::size_t n = fText.size();
    if (n % 4 != 0) return u"its length, " + Number(n) + u" characters, is not a multiple of 4";
    std::size_t pad = 0;
    while (pad < 2 && n > 0 && fText[n - 1] == '=') --n, ++pad;
    if (n % 4 == 1) return u"it ends in a lone character";
    // One pass without a branch per character (a picture's text is long), then the
    // place of the first stray one.
    std::uint8_t stray = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t c = std::uint8_t(fText[i]);
      // Setting bit 0x20 turns capitals into small letters. The cast to an unsigned byte makes
      // anything below the range wrap to a large number, so one comparison tests both ends: 'Z'
      // gives 25 and passes, '[' gives 26 and fails.
      const std::uint8_t letter = std::uint8_t((c | 0x20) - 'a') < 26, digit = std::uint8_t(c - '0') < 10;
      stray |= std::uint8_t(~(letter | digit | (c == '+') | (c == '/')) & 1);
    }
    for (std::size_t i = 0; stray && i < n; ++i)
      if (kBase64Values[std::uint8_t(fText[i])] < 0)
        return u"character " + Number(i + 1) + u" is not one of base64";
    fDigits = n;
    // Two digits left over hold one byte, three hold two. "TWE=" has 3 digits, which gives 3 / 4 *
    // 3 + 3 - 1 = 2 bytes.
    fSize = n / 4 * 3 + (n % 4 == 0 ? 0 : n % 4 - 1);
    return {};
  }
  // The number of bytes the text decodes to.
  std::uint64_t Size() const { return fSize; }
  // Decodes `count` bytes from `offset`; false past the end.
  bool Read(std::uint64_t offset, void* buffer, std::size_t count) const {
    // Written with a subtraction, because offset + count could overflow.
    if (offset > fSize || count > fSize - offset) return false;
    auto* out = static_cast<std::uint8_t*>(buffer);
    // Reading may start anywhere: byte `offset` is in group offset / 3, at place offset - quad *
    // 3. Three bytes from offset 4 are bytes 1 and 2 of group 1 and byte 0 of group 2. Digits
    // missing at the end count as zeros, and the range test above keeps the bytes made from them
    // alone from being handed out.
    for (std::uint64_t quad = offset / 3; count > 0; ++quad) {
      std::uint8_t three[3];
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t i = std::size_t(quad * 4 + k);
        v = v << 6 | std::uint32_t(i < fDigits ? kBase64Values[std::uint8_t(fText[i])] : 0);
      }
      three[0] = std::uint8_t(v >> 16), three[1] = std::uint8_t(v >> 8), three[2] = std::uint8_t(v);
      for (std::size_t k = std::size_t(offset - quad * 3); k < 3 && count > 0; ++k, ++offset, --count) *out++ = three[k];
    }
    return true;
  }

 private:
  std::string_view fText;
  std::size_t fDigits = 0;
  std::uint64_t fSize = 0;
};

// --- Pictures stored in the comment ---

constexpr char kPictureKey[] = "METADATA_BLOCK_PICTURE";
constexpr char kCoverArtKey[] = "COVERART";
constexpr char kCoverArtMimeKey[] = "COVERARTMIME";

bool IsPictureKey(std::string_view key) { return key == kPictureKey || key == kCoverArtKey || key == kCoverArtMimeKey; }

// Meant for entries with an '='. Without one, npos + 1 wraps to 0 and the whole entry comes back,
// so callers look at the key first.
std::string_view ValueOf(const std::string& entry) { return std::string_view(entry).substr(entry.find('=') + 1); }

// The pictures of the comment's METADATA_BLOCK_PICTURE and COVERART entries, in their
// order. Empty on success, else the first fault; the pictures before it are kept.
std::u16string ReadPictures(const TVorbisComment& comment, const std::u16string& where, bool wantBytes,
                            std::vector<TAudioPicture>& pictures) {
  std::vector<std::string_view> mimes;  // COVERARTMIME, the n-th for the n-th COVERART
  for (const std::string& entry : comment.Entries)
    if (VorbisCommentKey(entry) == kCoverArtMimeKey) mimes.push_back(ValueOf(entry));
  std::size_t coverArts = 0;
  for (std::size_t i = 0; i < comment.Entries.size(); ++i) {
    const std::optional<std::string> key = VorbisCommentKey(comment.Entries[i]);
    if (!key || (*key != kPictureKey && *key != kCoverArtKey)) continue;
    const std::u16string what = where + u", comment " + Number(i + 1) + u" (" + FromUtf8(*key) + u")";
    TBase64 text(ValueOf(comment.Entries[i]));
    if (std::u16string why = text.Check(); !why.empty()) return what + u" is not base64: " + why + u".";
    TAudioPicture picture;
    if (*key == kCoverArtKey) {
      // A COVERART value is the bare picture with no block around it. Its type is therefore set
      // here, and the decoded length is the picture's own size.
      picture.Type = 3;
      // The pairing is by position alone. When there are fewer COVERARTMIME entries than COVERART
      // ones, the last pictures are left without a type from the comment.
      if (coverArts < mimes.size()) picture.Mime = std::string(mimes[coverArts]);
      ++coverArts;
      picture.Size = text.Size();
      if (wantBytes) {
        picture.Bytes.resize(std::size_t(picture.Size));
        text.Read(0, picture.Bytes.data(), picture.Bytes.size());
      }
    } else {
      // The block is read through a callback, so just the bytes asked for are decoded. Without
      // `wantBytes`, a long picture need not be decoded to learn its fields.
      const TPictureFault fault = ReadPictureBlock(
          [&text](std::uint64_t offset, void* buffer, std::size_t count) { return text.Read(offset, buffer, count); },
          text.Size(), wantBytes, picture);
      if (!fault.What.empty())
        return what + u": " + fault.What + u" at byte " + Number(fault.At) + u" of its " + Number(text.Size()) + u".";
    }
    pictures.push_back(std::move(picture));
  }
  return {};
}

// The comment's entries with the pictures replaced: every METADATA_BLOCK_PICTURE and
// COVERART entry goes, the new pictures take the place of the first of them.
std::u16string EditPictures(TVorbisComment& comment, const std::vector<TAudioPicture>& pictures) {
  // All new entries are built before the comment is touched, so a picture that is refused leaves
  // it as it was. An empty list makes no entries, and the loop below then simply removes the old
  // pictures.
  std::vector<std::string> fresh;
  for (const TAudioPicture& picture : pictures) {
    if (PictureBlockLength(picture) > kOggLargestPacket)
      return u"A picture of " + Number(picture.Bytes.size()) + u" bytes is too large for this program to write (at most " +
             Number(kOggLargestPacket >> 20) + u" MiB).";
    TBytes block;
    if (std::u16string why = BuildPictureBlock(picture, block); !why.empty()) return why;
    std::string entry = std::string(kPictureKey) + "=";
    AppendBase64(block, entry);
    fresh.push_back(std::move(entry));
  }
  std::vector<std::string> entries;
  bool placed = false;
  for (std::string& entry : comment.Entries) {
    const std::optional<std::string> key = VorbisCommentKey(entry);
    // Entries without a key are kept. COVERARTMIME entries go along with the pictures, as they
    // describe COVERART entries that are no longer there.
    if (!key || !IsPictureKey(*key)) {
      entries.push_back(std::move(entry));
    } else if (!placed) {
      entries.insert(entries.end(), fresh.begin(), fresh.end());
      placed = true;
    }
  }
  // The comment had no picture entry to replace, so the new ones go to its end.
  if (!placed) entries.insert(entries.end(), fresh.begin(), fresh.end());
  comment.Entries = std::move(entries);
  return {};
}

// --- The end of the stream ---

// Looks for the last page of the stream that ends a packet, from the end of the file
// back to `floor`, the end of the header pages (whose data may hold bytes that look like
// a page): its granule position, or none. `cutShort` gets the fault when the file ends
// inside a page.
std::optional<std::uint64_t> LastGranule(TStream& stream, std::uint32_t serial, std::uint64_t floor,
                                         std::u16string& cutShort) {
  const std::uint64_t size = stream.Size();
  TBytes buffer;
  bool sawLastPage = false;
  std::uint64_t scannedFrom = size;  // the bytes from here on were looked at already
  // The window grows from 8 KiB to 64 KiB and then 512 KiB. It reaches to the end of the file each
  // time, so a whole page that begins inside it can be checked from the buffer alone.
  for (std::uint64_t window = 8192;; window *= 8) {
    const std::uint64_t start = size - std::min(size - floor, window);
    buffer.resize(std::size_t(size - start));
    if (!ReadAt(stream, start, buffer.data(), buffer.size())) return std::nullopt;
    const std::size_t length = buffer.size();
    // Pages that begin before `scannedFrom` end before the file does.
    for (std::size_t pos = std::size_t(std::min<std::uint64_t>(scannedFrom - start, length)); pos-- > 0;) {
      // The search runs backwards, so the first page to pass all the tests is the last such page
      // in the file.
      const std::uint8_t* p = buffer.data() + pos;
      if (p[0] != 'O' || length - pos < 4 || std::memcmp(p, "OggS", 4) != 0) continue;
      // Only the capture pattern nearest the end is reported as a page cut off. One further back
      // that claims to run past the end is passed over as stray bytes.
      const bool first = !sawLastPage;
      sawLastPage = true;
      std::uint64_t end = pos + kHeaderSize;
      // The segment count and the table may themselves be cut off, so each is read only after
      // `end` shows that it lies inside the buffer.
      if (end <= length) {
        if (p[4] != 0) continue;
        end += p[26];
        if (end <= length)
          for (std::size_t i = 0; i < p[26]; ++i) end += p[kHeaderSize + i];
      }
      if (end > length) {
        if (first)
          cutShort = u"The file ends at offset " + Number(size) + u" inside the page that begins at offset " +
                     Number(start + pos) + u": it was cut short.";
        continue;
      }
      if (PageChecksum(p, std::size_t(end - pos)) != Little32(p + 22)) continue;  // damaged, or not a page at all
      const TOggPage page = PageFields(p, start + pos);
      // A page on which no packet ends carries no granule position, so the search goes on to an
      // earlier one.
      if (page.Serial == serial && page.Granule != kOggNoGranule) return page.Granule;
    }
    scannedFrom = start;
    // Gives up at the header pages or after 512 KiB. ReadOggTags then sets neither the number of
    // samples nor the duration.
    if (start == floor || window >= (std::uint64_t(1) << 19)) return std::nullopt;
  }
}

// --- Writing ---

// The lengths of the packets after the first as lacing values, and pages that hold them.
struct TPacketPages {
  std::vector<std::uint8_t> Lacing;
  std::size_t Pages = 0;
};

void AppendLacing(std::size_t length, std::vector<std::uint8_t>& lacing) {
  // A length divisible by 255 still needs a closing 0: 510 gives 255, 255, 0. Without it the next
  // packet would be read as part of this one. LacingCount must give the same number, here 510 /
  // 255 + 1 = 3.
  lacing.insert(lacing.end(), length / 255, 255);
  lacing.push_back(std::uint8_t(length % 255));
}

// The number of lacing values of a packet of `length` bytes.
std::uint64_t LacingCount(std::uint64_t length) { return length / 255 + 1; }

// Builds the pages of `packets` as pages 1.. of the stream of `layout`: `pages` of them,
// the lacing values spread so that each page holds at least one and at most 255. The last
// page takes the old last header page's granule position and end-of-stream flag.
void AppendPages(const std::vector<const TBytes*>& packets, std::size_t pages, const TOggLayout& layout, TBytes& out) {
  std::vector<std::uint8_t> lacing;
  for (const TBytes* packet : packets) AppendLacing(packet->size(), lacing);
  const TOggPage& oldLast = layout.HeaderPages.back();
  std::size_t packet = 0, inPacket = 0;  // where the data of the next lacing value begins
  std::size_t next = 0;
  bool continued = false;
  for (std::size_t k = 0; k < pages; ++k) {
    const std::size_t left = lacing.size() - next;
    // Takes as many values as fit but leaves one for each page still to come: 300 values on 2
    // pages become 255 and 45, 3 values on 3 pages one each. The caller must ensure that there are
    // at least `pages` values and at most 255 * `pages`. With fewer the subtraction wraps, with
    // more the last count does not fit in its byte.
    const std::size_t count = k + 1 == pages ? left : std::min<std::size_t>(255, left - (pages - k - 1));
    const std::size_t start = out.size();
    // The added bytes are zeros, which already sets the version byte, h[4]. `h` is good until the
    // inserts below, which may move the buffer.
    out.resize(start + kHeaderSize);
    std::uint8_t* h = out.data() + start;
    std::memcpy(h, "OggS", 4);
    bool ends = false;
    for (std::size_t i = next; i < next + count; ++i) ends = ends || lacing[i] < 255;
    h[5] = std::uint8_t((continued ? kOggContinued : 0) | (k + 1 == pages ? (oldLast.Flags & kOggLast) : 0));
    // A page on which no packet ends gets the mark for no granule. Otherwise a header page gets 0,
    // except the last, which takes over the old value.
    const std::uint64_t granule = !ends ? kOggNoGranule : k + 1 == pages ? oldLast.Granule : 0;
    PutLittle32(h + 6, std::uint32_t(granule));
    PutLittle32(h + 10, std::uint32_t(granule >> 32));
    PutLittle32(h + 14, layout.Serial);
    // Numbering starts at the old second page's number. With as many pages as before, the audio
    // pages behind them still follow on without a gap.
    PutLittle32(h + 18, layout.HeaderPages[1].Sequence + std::uint32_t(k));
    h[26] = std::uint8_t(count);
    out.insert(out.end(), lacing.begin() + std::ptrdiff_t(next), lacing.begin() + std::ptrdiff_t(next + count));
    for (std::size_t i = next; i < next + count; ++i) {
      const TBytes& p = *packets[packet];
      out.insert(out.end(), p.begin() + std::ptrdiff_t(inPacket), p.begin() + std::ptrdiff_t(inPacket + lacing[i]));
      inPacket += lacing[i];
      // A value below 255 ends the packet. That includes a closing 0, which added no bytes.
      if (lacing[i] < 255) ++packet, inPacket = 0;
    }
    continued = lacing[next + count - 1] == 255;
    next += count;
    // Comes last because the checksum covers the header, the lacing values and the data. The
    // address is taken afresh, since `out` may have moved.
    PutLittle32(out.data() + start + 22, PageChecksum(out.data() + start, out.size() - start));
  }
}

std::u16string Damaged(const std::u16string& fault) {
  return u"The file is damaged, and writing would lose what could not be read: " + fault;
}

}  // namespace

std::uint32_t OggChecksum(const std::uint8_t* p, std::size_t size, std::uint32_t crc) {
  // Takes eight bytes a step. The running checksum is XORed into the first four, then each byte is
  // looked up in the table for the number of bytes behind it in the step, from 7 for p[0] down to
  // 0 for p[7]. The checksum is linear, so XOR joins the eight parts to the same result as the
  // loop below, which takes the last 0 to 7 bytes singly.
  for (; size >= 8; p += 8, size -= 8) {
    crc ^= std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    crc = kCrc[7][crc >> 24] ^ kCrc[6][(crc >> 16) & 0xFF] ^ kCrc[5][(crc >> 8) & 0xFF] ^ kCrc[4][crc & 0xFF] ^
          kCrc[3][p[4]] ^ kCrc[2][p[5]] ^ kCrc[1][p[6]] ^ kCrc[0][p[7]];
  }
  for (; size > 0; ++p, --size) crc = (crc << 8) ^ kCrc[0][(crc >> 24) ^ *p];
  return crc;
}

void ReadOggTags(TStream& stream, bool wantPictures, TAudioTags& tags, TOggLayout* layoutOut) {
  tags.Format = TAudioFormat::Ogg;
  TOggLayout layout;
  std::size_t streams = 0;
  // The fault is held back, because packets completed before it can still give tags. It is
  // reported if the packets themselves show no fault.
  const std::u16string walkFault = ReadHeaders(stream, layout, streams);
  std::u16string fault;
  std::uint32_t preSkip = 0;
  if (!layout.Packets.empty()) fault = ReadIdentification(layout.Packets[0], layout.Codec, tags.Audio, preSkip);
  if (fault.empty() && layout.Packets.size() >= 2) {
    const TBytes& packet = layout.Packets[1];
    const std::u16string where = u"The comment header (its first page at offset " +
                                 Number(layout.HeaderPages[layout.HeaderPages.size() > 1 ? 1 : 0].Offset) + u")";
    const std::size_t prefix = CommentPrefix(layout.Codec);
    TVorbisComment comment;
    if (!Begins(packet.data(), packet.size(), layout.Codec == TOggCodec::Vorbis ? kVorbisComment : kOpusTags)) {
      fault = u"The stream's second packet is not " +
              std::u16string(layout.Codec == TOggCodec::Vorbis ? u"a Vorbis comment header." : u"an OpusTags packet.");
    } else {
      fault = ParseVorbisComment(packet.data() + prefix, packet.size() - prefix, where, comment);
      // Runs even when parsing failed, with whatever `comment` holds by then, and so does
      // ReadPictures. The earliest fault is the one kept.
      ShowVorbisComment(comment, tags, IsPictureKey);
      if (fault.empty() && layout.Codec == TOggCodec::Vorbis && (comment.Rest.empty() || !(comment.Rest[0] & 1)))
        fault = u"The Vorbis comment header lacks its framing bit.";
      if (std::u16string why = ReadPictures(comment, where, wantPictures, tags.Pictures); fault.empty()) fault = why;
    }
  }
  if (fault.empty() && layout.Packets.size() >= 3 && !Begins(layout.Packets[2].data(), layout.Packets[2].size(), kVorbisSetup))
    fault = u"The stream's third packet is not a Vorbis setup header.";
  if (fault.empty()) fault = walkFault;
  // AudioStart is set only when the walk succeeds, and LastGranule needs it as its floor.
  if (walkFault.empty() && !layout.HeaderPages.empty()) {
    if (streams > 1)
      tags.Notes.push_back(u"The file holds " + Number(streams) + u" streams side by side; the tags of its " +
                           CodecName(layout.Codec) + u" stream are shown.");
    std::u16string cutShort;
    const std::optional<std::uint64_t> granule = LastGranule(stream, layout.Serial, layout.AudioStart, cutShort);
    TAudioFacts& facts = tags.Audio;
    if (granule) {
      const std::uint64_t skip = layout.Codec == TOggCodec::Opus ? preSkip : 0;
      // An Opus granule position includes the pre-skip: 48312 with a pre-skip of 312 is 48000
      // samples, one second. A position not above the pre-skip gives 0 instead of wrapping.
      facts.Samples = *granule > skip ? *granule - skip : 0;
      if (facts.SampleRate > 0) facts.Seconds = double(facts.Samples) / facts.SampleRate;
    }
    // Without a nominal rate, the average over the bytes behind the headers is used: 1,200,000
    // bytes in 60 seconds give 160,000 bit/s. The bound of 4e9 keeps the result within 32 bits.
    if (facts.BitRate == 0 && facts.Seconds > 0)
      facts.BitRate = std::uint32_t(std::min(double(stream.Size() - layout.AudioStart) * 8 / facts.Seconds + 0.5, 4e9));
    if (fault.empty()) fault = cutShort;
  }
  tags.Error = fault;
  if (layoutOut) *layoutOut = std::move(layout);
}

std::u16string PlanOggWrite(TStream& file, const TAudioEdits& edits, bool keepAnyPadding, TOggWritePlan& plan) {
  plan = TOggWritePlan();
  TOggLayout layout;
  std::size_t streams = 0;
  // Reading shows what it can of a damaged file, but here the first fault ends the work, since the
  // new pages are built from these packets alone.
  if (std::u16string fault = ReadHeaders(file, layout, streams); !fault.empty()) return Damaged(fault);
  if (layout.Multiplexed)
    return u"The file holds more than one logical stream side by side (a multiplexed file, such as audio with video "
           u"or a second audio track). Writing its tags would mean interleaving the pages of its streams anew, "
           u"which this program does not do; nothing was written.";
  if (layout.SharedPages)
    return u"The file's header pages also carry other packets (the first page more than the identification header, "
           u"or the last one the beginning of the audio), against the rules of the format; nothing was written.";
  TAudioFacts facts;
  std::uint32_t preSkip = 0;
  // The facts are not used further. The call is made for its checks, so that a stream with a bad
  // identification header is not written.
  if (std::u16string fault = ReadIdentification(layout.Packets[0], layout.Codec, facts, preSkip); !fault.empty())
    return Damaged(fault);
  const TBytes& old = layout.Packets[1];
  const bool vorbis = layout.Codec == TOggCodec::Vorbis;
  const std::size_t prefix = CommentPrefix(layout.Codec);
  if (!Begins(old.data(), old.size(), vorbis ? kVorbisComment : kOpusTags))
    return Damaged(u"the stream's second packet is not its comment header.");
  if (vorbis && !Begins(layout.Packets[2].data(), layout.Packets[2].size(), kVorbisSetup))
    return Damaged(u"the stream's third packet is not a Vorbis setup header.");
  TVorbisComment comment;
  if (std::u16string fault = ParseVorbisComment(old.data() + prefix, old.size() - prefix, u"the comment header", comment);
      !fault.empty())
    return Damaged(fault);
  // This also ensures that the bytes behind a Vorbis comment's entries are not empty, which
  // begin() + 1 below requires.
  if (vorbis && (comment.Rest.empty() || !(comment.Rest[0] & 1)))
    return Damaged(u"the Vorbis comment header lacks its framing bit.");
  if (EditsFields(edits))
    if (std::u16string why = EditVorbisComment(comment, edits); !why.empty()) return why;
  if (edits.Pictures)
    if (std::u16string why = EditPictures(comment, *edits.Pictures); !why.empty()) return why;

  // What follows the entries: Vorbis's framing bit, then zeros that decoders pass over;
  // Opus's padding, or data to be kept when its first bit is set. Zeros are room that a
  // write may grow or shrink.
  TBytes kept = std::move(comment.Rest);
  // A vector that was moved from may hold anything, so it is cleared before `comment` is used
  // again.
  comment.Rest.clear();
  bool padded = false;
  if (vorbis) {
    // If there are only zeros behind the framing byte, they are dropped here and count as padding
    // that may change in length. One other byte among them, and the whole rest is kept as it is,
    // with no room to grow or shrink.
    padded = std::all_of(kept.begin() + 1, kept.end(), [](std::uint8_t b) { return b == 0; });
    if (padded) kept = {1};
  } else {
    padded = kept.empty() || !(kept[0] & 1);
    if (padded) kept.clear();
  }
  TBytes packet(old.begin(), old.begin() + std::ptrdiff_t(prefix));
  AppendVorbisComment(comment, packet);
  packet.insert(packet.end(), kept.begin(), kept.end());
  // The packet's length without padding, from which the sizes below are reckoned.
  const std::uint64_t base = packet.size();
  if (base > kOggLargestPacket)
    return u"The tags would take " + Number(base) + u" bytes, more than this program writes (" +
           Number(kOggLargestPacket >> 20) + u" MiB).";

  // In place: the same pages, as many bytes, the comment's zeros making up the difference.
  const std::uint64_t setup = vorbis ? layout.Packets[2].size() : 0;
  const std::uint64_t setupBytes = vorbis ? setup + LacingCount(setup) : 0;
  const std::uint64_t pages = layout.HeaderPages.size() - 1;
  // The bytes from the second header page up to the audio. Nothing but this stream's header pages
  // lies there, since files with several streams were refused above.
  const std::uint64_t room = layout.AudioStart - layout.HeaderPages[1].Offset;
  // The rule that AppendPages needs: at least one lacing value for each page and no more than 255.
  const auto fits = [&](std::uint64_t padding) {
    const std::uint64_t lacing = LacingCount(base + padding) + (vorbis ? LacingCount(setup) : 0);
    return lacing >= pages && lacing <= 255 * pages;
  };
  std::optional<std::uint64_t> padding;
  // Keeps the unsigned subtraction below from wrapping.
  if (room >= 27 * pages + setupBytes) {
    // The comment's bytes and lacing values must come to `want`; they grow with the padding.
    const std::uint64_t want = room - 27 * pages - setupBytes;
    // One more byte of padding adds 1, or 2 where the length reaches a multiple of 255, so some
    // totals cannot be met: 254 bytes take 255, 255 bytes take 257, and nothing takes 256.
    const auto take = [&](std::uint64_t p) { return base + p + LacingCount(base + p); };
    if (padded && take(0) <= want) {
      // With Opus, one page and a room of 382 bytes, `want` is 355. For a base of 100 the search
      // ends at 253: 353 bytes and 2 lacing values.
      std::uint64_t low = 0, high = want;  // the least padding whose take reaches want
      while (low < high) {
        const std::uint64_t mid = low + (high - low) / 2;
        if (take(mid) >= want) high = mid;
        else low = mid + 1;
      }
      // The total must match to the byte, or the audio behind would have to move. Without
      // `keepAnyPadding`, more than kOggLargestKeptPadding is turned down as well, and the file is
      // written anew with fresh padding.
      if (take(low) == want && fits(low) && (keepAnyPadding || low <= kOggLargestKeptPadding)) padding = low;
    } else if (!padded && take(0) == want && fits(0)) {
      padding = 0;
    }
  }
  std::uint64_t pageCount = pages;
  if (padding) {
    plan.InPlace = true;
  } else {
    padding = padded ? kOggFreshPadding : 0;
    // As many pages as before when they can hold the packets: the later pages keep their
    // numbers and are copied as they are.
    if (!fits(*padding)) {
      // Rounded up: 600 lacing values need 854 / 255 = 3 pages. A count other than the old one
      // makes SequenceShift nonzero, and CopyOggPages must then number the later pages anew.
      const std::uint64_t lacing = LacingCount(base + *padding) + (vorbis ? LacingCount(setup) : 0);
      pageCount = (lacing + 254) / 255;
    }
  }
  // The padding is zeros at the packet's end, behind the framing bit in Vorbis.
  packet.resize(std::size_t(base + *padding), 0);
  const std::vector<const TBytes*> packets = vorbis ? std::vector<const TBytes*>{&packet, &layout.Packets[2]}
                                                    : std::vector<const TBytes*>{&packet};
  const TOggPage& first = layout.HeaderPages[0];
  // A page takes at most 27 header bytes and 255 lacing values besides its data, together 282.
  plan.Head.reserve(std::size_t(first.Length() + packet.size() + setup + 282 * pageCount));
  plan.Head.resize(std::size_t(first.Length()));
  // The identification page is taken over byte for byte, checksum included, so Head holds the file
  // from its very start. The page is at offset 0, because a stream beginning before it would have
  // made the file Multiplexed.
  if (!ReadAt(file, 0, plan.Head.data(), plan.Head.size())) return u"The file's first page cannot be read again.";
  AppendPages(packets, std::size_t(pageCount), layout, plan.Head);
  plan.OldAudioStart = layout.AudioStart;
  plan.Serial = layout.Serial;
  plan.NextSequence = layout.HeaderPages.back().Sequence + 1;
  // Three header pages turned into two give -1, so the old page 3 becomes page 2.
  plan.SequenceShift = std::int64_t(pageCount) - std::int64_t(pages);
  return {};
}

std::u16string CopyOggPages(TStream& from, const TOggWritePlan& plan, TWriteStream& to) {
  const std::u16string full = u"writing the new file failed (the disk may be full). The file is unchanged.";
  const std::uint64_t size = from.Size();
  std::uint64_t at = plan.OldAudioStart;
  // With no shift the later pages are right as they stand, and the plain copy at the end does all
  // the work.
  if (plan.SequenceShift != 0) {
    TBytes out;
    out.reserve(1 << 20);
    const auto flush = [&] {
      const bool ok = to.Write(out.data(), out.size()) == out.size();
      out.clear();
      return ok;
    };
    TBytes page;
    for (std::uint32_t expected = plan.NextSequence; at < size;) {
      const std::u16string where = u"the page at offset " + Number(at);
      page.resize(kHeaderSize);
      if (!ReadAt(from, at, page.data(), kHeaderSize) || std::memcmp(page.data(), "OggS", 4) != 0 || page[4] != 0)
        return u"there is no whole Ogg page at offset " + Number(at) +
               u", so the pages after the tags could not be numbered anew. The file is unchanged.";
      // The segment table is read next, and the page's length is known only once its values are
      // added up.
      TOggPage fields = PageFields(page.data(), at);
      page.resize(kHeaderSize + fields.Segments);
      if (!ReadAt(from, at + kHeaderSize, page.data() + kHeaderSize, fields.Segments))
        return u"the file ends inside " + where + u". The file is unchanged.";
      for (std::uint32_t i = 0; i < fields.Segments; ++i) fields.DataLength += page[kHeaderSize + i];
      if (fields.End() > size) return u"the file ends inside " + where + u". The file is unchanged.";
      if (fields.Serial != plan.Serial)
        return where + u" belongs to another stream, which this program does not interleave anew. The file is unchanged.";
      if (fields.Sequence != expected)
        return where + u" is number " + Number(fields.Sequence) + u" of its stream where " + Number(expected) +
               u" was expected: a page is missing. The file is unchanged.";
      page.resize(std::size_t(fields.Length()));
      if (!ReadAt(from, at + kHeaderSize + fields.Segments, page.data() + kHeaderSize + fields.Segments, fields.DataLength))
        return where + u" cannot be read. The file is unchanged.";
      // Tested before the page is changed, because a fresh checksum on a damaged page would hide
      // the damage.
      if (PageChecksum(page.data(), page.size()) != Little32(page.data() + 22))
        return where + u" fails its checksum: the file is damaged there. The file is unchanged.";
      // The number is changed first, as the checksum covers it.
      PutLittle32(page.data() + 18, std::uint32_t(std::int64_t(fields.Sequence) + plan.SequenceShift));
      PutLittle32(page.data() + 22, PageChecksum(page.data(), page.size()));
      out.insert(out.end(), page.begin(), page.end());
      // Pages are gathered into writes of about 1 MiB. What is left when the loop ends goes out
      // with the flush behind it.
      if (out.size() >= (1 << 20) && !flush()) return full;
      at = fields.End();
      ++expected;
      // A stream chained after this one keeps its own numbers.
      if (fields.Flags & kOggLast) break;
    }
    if (!out.empty() && !flush()) return full;
  }
  // `at` is the start of the audio, or the end of the last page numbered anew. The rest, such as a
  // chained stream, is copied byte for byte.
  from.Seek(at);
  if (CopyStream(from, to, size - at) != size - at) return u"copying the audio into the new file failed (the disk may be full). The file is unchanged.";
  return {};
}

std::u16string WriteOggFile(TReadWriteFileStream& file, const std::string& path, const std::u16string& name,
                            const TAudioEdits& edits) {
  // Shared by both callbacks: the first fills it and the second writes from it. It must live until
  // WriteTagFile returns, since TInPlaceWrite is given a pointer to its Head.
  TOggWritePlan plan;
  return WriteTagFile(
      file, path, name, u"its header pages",
      [&](bool keepAnyRoom, TInPlaceWrite& write) {
        std::u16string why = PlanOggWrite(file, edits, keepAnyRoom, plan);
        write = {plan.InPlace, 0, &plan.Head};
        return why;
      },
      [&](TReadWriteFileStream& from, TReadWriteFileStream& to) -> std::u16string {
        // The new file is Head, with the first page and the new header pages, followed by the old
        // file from OldAudioStart on.
        if (to.Write(plan.Head.data(), plan.Head.size()) != plan.Head.size())
          return u"writing the new file failed (the disk may be full). The file is unchanged.";
        return CopyOggPages(from, plan, to);
      });
}

}  // namespace zorvex
