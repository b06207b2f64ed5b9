// The real Qt window, offscreen: template, keys, paste, focus, exchange,
// modal boxes and choosers answered from the test, and the application object.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "app/data_exchange.h"
#include "app/qt/dizize_dov.h"
#include "app/qt/caption.h"
#include "app/qt/karve_dialog.h"
#include "tests/app/fake_dialog_window.h"
#include "tests/app/modal_answerer.h"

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
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The test's executable name stands in for a renamed program: boxes must be
// captioned with it, the window never.
const QString kTitle = QStringLiteral("karve.split");

// A caption shows whole in a window at least as wide as its text in a bold
// title-bar font with, beside it, the close, maximise and minimise buttons,
// each about a line square.
bool CaptionFits(int window_width, const QString& title) {
  // Qt hands back the font registered for this widget class, or the default application font when
  // there is none. With a 60 pixel title and a line height of 14, the window must be at least 60 +
  // 3 * 14 = 102 pixels wide.
  QFont bold = QApplication::font("QMdiSubWindowTitleBar");
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  return window_width >= metrics.horizontalAdvance(title) + 3 * metrics.height();
}

// Shows a real KarveDialog over a RecordingDlg, so a test drives the widgets and then reads in
// dlg.calls which handlers ran. The recording handlers do nothing else, so a button press here
// starts no real work.
class DialogWindowTest : public ::testing::Test {
 protected:
  // QApplication::focusWidget() is null unless a window of the application is active, and several
  // tests send keys to it. A failed assertion here makes GoogleTest skip the test body.
  void SetUp() override {
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  // The cast yields null when the id belongs to another kind of control, and callers dereference
  // the result unchecked, so pass only ids of edit fields here and of push buttons to Button.
  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(window.Control(id)); }
  QPushButton* Button(int id) { return qobject_cast<QPushButton*>(window.Control(id)); }
  // The reverse of Control: tries the nine ids in turn and gives 0 for a widget that is none of
  // them.
  int Id(QWidget* widget) {
    for (int id : {IDC_SOURCE_PATH, IDC_SELECT_SOURCE, IDC_KARVE, IDC_BLOCK_SIZE, IDC_TOTAL_SIZE,
                   IDC_BLOCK_COUNT, IDC_INDEX_PATH, IDC_SELECT_INDEX, IDC_REVERT}) {
      if (window.Control(id) == widget) return id;
    }
    return 0;
  }
  // Every number field readable, the block size as given.
  void SetFields(const QString& block_size) {
    Edit(IDC_TOTAL_SIZE)->setText("0");
    Edit(IDC_BLOCK_COUNT)->setText("0");
    Edit(IDC_BLOCK_SIZE)->setText(block_size);
    // Drops whatever the setText calls above recorded, so a test sees only the handlers its own
    // actions ran.
    dlg.calls.clear();
  }

  // Members are destroyed in reverse order: the window goes before the dlg it was built on, and
  // the answerer outlives both.
  ModalAnswerer answerer;
  app::testing::RecordingDlg dlg;
  KarveDialog window{dlg};
};

// ---- start-up -----------------------------------------------------------------------

TEST_F(DialogWindowTest, StartsWithTemplateLayoutZerosAndFocusOnSourcePath) {
  EXPECT_EQ(window.windowTitle(), "Dive Zevari");
  const app::BaseUnits base = window.BaseUnits();
  // A zero base unit would make the expected width below zero as well, and the comparison would
  // prove nothing.
  ASSERT_GT(base.cx, 0);
  // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
  // base height. With base units of 8 by 16 the window would be 281 * 8 / 4 = 562 by 100 * 16 / 8
  // = 200 pixels.
  EXPECT_EQ(window.size(), QSize(app::MulDiv(281, base.cx, 4), app::MulDiv(100, base.cy, 8)));
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_EQ(window.font().pointSize(), 9);

  EXPECT_EQ(Edit(IDC_TOTAL_SIZE)->text(), "0");
  EXPECT_EQ(Edit(IDC_BLOCK_SIZE)->text(), "0");
  EXPECT_EQ(Edit(IDC_BLOCK_COUNT)->text(), "0");
  EXPECT_EQ(Edit(IDC_SOURCE_PATH)->text(), "");
  EXPECT_EQ(Edit(IDC_INDEX_PATH)->text(), "");
  EXPECT_EQ(QApplication::focusWidget(), window.Control(IDC_SOURCE_PATH));
  // The zeros checked above were put in the fields without the block size's change handler being
  // run.
  EXPECT_THAT(dlg.calls, IsEmpty());
  EXPECT_THAT(answerer.boxes, IsEmpty());

  EXPECT_FALSE(window.windowIcon().isNull());
  EXPECT_THAT(window.windowIcon().availableSizes(),
              ::testing::UnorderedElementsAre(QSize(48, 48), QSize(32, 32), QSize(16, 16)));
}

