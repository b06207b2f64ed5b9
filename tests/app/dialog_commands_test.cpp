// The five command handlers against a fake window and real files: what each
// shows, which members it changes, and what it leaves alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/karve_dlg.h"
#include "engine/index/index_file.h"
#include "platform/file_services.h"
#include "tests/app/fake_dialog_window.h"
#include "tests/support/faulty_file_services.h"
#include "tests/support/temp_dir.h"
#include "text/progress_text.h"

namespace karve::app {
namespace {

using karve::testing::kMiB;
using karve::testing::PatternBytes;
using karve::testing::ReadFile;
using karve::testing::SameBytes;
using karve::testing::TempDir;
using karve::testing::WritePatternFile;
using ::testing::Each;
using ::testing::ElementsAre;
using testing::FakeDialogWindow;
using ::testing::IsEmpty;
const DlgString kLimit = u"The limit block size is 1M.";
const DlgString kPrompt = u"请输入一个正整数。";

DlgString U16(const std::filesystem::path& p) { return Utf8ToUtf16(p.string()); }
DlgString Code(int code) { return Utf8ToUtf16("Error Code:" + std::to_string(code)); }
// The start of a failure's detail line: the quoted file and the system's cause.
DlgString Cause(const std::filesystem::path& p, int code) {
  return u"'" + U16(p) + u"': " + Utf8ToUtf16(karve::platform::ErrorText(code));
}
DlgString Head(const std::optional<DlgString>& detail, std::size_t length) {
  return detail ? detail->substr(0, length) : u"(no detail)";
}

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
  REdiriDaz dlg{karve::platform::SystemFileServices()};
  FakeDialogWindow window{dlg};
};

TEST_F(DialogCommandsTest, ChoosingASourceMeasuresItAndResetsTheBlockSize) {
  const auto file = dir / "clip.mp4";
  WritePatternFile(file, 5 * kMiB - 1);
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
  WritePatternFile(file, 3 * kMiB);
  Choose(file, IDC_SELECT_SOURCE);
  Choose(dir / "typed-but-missing", IDC_SELECT_SOURCE);
  EXPECT_THAT(Boxes(), ElementsAre(Code(ENOENT)));
  EXPECT_EQ(window.texts[IDC_SOURCE_PATH], U16(dir / "typed-but-missing"));
  EXPECT_EQ(window.texts[IDC_TOTAL_SIZE], u"3145728");
  EXPECT_EQ(window.texts[IDC_BLOCK_COUNT], u"3");
}

TEST_F(DialogCommandsTest, BlockSizeRuleAppliesWhenEditingEndsAndTheCountFollowsWhileTyping) {
  const auto file = dir / "f";
  WritePatternFile(file, 5 * kMiB - 1);
  Choose(file, IDC_SELECT_SOURCE);
  struct Row {
    std::vector<DlgString> keys;   // the field after each keystroke
    DlgString count_while_typing;  // the count once the last key is in
    std::vector<DlgString> boxes;  // once the focus has left the field
    DlgString shown, count;
  };
  const Row rows[] = {
      // 734003200 one digit at a time: no box, the count follows from 1 MiB on.
      {{u"7", u"73", u"734", u"7340", u"73400", u"734003", u"7340032", u"73400320", u"734003200"},
       u"1",
       {},
       u"734003200",
       u"1"},
      {{u"2", u"20", u"209", u"2097", u"20971", u"209715", u"2097152"}, u"3", {}, u"2097152", u"3"},
      {{u"2"}, u"3", {kLimit}, u"1048576", u"5"},  // the count waits for a valid value
      {{u"104857"}, u"5", {kLimit}, u"1048576", u"5"},
      {{u"2097152", u""}, u"3", {kPrompt}, u"2097152", u"3"},  // the last value comes back
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Utf16ToUtf8(r.keys.back()));
    for (const DlgString& text : r.keys) window.Type(IDC_BLOCK_SIZE, text);
    EXPECT_THAT(Boxes(), IsEmpty());
    EXPECT_EQ(window.texts[IDC_BLOCK_SIZE], r.keys.back());  // nothing typed is lost
    EXPECT_EQ(window.texts[IDC_BLOCK_COUNT], r.count_while_typing);
    window.Leave(IDC_BLOCK_SIZE);
    EXPECT_EQ(Boxes(), r.boxes);
    EXPECT_EQ(window.texts[IDC_BLOCK_SIZE], r.shown);
    EXPECT_EQ(window.texts[IDC_BLOCK_COUNT], r.count);
    EXPECT_EQ(window.texts[IDC_TOTAL_SIZE], u"5242879");
  }
  // The prompt put the focus back, its hint beneath it; leaving again with a
  // value applies it.
  EXPECT_THAT(window.focused_with_selection, ::testing::Contains(IDC_BLOCK_SIZE));
  EXPECT_THAT(window.focused_with_selection, Each(IDC_BLOCK_SIZE));
  window.Type(IDC_BLOCK_SIZE, u"1048576");
  window.Leave(IDC_BLOCK_SIZE);
  EXPECT_THAT(Boxes(), IsEmpty());

