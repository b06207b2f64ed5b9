#include "strings/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace karve {
namespace {

// Only A-Z and a-z change: not the neighbours that differ from letters by
// the case bit ('@' '`', '[' '{'), not Latin-1 letters in any byte value.
TEST(AsciiCaseTest, OnlyAsciiLettersChangeCaseOfEveryByte) {
  std::string all, lower, upper;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (const char c : all) {
    lower.push_back(AsciiLower(c));
    upper.push_back(AsciiUpper(c));
  }
  std::string want_lower = all, want_upper = all;
  want_lower.replace(std::size_t{'A'}, 26, "abcdefghijklmnopqrstuvwxyz");
  want_upper.replace(std::size_t{'a'}, 26, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(lower, want_lower);
  EXPECT_EQ(upper, want_upper);
  EXPECT_EQ(AsciiUpperString(all), want_upper);
  // Wide units past ASCII stay as they are, Kelvin sign and dotted I too.
  EXPECT_EQ(AsciiUpperString(std::u16string(u"part_\u00E9\u0130\u212A")),
            u"PART_\u00E9\u0130\u212A");
  EXPECT_EQ(AsciiLower(L'\u212A'), L'\u212A');
  EXPECT_EQ(AsciiLower(L'Q'), L'q');
}

TEST(AsciiCaseTest, EqualAndEndsWithIgnoreOnlyAsciiCase) {
  struct Row {
    std::u16string_view name, suffix;
    bool ends;
  };
  const Row rows[] = {
      {u"clip.mp4.INDEX", u".INDEX", true},
      {u"clip.mp4.index", u".INDEX", true},
      {u"clip.mp4.iNdEx", u".index", true},
      {u".INDEX", u".INDEX", true},
      {u"INDEX", u".INDEX", false},            // shorter than the suffix
      {u"clip.INDEX.bak", u".INDEX", false},   // in the middle
      {u"clip.IND\u0130X", u".INDEX", false},  // a letter past ASCII
      {u"clip.INDE[", u".INDE{", false},       // the case bit, but no letters
      {u"clip.@", u".`", false},
      {u"clip", u"", true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(AsciiEndsWithAnyCase(r.name, r.suffix), r.ends)
        << ::testing::PrintToString(std::u16string(r.name));
  }
  EXPECT_TRUE(AsciiEqualAnyCase(std::string_view(".Part_"), std::string_view(".PART_")));
  EXPECT_FALSE(AsciiEqualAnyCase(std::string_view(".PART"), std::string_view(".PART_")));
  EXPECT_TRUE(
      AsciiEqualAnyCase(std::wstring_view(L".Recovery_"), std::wstring_view(L".RECOVERY_")));
}

}  // namespace
}  // namespace karve
