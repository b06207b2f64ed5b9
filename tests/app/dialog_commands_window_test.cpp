// The commands through the real widgets, offscreen: choosers answered by the
// test, keys typed into the block-size field, boxes read and closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>
#include <cerrno>
#include <chrono>

#include "app/qt/caption.h"
#include "app/qt/karve_dialog.h"
#include "app/qt/progress_window.h"
#include "engine/index/index_file.h"
#include "platform/file_services.h"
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
using karve::testing::kMiB;
using karve::testing::PatternBytes;
using karve::testing::ReadFile;
using karve::testing::SameBytes;
using karve::testing::TempDir;
using karve::testing::WritePatternFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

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
  // Drags `mime` over the window and drops it there; true when the window
  // took the drag. The dropped file reaches the logic once events run.
  bool Drop(const QMimeData& mime) {
    const QPoint at = window.Control(IDC_SOURCE_PATH)->geometry().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    QCoreApplication::processEvents();
    return drop.isAccepted();
  }
  bool DropFile(const std::filesystem::path& p) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(p.string()))});
    return Drop(mime);
  }
  QStringList Numbers() {
    return {Edit(IDC_TOTAL_SIZE)->text(), Edit(IDC_BLOCK_SIZE)->text(),
            Edit(IDC_BLOCK_COUNT)->text()};
  }

  TempDir dir;
  ModalAnswerer answerer;
  app::REdiriDaz dlg{karve::platform::SystemFileServices()};
  KarveDialog window{dlg};
  std::optional<QString> next_choice;
  std::vector<QStringList> chooser_filters;
};