  // Passing through the field without editing it shows nothing.
  window.Leave(IDC_BLOCK_SIZE);
  EXPECT_THAT(Boxes(), IsEmpty());

  // A grown source: the count follows the file, the total keeps its value.
  WritePatternFile(file, 9 * kMiB);
  window.Type(IDC_BLOCK_SIZE, u"1048576");
  EXPECT_EQ(window.texts[IDC_BLOCK_COUNT], u"9");
  EXPECT_EQ(window.texts[IDC_TOTAL_SIZE], u"5242879");
}

TEST_F(DialogCommandsTest, BlockSizeWithoutASourceOnlyClamps) {
  // Emptied before any value: the prompt with its hint beneath, then the
  // limit, as the value before was 0, and the field shows 1 MiB.
  window.Type(IDC_BLOCK_SIZE, u"");
  window.Leave(IDC_BLOCK_SIZE);
  ASSERT_EQ(window.boxes.size(), 2u);
  EXPECT_EQ(window.boxes[0].icon, MessageIcon::kExclamation);
  EXPECT_EQ(window.boxes[0].detail, u"Enter a whole number of bytes, 1048576 or more.");
  EXPECT_EQ(window.boxes[1].icon, MessageIcon::kNone);
  EXPECT_EQ(window.boxes[1].detail, std::nullopt);
  EXPECT_THAT(Boxes(), ElementsAre(kPrompt, kLimit));
  EXPECT_EQ(window.texts[IDC_BLOCK_SIZE], u"1048576");
  window.Type(IDC_BLOCK_SIZE, u"5");
  window.Leave(IDC_BLOCK_SIZE);
  EXPECT_THAT(Boxes(), ElementsAre(kLimit));
  EXPECT_EQ(window.texts[IDC_BLOCK_SIZE], u"1048576");
  EXPECT_EQ(window.texts[IDC_BLOCK_COUNT], u"0");  // no count from an unmeasured file
  window.Type(IDC_BLOCK_SIZE, u"4194304");
  window.Leave(IDC_BLOCK_SIZE);
  EXPECT_THAT(Boxes(), IsEmpty());
}

TEST_F(DialogCommandsTest, EnterAndKarveEndTheEditingOfTheBlockSize) {
  const auto file = dir / "data.bin";
  WritePatternFile(file, 5 * kMiB);
  Choose(file, IDC_SELECT_SOURCE);

  // Enter: a refused value is reset and shown, and the dialog stays open.
  window.Type(IDC_BLOCK_SIZE, u"7");
  dlg.OnOK();
  EXPECT_THAT(Boxes(), ElementsAre(kLimit));
  EXPECT_THAT(window.ended_with, IsEmpty());
  EXPECT_EQ(window.texts[IDC_BLOCK_SIZE], u"1048576");

  // Karve straight after typing a valid value splits with it.
  window.Type(IDC_BLOCK_SIZE, u"2097152");
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  EXPECT_THAT(Boxes(), ElementsAre(u"Karve OK."));
  EXPECT_TRUE(std::filesystem::exists(karve::PartPathFor(file, 3)));
  EXPECT_FALSE(std::filesystem::exists(karve::PartPathFor(file, 4)));
}

