// Reading and writing the metadata blocks of FLAC files.
#include "tags/Flac.h"
#include "tags/TagFileWrite.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "platform/Reporter.h"
#include "platform/SafeFile.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "platform/WriteStream.h"
#include "tags/VorbisComment.h"

namespace zorvex {

namespace {

using TBytes = std::vector<std::uint8_t>;

// Turns the chain of metadata blocks at the front of a FLAC stream into tags, and builds that
// chain anew with edits applied. Reading and writing both start from ReadLayout, which records
// each block's type, offset and length; bodies are fetched later by those offsets. ReadFlacTags
// fills TAudioTags from them, while PlanFlacWrite composes in memory everything that stands before
// the audio and decides whether it fits over the old bytes. WriteFlacFile hands that plan to
// WriteTagFile, with a callback that puts the old audio behind the new head. Faults travel as
// text, and an empty string means success.
std::u16string Number(std::uint64_t n) { return FromUtf8(std::to_string(n)); }

const char16_t* BlockName(std::uint8_t type) {
  switch (type) {
    case fbStreamInfo: return u"STREAMINFO";
    case fbPadding: return u"PADDING";
    case fbApplication: return u"APPLICATION";
    case fbSeekTable: return u"SEEKTABLE";
    case fbVorbisComment: return u"VORBIS_COMMENT";
    case fbCueSheet: return u"CUESHEET";
    case fbPicture: return u"PICTURE";
    default: return u"unknown";
  }
}

std::u16string BlockText(const TFlacBlock& block) {
  return u"the " + std::u16string(BlockName(block.Type)) + u" block at offset " + Number(block.Offset);
}

std::uint32_t Big32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
// Only the low 24 bits of `length` are stored, so a longer body would get a header that misplaces
// the next block. Edited comments and pictures are therefore checked against kFlacLargestBlock
// first, and copied blocks have a length that came from such a header. A last STREAMINFO of 34
// bytes gives 80 00 00 22.
void PutBlockHeader(TBytes& out, std::uint8_t type, bool last, std::uint32_t length) {
  out.insert(out.end(), {std::uint8_t(type | (last ? 0x80 : 0)), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                         std::uint8_t(length)});
}

// Reads exactly `count` bytes at `offset`; false when the stream ends first.
bool ReadAt(TStream& stream, std::uint64_t offset, void* buffer, std::size_t count) {
  // The seek is absolute, so callers may read blocks in whatever order they like and need not
  // restore the position.
  stream.Seek(offset);
  return stream.Read(buffer, count) == count;
}

// The body of a block, whose end the layout has checked against the stream's size.
bool ReadBody(TStream& stream, const TFlacBlock& block, TBytes& body) {
  body.resize(block.Length);
  return ReadAt(stream, block.Offset + 4, body.data(), body.size());
}

// The end of an ID3v2 tag at offset 0 (by its header, with a footer when flagged); 0
// without one.
std::uint64_t ID3v2End(TStream& stream) {
  std::uint8_t h[10];
  if (!ReadAt(stream, 0, h, sizeof h) || std::memcmp(h, "ID3", 3) != 0) return 0;
  // Each size byte carries seven bits. A set high bit means this is no valid tag header, and the
  // caller then looks for the FLAC marker at offset 0.
  if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return 0;
  // Size bytes 00 00 02 01 give 2 * 128 + 1 = 257, so the tag ends at 267, or at 277 when a
  // version 4 header flags a footer.
  const std::uint64_t size = std::uint64_t(h[6]) << 21 | std::uint64_t(h[7]) << 14 | std::uint64_t(h[8]) << 7 | h[9];
  return 10 + size + ((h[3] == 4 && (h[5] & 0x10)) ? 10 : 0);
}

// Walks the block headers. Empty on success, else the fault; the blocks before it are in
// `layout`.
std::u16string ReadLayout(TStream& stream, TFlacLayout& layout, std::vector<std::u16string>* notes) {
  const std::uint64_t size = stream.Size();
  layout = TFlacLayout();
  layout.Start = ID3v2End(stream);
  if (layout.Start != 0) {
    if (layout.Start > size) return u"The ID3v2 tag in front of the FLAC data claims more bytes than the file holds.";
    if (notes)
      notes->push_back(u"The file begins with an ID3v2 tag of " + Number(layout.Start) +
                       u" bytes in front of its FLAC data; FLAC players skip it, and it is kept as it is.");
  }
  char marker[4];
  if (!ReadAt(stream, layout.Start, marker, 4) || std::memcmp(marker, "fLaC", 4) != 0)
    return u"This is not a FLAC file: there is no \"fLaC\" marker at offset " + Number(layout.Start) + u".";
  std::uint64_t at = layout.Start + 4;
  // Ends at the block flagged as last. Each turn moves at least four bytes on, so a chain without
  // that flag runs into the end of the file or the block limit.
  for (bool last = false; !last;) {
    std::uint8_t h[4];
    if (!ReadAt(stream, at, h, 4))
      return u"The file ends at offset " + Number(size) + u" inside the header of a metadata block (block " +
             Number(layout.Blocks.size() + 1) + u"): it was cut short.";
    if (layout.Blocks.size() == kFlacMostBlocks)
      return u"The file has more than " + Number(kFlacMostBlocks) + u" metadata blocks (at offset " + Number(at) +
             u"), more than any real file: it is damaged.";
    TFlacBlock block;
    block.Type = h[0] & 0x7F;
    block.Offset = at;
    block.Length = std::uint32_t(h[1]) << 16 | std::uint32_t(h[2]) << 8 | h[3];
    last = (h[0] & 0x80) != 0;
    if (block.Type == fbInvalid) return u"The metadata block at offset " + Number(at) + u" has the invalid type 127.";
    // With the check below, this makes sure that a layout read without fault has exactly one
    // STREAMINFO, in front and 34 bytes long. ReadStreamInfo indexes its body without checking the
    // size, and PlanFlacWrite relies on meeting that block first.
    if (layout.Blocks.empty() && block.Type != fbStreamInfo)
      return u"The first metadata block (at offset " + Number(at) + u") is " + BlockName(block.Type) +
             u", not STREAMINFO.";
    if (block.Type == fbStreamInfo && (block.Length != 34 || !layout.Blocks.empty()))
      return BlockText(block) + (layout.Blocks.empty() ? u" is " + Number(block.Length) + u" bytes long, not 34."
                                                       : std::u16string(u" is a second one."));
    // A block may end exactly at the end of the file: metadata without audio is accepted.
    const std::uint64_t end = at + 4 + block.Length;
    if (end > size)
      return BlockText(block) + u" claims " + Number(block.Length) + u" bytes, past the end of the file (" +
             Number(size) + u" bytes): the file was cut short or the length is wrong.";
    // Added only after its checks, so the blocks listed before a fault can still be read.
    layout.Blocks.push_back(block);
    at = end;
  }
  layout.AudioStart = at;
  return {};
}

// --- STREAMINFO ---

std::u16string ReadStreamInfo(const TBytes& b, const TFlacBlock& block, std::uint64_t audioBytes, TAudioFacts& facts) {
  // The fields are packed across byte borders: 20 bits of rate, 3 of channels less one, 5 of
  // sample size less one, 36 of sample count. Bytes 0A C4 42 F0 give 0x0AC44 = 44100 Hz, 2
  // channels and 16 bits, with the low half of F0 starting the count.
  const std::uint32_t rate = std::uint32_t(b[10]) << 12 | std::uint32_t(b[11]) << 4 | b[12] >> 4;
  const std::uint32_t channels = ((b[12] >> 1) & 7) + 1;
  const std::uint32_t bits = (std::uint32_t(b[12] & 1) << 4 | b[13] >> 4) + 1;
  const std::uint64_t samples = std::uint64_t(b[13] & 0x0F) << 32 | Big32(b.data() + 14);
  // Checked before the facts are filled: they stay untouched on this fault, and the division below
  // never meets a zero rate.
  if (rate == 0) return BlockText(block) + u" gives a sample rate of 0.";
  facts.Codec = u"FLAC";
  facts.SampleRate = rate;
  facts.Channels = channels;
  facts.BitsPerSample = bits;
  facts.Samples = samples;
  facts.Seconds = double(samples) / rate;
  // An average over the bytes behind the metadata: 1,000,000 bytes in 10 seconds give 800,000
  // bit/s. A sample count of 0 leaves it 0, and so does an audio size of 0 after a layout fault.
  // The cap keeps the value within 32 bits.
  facts.BitRate = facts.Seconds > 0 ? std::uint32_t(std::min(double(audioBytes) * 8 / facts.Seconds + 0.5, 4e9)) : 0;
  return {};
}

// --- PICTURE ---

// Reads the picture block from the stream: its fields, and its bytes when wanted.
std::u16string ReadPicture(TStream& stream, const TFlacBlock& block, bool wantBytes, TAudioPicture& picture) {
  const std::uint64_t body = block.Offset + 4;
  // The parser counts offsets from the start of the body; the callback shifts them past the block
  // header into the stream.
  const TPictureFault fault = ReadPictureBlock(
      [&](std::uint64_t offset, void* buffer, std::size_t count) { return ReadAt(stream, body + offset, buffer, count); },
      block.Length, wantBytes, picture);
  if (fault.What.empty()) return {};
  return BlockText(block) + u": " + fault.What + u" at byte " + Number(fault.At) + u" of its " + Number(block.Length) +
         u".";
}

std::u16string BuildPicture(const TAudioPicture& picture, TBytes& out) {
  if (PictureBlockLength(picture) > kFlacLargestBlock)
    return u"A picture of " + Number(picture.Bytes.size()) + u" bytes is too large for a FLAC metadata block (at most " +
           Number(kFlacLargestBlock) + u" bytes in all).";
  return BuildPictureBlock(picture, out);
}

std::u16string ParseComment(const TBytes& body, const TFlacBlock& block, TVorbisComment& comment) {
  return ParseVorbisComment(body.data(), body.size(), BlockText(block), comment);
}

// A block waiting to be written, without its header. The last-block flag depends on what follows,
// so headers are made only once the whole list and the padding are known.
struct TNewBlock {
  std::uint8_t Type;
  TBytes Body;
};

}  // namespace

void ReadFlacTags(TStream& stream, bool wantPictures, TAudioTags& tags, TFlacLayout* layoutOut) {
  tags.Format = TAudioFormat::Flac;
  TFlacLayout layout;
  const std::u16string layoutFault = ReadLayout(stream, layout, &tags.Notes);
  // What the blocks before a fault hold is still read.
  const std::uint64_t audioBytes = layoutFault.empty() ? stream.Size() - layout.AudioStart : 0;
  bool sawComment = false;
  TBytes body;
  for (const TFlacBlock& block : layout.Blocks) {
    std::u16string fault;
    if (block.Type == fbStreamInfo) {
      fault = ReadBody(stream, block, body) ? ReadStreamInfo(body, block, audioBytes, tags.Audio)
                                            : BlockText(block) + u" cannot be read.";
    } else if (block.Type == fbVorbisComment && !sawComment) {
      // Set before the body is read, so later comment blocks are passed over even when this one is
      // faulty.
      sawComment = true;
      TVorbisComment comment;
      fault = ReadBody(stream, block, body) ? ParseComment(body, block, comment)
                                            : BlockText(block) + u" cannot be read.";
      // Runs after a fault too, so what was parsed before it is still shown.
      ShowVorbisComment(comment, tags);
    } else if (block.Type == fbPicture) {
      TAudioPicture picture;
      fault = ReadPicture(stream, block, wantPictures, picture);
      if (fault.empty()) tags.Pictures.push_back(std::move(picture));
    }
    if (!fault.empty()) {
      // This block lies before the place where the layout broke off, so its fault takes precedence
      // over layoutFault. Tags gathered so far are kept.
      tags.Error = fault;
      break;
    }
  }
  if (tags.Error.empty()) tags.Error = layoutFault;
  if (layoutOut) *layoutOut = std::move(layout);
}

// Only reads `file`; the outcome is in `plan`, which is usable only when the returned text is
// empty. Unlike ReadFlacTags, it refuses on a layout fault, since blocks behind the fault would be
// missing from the new head.
std::u16string PlanFlacWrite(TStream& file, const TAudioEdits& edits, bool keepAnyPadding, TFlacWritePlan& plan) {
  TFlacLayout layout;
  if (std::u16string fault = ReadLayout(file, layout, nullptr); !fault.empty())
    return u"The file is damaged, and writing would lose what could not be read: " + fault;
  plan = TFlacWritePlan();
  plan.OldAudioStart = layout.AudioStart;

  // Every block but the padding, with the comment and the pictures as edited.
  std::vector<TNewBlock> blocks;
  bool commentDone = false, picturesDone = false;
  // Writes the whole new list where the first old picture stood, or at the end when there was
  // none; other old pictures are dropped. An empty list thus removes them all, while an unset one
  // leaves the old blocks copied as they are.
  const auto addPictures = [&]() -> std::u16string {
    picturesDone = true;
    for (const TAudioPicture& picture : *edits.Pictures) {
      TNewBlock block{fbPicture, {}};
      if (std::u16string why = BuildPicture(picture, block.Body); !why.empty()) return why;
      blocks.push_back(std::move(block));
    }
    return {};
  };
  const auto addComment = [&](TVorbisComment comment) -> std::u16string {
    commentDone = true;
    if (std::u16string why = EditVorbisComment(comment, edits); !why.empty()) return why;
    TNewBlock block{fbVorbisComment, {}};
    AppendVorbisComment(comment, block.Body);
    if (block.Body.size() > kFlacLargestBlock)
      return u"The tags are too large for a FLAC metadata block (at most " + Number(kFlacLargestBlock) + u" bytes).";
    blocks.push_back(std::move(block));
    return {};
  };
  for (const TFlacBlock& old : layout.Blocks) {
    // Old padding is dropped here, but its bytes still count in `room` and return as padding at
    // the end.
    if (old.Type == fbPadding) continue;
    if (old.Type == fbPicture && edits.Pictures) {
      if (!picturesDone)
        if (std::u16string why = addPictures(); !why.empty()) return why;
      continue;
    }
    // Blocks that are not edited are copied byte for byte, unknown types included. Seek points
    // count from the first audio frame, so a copied SEEKTABLE stays right when the head changes
    // size.
    TNewBlock block{old.Type, {}};
    if (!ReadBody(file, old, block.Body)) return BlockText(old) + u" cannot be read.";
    // Only the first comment block is edited, the same one ReadFlacTags shows; further ones are
    // copied.
    if (old.Type == fbVorbisComment && !commentDone && EditsFields(edits)) {
      TVorbisComment comment;
      if (std::u16string fault = ParseComment(block.Body, old, comment); !fault.empty())
        return u"The file is damaged, and writing would lose what could not be read: " + fault;
      if (std::u16string why = addComment(std::move(comment)); !why.empty()) return why;
      continue;
    }
    if (old.Type == fbVorbisComment) commentDone = true;
    blocks.push_back(std::move(block));
    // A new comment goes right after the stream's facts.
    if (old.Type == fbStreamInfo && EditsFields(edits) && std::none_of(layout.Blocks.begin(), layout.Blocks.end(), [](const TFlacBlock& b) {
          return b.Type == fbVorbisComment;
        })) {
      if (std::u16string why = addComment(TVorbisComment{kVorbisCommentVendor, {}, {}}); !why.empty()) return why;
    }
  }
  if (edits.Pictures && !picturesDone)
    if (std::u16string why = addPictures(); !why.empty()) return why;

  std::uint64_t need = 0;
  for (const TNewBlock& block : blocks) need += 4 + block.Body.size();
  // The bytes between the marker and the audio, old padding included.
  const std::uint64_t room = layout.AudioStart - layout.Start - 4;
  std::uint64_t padding = 0;  // bytes of padding blocks, their headers included
  // The blocks must fill the room exactly or leave at least four bytes for a padding header. With
  // a room of 1000, a need of 1000 or 996 fits, but 998 leaves two bytes that no block can cover.
  // Too large a leftover also calls for a new file, unless keepAnyPadding is set.
  if (need == room || (need + 4 <= room && (keepAnyPadding || room - need - 4 <= kFlacLargestKeptPadding))) {
    plan.InPlace = true;
    // Makes Head exactly OldAudioStart bytes long, so the audio keeps its place.
    padding = room - need;
  } else {
    padding = 4 + kFlacFreshPadding;
  }

  TBytes& head = plan.Head;
  head.reserve(std::size_t(layout.Start + 4 + need + padding));
  // The head is written from offset 0, so an ID3v2 tag in front has to be part of it.
  head.resize(std::size_t(layout.Start));
  if (layout.Start != 0 && !ReadAt(file, 0, head.data(), head.size())) return u"The ID3v2 tag in front cannot be read.";
  head.insert(head.end(), {'f', 'L', 'a', 'C'});
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    PutBlockHeader(head, blocks[i].Type, i + 1 == blocks.size() && padding == 0, std::uint32_t(blocks[i].Body.size()));
    head.insert(head.end(), blocks[i].Body.begin(), blocks[i].Body.end());
  }
  // Padding past what one block can hold is split; no piece is left shorter than a header.
  while (padding > 0) {
    // `padding` is 0 or at least 4 at each turn, so the subtraction cannot wrap. If L is the
    // largest body and L + 6 bytes remain, a full piece would leave 2; taking L - 4 instead leaves
    // 6, a header and two bytes.
    std::uint64_t body = std::min<std::uint64_t>(padding - 4, kFlacLargestBlock);
    if (const std::uint64_t rest = padding - 4 - body; rest > 0 && rest < 4) body -= 4;
    padding -= 4 + body;
    PutBlockHeader(head, fbPadding, padding == 0, std::uint32_t(body));
    head.resize(head.size() + std::size_t(body), 0);
  }
  return {};
}