TEST_F(DialogWindowTest, ShowsEveryTextOfTheTemplateInsideTheWindow) {
  QStringList texts;
  // Direct children only, so widgets nested inside a control are not counted. Qt lists children in
  // the order they were added, which is why the texts can be compared in sequence below.
  for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    EXPECT_TRUE(window.rect().contains(child->geometry())) << child->metaObject()->className();
    if (auto* label = qobject_cast<QLabel*>(child)) texts << label->text();
    if (auto* group = qobject_cast<QGroupBox*>(child)) texts << group->title();
    if (auto* button = qobject_cast<QPushButton*>(child)) texts << button->text();
  }
  EXPECT_THAT(texts,
              ElementsAre("Karve The Destination File", "Destination File:", "Select", "Karve",
                          "Block Size:", "Total File Size:", "Blocks:", "Revert To Original File",
                          "Index File Name:", "Select", "Revert"));
  // No label runs under the control beside it.
  const QFontMetrics metrics(window.font());
  // Room widths are in dialog units and text widths in pixels, hence the conversion: 60 units at a
  // base width of 8 leave 120 pixels. The result depends on the font found on the machine, so a
  // failure names the font family.
  for (const app::TextRoom& room : app::LabelTextRooms(app::KarveDialogTemplate())) {
    const QString text = QString::fromStdU16String(std::u16string(room.text));
    EXPECT_LE(metrics.horizontalAdvance(text), app::MulDiv(room.width, window.BaseUnits().cx, 4))
        << text.toStdString() << " in " << window.font().family().toStdString();
  }
  // alignment() also carries the vertical flag, so the horizontal part is masked out before
  // comparing.
  EXPECT_EQ(Edit(IDC_TOTAL_SIZE)->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
  for (int id : {IDC_SOURCE_PATH, IDC_TOTAL_SIZE, IDC_BLOCK_COUNT, IDC_INDEX_PATH}) {
    EXPECT_TRUE(Edit(id)->isReadOnly()) << id;
  }
  EXPECT_FALSE(Edit(IDC_BLOCK_SIZE)->isReadOnly());
}

// Where the dialog opens is the window system's choice; where each control
// sits in it is the template's, at the dialog font's units.
TEST_F(DialogWindowTest, PlacesEveryControlWhereTheTemplateSays) {
  const auto& controls = app::KarveDialogTemplate().controls;
  const QList<QWidget*> children = window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  // The loop pairs the i-th child with the i-th template control, so the window must create its
  // controls in template order and have no other direct child widgets. Stopping here on a mismatch
  // also keeps the indexing in range.
  ASSERT_EQ(static_cast<std::size_t>(children.size()), controls.size());
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const app::Rect px = app::DialogUnitsToPixels(controls[i].rect, window.BaseUnits());
    EXPECT_EQ(children[static_cast<qsizetype>(i)]->geometry(), QRect(px.x, px.y, px.cx, px.cy))
        << "control " << i << ", id " << controls[i].id;
  }
}

// Nine Tabs from the source path pass the other eight controls and come back to the start, which
// gives ten entries. Read-only fields are tab stops too.
TEST_F(DialogWindowTest, TabRunsInTemplateOrder) {
  std::vector<int> order{Id(QApplication::focusWidget())};
  for (int i = 0; i < 9; ++i) {
    // The key goes to whichever widget has the focus at that moment, not to a fixed one, so each
    // step starts where the last one ended.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order.push_back(Id(QApplication::focusWidget()));
  }
  EXPECT_THAT(order, ElementsAre(IDC_SOURCE_PATH, IDC_SELECT_SOURCE, IDC_KARVE, IDC_BLOCK_SIZE,
                                 IDC_TOTAL_SIZE, IDC_BLOCK_COUNT, IDC_INDEX_PATH, IDC_SELECT_INDEX,
                                 IDC_REVERT, IDC_SOURCE_PATH));
}