// A click that ends the editing applies the rule first (its box, the value
// written back) and then runs its own command with the field mended, for
// every button and every kind of refused value.
TEST_F(DialogCommandsTest, AClickThatEndsTheEditingAppliesTheRuleThenRunsItsCommand) {
  const auto file = dir / "data.bin";
  WritePatternFile(file, 5 * kMiB);
  const auto index = karve::IndexPathFor(file);
  struct Value {
    DlgString typed;
    DlgString box;    // the rule's
    DlgString shown;  // written back
  };
  // The previous value is 3 MiB: an empty field goes back to it, a value
  // under the limit to 1 MiB.
  const Value values[] = {
      {u"", kPrompt, u"3145728"}, {u"0", kLimit, u"1048576"}, {u"5", kLimit, u"1048576"}};
  struct Button {
    int id;
    const char* name;
  };
  const Button buttons[] = {{IDC_REVERT, "Revert"},
                            {IDC_SELECT_SOURCE, "upper Select"},
                            {IDC_SELECT_INDEX, "lower Select"},
                            {IDC_KARVE, "Karve"}};
  for (const Button& button : buttons) {
    for (const Value& value : values) {
      SCOPED_TRACE(std::string(button.name) + " after '" + Utf16ToUtf8(value.typed) + "'");
      std::filesystem::remove(index);
      for (int n = 1; n <= 5; ++n) std::filesystem::remove(karve::PartPathFor(file, n));
      Choose(file, IDC_SELECT_SOURCE);
      window.Type(IDC_BLOCK_SIZE, u"3145728");
      window.Leave(IDC_BLOCK_SIZE);
      dlg.m_strIndexPath.clear();
      Boxes();
      window.chooser_filters.clear();
      window.chooser_answer.reset();  // the choosers are cancelled

      window.Type(IDC_BLOCK_SIZE, value.typed);
      dlg.OnCommand(button.id, Notification::kClicked);
      const std::vector<DlgString> boxes = Boxes();
      ASSERT_FALSE(boxes.empty());
      EXPECT_EQ(boxes.front(), value.box);
      EXPECT_EQ(window.texts[IDC_BLOCK_SIZE], value.shown);
      // Then the command itself.
      switch (button.id) {
        case IDC_REVERT:  // no index chosen: the revert ran and says so
          EXPECT_THAT(boxes, ElementsAre(value.box, Code(ENOENT)));
          break;
        case IDC_SELECT_SOURCE:
        case IDC_SELECT_INDEX:
          EXPECT_THAT(boxes, ElementsAre(value.box));
          EXPECT_EQ(window.chooser_filters.size(), 1u);
          break;
        case IDC_KARVE: {  // split with the value written back
          EXPECT_THAT(boxes, ElementsAre(value.box, u"Karve OK."));
          karve::SplitInfo info;
          ASSERT_TRUE(
              karve::ReadIndexFile(index, &info, karve::platform::SystemFileServices()).ok());
          EXPECT_EQ(FormatUInt64(info.ullBlockSize), value.shown);
          break;
        }
      }
      // The field was mended: leaving it again says nothing.
      window.Leave(IDC_BLOCK_SIZE);
      EXPECT_THAT(Boxes(), IsEmpty());
    }
  }
}

TEST_F(DialogCommandsTest, KarveAndRevertFromTheDialog) {
  const auto file = dir / "data.bin";
  WritePatternFile(file, 23 * kMiB + 5);
  Choose(file, IDC_SELECT_SOURCE);
  window.Type(IDC_BLOCK_SIZE, u"12582912");
  Boxes();
  window.written.clear();
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].detail,
            u"2 parts of 12.0 MiB (the last 11.0 MiB) and the index in " + U16(dir.path()));
  EXPECT_THAT(Boxes(), ElementsAre(u"Karve OK."));
  EXPECT_THAT(window.written, IsEmpty());  // no member or control changes
  EXPECT_THAT(window.progress, ElementsAre(u"begin Karve - " + U16(file.filename()), u"end"));
  EXPECT_EQ(window.percents.back(), 100);
  EXPECT_TRUE(std::filesystem::exists(karve::PartPathFor(file, 2)));

  std::filesystem::remove(file);
  Choose(karve::IndexPathFor(file), IDC_SELECT_INDEX);
  EXPECT_EQ(window.chooser_filters.back(), u"The index of the karved files.(*.index)|*.index||");
  EXPECT_EQ(window.texts[IDC_INDEX_PATH], U16(karve::IndexPathFor(file)));
  EXPECT_EQ(window.texts[IDC_BLOCK_SIZE], u"12582912");  // the upper group is left alone
  dlg.OnCommand(IDC_REVERT, Notification::kClicked);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].detail,
            U16(file) + u": 23.0 MiB, every part verified against the index's checksums");
  EXPECT_THAT(Boxes(), ElementsAre(u"Revert OK."));
  EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, 23 * kMiB + 5)));
}

