// Vorbis comments and picture blocks, shared by the FLAC and the Ogg readers and writers.
#include "tags/VorbisComment.h"

#include <algorithm>
#include <array>

#include "platform/Text.h"

namespace zorvex {

namespace {

using TBytes = std::vector<std::uint8_t>;

std::u16string Number(std::uint64_t n) { return FromUtf8(std::to_string(n)); }

// Each byte is widened to 32 bits before its shift: a plain uint8_t would promote to int, and a
// high byte of 0x80 or more would be shifted into the sign bit.
std::uint32_t Little32(const std::uint8_t* p) {
  return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}
std::uint32_t Big32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
void PutLittle32(TBytes& out, std::uint32_t v) {
  out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
}
void PutBig32(TBytes& out, std::uint32_t v) {
  out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

// Splits at the first "=", so the value may hold more of them: "COMMENT=a=b" gives "a=b". With no
// "=" the find gives npos, npos + 1 wraps to 0 and the whole entry is returned.
std::u16string EntryValue(const std::string& entry) { return FromUtf8(std::string_view(entry).substr(entry.find('=') + 1)); }

// The keys of a field: the one written, and one read when the first is missing.
struct TFieldKeys {
  const char* Key;
  const char* Alternative;  // nullptr: none
  const char* Total;        // the key of the count a number field shows after "/"
};

// Indexed by field number, so the rows must stay in the order of the af constants; a row out of
// place would read and write one field under another's key.
constexpr TFieldKeys kFieldKeys[afFieldCount] = {
    {"TITLE", nullptr, nullptr},       {"ARTIST", nullptr, nullptr},       {"ALBUM", nullptr, nullptr},
    {"ALBUMARTIST", "ALBUM ARTIST", nullptr}, {"DATE", "YEAR", nullptr}, {"TRACKNUMBER", nullptr, "TRACKTOTAL"},
    {"DISCNUMBER", nullptr, "DISCTOTAL"}, {"GENRE", nullptr, nullptr},    {"COMMENT", "DESCRIPTION", nullptr},
};

// Which field each entry is shown in (afFieldCount: none, it is one of the other fields),
// and the fields' values.
struct TShownEntries {
  // Parallel to the comment's entries; valid only while those are neither reordered nor removed.
  std::vector<int> FieldOf;
  TAudioFieldValues Values;
};

// Decides which entries make up each field. Both showing and editing go through here, so an edit
// removes exactly the entries whose values were shown.
TShownEntries ShowEntries(const std::vector<std::string>& entries) {
  TShownEntries shown;
  shown.FieldOf.assign(entries.size(), afFieldCount);
  std::vector<std::optional<std::string>> keys;
  keys.reserve(entries.size());
  for (const std::string& entry : entries) keys.push_back(VorbisCommentKey(entry));
  // Claims every entry with this key, in stored order, so repeated keys become several values of
  // one field.
  const auto take = [&](int field, const char* key) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (keys[i] && *keys[i] == key) {
        shown.FieldOf[i] = field;
        shown.Values[field].push_back(EntryValue(entries[i]));
      }
  };
  for (int field = 0; field < afFieldCount; ++field) {
    const TFieldKeys& k = kFieldKeys[field];
    take(field, k.Key);
    // The second name counts only when the first gave nothing. With both ALBUMARTIST and ALBUM
    // ARTIST present, the latter stays unclaimed and is shown among the other fields.
    if (shown.Values[field].empty() && k.Alternative) take(field, k.Alternative);
    // A total is joined only when there is no doubt what it belongs to: one number, without a "/"
    // of its own, and exactly one total. TRACKNUMBER=3 with TRACKTOTAL=12 gives "3/12" and both
    // entries belong to the field; with two TRACKTOTAL entries the field shows "3" and the totals
    // stay unclaimed.
    if (k.Total && shown.Values[field].size() == 1 && shown.Values[field][0].find(u'/') == std::u16string::npos) {
      std::size_t totals = 0, at = 0;
      for (std::size_t i = 0; i < entries.size(); ++i)
        if (keys[i] && *keys[i] == k.Total) ++totals, at = i;
      if (totals == 1) {
        shown.FieldOf[at] = field;
        shown.Values[field][0] += u"/" + EntryValue(entries[at]);
      }
    }
  }
  return shown;
}

}  // namespace

std::u16string ParseVorbisComment(const std::uint8_t* b, std::size_t size, std::u16string_view where,
                                  TVorbisComment& out) {
  // Never exceeds size: it advances only after a check against size - at, so that unsigned
  // subtraction cannot wrap. The fault messages report it as the position.
  std::size_t at = 0;
  const auto fault = [&](const std::u16string& what) {
    return std::u16string(where) + u": " + what + u" at byte " + Number(at) + u" of its " + Number(size) + u".";
  };
  if (size < 4) return fault(u"the vendor string's length is cut off");
  const std::uint32_t vendor = Little32(b);
  at = 4;
  if (vendor > size - at) return fault(u"the vendor string claims " + Number(vendor) + u" bytes, more than the comment holds,");
  out.Vendor.assign(reinterpret_cast<const char*>(b + at), vendor);
  at += vendor;
  if (size - at < 4) return fault(u"the number of comments is cut off");
  const std::uint32_t count = Little32(b + at);
  at += 4;
  // Each comment takes at least its 4-byte length: a larger count cannot be true.
  if (count > (size - at) / 4) return fault(u"it claims " + Number(count) + u" comments, more than its bytes can hold,");
  out.Entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (size - at < 4) return fault(u"comment " + Number(i + 1) + u"'s length is cut off");
    const std::uint32_t length = Little32(b + at);
    at += 4;
    if (length > size - at)
      return fault(u"comment " + Number(i + 1) + u" claims " + Number(length) + u" bytes, more than the comment holds,");
    // Appends to what `out` already holds, while Vendor and Rest are replaced.
    out.Entries.emplace_back(reinterpret_cast<const char*>(b + at), length);
    at += length;
  }
  out.Rest.assign(b + at, b + size);
  return {};
}

