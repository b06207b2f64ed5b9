// The five command handlers against a fake window and real files: what each
// shows, which members it changes, and what it leaves alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "app/karve_dlg.h"
#include "engine/index_file.h"
#include "tests/app/fake_dialog_window.h"
#include "tests/support/temp_dir.h"

namespace karve::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeDialogWindow;
using karve::testing::PatternBytes;
using karve::testing::ReadFile;
using karve::testing::SameBytes;
using karve::testing::TempDir;
using karve::testing::WritePatternFile;

constexpr std::uint64_t MiB = 1ull << 20;
const DlgString kLimit = u"The limit block size is 1M.";
const DlgString kPrompt = u"请输入一个正整数。";

DlgString U16(const std::filesystem::path& p) { return Utf8ToUtf16(p.string()); }
DlgString Code(int code) { return Utf8ToUtf16("Error Code:" + std::to_string(code)); }

class DialogCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dlg.OnInitDialog()); }
  std::vector<DlgString> Boxes() {
    std::vector<DlgString> out;
    for (const auto& b : window.boxes) out.push_back(b.text);
    window.boxes.clear();
    return out;
  }
  void Choose(const std::filesystem::path& p, int button) {
    window.chooser_answer = U16(p);
    dlg.OnCommand(button, Notification::kClicked);
  }

  TempDir dir;
  REdiriDaz dlg;
  FakeDialogWindow window{dlg};
};

TEST_F(DialogCommandsTest, ChoosingASourceMeasuresItAndResetsTheBlockSize) {
  const auto file = dir / "clip.mp4";
  WritePatternFile(file, 5 * MiB - 1);
  window.Type(IDC_BLOCK_SIZE, u"3145728");
  Boxes();
  Choose(file, IDC_SELECT_SOURCE);
  EXPECT_THAT(window.chooser_filters.back(), IsEmpty());
  EXPECT_THAT(Boxes(), IsEmpty());
  EXPECT_EQ(window.texts[IDC_SOURCE_PATH], U16(file));
  EXPECT_EQ(window.texts[IDC_TOTAL_SIZE], u"5242879");
  EXPECT_EQ(window.texts[IDC_BLOCK_SIZE], u"1048576");
  EXPECT_EQ(window.texts[IDC_BLOCK_COUNT], u"5");

  // Cancelled: nothing changes, nothing is shown.
  window.chooser_answer.reset();
  window.written.clear();
  dlg.OnCommand(IDC_SELECT_SOURCE, Notification::kClicked);
  EXPECT_THAT(window.written, IsEmpty());
  EXPECT_THAT(Boxes(), IsEmpty());
}

TEST_F(DialogCommandsTest, ASourceThatCannotBeMeasuredShowsTheCodeAndKeepsTheNumbers) {
  const auto file = dir / "f";
  WritePatternFile(file, 3 * MiB);
  Choose(file, IDC_SELECT_SOURCE);
  Choose(dir / "typed-but-missing", IDC_SELECT_SOURCE);
  EXPECT_THAT(Boxes(), ElementsAre(Code(ENOENT)));
  EXPECT_EQ(window.texts[IDC_SOURCE_PATH], U16(dir / "typed-but-missing"));
  EXPECT_EQ(window.texts[IDC_TOTAL_SIZE], u"3145728");
  EXPECT_EQ(window.texts[IDC_BLOCK_COUNT], u"3");
}

TEST_F(DialogCommandsTest, BlockSizeChangesClampAndRecount) {
  const auto file = dir / "f";
  WritePatternFile(file, 5 * MiB - 1);
  Choose(file, IDC_SELECT_SOURCE);
  struct Row {
    DlgString typed;
    std::vector<DlgString> boxes;
    DlgString shown, count;
  };
  const Row rows[] = {
      {u"10485760", {}, u"10485760", u"1"},
      {u"2", {kLimit}, u"1048576", u"5"},
      {u"104857", {kLimit}, u"1048576", u"5"},
      {u"2097152", {}, u"2097152", u"3"},
      {u"", {kPrompt}, u"2097152", u"3"},  // the previous value comes back
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Utf16ToUtf8(r.typed));
    window.Type(IDC_BLOCK_SIZE, r.typed);
    EXPECT_EQ(Boxes(), r.boxes);
    EXPECT_EQ(window.texts[IDC_BLOCK_SIZE], r.shown);
    EXPECT_EQ(window.texts[IDC_BLOCK_COUNT], r.count);
    EXPECT_EQ(window.texts[IDC_TOTAL_SIZE], u"5242879");
  }

  // A grown source: the count follows the file, the total keeps its value.
  WritePatternFile(file, 9 * MiB);
  window.Type(IDC_BLOCK_SIZE, u"1048576");
  EXPECT_EQ(window.texts[IDC_BLOCK_COUNT], u"9");
  EXPECT_EQ(window.texts[IDC_TOTAL_SIZE], u"5242879");
}