// A file already at the output name: the very file the index describes is
// left alone and said to be there; another is replaced only on Yes, after a
// question naming it, its size and its date.
TEST_F(DialogCommandsTest, RevertOverAFileAlreadyThereSaysSoOrAsksFirst) {
  const auto file = dir / "data.bin";
  WritePatternFile(file, 3 * kMiB + 5);
  Choose(file, IDC_SELECT_SOURCE);
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  Choose(karve::IndexPathFor(file), IDC_SELECT_INDEX);
  Boxes();
  const auto written_at = std::filesystem::last_write_time(file);

  dlg.OnCommand(IDC_REVERT, Notification::kClicked);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, u"The file is already there.");
  EXPECT_EQ(window.boxes[0].icon, MessageIcon::kNone);
  EXPECT_EQ(window.boxes[0].detail,
            u"'" + U16(file) +
                u"' already holds every byte the index describes (3.0 MiB); nothing was written.");
  EXPECT_THAT(window.questions, IsEmpty());
  EXPECT_EQ(std::filesystem::last_write_time(file), written_at);
  Boxes();

  // Another file: asked, and No (the default) leaves it as it is.
  karve::testing::WriteFile(file, std::vector<char>(10, 'x'));
  dlg.OnCommand(IDC_REVERT, Notification::kClicked);
  ASSERT_EQ(window.questions.size(), 1u);
  EXPECT_EQ(window.questions[0].text, u"Replace the file already there?");
  const DlgString detail = window.questions[0].detail.value_or(u"");
  EXPECT_EQ(detail.substr(0, U16(file).size() + 4), u"'" + U16(file) + u"', ");
  EXPECT_NE(detail.find(u"(10 bytes), modified 20"), DlgString::npos) << Utf16ToUtf8(detail);
  EXPECT_TRUE(detail.ends_with(u", differs from the file the index describes (3.0 MiB)."))
      << Utf16ToUtf8(detail);
  EXPECT_THAT(Boxes(), IsEmpty());
  EXPECT_EQ(ReadFile(file), std::vector<char>(10, 'x'));

  // Yes: replaced.
  window.answer_yes = true;
  dlg.OnCommand(IDC_REVERT, Notification::kClicked);
  EXPECT_EQ(window.questions.size(), 2u);
  EXPECT_THAT(Boxes(), ElementsAre(u"Revert OK."));
  EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, 3 * kMiB + 5)));
}

TEST_F(DialogCommandsTest, KarveUsesTheMemberAndClampsIt) {
  const auto file = dir / "f";
  WritePatternFile(file, 2 * kMiB);
  dlg.m_strSourcePath = U16(file);  // as if chosen, but the block size is still 0
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  EXPECT_THAT(Boxes(), ElementsAre(kLimit, u"Karve OK."));
  EXPECT_EQ(std::filesystem::file_size(karve::PartPathFor(file, 2)), kMiB);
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
  WritePatternFile(file, 3 * kMiB);
  Choose(file, IDC_SELECT_SOURCE);
  std::filesystem::create_directory(karve::PartPathFor(file, 2));
  window.while_box_open = [&] { EXPECT_EQ(window.progress.back(), u"end"); };
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  EXPECT_THAT(Boxes(), ElementsAre(Code(EISDIR)));
  EXPECT_THAT(window.progress, ElementsAre(u"begin Karve - " + U16(file.filename()), u"end"));
}

TEST_F(DialogCommandsTest, AFailureBoxNamesTheFileAndTheCauseBeneathTheMessage) {
  const auto file = dir / "clip.mp4";
  WritePatternFile(file, 5 * kMiB - 1);
  Choose(file, IDC_SELECT_SOURCE);
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  ASSERT_THAT(Boxes(), ElementsAre(u"Karve OK."));

  // The engine's failure: a part is missing.
  std::filesystem::remove(file);
  std::filesystem::remove(karve::PartPathFor(file, 3));
  Choose(karve::IndexPathFor(file), IDC_SELECT_INDEX);
  dlg.OnCommand(IDC_REVERT, Notification::kClicked);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, Code(ENOENT));
  const DlgString cause = Cause(karve::PartPathFor(file, 3), ENOENT);
  EXPECT_EQ(Head(window.boxes[0].detail, cause.size()), cause);

  // A split whose index cannot be made (here a folder stands at its name)
  // is shown as any failure is, never met by nothing.
  Boxes();
  WritePatternFile(file, 5 * kMiB - 1);
  std::filesystem::remove(karve::IndexPathFor(file));
  std::filesystem::create_directory(karve::IndexPathFor(file));
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, Code(EISDIR));
  std::filesystem::remove(karve::IndexPathFor(file));

  // The dialog's own failures before the engine runs, said the same way.
  Boxes();
  Choose(dir / "gone.INDEX", IDC_SELECT_INDEX);
  dlg.OnCommand(IDC_REVERT, Notification::kClicked);
  Choose(dir / "gone.bin", IDC_SELECT_SOURCE);
  ASSERT_EQ(window.boxes.size(), 2u);
  EXPECT_EQ(window.boxes[0].detail, Cause(dir / "gone.INDEX", ENOENT));
  EXPECT_EQ(window.boxes[1].detail, Cause(dir / "gone.bin", ENOENT));

  // A later success carries its own account, no failure of before.
  Boxes();
  Choose(file, IDC_SELECT_SOURCE);
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, u"Karve OK.");
  EXPECT_EQ(Head(window.boxes[0].detail, 8), u"5 parts ");
}