void AppendVorbisComment(const TVorbisComment& comment, std::vector<std::uint8_t>& out) {
  // The 8 is the vendor length and the entry count, 4 bytes each. Vendor "Zorvex" and the one
  // entry "TITLE=A" with no Rest make 8 + 6 + 4 + 7 = 25 bytes.
  std::size_t size = 8 + comment.Vendor.size() + comment.Rest.size();
  for (const std::string& entry : comment.Entries) size += 4 + entry.size();
  out.reserve(out.size() + size);
  PutLittle32(out, std::uint32_t(comment.Vendor.size()));
  out.insert(out.end(), comment.Vendor.begin(), comment.Vendor.end());
  PutLittle32(out, std::uint32_t(comment.Entries.size()));
  for (const std::string& entry : comment.Entries) {
    PutLittle32(out, std::uint32_t(entry.size()));
    out.insert(out.end(), entry.begin(), entry.end());
  }
  out.insert(out.end(), comment.Rest.begin(), comment.Rest.end());
}

std::optional<std::string> VorbisCommentKey(std::string_view entry) {
  const std::size_t eq = entry.find('=');
  if (eq == std::string::npos) return std::nullopt;
  std::string key(entry.substr(0, eq));
  for (char& c : key) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned they fail the second. An empty key, as in "=x", passes and is returned as an empty
    // string, not as none.
    if (c < 0x20 || c > 0x7D) return std::nullopt;
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return key;
}

void ShowVorbisComment(const TVorbisComment& comment, TAudioTags& tags,
                       const std::function<bool(std::string_view key)>& hidden) {
  tags.Vendor = FromUtf8(comment.Vendor);
  TShownEntries shown = ShowEntries(comment.Entries);
  // Only the values are moved out; FieldOf is still needed by the loop below.
  for (int field = 0; field < afFieldCount; ++field) tags.Fields[field] = std::move(shown.Values[field]);
  for (std::size_t i = 0; i < comment.Entries.size(); ++i) {
    if (shown.FieldOf[i] != afFieldCount) continue;
    const std::string& entry = comment.Entries[i];
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      // An entry without "=" is kept visible under an empty name; `hidden` is not asked about it.
      tags.OtherFields.emplace_back(std::u16string(), FromUtf8(entry));
      continue;
    }
    // `hidden` gets the key in capitals, whereas the name shown below keeps its stored case. An
    // entry whose key has a forbidden byte yields no key and so is always shown.
    if (hidden) {
      if (const std::optional<std::string> key = VorbisCommentKey(entry); key && hidden(*key)) continue;
    }
    tags.OtherFields.emplace_back(FromUtf8(std::string_view(entry).substr(0, eq)), EntryValue(entry));
  }
}