// ---- the block-size field ------------------------------------------------------

TEST_F(DialogWindowTest, TypingAcceptsDigitsOnlyAndEachChangeReachesTheHandler) {
  QLineEdit* edit = Edit(IDC_BLOCK_SIZE);
  edit->setFocus();
  // With the initial \"0\" selected, the first digit replaces it in a single change; otherwise the
  // zero would stay in the text.
  edit->selectAll();
  QTest::keyClicks(edit, "12a -b.3");
  EXPECT_EQ(edit->text(), "123");
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(edit->text(), "12");
  // Four changes: the digits 1, 2 and 3, then the Backspace. The five rejected keys leave the text
  // alone and run no handler.
  EXPECT_EQ(dlg.calls, std::vector<std::string>(4, "OnEnChangeBlockSize"));
}

TEST_F(DialogWindowTest, PasteIsNotFiltered) {
  QLineEdit* edit = Edit(IDC_BLOCK_SIZE);
  edit->setFocus();
  edit->selectAll();
  QApplication::clipboard()->setText("-1 x");
  QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit->text(), "-1 x");
  // Replacing the selected \"0\" by the pasted text counts as one change, not as a deletion and an
  // insertion.
  EXPECT_THAT(dlg.calls, ElementsAre("OnEnChangeBlockSize"));

  // And the pasted minus wraps like the platform's reading.
  Edit(IDC_TOTAL_SIZE)->setText("0");
  Edit(IDC_BLOCK_COUNT)->setText("0");
  ASSERT_TRUE(dlg.UpdateData(true));
  // Reading stops at the space, so the text counts as -1, which wraps modulo 2^64 to
  // 18446744073709551615.
  EXPECT_EQ(dlg.m_ullBlockSize, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(DialogWindowTest, UnchangedFieldKeepsItsCaretAndExchangesRunNoHandler) {
  QLineEdit* edit = Edit(IDC_BLOCK_SIZE);
  dlg.m_ullBlockSize = 1048576;
  ASSERT_TRUE(dlg.UpdateData(false));
  EXPECT_EQ(edit->text(), "1048576");
  // QLineEdit::setText moves the caret to the end, here position 7. A caret still at 3 after the
  // next exchange therefore shows that the unchanged text was not written again.
  edit->setCursorPosition(3);

  ASSERT_TRUE(dlg.UpdateData(false));
  EXPECT_EQ(edit->cursorPosition(), 3);

  dlg.m_ullBlockSize = 10485760;
  ASSERT_TRUE(dlg.UpdateData(false));
  EXPECT_EQ(edit->text(), "10485760");
  // Covers all three exchanges, including the two that did change the text: a write made by the
  // exchange must not look like typing to the dialog.
  EXPECT_THAT(dlg.calls, IsEmpty());
}

// ---- exchange through the real controls ----------------------------------------------

struct ReadCase {
  const char* text;
  // Empty means the text cannot be read: the exchange must then prompt, fail and leave the member
  // as it was.
  std::optional<std::uint64_t> value;
  const char* rewritten;  // the field after the next exchange to the controls
  // Found by GoogleTest through argument lookup, so a failing case is reported by its text instead
  // of as raw bytes.
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class ExchangeThroughWidgets : public DialogWindowTest,
                               public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ExchangeThroughWidgets, ReadsOrPromptsAndSelects) {
  const ReadCase& c = GetParam();
  // A marker no case reads as its value. After a failed read it must still be in the member, and
  // the write back then puts \"42\" in the field.
  dlg.m_ullBlockSize = 42;
  SetFields(QString::fromUtf8(c.text));
  // Starts the focus away from the block size, so finding it there after a failed read proves that
  // the exchange moved it.
  Edit(IDC_SOURCE_PATH)->setFocus();

  const bool ok = dlg.UpdateData(true);

  QLineEdit* edit = Edit(IDC_BLOCK_SIZE);
  if (c.value) {
    EXPECT_TRUE(ok);
    EXPECT_EQ(dlg.m_ullBlockSize, *c.value);
    EXPECT_THAT(answerer.boxes, IsEmpty());
  } else {
    EXPECT_FALSE(ok);
    EXPECT_EQ(dlg.m_ullBlockSize, 42u);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    const ModalAnswerer::SeenBox& box = answerer.boxes[0];
    EXPECT_EQ(box.text, "请输入一个正整数。");
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.title, kTitle);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.parent, &window);
    // Asks the window for its own focus widget, which holds even if the window is not the active
    // one after the box has closed.
    EXPECT_EQ(window.focusWidget(), edit);
    EXPECT_EQ(edit->selectedText(), edit->text());
  }
  // Runs after good and bad reads alike: the field ends up with the member's plain decimal form,
  // so blanks, leading zeros and trailing letters disappear.
  ASSERT_TRUE(dlg.UpdateData(false));
  EXPECT_EQ(edit->text(), QString::fromUtf8(c.rewritten));
  EXPECT_THAT(dlg.calls, IsEmpty());
}