// The dialog measures the source and reads the index through the services
// it was given: a failure there is the box it shows, and nothing is written.
TEST_F(DialogCommandsTest, AFailedMeasureOrIndexReadIsTheBoxShown) {
  const auto file = dir / "f.bin";
  WritePatternFile(file, 2 * kMiB + 3);
  karve::testing::FaultyFileServices fs;
  dlg.SetFileServices(fs);
  fs.FailNth(karve::testing::Call::kGetSize, 1, EIO);
  Choose(file, IDC_SELECT_SOURCE);
  EXPECT_THAT(Boxes(), ElementsAre(Code(EIO)));
  fs.FailNth(karve::testing::Call::kGetSize, fs.calls(karve::testing::Call::kGetSize) + 1, EIO);
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  EXPECT_THAT(Boxes(), ElementsAre(Code(EIO)));
  EXPECT_THAT(window.progress, IsEmpty());
  EXPECT_EQ(fs.calls(karve::testing::Call::kCreateTemporary), 0);

  Choose(file, IDC_SELECT_SOURCE);  // measured now
  ASSERT_THAT(Boxes(), IsEmpty());
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  ASSERT_THAT(Boxes(), ElementsAre(u"Karve OK."));
  std::filesystem::remove(file);
  Choose(karve::IndexPathFor(file), IDC_SELECT_INDEX);
  Boxes();
  window.progress.clear();
  fs.FailNth(karve::testing::Call::kOpenForRead, fs.calls(karve::testing::Call::kOpenForRead) + 1,
             EACCES);
  dlg.OnCommand(IDC_REVERT, Notification::kClicked);
  EXPECT_THAT(Boxes(), ElementsAre(Code(EACCES)));
  EXPECT_THAT(window.progress, IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(file));
}

// What the medium cannot take, and parts missing where the revert looks,
// are said in their own box before a progress window opens.
TEST_F(DialogCommandsTest, TheMediumsLimitAndMissingPartsAreSaidBeforeAnyProgressWindow) {
  const auto big = dir / "big.bin";
  karve::testing::MakeSparseFile(big, std::uint64_t{5} << 30);
  karve::testing::FaultyFileServices fs;
  karve::platform::VolumeFacts fat32;
  fat32.file_system = "FAT32";
  fat32.max_file_size = (std::uint64_t{4} << 30) - 1;
  fs.volume_facts = fat32;
  dlg.SetFileServices(fs);
  Choose(big, IDC_SELECT_SOURCE);
  window.Type(IDC_BLOCK_SIZE, u"4294967296");
  Boxes();
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, Code(EFBIG));
  ASSERT_TRUE(window.boxes[0].detail);
  EXPECT_NE(window.boxes[0].detail->find(
                u"FAT32 holds files up to 4 GiB - 1 byte: choose a block of at most 4095 MiB"),
            DlgString::npos);
  EXPECT_THAT(window.progress, IsEmpty());
  EXPECT_EQ(fs.calls(karve::testing::Call::kCreateTemporary), 0);

  fs.volume_facts.reset();
  const auto file = dir / "f.bin";
  WritePatternFile(file, 4 * kMiB + 1);
  Choose(file, IDC_SELECT_SOURCE);
  Boxes();
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  ASSERT_THAT(Boxes(), ElementsAre(u"Karve OK."));
  window.progress.clear();
  std::filesystem::remove(file);  // a file already there would be said first
  std::filesystem::remove(karve::PartPathFor(file, 2));
  std::filesystem::remove(karve::PartPathFor(file, 4));
  Choose(karve::IndexPathFor(file), IDC_SELECT_INDEX);
  dlg.OnCommand(IDC_REVERT, Notification::kClicked);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, Code(ENOENT));
  ASSERT_TRUE(window.boxes[0].detail);
  EXPECT_NE(window.boxes[0].detail->find(u"parts 2 and 4 are missing; looked in '" +
                                         U16(dir.path()) + u"'"),
            DlgString::npos);
  EXPECT_THAT(window.progress, IsEmpty());
}

