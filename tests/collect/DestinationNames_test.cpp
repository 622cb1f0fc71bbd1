// Names made from tag text or source names for the destination, without the disk.
#include "collect/DestinationNames.h"

#include <gtest/gtest.h>

#include "collect/CopyPlan.h"
#include "platform/FileNames.h"

namespace zorvex {
namespace {

// Even with nothing switched on, control characters become "_" and a name is cut to 255 bytes; the
// cases below pin both under these rules.
const TNameRules kPlain{};
const TNameRules kPortable{true};
// ASCII only comes on top of the portable rules. It counts characters, not bytes or UTF-16 units:
// the four-byte note sign in the last case gives one "_".
const TNameRules kAscii{true, true};

TEST(DestinationNames, ControlAndRefusedCharactersAndTrailingDots) {
  struct TCase {
    const char* name;
    // A text holding U+0000 needs its explicit length, 6 here, since a plain literal would end at
    // the zero. Literals are split after "\x1f" and "\x81" because a hex escape would swallow the
    // "c" or "b" that follows.
    std::u16string in;
    const TNameRules* rules;
    std::u16string out;
  } cases[] = {
      {"nothing to change", u"ABBA - GOLD", &kPortable, u"ABBA - GOLD"},
      {"plain keeps refused characters", u"ARTIST: LIVE?", &kPlain, u"ARTIST: LIVE?"},
      {"portable replaces each", u"a<b>c:d\"e\\f|g?h*i", &kPortable, u"a_b_c_d_e_f_g_h_i"},
      {"line break and tab always", u"Band\n7\t=> \tfake", &kPlain, u"Band_7_=> _fake"},
      {"U+0000, U+001F and U+007F", std::u16string(u"a\0b\x1f" u"c\x7f", 6), &kPlain, u"a_b_c_"},
      {"U+0020 and U+0080 stay", u"a b\x80", &kPlain, u"a b\x80"},
      {"trailing dots and blanks cut", u"LIVE. . ", &kPortable, u"LIVE"},
      {"plain keeps trailing dots", u"LIVE...", &kPlain, u"LIVE..."},
      {"leading dots stay", u"...AND JUSTICE", &kPortable, u"...AND JUSTICE"},
      {"only dots and blanks", u". .", &kPortable, u""},
      {"non-ASCII letters stay", u"MÖTLEY CRÜE 日本", &kPortable, u"MÖTLEY CRÜE 日本"},
      // Bytes that are not UTF-8 (Latin-1 names) as the file-name codec keeps them.
      {"plain keeps bytes that are not UTF-8", DecodeFileName("Caf\xe9"), &kPlain, DecodeFileName("Caf\xe9")},
      {"portable reads them as windows-1252", DecodeFileName("M\xf6tley \x80\x96.mp3"), &kPortable,
       u"Mötley €–.mp3"},
      {"a byte windows-1252 leaves unassigned", DecodeFileName("a\x81" "b"), &kPortable, u"a_b"},
      {"a lone surrogate from tag text", std::u16string(u"a") + char16_t(0xD800) + u"b", &kPortable, u"a_b"},
      {"a pair stays", u"a\U0001F3B5b", &kPortable, u"a\U0001F3B5b"},
      {"ASCII only: one _ per character", DecodeFileName("Caf\xe9 M\xc3\xb6tley \xf0\x9f\x8e\xb5!"), &kAscii,
       u"Caf_ M_tley _!"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DestinationName(c.in, *c.rules), c.out);
  }
}

// The limit counts bytes of the encoded name, not UTF-16 units: 200 "é" are only 200 units, yet
// too long.
TEST(DestinationNames, LongNamesAreCutTo255BytesWithoutSplittingACharacter) {
  // "é" takes two bytes and "𝄞" (a surrogate pair) four: a cut at a byte count that
  // falls inside either must leave the whole character out.
  const std::u16string e(200, u'é');  // 400 bytes
  struct TCase {
    const char* name;
    std::u16string in;
    // With ".mp3" kept, 251 bytes remain: 125 "é" take 250, and the name ends at 254. Of the
    // four-byte signs 63 fit in 252 bytes, as a 64th would reach 256. The long extension keeps 255
    // - 200 - 1 = 54 letters.
    std::u16string out;
  } cases[] = {
      {"255 bytes stay", std::u16string(251, u'a') + u".mp3", std::u16string(251, u'a') + u".mp3"},
      {"extension kept", std::u16string(300, u'a') + u".mp3", std::u16string(251, u'a') + u".mp3"},
      {"two-byte letters", e + u".mp3", std::u16string(125, u'é') + u".mp3"},
      {"surrogate pairs", [] { std::u16string s; for (int i = 0; i < 80; ++i) s += u"𝄞"; return s; }(),
       [] { std::u16string s; for (int i = 0; i < 63; ++i) s += u"𝄞"; return s; }()},
      {"a long extension is cut with the name", std::u16string(200, u'a') + u"." + std::u16string(100, u'b'),
       std::u16string(200, u'a') + u"." + std::u16string(54, u'b')},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string cut = DestinationName(c.in, kPlain);
    // The exact match also catches a cut that drops more than it must, which the size check below
    // would accept.
    EXPECT_EQ(cut, c.out);
    EXPECT_LE(EncodeFileName(cut).size(), 255u);
  }
}

// The number goes before the last dot, unless that dot is the first character, so ".hidden" counts
// as having no extension.
TEST(DestinationNames, NumberedNames) {
  struct TCase {
    const char* name;
    std::u16string in;
    int n;
    // In the long case " (2)" and ".mp3" take 4 bytes each, leaving 247 for the letters. The
    // letters give way, not the number: without it the result would be the name already taken.
    std::u16string out;
  } cases[] = {
      {"with extension", u"01 Intro.mp3", 2, u"01 Intro (2).mp3"},
      {"last dot counts", u"a.b.mp3", 3, u"a.b (3).mp3"},
      {"no extension", u"README", 2, u"README (2)"},
      {"a first dot is no extension", u".hidden", 2, u".hidden (2)"},
      {"two digits", u"x.mp3", 10, u"x (10).mp3"},
      {"kept within 255 bytes", std::u16string(251, u'a') + u".mp3", 2, std::u16string(247, u'a') + u" (2).mp3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NumberedName(c.in, c.n), c.out);
  }
}

// Where the copy plan applies the rules: both tag names joined, each level of a depth
// folder, the target name; never the destination root.
TEST(DestinationNames, TheCopyPlanNamesEveryLevelItMakes) {
  // At depth 2 the last two folder levels are used, so "src" appears in no target. The leading "_"
  // of the file name is absent from all four.
  const TCopyRow row{u"_Who: me?.mp3", u"/src/Live: 1\n/Disc?/", u"1KB"};
  // The slash in "AC/DC" is dropped from the targets; kept, it would split the folder into two
  // levels.
  const TTagNames names{u"AC/DC \"LIVE\"", u"WHO?."};
  struct TCase {
    const char* name;
    TFolderNaming naming;
    const TNameRules* rules;
    std::u16string target;
  } cases[] = {
      {"tags, portable", fnArtistAlbum, &kPortable, u"/d:?/ACDC _LIVE_ - WHO_/Who_ me_.mp3"},
      {"tags, plain", fnArtistAlbum, &kPlain, u"/d:?/ACDC \"LIVE\" - WHO?./Who: me?.mp3"},
      {"depth, portable", fnPathDepth, &kPortable, u"/d:?/Live_ 1_/Disc/Who_ me_.mp3"},
      {"depth, plain", fnPathDepth, &kPlain, u"/d:?/Live: 1_/Disc/Who: me?.mp3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The root holds ":" and "?", which the portable rules replace in the levels below it, so a
    // root passed through them would show. The tag names are handed over in the depth cases too,
    // where the target must not use them.
    const TCopyPlan plan = PlanCopy({u"/d:?", 2, c.naming}, row, &names, PosixPathStyle(), *c.rules);
    EXPECT_EQ(plan.TargetPath, c.target);
    EXPECT_TRUE(plan.Confined);
  }
}

}  // namespace
}  // namespace zorvex