// Leading white space is skipped, the ideographic space included, and reading stops at the first
// character that is not a digit. A text with no digits to read is refused. 18446744073709551616 is
// 2^64 and wraps to 0 instead of being refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, ExchangeThroughWidgets,
    ::testing::Values(ReadCase{" 2097152", 2097152, "2097152"},
                      ReadCase{"\t\n\v\f\r 2097152", 2097152, "2097152"},
                      ReadCase{"\u3000\u30002097152", 2097152, "2097152"},  // pasted ideographic
                      ReadCase{"\u3000", std::nullopt, "42"},
                      ReadCase{"0002097152", 2097152, "2097152"},
                      ReadCase{"2097152abc", 2097152, "2097152"},
                      ReadCase{"18446744073709551616", 0, "0"}, ReadCase{"", std::nullopt, "42"},
                      ReadCase{"letters", std::nullopt, "42"}));

// ---- Enter, Esc, the close box -------------------------------------------------------------

TEST_F(DialogWindowTest, EnterInAFieldClosesAfterASuccessfulExchange) {
  SetFields("2097152");
  QTest::keyClick(Edit(IDC_BLOCK_SIZE), Qt::Key_Return);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.result(), app::IDOK);
  EXPECT_EQ(dlg.m_ullBlockSize, 2097152u);
}

TEST_F(DialogWindowTest, EnterWithAnUnreadableFieldPromptsAndStaysOpen) {
  SetFields("");
  // The keypad's Enter is a different key code from Return and must act the same. It is sent to
  // the source path, so the focus has to move to the field that could not be read.
  QTest::keyClick(Edit(IDC_SOURCE_PATH), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(window.isVisible());
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].text, "请输入一个正整数。");
  EXPECT_EQ(window.focusWidget(), Edit(IDC_BLOCK_SIZE));
}

TEST_F(DialogWindowTest, EnterOnAPushButtonPressesThatButton) {
  const std::vector<std::pair<int, std::string>> buttons{
      {IDC_SELECT_SOURCE, "OnBnClickedSelectSource"},
      {IDC_KARVE, "OnBnClickedKarve"},
      {IDC_SELECT_INDEX, "OnBnClickedSelectIndex"},
      {IDC_REVERT, "OnBnClickedRevert"}};
  for (const auto& [id, handler] : buttons) {
    // Cleared for each button, so the check below sees one handler and nothing left from the
    // button before.
    dlg.calls.clear();
    Button(id)->setFocus();
    QTest::keyClick(Button(id), Qt::Key_Return);
    EXPECT_THAT(dlg.calls, ElementsAre(handler));
    // Enter on a button must not also act as the dialog's OK, which would have closed the window.
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(Button(id)->isDefault());
  }
}

// The field holds text that an exchange would refuse with a box, so the absence of boxes shows
// that Esc closes without reading the fields.
TEST_F(DialogWindowTest, EscClosesAtOnceWhateverTheFieldsHold) {
  SetFields("not a number");
  QTest::keyClick(Edit(IDC_BLOCK_SIZE), Qt::Key_Escape);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.result(), app::IDCANCEL);
  EXPECT_THAT(answerer.boxes, IsEmpty());
}

TEST_F(DialogWindowTest, CloseBoxClosesAtOnce) {
  // An empty block size would prompt if closing ran an exchange.
  SetFields("");
  window.close();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.result(), app::IDCANCEL);
  EXPECT_THAT(answerer.boxes, IsEmpty());
}