TEST_F(DialogCommandsTest, ACommandPressedBeforeItsFileWasChosenSaysSo) {
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  dlg.OnCommand(IDC_REVERT, Notification::kClicked);
  ASSERT_EQ(window.boxes.size(), 2u);
  EXPECT_EQ(window.boxes[0].text, Code(ENOENT));
  EXPECT_EQ(window.boxes[0].detail,
            u"No file was chosen to split: choose one with the upper "
            u"Select, or drop it on the window.");
  EXPECT_EQ(window.boxes[1].text, Code(ENOENT));
  EXPECT_EQ(window.boxes[1].detail,
            u"No index file was chosen to revert from: choose one with "
            u"the lower Select, or drop it on the window.");
  EXPECT_THAT(window.progress, IsEmpty());
}

struct DropCase {
  const char* name;
  bool index;  // fills the revert group; otherwise the split group
};

TEST(DialogDrop, AnIndexNameInAnyCaseFillsTheRevertGroupAnyOtherFileTheSplitGroup) {
  const DropCase rows[] = {
      {"clip.mp4.INDEX", true},  {"clip.mp4.index", true},    {"clip.mp4.InDeX", true},
      {".INDEX", true},          {"clip.mp4", false},         {"clip.INDEX.mp4", false},
      {"clip.mp4_INDEX", false}, {"clip.mp4.INDEXES", false}, {"INDEX", false},
  };
  TempDir dir;
  for (const DropCase& row : rows) {
    SCOPED_TRACE(row.name);
    const auto file = dir / row.name;
    WritePatternFile(file, 3 * kMiB + 1);
    REdiriDaz dlg{karve::platform::SystemFileServices()};
    FakeDialogWindow window(dlg);
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_TRUE(dlg.OnDropFile(U16(file)));
    EXPECT_THAT(window.boxes, IsEmpty());
    if (row.index) {
      EXPECT_EQ(window.texts[IDC_INDEX_PATH], U16(file));
      EXPECT_EQ(dlg.m_strIndexPath, U16(file));
      EXPECT_EQ(window.texts[IDC_SOURCE_PATH], u"");
      EXPECT_EQ(window.texts[IDC_TOTAL_SIZE], u"0");
    } else {
      EXPECT_EQ(window.texts[IDC_SOURCE_PATH], U16(file));
      EXPECT_EQ(dlg.m_strSourcePath, U16(file));
      EXPECT_EQ(window.texts[IDC_TOTAL_SIZE], u"3145729");
      EXPECT_EQ(window.texts[IDC_BLOCK_SIZE], u"1048576");
      EXPECT_EQ(window.texts[IDC_BLOCK_COUNT], u"4");
      EXPECT_EQ(window.texts[IDC_INDEX_PATH], u"");
    }
  }
}

TEST(DialogOpenAtStart, AFileNamedAtStartIsTakenAsIfDroppedAnIndexByItsContentToo) {
  TempDir dir;
  const auto data = dir / "data.bin";
  WritePatternFile(data, 3 * kMiB + 1);
  {
    REdiriDaz splitter{karve::platform::SystemFileServices()};
    FakeDialogWindow window(splitter);
    splitter.OpenAtStart(U16(data));
    ASSERT_TRUE(splitter.OnInitDialog());
    EXPECT_EQ(window.texts[IDC_TOTAL_SIZE], u"3145729");
    EXPECT_EQ(window.texts[IDC_BLOCK_COUNT], u"4");
    splitter.OnCommand(IDC_KARVE, Notification::kClicked);
  }
  // An index under another name, with and without its checksum trailer; a
  // file of 24 bytes whose numbers do not cover the file is a source.
  const auto renamed = dir / "renamed.idx";
  std::filesystem::copy_file(karve::IndexPathFor(data), renamed);
  const auto head_only = dir / "head.idx";
  std::filesystem::copy_file(karve::IndexPathFor(data), head_only);
  std::filesystem::resize_file(head_only, karve::kIndexFileSize);
  const auto not_index = dir / "zeros.bin";
  karve::SplitInfo short_parts;
  short_parts.ullTotalSize = 100;
  short_parts.ullBlockSize = 10;
  short_parts.ullBlockCount = 2;
  std::vector<std::byte> head;
  ASSERT_TRUE(karve::EncodeIndexFile(short_parts, &head).ok());
  karve::testing::WriteFile(
      not_index, std::vector<char>(reinterpret_cast<const char*>(head.data()),
                                   reinterpret_cast<const char*>(head.data()) + head.size()));
  for (const auto& [file, index] : {std::pair{renamed, true}, std::pair{head_only, true},
                                    std::pair{not_index, false}, std::pair{data, false}}) {
    SCOPED_TRACE(file.string());
    REdiriDaz dlg{karve::platform::SystemFileServices()};
    FakeDialogWindow window(dlg);
    dlg.OpenAtStart(U16(file));
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(window.texts[IDC_INDEX_PATH], index ? U16(file) : u"");
    EXPECT_EQ(window.texts[IDC_SOURCE_PATH], index ? u"" : U16(file));
  }
}

