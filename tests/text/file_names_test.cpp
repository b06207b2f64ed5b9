// File names as both front ends show them: quoted the same in bytes and in
// UTF-16, converted to and from paths without throwing, and the failure line.
#include "text/file_names.h"
#include "text/json_text.h"

#include <gtest/gtest.h>

#include <string>

#include "strings/utf.h"

namespace karve::text {
namespace {

TEST(QuoteNameTest, NamesReadPlainlyAndPasteBackIntoAShellInEitherWidth) {
  const struct {
    std::string_view name, want;
  } cases[] = {
      {"", "''"},
      {"clip.mp4.PART_3", "'clip.mp4.PART_3'"},
      {"my data.bin", "'my data.bin'"},
      {" lead and trail ", "' lead and trail '"},
      {"it's", "'it'\\''s'"},
      {"$HOME/*", "'$HOME/*'"},
      {std::string_view("a\nb", 3), "'a'$'\\n''b'"},
      {std::string_view("\t", 1), "''$'\\t'''"},
      {std::string_view("x\x1b[0m", 5), "'x'$'\\033''[0m'"},
      {std::string_view("del\x7f", 4), "'del'$'\\177'''"},
      {std::string_view("\r\x01", 2), "''$'\\r'''$'\\001'''"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},            // UTF-8 passes as it is
      {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},  // and a surrogate pair in UTF-16
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteName(c.name), c.want) << c.want;
    EXPECT_EQ(QuoteName(std::u16string_view(Utf8ToUtf16(c.name))), Utf8ToUtf16(c.want)) << c.want;
  }
  // A lone surrogate is no control character: it stays, and stays one unit.
  EXPECT_EQ(QuoteName(std::u16string_view(u"a\xD800")), u"'a\xD800'");
}

TEST(QuoteNameTest, PathsAreQuotedByTheirText) {
  EXPECT_EQ(QuotePath(std::filesystem::path("dir/f.INDEX")), "'dir/f.INDEX'");
  EXPECT_EQ(QuotePath(std::filesystem::path()), "''");
  EXPECT_EQ(QuotePath(PathFromBytes("/\xe6\x95\xb0/it's")), "'/\xe6\x95\xb0/it'\\''s'");
}

TEST(FailureLineTest, QuotesTheNameAndKeepsItOnOneLineInBothFronts) {
  // The system's description of the code, as the front ends pass it.
  const std::string enoent = "No such file or directory";
  struct Row {
    std::string path, what, text;
  };
  const Row rows[] = {
      {"/home/u/clip.mp4.PART_3", "a part file is missing or unreadable",
       "'/home/u/clip.mp4.PART_3': " + enoent + " (a part file is missing or unreadable)"},
      {"", "", "'': " + enoent},  // an empty name still shows
      {" lead and trail ", "", "' lead and trail ': " + enoent},
      {"a\nb\tc\rd\x1B"
       "e\x7F",
       "", "'a'$'\\n''b'$'\\t''c'$'\\r''d'$'\\033''e'$'\\177''': " + enoent},
      {"it's", "", "'it'\\''s': " + enoent},
      {"/\xe6\x95\xb0\xe6\x8d\xae/<b>&.bin", "", "'/\xe6\x95\xb0\xe6\x8d\xae/<b>&.bin': " + enoent},
  };
  for (const Row& r : rows) {
    const std::filesystem::path path = PathFromBytes(r.path);
    EXPECT_EQ(FailureLine(path, enoent, r.what), r.text);
    EXPECT_EQ(FailureLineUtf16(path, enoent, r.what), Utf8ToUtf16(r.text));
  }
#ifndef _WIN32
  // A Linux name need not be UTF-8: the console gets its bytes, a window
  // U+FFFD for each bad one.
  EXPECT_EQ(FailureLine("/tmp/\xFF.bin", enoent, ""), "'/tmp/\xFF.bin': " + enoent);
  EXPECT_EQ(FailureLineUtf16("/tmp/\xFF.bin", enoent, ""),
            u"'/tmp/\uFFFD.bin': " + Utf8ToUtf16(enoent));
#endif
}

TEST(PathTextTest, TextToPathNeverThrowsOnALoneSurrogate) {
  const std::u16string text = u"/tmp/a\xD800z\xDC00.bin";
  std::filesystem::path path;
  ASSERT_NO_THROW(path = PathFromUtf16(text));
#ifdef _WIN32
  EXPECT_EQ(PathUtf16(path), text);  // Windows names hold them as they are
#else
  EXPECT_EQ(path.native(), "/tmp/a\xEF\xBF\xBDz\xEF\xBF\xBD.bin");
  EXPECT_EQ(PathUtf16(path), u"/tmp/a\uFFFDz\uFFFD.bin");
#endif
  EXPECT_EQ(PathUtf16(PathFromUtf16(u"/数据/😀.bin")), u"/数据/😀.bin");
}

TEST(PathTextTest, ArgumentBytesMakeTheSamePathAsTheWindowsText) {
  // UTF-8 on Windows, the bytes themselves elsewhere: either way a UTF-8
  // argument names the file a window would show under that name.
  for (const char* name : {"clip.mp4", "dir/f.INDEX", "/\xe6\x95\xb0/\xf0\x9f\x98\x80.bin", ""}) {
    const std::filesystem::path path = PathFromBytes(name);
    EXPECT_EQ(path, PathFromUtf16(Utf8ToUtf16(name))) << name;
    EXPECT_EQ(PathBytes(path), name);
  }
}

}  // namespace
}  // namespace karve::text

