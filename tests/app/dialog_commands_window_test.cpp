// The commands through the real widgets, offscreen: choosers answered by the
// test, keys typed into the block-size field, boxes read and closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/qt/karve_dialog.h"
#include "engine/index_file.h"
#include "tests/app/modal_answerer.h"
#include "tests/support/temp_dir.h"

namespace karve::qt {
namespace {

using app::IDC_BLOCK_COUNT;
using app::IDC_BLOCK_SIZE;
using app::IDC_INDEX_PATH;
using app::IDC_KARVE;
using app::IDC_REVERT;
using app::IDC_SELECT_INDEX;
using app::IDC_SELECT_SOURCE;
using app::IDC_SOURCE_PATH;
using app::IDC_TOTAL_SIZE;
using karve::testing::PatternBytes;
using karve::testing::ReadFile;
using karve::testing::SameBytes;
using karve::testing::TempDir;
using karve::testing::WritePatternFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint64_t MiB = 1ull << 20;

class CommandsThroughWidgetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.SetFileChooser([this](const QStringList& filters) -> std::optional<QString> {
      chooser_filters.push_back(filters);
      return next_choice;
    });
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(window.Control(id)); }
  void Click(int id) {
    QTest::mouseClick(qobject_cast<QPushButton*>(window.Control(id)), Qt::LeftButton);
  }
  void Choose(const std::filesystem::path& p, int button) {
    next_choice = QString::fromStdString(p.string());
    Click(button);
  }
  QStringList Boxes() {
    QStringList out;
    for (const auto& b : answerer.boxes) out << b.text;
    answerer.boxes.clear();
    return out;
  }
  QStringList Numbers() {
    return {Edit(IDC_TOTAL_SIZE)->text(), Edit(IDC_BLOCK_SIZE)->text(),
            Edit(IDC_BLOCK_COUNT)->text()};
  }

  TempDir dir;
  ModalAnswerer answerer;
  app::REdiriDaz dlg;
  KarveDialog window{dlg};
  std::optional<QString> next_choice;
  std::vector<QStringList> chooser_filters;
};

TEST_F(CommandsThroughWidgetsTest, TypingInTheBlockSizeField) {
  const auto file = dir / "clip.mp4";
  WritePatternFile(file, 5 * MiB - 1);
  Choose(file, IDC_SELECT_SOURCE);
  EXPECT_EQ(Edit(IDC_SOURCE_PATH)->text().toStdString(), file.string());
  EXPECT_EQ(Numbers(), (QStringList{"5242879", "1048576", "5"}));
  EXPECT_THAT(Boxes(), IsEmpty());

  // Appending a 0: 10485760, one part, no box, and the caret stays put.
  QLineEdit* block = Edit(IDC_BLOCK_SIZE);
  block->setFocus();
  block->setCursorPosition(7);
  QTest::keyClick(block, Qt::Key_0);
  EXPECT_EQ(Numbers(), (QStringList{"5242879", "10485760", "1"}));
  EXPECT_EQ(block->cursorPosition(), 8);
  EXPECT_THAT(Boxes(), IsEmpty());

  // Replacing the whole text with 2: below the limit, so 1 MiB comes back.
  block->selectAll();
  QTest::keyClick(block, Qt::Key_2);
  EXPECT_THAT(Boxes(), ElementsAre("The limit block size is 1M."));
  EXPECT_EQ(Numbers(), (QStringList{"5242879", "1048576", "5"}));

  // Emptying the field: the prompt, then the previous value again.
  block->selectAll();
  QTest::keyClick(block, Qt::Key_Backspace);
  EXPECT_THAT(Boxes(), ElementsAre("请输入一个正整数。"));
  EXPECT_EQ(block->text(), "1048576");

  // The source grows: the count follows it, the total shown does not.
  WritePatternFile(file, 9 * MiB);
  block->setCursorPosition(7);
  QTest::keyClick(block, Qt::Key_0);
  EXPECT_EQ(Numbers(), (QStringList{"5242879", "10485760", "1"}));
  block->setCursorPosition(8);
  QTest::keyClick(block, Qt::Key_Backspace);
  EXPECT_THAT(Boxes(), IsEmpty());
  block->setCursorPosition(0);
  QTest::keyClick(block, Qt::Key_2);  // 21048576
  EXPECT_EQ(Numbers(), (QStringList{"5242879", "21048576", "1"}));
  block->setCursorPosition(1);
  QTest::keyClick(block, Qt::Key_Delete);  // 2048576
  EXPECT_EQ(Numbers(), (QStringList{"5242879", "2048576", "5"}));

  // Choosing the source again resets the typed block size.
  Choose(file, IDC_SELECT_SOURCE);
  EXPECT_EQ(Numbers(), (QStringList{"9437184", "1048576", "9"}));
}

TEST_F(CommandsThroughWidgetsTest, SplitAndRevertFromTheWindow) {
  const auto file = dir / "data.bin";
  WritePatternFile(file, 27 * MiB + 11);
  Choose(file, IDC_SELECT_SOURCE);
  QLineEdit* block = Edit(IDC_BLOCK_SIZE);
  block->setFocus();
  block->setCursorPosition(0);
  QTest::keyClick(block, Qt::Key_1);  // 11048576: windowed, not 64 KiB aligned
  EXPECT_EQ(Numbers(), (QStringList{"28311563", "11048576", "3"}));
  Click(IDC_KARVE);
  EXPECT_THAT(Boxes(), ElementsAre("Karve OK."));
  EXPECT_EQ(window.Progress(), nullptr);
  std::filesystem::remove(file);

  const QStringList before = Numbers();
  Choose(karve::IndexPathFor(file), IDC_SELECT_INDEX);
  EXPECT_THAT(chooser_filters.back(),
              ElementsAre("The index of the karved files.(*.index) (*.index)"));
  EXPECT_EQ(Edit(IDC_INDEX_PATH)->text().toStdString(), karve::IndexPathFor(file).string());
  EXPECT_EQ(Numbers(), before);  // the upper group is left alone
  Click(IDC_REVERT);
  EXPECT_THAT(Boxes(), ElementsAre("Revert OK."));
  EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, 27 * MiB + 11)));
}

TEST_F(CommandsThroughWidgetsTest, EventsKeepFlowingIntoAProgressWindowDuringTheCopy) {
  const auto file = dir / "big.bin";
  WritePatternFile(file, 60 * MiB);
  Choose(file, IDC_SELECT_SOURCE);
  // A zero-time timer fires whenever events are processed, so each tick is
  // one chance for the windows to repaint while the split runs.
  std::vector<int> values_seen;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (window.Progress() != nullptr) values_seen.push_back(window.Progress()->value());
  });
  tick.start(0);
  Click(IDC_KARVE);
  tick.stop();
  EXPECT_THAT(Boxes(), ElementsAre("Karve OK."));
  ASSERT_FALSE(values_seen.empty());
  EXPECT_TRUE(std::is_sorted(values_seen.begin(), values_seen.end()));
  EXPECT_GT(values_seen.back(), 50);
  EXPECT_EQ(window.Progress(), nullptr);  // gone once the command ended
}

}  // namespace
}  // namespace karve::qt

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