TEST_F(DialogCommandsTest, ADroppedFileThatCannotBeMeasuredIsShownWithItsFailure) {
  const auto file = dir / "f";
  WritePatternFile(file, 3 * kMiB);
  EXPECT_TRUE(dlg.OnDropFile(U16(file)));
  EXPECT_TRUE(dlg.OnDropFile(U16(dir / "missing")));
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, Code(ENOENT));
  EXPECT_EQ(window.boxes[0].detail, Cause(dir / "missing", ENOENT));
  EXPECT_EQ(window.texts[IDC_SOURCE_PATH], U16(dir / "missing"));
  EXPECT_EQ(window.texts[IDC_TOTAL_SIZE], u"3145728");  // the numbers shown before stay
}

TEST_F(DialogCommandsTest, NoCommandOrDropStartsWhileASplitRuns) {
  const auto file = dir / "f";
  WritePatternFile(file, 8 * kMiB);
  Choose(file, IDC_SELECT_SOURCE);
  const auto other = dir / "other.bin";
  WritePatternFile(other, kMiB);
  // Clicks queued before the split began arrive while it repaints.
  std::vector<bool> taken;
  window.on_progress = [&] {
    taken.push_back(dlg.OnCommand(IDC_KARVE, Notification::kClicked));
    taken.push_back(dlg.OnCommand(IDC_REVERT, Notification::kClicked));
    taken.push_back(dlg.OnCommand(IDC_SELECT_SOURCE, Notification::kClicked));
    taken.push_back(dlg.OnDropFile(U16(other)));
  };
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  ASSERT_THAT(taken, ::testing::Not(IsEmpty()));
  EXPECT_THAT(taken, Each(false));
  EXPECT_THAT(Boxes(), ElementsAre(u"Karve OK."));
  EXPECT_THAT(window.progress, ElementsAre(u"begin Karve - " + U16(file.filename()), u"end"));
  EXPECT_EQ(window.texts[IDC_SOURCE_PATH], U16(file));
  EXPECT_FALSE(dlg.CommandRunning());

  // Once it has ended, commands run again.
  window.on_progress = nullptr;
  EXPECT_TRUE(dlg.OnDropFile(U16(other)));
  EXPECT_EQ(window.texts[IDC_SOURCE_PATH], U16(other));
}

TEST_F(DialogCommandsTest, TheProgressWindowHearsAmountsAndOnceMeasurableRateAndTimeLeft) {
  const auto file = dir / "f";
  WritePatternFile(file, 8 * kMiB);
  Choose(file, IDC_SELECT_SOURCE);

  // A clock that stands still: updates come at whole percents only, and
  // there is no time to measure a rate by.
  const REdiriDaz::Clock::time_point t0{};
  dlg.SetClock([&] { return t0; });
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  ASSERT_THAT(window.percents, ::testing::Not(IsEmpty()));
  EXPECT_EQ(window.details.size(), window.percents.size());
  EXPECT_TRUE(std::adjacent_find(window.percents.begin(), window.percents.end(),
                                 std::greater_equal<>()) == window.percents.end());
  EXPECT_EQ(window.percents.back(), 100);
  EXPECT_EQ(window.details.back(), u"8.0 MiB of 8.0 MiB");

  // A clock that runs a second per reading: rate and time left appear.
  window.percents.clear();
  window.details.clear();
  auto now = t0;
  dlg.SetClock([&] { return now += std::chrono::seconds(1); });
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  ASSERT_FALSE(window.details.empty());
  const DlgString last = window.details.back();
  EXPECT_EQ(last.substr(0, 20), u"8.0 MiB of 8.0 MiB, ") << Utf16ToUtf8(last);
  EXPECT_NE(last.find(u"/s, 0 s left"), DlgString::npos) << Utf16ToUtf8(last);
  EXPECT_THAT(Boxes(), ElementsAre(u"Karve OK.", u"Karve OK."));
}

