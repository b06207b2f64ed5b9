/*
 * Checks that shell quoting wraps text in single quotes, leaves those quotes for what they cannot
 * show plainly, and treats a path as its text.
 */
#include "cli/quote.h"

#include <gtest/gtest.h>

namespace karve::cli {
namespace {

TEST(QuoteTest, NamesReadPlainlyAndPasteBackIntoAShell) {
  const struct {
    // A control byte closes the quotes, appears as a $'...' escape, then reopens them, so a lone
    // tab leaves empty pairs on both sides.
    std::string_view name, want;
  } cases[] = {
      {"", "''"},
      {"clip.mp4.PART_3", "'clip.mp4.PART_3'"},
      {"my data.bin", "'my data.bin'"},
      {"it's", "'it'\\''s'"},
      {"$HOME/*", "'$HOME/*'"},
      {std::string_view("a\nb", 3), "'a'$'\\n''b'"},
      {std::string_view("\t", 1), "''$'\\t'''"},
      {std::string_view("x\x1b[0m", 5), "'x'$'\\033''[0m'"},
      {std::string_view("del\x7f", 4), "'del'$'\\177'''"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},  // UTF-8 passes as it is
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteText(c.name), c.want) << c.want;
}

TEST(QuoteTest, PathsAreQuotedByTheirText) {
  EXPECT_EQ(Quote(std::filesystem::path("dir/f.INDEX")), "'dir/f.INDEX'");
  EXPECT_EQ(Quote(std::filesystem::path()), "''");
}

}  // namespace
}  // namespace karve::cli
