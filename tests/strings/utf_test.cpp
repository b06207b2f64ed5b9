#include "strings/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace karve {
namespace {

// Every edge of the encoding: the first and last value of each length, and
// each way a sequence is malformed. `sequence` is Utf8SequenceAt(in, 0);
// `utf16` shows how many bytes each malformed read takes (one U+FFFD each).
TEST(Utf8Test, ValidSequencesDecodeAndEachMalformedOneBecomesOneReplacement) {
  struct Row {
    std::string_view in;
    std::size_t sequence;
    std::u16string_view utf16;
  };
  const Row rows[] = {
      {"A", 1, u"A"},
      {"\xC2\x80", 2, u"\u0080"},
      {"\xDF\xBF", 2, u"\u07FF"},
      {"\xE0\xA0\x80", 3, u"\u0800"},
      {"\xED\x9F\xBF", 3, u"\uD7FF"},
      {"\xEE\x80\x80", 3, u"\uE000"},
      {"\xEF\xBF\xBF", 3, u"\uFFFF"},
      {"\xF0\x90\x80\x80", 4, u"\U00010000"},
      {"\xF4\x8F\xBF\xBF", 4, u"\U0010FFFF"},
      {"\xC0\x80", 0, u"\uFFFD"},                  // overlong, 2 bytes
      {"\xC1\xBF", 0, u"\uFFFD"},                  // overlong, 2 bytes
      {"\xE0\x9F\xBF", 0, u"\uFFFD"},              // overlong, 3 bytes
      {"\xF0\x8F\xBF\xBF", 0, u"\uFFFD"},          // overlong, 4 bytes
      {"\xED\xA0\x80", 0, u"\uFFFD"},              // an encoded surrogate
      {"\xED\xBF\xBF", 0, u"\uFFFD"},              // the last surrogate
      {"\xF4\x90\x80\x80", 0, u"\uFFFD"},          // past U+10FFFF
      {"\xF5\x80\x80\x80", 0, u"\uFFFD"},          // a lead past U+10FFFF
      {"\xF8\x88\x80", 0, u"\uFFFD\uFFFD\uFFFD"},  // no lead: one byte each
      {"\x80\xBF", 0, u"\uFFFD\uFFFD"},            // lone continuation bytes
      {"\xC3", 0, u"\uFFFD"},                      // cut by the end
      {"\xF0\x9F\x98", 0, u"\uFFFD"},              // cut by the end
      {"\xE4\xB8x", 0, u"\uFFFDx"},                // cut by another byte
      {"\xE4\xC3\xA9", 0, u"\uFFFD\u00E9"},        // cut by another lead
  };
  for (const Row& r : rows) {
    const std::string hex = ::testing::PrintToString(std::string(r.in));
    EXPECT_EQ(Utf8SequenceAt(r.in, 0), r.sequence) << hex;
    EXPECT_EQ(Utf8ToUtf16(r.in), r.utf16) << hex;
    const Utf8Sequence seq = DecodeUtf8At(r.in, 0);
    EXPECT_EQ(seq.valid, r.sequence != 0) << hex;
    if (!seq.valid) {
      EXPECT_EQ(seq.code_point, U'\uFFFD') << hex;
    }
  }
}

TEST(Utf8Test, SequencesAreReadWhereTheyStartNotFromTheFront) {
  const std::string_view s = "a\xC3\xA9\xE4\xB8";
  EXPECT_EQ(Utf8SequenceAt(s, 0), 1u);
  EXPECT_EQ(Utf8SequenceAt(s, 1), 2u);
  EXPECT_EQ(Utf8SequenceAt(s, 2), 0u);  // a continuation byte
  EXPECT_EQ(Utf8SequenceAt(s, 3), 0u);  // runs past the end
  EXPECT_EQ(DecodeUtf8At(s, 1).code_point, U'\u00E9');
  EXPECT_EQ(DecodeUtf8At(s, 3).length, 2u);
}

TEST(Utf16Test, PairsBecomeOneCharacterAndLoneSurrogatesReplacements) {
  const std::pair<std::u16string_view, std::string_view> rows[] = {
      {u"\u00E9\u0800\uFFFF", "\xC3\xA9\xE0\xA0\x80\xEF\xBF\xBF"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
      {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // the wrong way round
      {u"a\xD800", "a\xEF\xBF\xBD"},                  // cut by the end
      {u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(Utf16ToUtf8(in), out) << out;
}

TEST(Utf8Test, AppendUtf8EncodesEachLengthsBounds) {
  std::string out;
  for (const char32_t cp :
       {U'\0', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF'})
    AppendUtf8(out, cp);
  EXPECT_EQ(out, std::string_view("\0\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"
                                  "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                                  20));
}

}  // namespace
}  // namespace karve