TEST_F(CommandsThroughWidgetsTest, TypingInTheBlockSizeField) {
  const auto file = dir / "clip.mp4";
  WritePatternFile(file, 5 * kMiB - 1);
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

  // Typing a value key by key: no box and no key lost on the way; the count
  // follows from the first value the rule accepts.
  block->selectAll();
  QTest::keyClicks(block, "734003200");
  EXPECT_THAT(Boxes(), IsEmpty());
  EXPECT_EQ(Numbers(), (QStringList{"5242879", "734003200", "1"}));

  // Below the limit: nothing until the focus moves on, then the limit and
  // 1 MiB back.
  block->selectAll();
  QTest::keyClick(block, Qt::Key_2);
  EXPECT_THAT(Boxes(), IsEmpty());
  EXPECT_EQ(Numbers(), (QStringList{"5242879", "2", "1"}));
  QTest::keyClick(block, Qt::Key_Tab);
  QCoreApplication::processEvents();
  EXPECT_THAT(Boxes(), ElementsAre("The limit block size is 1M."));
  EXPECT_EQ(Numbers(), (QStringList{"5242879", "1048576", "5"}));

  // Emptied to retype: no prompt while the field has the focus; leaving it
  // empty prompts and puts the focus back.
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  block->setFocus();
  block->selectAll();
  QTest::keyClick(block, Qt::Key_Backspace);
  EXPECT_THAT(Boxes(), IsEmpty());
  QTest::keyClick(block, Qt::Key_Tab);
  QCoreApplication::processEvents();
  EXPECT_THAT(Boxes(), ElementsAre("请输入一个正整数。"));
  EXPECT_EQ(window.focusWidget(), block);

  // A paste: the count follows it at once.
  QApplication::clipboard()->setText("2097152");
  QTest::keyClick(block, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Numbers(), (QStringList{"5242879", "2097152", "3"}));
  QTest::keyClick(block, Qt::Key_Tab);
  QCoreApplication::processEvents();
  EXPECT_THAT(Boxes(), IsEmpty());
  block->setFocus();
  block->setText("1048576");

  // The source grows: the count follows it, the total shown does not.
  WritePatternFile(file, 9 * kMiB);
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

TEST_F(CommandsThroughWidgetsTest, AValueTypedThenKarveClickedAtOnceIsTheOneSplitWith) {
  const auto file = dir / "data.bin";
  WritePatternFile(file, 5 * kMiB);
  Choose(file, IDC_SELECT_SOURCE);
  QLineEdit* block = Edit(IDC_BLOCK_SIZE);
  block->setFocus();
  block->selectAll();
  QTest::keyClicks(block, "2097152");
  Click(IDC_KARVE);
  QCoreApplication::processEvents();
  EXPECT_THAT(Boxes(), ElementsAre("Karve OK."));
  EXPECT_TRUE(std::filesystem::exists(karve::PartPathFor(file, 3)));
  EXPECT_FALSE(std::filesystem::exists(karve::PartPathFor(file, 4)));
}

// A button pressed with the mouse while the block size is being edited,
// held as a person holds it: no box while it is held; once let go the
// rule's box, the field mended, and the button's own command after it.
TEST_F(CommandsThroughWidgetsTest, AClickThatEndsTheEditingAppliesTheRuleThenRunsItsCommand) {
  const auto file = dir / "data.bin";
  WritePatternFile(file, 5 * kMiB);
  const QString prompt = QStringLiteral("请输入一个正整数。");
  const QString limit = QStringLiteral("The limit block size is 1M.");
  struct Value {
    const char* typed;
    QString box;
    QString shown;
  };
  // The previous value is 3 MiB: an empty field goes back to it.
  const Value values[] = {
      {"", prompt, "3145728"}, {"0", limit, "1048576"}, {"5", limit, "1048576"}};
  const int buttons[] = {IDC_REVERT, IDC_SELECT_SOURCE, IDC_SELECT_INDEX, IDC_KARVE};
  QLineEdit* block = Edit(IDC_BLOCK_SIZE);
  for (int id : buttons) {
    for (const Value& value : values) {
      SCOPED_TRACE(std::to_string(id) + " after '" + value.typed + "'");
      std::filesystem::remove(karve::IndexPathFor(file));
      for (int n = 1; n <= 5; ++n) std::filesystem::remove(karve::PartPathFor(file, n));
      Choose(file, IDC_SELECT_SOURCE);
      block->setFocus();
      block->selectAll();
      QTest::keyClicks(block, "3145728");
      QTest::keyClick(block, Qt::Key_Tab);
      QCoreApplication::processEvents();
      dlg.m_strIndexPath.clear();
      next_choice.reset();  // the choosers are cancelled
      chooser_filters.clear();
      ASSERT_THAT(Boxes(), IsEmpty());

      block->setFocus();
      block->selectAll();
      if (*value.typed != '\0') {
        QTest::keyClicks(block, value.typed);
      } else {
        QTest::keyClick(block, Qt::Key_Backspace);
      }
      auto* button = qobject_cast<QPushButton*>(window.Control(id));
      QTest::mousePress(button, Qt::LeftButton);
      QTest::qWait(30);
      EXPECT_THAT(Boxes(), IsEmpty());  // nothing while the button is held
      QTest::mouseRelease(button, Qt::LeftButton);
      QTest::qWait(30);
      ASSERT_FALSE(answerer.boxes.empty());
      if (value.box == prompt) {
        EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Warning);
        EXPECT_EQ(answerer.boxes[0].detail, "Enter a whole number of bytes, 1048576 or more.");
      } else {
        EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::NoIcon);
      }
      const QStringList boxes = Boxes();
      EXPECT_EQ(block->text(), value.shown);
      switch (id) {
        case IDC_REVERT:  // no index chosen: the revert ran and says so
          EXPECT_THAT(boxes, ElementsAre(value.box, "Error Code:2"));
          break;
        case IDC_SELECT_SOURCE:
        case IDC_SELECT_INDEX:
          EXPECT_THAT(boxes, ElementsAre(value.box));
          EXPECT_EQ(chooser_filters.size(), 1u);
          break;
        case IDC_KARVE: {  // split with the value written back
          EXPECT_THAT(boxes, ElementsAre(value.box, "Karve OK."));
          karve::SplitInfo info;
          ASSERT_TRUE(karve::ReadIndexFile(karve::IndexPathFor(file), &info,
                                           karve::platform::SystemFileServices())
                          .ok());
          EXPECT_EQ(QString::number(info.ullBlockSize), value.shown);
          break;
        }
      }
      // Mended: moving on from the field again says nothing.
      block->setFocus();
      QTest::keyClick(block, Qt::Key_Tab);
      QCoreApplication::processEvents();
      EXPECT_THAT(Boxes(), IsEmpty());
    }
  }
}