TEST_F(DialogCommandsTest, BlockSizeChangeWithoutASourceOnlyClamps) {
  // Emptied before any value: the prompt, then the limit for the 0 kept.
  window.Type(IDC_BLOCK_SIZE, u"");
  EXPECT_THAT(Boxes(), ElementsAre(kPrompt, kLimit));
  EXPECT_EQ(window.texts[IDC_BLOCK_SIZE], u"1048576");
  EXPECT_EQ(window.texts[IDC_BLOCK_COUNT], u"0");  // no count from an unmeasured file
  window.Type(IDC_BLOCK_SIZE, u"4194304");
  EXPECT_THAT(Boxes(), IsEmpty());
}

TEST_F(DialogCommandsTest, KarveAndRevertFromTheDialog) {
  const auto file = dir / "data.bin";
  WritePatternFile(file, 23 * MiB + 5);
  Choose(file, IDC_SELECT_SOURCE);
  window.Type(IDC_BLOCK_SIZE, u"12582912");
  Boxes();
  window.written.clear();
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  EXPECT_THAT(Boxes(), ElementsAre(u"Karve OK."));
  EXPECT_THAT(window.written, IsEmpty());  // no member or control changes
  EXPECT_THAT(window.progress, ElementsAre(u"begin Karve", u"end"));
  EXPECT_EQ(window.percents.back(), 100);
  EXPECT_TRUE(std::filesystem::exists(karve::PartPathFor(file, 2)));

  std::filesystem::remove(file);
  Choose(karve::IndexPathFor(file), IDC_SELECT_INDEX);
  EXPECT_EQ(window.chooser_filters.back(), u"The index of the karved files.(*.index)|*.index||");
  EXPECT_EQ(window.texts[IDC_INDEX_PATH], U16(karve::IndexPathFor(file)));
  EXPECT_EQ(window.texts[IDC_BLOCK_SIZE], u"12582912");  // the upper group is left alone
  dlg.OnCommand(IDC_REVERT, Notification::kClicked);
  EXPECT_THAT(Boxes(), ElementsAre(u"Revert OK."));
  EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, 23 * MiB + 5)));
}

TEST_F(DialogCommandsTest, KarveUsesTheMemberAndClampsIt) {
  const auto file = dir / "f";
  WritePatternFile(file, 2 * MiB);
  dlg.m_strSourcePath = U16(file);  // as if chosen, but the block size is still 0
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  EXPECT_THAT(Boxes(), ElementsAre(kLimit, u"Karve OK."));
  EXPECT_EQ(std::filesystem::file_size(karve::PartPathFor(file, 2)), MiB);
}

TEST_F(DialogCommandsTest, NothingIsSplitOrRevertedFromAnUnreadablePlan) {
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);  // no source chosen
  EXPECT_THAT(Boxes(), ElementsAre(Code(ENOENT)));
  dlg.OnCommand(IDC_REVERT, Notification::kClicked);  // no index chosen
  EXPECT_THAT(Boxes(), ElementsAre(Code(ENOENT)));
  karve::testing::WriteFile(dir / "short.INDEX", std::vector<char>(10, 0));
  Choose(dir / "short.INDEX", IDC_SELECT_INDEX);
  dlg.OnCommand(IDC_REVERT, Notification::kClicked);
  EXPECT_THAT(Boxes(), ElementsAre(Code(karve::platform::ErrorShortFile())));
  EXPECT_FALSE(std::filesystem::exists(dir / "short"));
  EXPECT_THAT(window.progress, IsEmpty());
}

TEST_F(DialogCommandsTest, AFailedCommandTakesItsProgressWindowDownBeforeTheBox) {
  const auto file = dir / "f";
  WritePatternFile(file, 3 * MiB);
  Choose(file, IDC_SELECT_SOURCE);
  std::filesystem::create_directory(karve::PartPathFor(file, 2));
  window.while_box_open = [&] { EXPECT_EQ(window.progress.back(), u"end"); };
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  EXPECT_THAT(Boxes(), ElementsAre(Code(EISDIR)));
  EXPECT_THAT(window.progress, ElementsAre(u"begin Karve", u"end"));
}

}  // namespace
}  // namespace karve::app