// Does without the fixture, whose window is already shown; DoModal has to show this one itself.
// Return can succeed because the fields start as readable zeros.
TEST(DialogModalRun, EndsWithTheResultOfTheKeyThatClosedIt) {
  for (const auto& [key, result] :
       {std::pair{Qt::Key_Return, app::IDOK}, std::pair{Qt::Key_Escape, app::IDCANCEL}}) {
    app::REdiriDaz dlg{karve::platform::SystemFileServices()};
    KarveDialog window(dlg);
    ModalAnswerer answerer;
    // DoModal does not return until the dialog closes, so the key must be pressed from this
    // callback. The init-capture is needed because C++17 does not let a lambda capture a
    // structured binding by name.
    answerer.on_modal = [key = key](QWidget& modal) {
      if (qobject_cast<KarveDialog*>(&modal)) QTest::keyClick(modal.focusWidget(), key);
    };
    EXPECT_EQ(window.DoModal(), result);
    EXPECT_THAT(answerer.boxes, IsEmpty());
  }
}

// ---- the program's own messages --------------------------------------------------------------

TEST_F(DialogWindowTest, EngineMessagesShowAPlainBoxCaptionedWithTheApplicationTitle) {
  // One message goes through the Owner interface as narrow text, the other through the dialog's
  // own MessageBox as UTF-16. Both must end in the same kind of box.
  karve::Owner& owner = dlg;
  owner.ShowMessage("Karve OK.");
  dlg.MessageBox(u"The limit block size is 1M.");
  ASSERT_EQ(answerer.boxes.size(), 2u);
  for (const ModalAnswerer::SeenBox& box : answerer.boxes) {
    EXPECT_EQ(box.title, kTitle);
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.parent, &window);
  }
  EXPECT_EQ(answerer.boxes[0].text, "Karve OK.");
  EXPECT_EQ(answerer.boxes[1].text, "The limit block size is 1M.");
  EXPECT_EQ(window.windowTitle(), "Dive Zevari");
}