std::u16string WriteFlacFile(TReadWriteFileStream& file, const std::string& path, const std::u16string& name,
                             const TAudioEdits& edits) {
  // Shared by both callbacks: the first fills it, and the second needs its Head and OldAudioStart.
  // It must outlive the WriteTagFile call because `write` points into it.
  TFlacWritePlan plan;
  return WriteTagFile(
      file, path, name, u"its metadata",
      [&](bool keepAnyRoom, TInPlaceWrite& write) {
        std::u16string why = PlanFlacWrite(file, edits, keepAnyRoom, plan);
        write = {plan.InPlace, 0, &plan.Head};
        return why;
      },
      [&](TReadWriteFileStream& from, TReadWriteFileStream& to) -> std::u16string {
        // Everything from the first audio frame to the end of the file is carried over, including
        // whatever may trail the audio.
        const std::uint64_t audio = from.Size() - plan.OldAudioStart;
        if (to.Write(plan.Head.data(), plan.Head.size()) != plan.Head.size())
          return u"writing the new file failed (the disk may be full). The file is unchanged.";
        from.Seek(plan.OldAudioStart);
        if (CopyStream(from, to, audio) != audio)
          return u"copying the audio into the new file failed (the disk may be full). The file is unchanged.";
        return {};
      });
}

}  // namespace zorvex