// A press let go off the button clicks nothing: the editing ends then.
TEST_F(CommandsThroughWidgetsTest, APressLetGoOffTheButtonEndsTheEditingOnceLetGo) {
  QLineEdit* block = Edit(IDC_BLOCK_SIZE);
  block->setFocus();
  QTest::keyClicks(block, "5");
  auto* button = qobject_cast<QPushButton*>(window.Control(IDC_SELECT_INDEX));
  QTest::mousePress(button, Qt::LeftButton);
  QTest::qWait(30);
  EXPECT_THAT(Boxes(), IsEmpty());
  const QPoint outside(button->width() + 20, button->height() / 2);
  QTest::mouseMove(button, outside);
  QTest::mouseRelease(button, Qt::LeftButton, {}, outside);
  QTest::qWait(30);
  EXPECT_THAT(Boxes(), ElementsAre("The limit block size is 1M."));
  EXPECT_TRUE(chooser_filters.empty());
  EXPECT_EQ(block->text(), "1048576");
}

// Enter on a button that the mouse gave the focus presses it again, and
// never ends the dialog.
TEST_F(CommandsThroughWidgetsTest, EnterOnAButtonClickedWithTheMousePressesIt) {
  auto* button = qobject_cast<QPushButton*>(window.Control(IDC_SELECT_INDEX));
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(window.focusWidget(), button);
  QTest::keyClick(window.focusWidget(), Qt::Key_Return);
  EXPECT_EQ(chooser_filters.size(), 2u);
  EXPECT_TRUE(window.isVisible());
}

TEST_F(CommandsThroughWidgetsTest, SplitAndRevertFromTheWindow) {
  const auto file = dir / "data.bin";
  WritePatternFile(file, 27 * kMiB + 11);
  Choose(file, IDC_SELECT_SOURCE);
  QLineEdit* block = Edit(IDC_BLOCK_SIZE);
  block->setFocus();
  block->setCursorPosition(0);
  QTest::keyClick(block, Qt::Key_1);  // 11048576: windowed, not 64 KiB aligned
  EXPECT_EQ(Numbers(), (QStringList{"28311563", "11048576", "3"}));
  Click(IDC_KARVE);
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].detail, "3 parts of 10.5 MiB (the last 5.9 MiB) and the index in " +
                                          QString::fromStdString(dir.path().string()));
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
  EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, 27 * kMiB + 11)));
}

TEST_F(CommandsThroughWidgetsTest, EventsKeepFlowingIntoAProgressWindowDuringTheCopy) {
  const auto file = dir / "big.bin";
  WritePatternFile(file, 60 * kMiB);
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

TEST_F(CommandsThroughWidgetsTest, AFailureBoxNamesTheMissingFileAndTheCause) {
  const auto file = dir / "clip.mp4";
  WritePatternFile(file, 5 * kMiB - 1);
  Choose(file, IDC_SELECT_SOURCE);
  Click(IDC_KARVE);
  std::filesystem::remove(file);
  std::filesystem::remove(karve::PartPathFor(file, 3));
  Choose(karve::IndexPathFor(file), IDC_SELECT_INDEX);
  answerer.boxes.clear();
  Click(IDC_REVERT);
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].text, "Error Code:2");
  const QString cause = QStringLiteral("'%1': %2")
                            .arg(QString::fromStdString(karve::PartPathFor(file, 3).string()),
                                 QString::fromUtf8(karve::platform::ErrorText(ENOENT)));
  EXPECT_TRUE(answerer.boxes[0].detail.startsWith(cause)) << answerer.boxes[0].detail.toStdString();
  EXPECT_GE(answerer.boxes[0].width, CaptionWidth(answerer.boxes[0].title));
}