TEST_F(DialogWindowTest, AFailureBoxShowsItsDetailBeneathTheMessageAsPlainText) {
  // The tags in the path are the point: shown as rich text they would vanish and turn the name
  // bold, so the detail must come through unchanged and be marked plain.
  const QString detail = QStringLiteral(
      "'/home/u/<b>clip</b>.mp4.PART_3': No such file or directory (a part file is missing or "
      "unreadable)");
  window.ShowMessageBoxWithDetail(u"Error Code:2", detail.toStdU16String(),
                                  app::MessageIcon::kNone);
  // Shown after a box with a detail, to prove that the detail does not carry over to the next box.
  window.ShowMessageBox(u"Karve OK.", app::MessageIcon::kNone);
  ASSERT_EQ(answerer.boxes.size(), 2u);
  const ModalAnswerer::SeenBox& failure = answerer.boxes[0];
  EXPECT_EQ(failure.text, "Error Code:2");
  EXPECT_EQ(failure.detail, detail);
  EXPECT_TRUE(failure.detail_plain);
  EXPECT_EQ(failure.title, kTitle);
  EXPECT_EQ(failure.icon, QMessageBox::NoIcon);
  EXPECT_EQ(failure.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_EQ(failure.parent, &window);
  EXPECT_EQ(answerer.boxes[1].detail, "");
}

TEST_F(DialogWindowTest, EveryBoxIsAtLeastAsWideAsItsCaptionNeeds) {
  const QString titles[] = {kTitle, QStringLiteral("Karve, renamed by someone who likes a long "
                                                   "title for a short message")};
  // The messages are kept short so that the caption, not the text, decides the width, above all
  // with the long title.
  for (const QString& title : titles) {
    QCoreApplication::setApplicationName(title);
    answerer.boxes.clear();
    window.ShowMessageBox(u"OK.", app::MessageIcon::kNone);
    window.ShowMessageBoxWithDetail(u"Error Code:2", u"'': x", app::MessageIcon::kNone);
    window.ShowMessageBox(u"请输入一个正整数。", app::MessageIcon::kExclamation);
    ASSERT_EQ(answerer.boxes.size(), 3u);
    for (const ModalAnswerer::SeenBox& box : answerer.boxes) {
      EXPECT_EQ(box.title, title);
      // Checked twice: against the program's own CaptionWidth and against this test's separate
      // measure, so a mistake in the one does not hide itself.
      EXPECT_GE(box.width, CaptionWidth(title)) << box.text.toStdString();
      EXPECT_TRUE(CaptionFits(box.width, title)) << box.text.toStdString();
    }
  }
  // The application name is global to the process, and other tests compare captions with kTitle.
  QCoreApplication::setApplicationName(kTitle);
}

// ---- the file chooser
// ------------------------------------------------------------------------------

TEST_F(DialogWindowTest, SystemChooserOffersTheIndexFilterAndAcceptsATypedNewName) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString typed = dir.filePath("not-there.INDEX");
  QStringList filters;
  // Runs while RunFileChooser is still waiting, so capturing the locals by reference is sound. The
  // filters are copied out for checking after the chooser has gone.
  answerer.on_chooser = [&](QFileDialog& chooser) {
    filters = chooser.nameFilters();
    EXPECT_EQ(chooser.acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(chooser.parentWidget(), &window);
    chooser.selectFile(typed);
    // The call is virtual, so QFileDialog's own accept still runs. The typed file does not exist,
    // so a chooser that demanded an existing file would not close with it.
    static_cast<QDialog&>(chooser).accept();  // QFileDialog hides it
  };
  // The filter string holds pairs of description and pattern separated by bars and ends with two
  // bars. This single pair becomes one Qt filter, the description followed by the pattern in
  // brackets.
  const auto chosen = window.RunFileChooser(u"The index of the karved files.(*.index)|*.index||");
  EXPECT_THAT(filters, ElementsAre("The index of the karved files.(*.index) (*.index)"));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(QString::fromStdU16String(*chosen), typed);

  // A cancelled chooser must give no value, as distinct from an empty path.
  answerer.on_chooser = [](QFileDialog& chooser) { chooser.reject(); };
  EXPECT_FALSE(window.RunFileChooser(u"").has_value());
}

TEST_F(DialogWindowTest, ChooserSeamAnswersInsteadOfTheSystemChooser) {
  QStringList seen;
  // The replacement receives the filters already converted to Qt's list form, and an empty filter
  // string arrives as an empty list. Its answer is converted back to UTF-16, which the non-ASCII
  // name exercises.
  window.SetFileChooser([&](const QStringList& filters) -> std::optional<QString> {
    seen = filters;
    return QStringLiteral("/data/大文件.bin");
  });
  EXPECT_EQ(window.RunFileChooser(u""), std::optional<app::DlgString>(u"/data/大文件.bin"));
  EXPECT_THAT(seen, IsEmpty());
}

// ---- the application object
// ------------------------------------------------------------------------

TEST(ApplicationTitle, IsTheExecutableNameLessItsLastExtension) {
  EXPECT_EQ(ApplicationTitleFor("/usr/bin/Karve"), "Karve");
  EXPECT_EQ(ApplicationTitleFor("C:/Tools/Karve.exe"), "Karve");
  // Only the last extension goes: \".exe\" is dropped and \".split\" stays.
  EXPECT_EQ(ApplicationTitleFor("/opt/karve.split.exe"), "karve.split");
}

TEST(DIzizeDovTest, RunsTheDialogModallyAndEndsWhenItCloses) {
  DIzizeDov app_object;
  ModalAnswerer answerer;
  QString caption;
  bool had_main_window = false;
  // InitInstance blocks while the dialog is open, so what holds only during the run, such as
  // m_pMainWnd being set, is recorded here and checked afterwards. The Esc at the end lets
  // InitInstance return.
  answerer.on_modal = [&](QWidget& modal) {
    if (!qobject_cast<KarveDialog*>(&modal)) return;
    caption = modal.windowTitle();
    had_main_window = app_object.m_pMainWnd != nullptr;
    QTest::keyClick(modal.focusWidget(), Qt::Key_Escape);
  };
  EXPECT_FALSE(app_object.InitInstance());
  EXPECT_EQ(caption, "Dive Zevari");
  EXPECT_TRUE(had_main_window);
  // The main window pointer must be cleared once the dialog has closed, so that it does not
  // outlast the window it pointed to.
  EXPECT_EQ(app_object.m_pMainWnd, nullptr);
  EXPECT_EQ(app_object.RegistryKey(), app::DlgString(kRegistryKey));
}

}  // namespace
}  // namespace karve::qt

// The tests need their own main because a QApplication must exist before any widget is created.
// The platform variable has to be set first, since the QApplication constructor reads it.
int main(int argc, char** argv) {
  // No display is needed unless one is asked for.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // Left alone, Qt would use the name of the test executable as the application name, and the box
  // captions compared with kTitle would depend on how the binary was called.
  QCoreApplication::setApplicationName(karve::qt::kTitle);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