namespace karve::text {
namespace {

TEST(JsonTextTest, StringsAreEscapedAndInvalidBytesBecomeLoneSurrogateEscapes) {
  const std::pair<std::string_view, const char*> rows[] = {
      {"clip.mp4", "\"clip.mp4\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string_view("tab\tnl\ncr\rnul\0bel\x07", 18),
       "\"tab\\tnl\\ncr\\rnul\\u0000bel\\u0007\""},
      {"\xe8\xb7\xaf\xf0\x9f\x98\x80", "\"\xe8\xb7\xaf\xf0\x9f\x98\x80\""},  // kept as UTF-8
      {"bad\x80\xff", "\"bad\\udc80\\udcff\""},
      {"\xe8\xb7", "\"\\udce8\\udcb7\""},             // a cut sequence
      {"\xc0\xaf", "\"\\udcc0\\udcaf\""},             // overlong
      {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},  // an encoded surrogate
      {"del\x7f", "\"del\\u007f\""},
      {"\xc2\x80\xf4\x8f\xbf\xbf", "\"\xc2\x80\xf4\x8f\xbf\xbf\""},  // the bounds, kept
      {"\xf0\x8f\xbf\xbf", "\"\\udcf0\\udc8f\\udcbf\\udcbf\""},      // overlong, 4 bytes
      {"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},      // past U+10FFFF
      {"\xe8x\xc3\xa9", "\"\\udce8x\xc3\xa9\""},  // cut by another byte, then valid
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(JsonString(in), out);
}

#ifdef _WIN32
// UTF-16 names: pairs and single units come out as UTF-8, lone surrogates
// as their own escapes.
TEST(JsonTextTest, WidePathsBecomeUtf8AndLoneSurrogatesTheirEscapes) {
  const std::pair<std::wstring_view, const char*> rows[] = {
      {L"a\"\u00e9\u0800\uffff", "\"a\\\"\xc3\xa9\xe0\xa0\x80\xef\xbf\xbf\""},
      {L"\xd83d\xde00", "\"\xf0\x9f\x98\x80\""},
      {L"\xdc00\xd800x", "\"\\udc00\\ud800x\""},
  };
  for (const auto& [in, out] : rows) {
    EXPECT_EQ(JsonPath(std::filesystem::path(std::wstring(in))), out);
  }
}
#endif

}  // namespace
}  // namespace karve::text