// A file already at the output name: a question with Yes and No, No the
// default, and the file replaced only on Yes; the very file is said to be
// there and left alone.
TEST_F(CommandsThroughWidgetsTest, RevertOverAFileAlreadyThereAsksWithNoTheDefault) {
  const auto file = dir / "clip.mp4";
  WritePatternFile(file, 2 * kMiB + 3);
  Choose(file, IDC_SELECT_SOURCE);
  Click(IDC_KARVE);
  Choose(karve::IndexPathFor(file), IDC_SELECT_INDEX);
  Boxes();
  karve::testing::WriteFile(file, std::vector<char>(7, 'x'));

  Click(IDC_REVERT);  // answered No
  ASSERT_EQ(answerer.boxes.size(), 1u);
  const ModalAnswerer::SeenBox question = answerer.boxes[0];
  EXPECT_EQ(question.text, "Replace the file already there?");
  EXPECT_EQ(question.buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(question.default_button, QMessageBox::No);
  EXPECT_EQ(question.icon, QMessageBox::NoIcon);
  EXPECT_EQ(question.title, ApplicationTitle());
  EXPECT_GE(question.width, CaptionWidth(question.title));
  EXPECT_TRUE(question.detail.startsWith("'" + QString::fromStdString(file.string()) + "', 7 "))
      << question.detail.toStdString();
  EXPECT_TRUE(question.detail_plain);
  Boxes();
  EXPECT_EQ(ReadFile(file), std::vector<char>(7, 'x'));

  answerer.answer = QMessageBox::Yes;
  Click(IDC_REVERT);
  EXPECT_THAT(Boxes(), ElementsAre("Replace the file already there?", "Revert OK."));
  EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, 2 * kMiB + 3)));
  Click(IDC_REVERT);
  EXPECT_THAT(Boxes(), ElementsAre("The file is already there."));
}

// Which group a name fills is the dialog logic's (its table runs in
// dialog_commands_test.cpp); the window's part is to take a dropped file,
// and only a file, and hand it on.
TEST_F(CommandsThroughWidgetsTest, ADroppedFileReachesTheDialogAndTextIsNotTaken) {
  const auto file = dir / "d.bin";
  WritePatternFile(file, 2 * kMiB + 1);
  ASSERT_TRUE(DropFile(file));
  EXPECT_EQ(Edit(IDC_SOURCE_PATH)->text(), QString::fromStdString(file.string()));
  EXPECT_EQ(Edit(IDC_INDEX_PATH)->text(), "");
  EXPECT_EQ(Numbers(), (QStringList{"2097153", "1048576", "3"}));
  EXPECT_THAT(Boxes(), IsEmpty());
  EXPECT_TRUE(chooser_filters.empty());  // no chooser was opened

  // Text that names no file is not taken.
  QMimeData text;
  text.setText(QStringLiteral("/tmp/x.INDEX"));
  EXPECT_FALSE(Drop(text));
}

// Every widget of the progress window lies inside it, and it shows the
// percent, the amounts with rate and time left, and an enabled Cancel.
TEST_F(CommandsThroughWidgetsTest, TheProgressWindowIsWholeAndShowsPercentRateTimeLeftAndCancel) {
  const auto file = dir / "big.bin";
  WritePatternFile(file, 60 * kMiB);
  Choose(file, IDC_SELECT_SOURCE);
  window.SetProgressShowDelay(0);
  // A tenth of a second per reading: rate and time left come after five.
  auto now = app::REdiriDaz::Clock::time_point{};
  dlg.SetClock([&] { return now += std::chrono::milliseconds(100); });

  bool seen = false;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    ProgressWindow* progress = window.Progress();
    if (seen || progress == nullptr || !progress->isVisible() ||
        !progress->Detail()->text().contains("left")) {
      return;
    }
    seen = true;
    EXPECT_EQ(QApplication::activeModalWidget(), progress);
    EXPECT_EQ(progress->windowTitle(), "Karve - big.bin");
    EXPECT_EQ(progress->What()->text(), "Karve - big.bin");
    const QRect inside = progress->rect();
    for (QWidget* child : progress->findChildren<QWidget*>()) {
      const QRect at(child->mapTo(progress, QPoint(0, 0)), child->size());
      EXPECT_TRUE(inside.contains(at)) << child->metaObject()->className();
    }
    EXPECT_GE(progress->width(), CaptionWidth(progress->windowTitle()));
    EXPECT_EQ(progress->Bar()->text(), QString::number(progress->value()) + "%");
    const QString detail = progress->Detail()->text();
    EXPECT_TRUE(detail.contains(
        QRegularExpression("^[0-9.]+ MiB of 60.0 MiB, [0-9.]+ [KMG]iB/s, [0-9]+ s left$")))
        << detail.toStdString();
    EXPECT_TRUE(progress->CancelButton()->isVisible());
    EXPECT_TRUE(progress->CancelButton()->isEnabled());
    EXPECT_EQ(progress->CancelButton()->text(), "Cancel");
  });
  tick.start(0);
  Click(IDC_KARVE);
  tick.stop();
  EXPECT_TRUE(seen);
  EXPECT_THAT(Boxes(), ElementsAre("Karve OK."));
  EXPECT_EQ(window.Progress(), nullptr);
}