// While another run holds the set, the progress window says so (in the
// command line's words, by the file's name) and the split runs once it is free.
TEST_F(DialogCommandsTest, TheProgressWindowSaysWhenTheRunWaitsForAnother) {
  const auto file = dir / "f";
  WritePatternFile(file, 3 * kMiB);
  Choose(file, IDC_SELECT_SOURCE);
  platform::FileServices& fs = platform::SystemFileServices();
  const auto lock_path = karve::LockPathFor(file);
  platform::FileHandle other = fs.LockSet(lock_path, false);
  ASSERT_TRUE(other.valid());
  const DlgString waiting = Utf8ToUtf16(text::WaitingForSetText(file.filename()));
  window.on_progress = [&] {
    // Let go once the window has said it waits.
    if (other.valid() && !window.details.empty() && window.details.back() == waiting)
      fs.UnlockSet(std::exchange(other, platform::FileHandle{}), lock_path);
  };
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  EXPECT_FALSE(other.valid());
  EXPECT_THAT(Boxes(), ElementsAre(u"Karve OK."));
  ASSERT_FALSE(window.details.empty());
  EXPECT_EQ(window.details.front(), waiting);
  EXPECT_EQ(std::count(window.details.begin(), window.details.end(), waiting), 1);
}

// A false answer from the progress observer stops the engine: it removes
// what it wrote and shows nothing: the user's own stop is no error.
TEST_F(DialogCommandsTest, CancelStopsTheRunAndLeavesTheFilesAsTheyWere) {
  const auto file = dir / "f";
  WritePatternFile(file, 8 * kMiB);
  Choose(file, IDC_SELECT_SOURCE);
  window.on_progress = [&] { window.cancelled = true; };  // at the first update
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  EXPECT_TRUE(window.boxes.empty());
  // Nothing of the run is left: no index, no part, no temporary file.
  std::vector<std::filesystem::path> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path());
  }
  EXPECT_THAT(left, ElementsAre(file));
  EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, 8 * kMiB)));
  EXPECT_THAT(window.progress, ElementsAre(u"begin Karve - " + U16(file.filename()), u"end"));

  // A revert over an existing file leaves that file as it was.
  Boxes();
  window.on_progress = nullptr;
  window.cancelled = false;
  dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  ASSERT_THAT(Boxes(), ElementsAre(u"Karve OK."));
  karve::testing::WriteFile(file, std::vector<char>(100, 'x'));
  Choose(karve::IndexPathFor(file), IDC_SELECT_INDEX);
  window.on_progress = [&] { window.cancelled = true; };
  dlg.OnCommand(IDC_REVERT, Notification::kClicked);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(SameBytes(ReadFile(file), std::vector<char>(100, 'x')));
}

TEST_F(DialogCommandsTest, ALoneSurrogateInAPathBecomesUFFFDAndNeverEndsTheProgram) {
  // On Linux the name is converted with U+FFFD in its place, so the file
  // that has that character in its name is the one found.
  const auto real = dir / "a\uFFFD.bin";
  WritePatternFile(real, 3 * kMiB);
  const DlgString typed = U16(dir.path()) + u"/a\xD800.bin";

  EXPECT_NO_THROW(dlg.OnDropFile(typed));
  EXPECT_THAT(Boxes(), IsEmpty());
  EXPECT_EQ(window.texts[IDC_TOTAL_SIZE], u"3145728");
  EXPECT_NO_THROW(window.Type(IDC_BLOCK_SIZE, u"2097152"));
  EXPECT_EQ(window.texts[IDC_BLOCK_COUNT], u"2");
  EXPECT_NO_THROW(dlg.OnCommand(IDC_KARVE, Notification::kClicked));
  EXPECT_THAT(Boxes(), ElementsAre(u"Karve OK."));
  EXPECT_TRUE(std::filesystem::exists(karve::PartPathFor(real, 2)));

  std::filesystem::remove(real);
  window.texts[IDC_INDEX_PATH] = typed + u".INDEX";  // as if pasted
  ASSERT_TRUE(dlg.UpdateData(true));
  EXPECT_NO_THROW(dlg.OnCommand(IDC_REVERT, Notification::kClicked));
  EXPECT_THAT(Boxes(), ElementsAre(u"Revert OK."));
  EXPECT_TRUE(SameBytes(ReadFile(real), PatternBytes(0, 3 * kMiB)));

  // A name that is not there: the failure, with U+FFFD in the detail.
  dlg.m_strSourcePath = U16(dir.path()) + u"/gone\xDC00";
  EXPECT_NO_THROW(dlg.OnCommand(IDC_KARVE, Notification::kClicked));
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].detail, Cause(dir / "gone\uFFFD", ENOENT));
}

}  // namespace
}  // namespace karve::app