// Works in two passes: first the new entries of each edited field are built in `fresh`, then the
// old list is walked and copied with the replacements put in. The only refusal comes in the first
// pass, so a failed edit leaves the comment untouched.
std::u16string EditVorbisComment(TVorbisComment& comment, const TAudioEdits& edits) {
  const TShownEntries shown = ShowEntries(comment.Entries);
  std::array<std::vector<std::string>, afFieldCount> fresh;
  std::array<bool, afFieldCount> dropTotals{};
  for (int field = 0; field < afFieldCount; ++field) {
    // No value here means the field is not edited; an empty list is an edit that leaves `fresh`
    // empty and so deletes the field.
    if (!edits.Fields[field]) continue;
    const TFieldKeys& k = kFieldKeys[field];
    const std::vector<std::u16string>& values = *edits.Fields[field];
    for (const std::u16string& value : values) {
      if (value.find(u'\0') != std::u16string::npos) return u"A value holds the character U+0000.";
    }
    // One number with a total is stored as the number and the total, as players expect.
    if (k.Total && values.size() == 1) {
      const std::size_t slash = values[0].find(u'/');
      // Both sides of the slash must be non-empty: "3/12" becomes TRACKNUMBER=3 and TRACKTOTAL=12,
      // while "3/" and "/12" are stored whole under TRACKNUMBER.
      if (slash != std::u16string::npos && slash > 0 && slash + 1 < values[0].size()) {
        fresh[field].push_back(std::string(k.Key) + "=" + ToUtf8(values[0].substr(0, slash)));
        fresh[field].push_back(std::string(k.Total) + "=" + ToUtf8(values[0].substr(slash + 1)));
        dropTotals[field] = true;
        continue;
      }
    }
    for (const std::u16string& value : values) fresh[field].push_back(std::string(k.Key) + "=" + ToUtf8(value));
  }
  std::vector<std::string> entries;
  std::array<bool, afFieldCount> placed{};
  for (std::size_t i = 0; i < comment.Entries.size(); ++i) {
    int field = shown.FieldOf[i];
    // An entry that no edited field showed is kept, unless it is a total that a new one replaces.
    // This catches totals ShowEntries left unclaimed, such as two TRACKTOTAL entries, which would
    // otherwise remain beside the new one.
    if (field == afFieldCount || !edits.Fields[field]) {
      field = afFieldCount;
      if (const std::optional<std::string> key = VorbisCommentKey(comment.Entries[i])) {
        for (int f = 0; f < afFieldCount; ++f)
          if (dropTotals[f] && *key == kFieldKeys[f].Total) field = f;
      }
    }
    if (field == afFieldCount) {
      entries.push_back(std::move(comment.Entries[i]));
      continue;
    }
    // The first entry lost is replaced by all the new ones, later ones just vanish: with ARTIST
    // edited to P, the entries TITLE=A, ARTIST=X, ARTIST=Y, ALBUM=Z become TITLE=A, ARTIST=P,
    // ALBUM=Z.
    if (!placed[field]) {
      entries.insert(entries.end(), fresh[field].begin(), fresh[field].end());
      placed[field] = true;
    }
  }
  // Edited fields that had no entry to replace go to the end; for unedited fields `fresh` is empty
  // and nothing is added.
  for (int field = 0; field < afFieldCount; ++field)
    if (!placed[field]) entries.insert(entries.end(), fresh[field].begin(), fresh[field].end());
  comment.Entries = std::move(entries);
  return {};
}