TEST_F(CommandsThroughWidgetsTest, NoOtherInputReachesTheWindowsWhileTheProgressWindowShows) {
  const auto file = dir / "big.bin";
  WritePatternFile(file, 60 * kMiB);
  Choose(file, IDC_SELECT_SOURCE);
  window.SetProgressShowDelay(0);
  QPushButton* select_index = qobject_cast<QPushButton*>(window.Control(IDC_SELECT_INDEX));
  int presses = 0;
  QObject::connect(select_index, &QPushButton::pressed, [&] { ++presses; });
  const QPoint on_button = select_index->geometry().center();
  // The click reaches the button when nothing runs...
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, on_button);
  ASSERT_EQ(presses, 1);

  // ...but not while a split runs: neither a click nor Esc on the window,
  // nor a click that was queued before the split began.
  bool tried = false;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (tried || window.Progress() == nullptr || !window.Progress()->isVisible()) return;
    tried = true;
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, on_button);
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
  });
  tick.start(0);
  QMetaObject::invokeMethod(window.Control(IDC_REVERT), "click", Qt::QueuedConnection);
  Click(IDC_KARVE);
  tick.stop();
  EXPECT_TRUE(tried);
  EXPECT_EQ(presses, 1);
  EXPECT_TRUE(window.isVisible());
  EXPECT_THAT(Boxes(), ElementsAre("Karve OK."));  // no revert ran after it either
}

// A false answer from the progress observer stops the engine: it removes
// what it wrote and shows "Error Code:%d" with the system's cancelled code.
TEST_F(CommandsThroughWidgetsTest, CancelInTheProgressWindowStopsARealSplit) {
  const auto file = dir / "big.bin";
  WritePatternFile(file, 60 * kMiB);
  Choose(file, IDC_SELECT_SOURCE);
  window.SetProgressShowDelay(0);
  bool clicked = false;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    ProgressWindow* progress = window.Progress();
    if (clicked || progress == nullptr || !progress->isVisible() || progress->value() < 5) return;
    clicked = true;
    QTest::mouseClick(progress->CancelButton(), Qt::LeftButton);
    EXPECT_FALSE(progress->CancelButton()->isEnabled());  // pressed once is enough
  });
  tick.start(0);
  Click(IDC_KARVE);
  tick.stop();
  ASSERT_TRUE(clicked);
  // The user's own stop is no error: the progress window goes, no box comes.
  EXPECT_TRUE(answerer.boxes.empty());
  // Nothing of the run is left: no index, no part, no temporary file.
  std::vector<std::filesystem::path> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path());
  }
  EXPECT_THAT(left, ElementsAre(file));
  EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, 60 * kMiB)));
  EXPECT_EQ(window.Progress(), nullptr);
}

TEST_F(CommandsThroughWidgetsTest, ALoneSurrogateInAPathFieldDoesNotEndTheProgram) {
  // On Linux the name is read with U+FFFD in place of the lone surrogate.
  const auto real = dir / "a\uFFFD.bin";
  WritePatternFile(real, 3 * kMiB);
  const QString typed = QString::fromStdString(dir.path().string()) + "/a" + QChar(0xD800) + ".bin";
  Edit(IDC_SOURCE_PATH)->setText(typed);
  // A change of the block size reads the fields, the source path among them.
  QLineEdit* block = Edit(IDC_BLOCK_SIZE);
  block->setFocus();
  block->setText("2097152");
  EXPECT_EQ(Numbers(), (QStringList{"0", "2097152", "2"}));
  Click(IDC_KARVE);
  EXPECT_THAT(Boxes(), ElementsAre("Karve OK."));
  EXPECT_TRUE(std::filesystem::exists(karve::PartPathFor(real, 2)));
}

}  // namespace
}  // namespace karve::qt

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