bool EditsFields(const TAudioEdits& edits) {
  // An edit to an empty list counts too, since it deletes the field.
  return std::any_of(edits.Fields.begin(), edits.Fields.end(), [](const auto& f) { return f.has_value(); });
}

TPictureFault ReadPictureBlock(const TPictureSource& read, std::uint64_t length, bool wantBytes, TAudioPicture& picture) {
  // Moves on only after a successful read and stays within length, so length - at cannot wrap and
  // a fault points at the piece that failed.
  std::uint64_t at = 0;
  TPictureFault fault;
  const auto fail = [&](const std::u16string& what) {
    fault.What = what;
    fault.At = at;
    return fault;
  };
  const auto word = [&](std::uint32_t& value) {
    std::uint8_t b[4];
    if (length - at < 4 || !read(at, b, 4)) return false;
    value = Big32(b);
    at += 4;
    return true;
  };
  const auto text = [&](std::string& value, const char16_t* what) -> std::u16string {
    std::uint32_t size = 0;
    if (!word(size)) return std::u16string(u"the length of the ") + what + u" is cut off";
    if (size > length - at) return std::u16string(u"the ") + what + u" claims " + Number(size) + u" bytes, more than the block holds,";
    value.resize(size);
    if (!read(at, value.data(), size)) return std::u16string(u"the ") + what + u" cannot be read";
    at += size;
    return {};
  };
  if (!word(picture.Type)) return fail(u"the picture type is cut off");
  std::string description;
  if (std::u16string why = text(picture.Mime, u"MIME type"); !why.empty()) return fail(why);
  if (std::u16string why = text(description, u"description"); !why.empty()) return fail(why);
  picture.Description = FromUtf8(description);
  std::uint32_t size = 0;
  // The || chain reads the words from left to right, which must match their order in the block.
  if (!word(picture.Width) || !word(picture.Height) || !word(picture.Depth) || !word(picture.Colors) || !word(size))
    return fail(u"the picture's dimensions or its length are cut off");
  if (size > length - at)
    return fail(u"the picture claims " + Number(size) + u" bytes, more than the " + Number(length - at) +
                u" left in the block,");
  // Set even when the bytes are not wanted, which lets BuildPictureBlock tell such a picture from
  // a complete one.
  picture.Size = size;
  if (wantBytes) {
    picture.Bytes.resize(size);
    if (!read(at, picture.Bytes.data(), size)) return fail(u"the picture cannot be read");
  }
  return fault;
}

std::uint64_t PictureBlockLength(const TAudioPicture& picture) {
  // The 32 is eight 4-byte words: type, three lengths, width, height, depth and colors. The
  // description counts in UTF-8 bytes, as it is written: a 9-byte MIME type, the description
  // "Front" and 1000 picture bytes give 1046.
  return 32 + std::uint64_t(picture.Mime.size()) + ToUtf8(picture.Description).size() + picture.Bytes.size();
}

std::u16string BuildPictureBlock(const TAudioPicture& picture, std::vector<std::uint8_t>& out) {
  // Size 0 with bytes present is accepted as a picture whose Size was never filled in; Size 5000
  // with no bytes is refused. The check precedes out.clear(), so a refusal leaves `out` as it was.
  if (picture.Bytes.size() != picture.Size && !(picture.Size == 0 && !picture.Bytes.empty()))
    return u"A picture to be written was read without its bytes.";
  const std::string description = ToUtf8(picture.Description);
  out.clear();
  out.reserve(std::size_t(PictureBlockLength(picture)));
  PutBig32(out, picture.Type);
  PutBig32(out, std::uint32_t(picture.Mime.size()));
  out.insert(out.end(), picture.Mime.begin(), picture.Mime.end());
  PutBig32(out, std::uint32_t(description.size()));
  out.insert(out.end(), description.begin(), description.end());
  for (std::uint32_t v : {picture.Width, picture.Height, picture.Depth, picture.Colors}) PutBig32(out, v);
  // The length written comes from the bytes themselves, not from Size, which may be 0 here.
  PutBig32(out, std::uint32_t(picture.Bytes.size()));
  out.insert(out.end(), picture.Bytes.begin(), picture.Bytes.end());
  return {};
}

}  // namespace zorvex
