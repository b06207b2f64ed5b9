// The dialog logic against a fake window: exchange rules, the lock-out of
// notifications, the message map, OK and cancel, start-up and painting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "app/data_exchange.h"
#include "app/dialog_template.h"
#include "app/dizize_dov.h"
#include "app/file_filter.h"
#include "app/karve_dlg.h"
#include "app/progress_pacer.h"
#include "platform/file_services.h"
#include "tests/app/fake_dialog_window.h"
#include "tests/support/temp_dir.h"

namespace karve::app {
namespace {

using karve::testing::kMiB;

using ::testing::ElementsAre;
using testing::FakeDialogWindow;
using ::testing::IsEmpty;
using testing::RecordingDlg;

// 2^64 - 1, the top of the unsigned range. It doubles as the expected reading of "-1", because
// negating 1 modulo 2^64 gives this same value.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Fixture that joins a recording dialog to a fake window. RecordingDlg logs the names of the
// handlers it would run in `calls`, so routing can be checked without doing the real work of a
// handler.
class DialogLogicTest : public ::testing::Test {
 protected:
  RecordingDlg dlg;
  // Must stay declared after `dlg`: members are built in order and this one takes a reference to
  // the dialog. The tests exchange data without attaching it by hand, so building it already
  // connects the two.
  FakeDialogWindow window{dlg};
};

// ---- number exchange, member to control ------------------------------------

struct ToControlCase {
  std::uint64_t value;
  const char16_t* text;
  // googletest finds this overload by argument-dependent lookup and uses it to print the
  // parameter; without it a failing case would be shown as raw bytes.
  friend void PrintTo(const ToControlCase& c, std::ostream* os) { *os << c.value; }
};

class NumberToControl : public DialogLogicTest,
                        public ::testing::WithParamInterface<ToControlCase> {};

// Exchange from member to control, the `false` direction. The number must come out without
// grouping or padding, and zero must show as "0" rather than as a blank field.
TEST_P(NumberToControl, FormatsPlainDecimal) {
  dlg.m_ullBlockSize = GetParam().value;
  ASSERT_TRUE(dlg.UpdateData(false));
  EXPECT_EQ(window.texts[IDC_BLOCK_SIZE], GetParam().text);
}

// Both ends of the 64-bit range and 2^20 between them. The largest value would come out wrong if
// the formatting went through a signed or narrower type.
INSTANTIATE_TEST_SUITE_P(Values, NumberToControl,
                         ::testing::Values(ToControlCase{0, u"0"},
                                           ToControlCase{1048576, u"1048576"},
                                           ToControlCase{kMax, u"18446744073709551615"}));

// ---- number exchange, control to member ------------------------------------

struct FromControlCase {
  const char* name;
  DlgString text;
  std::optional<std::uint64_t> value;  // nothing: the field cannot be read
  friend void PrintTo(const FromControlCase& c, std::ostream* os) { *os << c.name; }
};

// Runs the control-to-member direction with one block-size text per case; the other four fields
// hold good input in each of them.
class NumberFromControl : public DialogLogicTest,
                          public ::testing::WithParamInterface<FromControlCase> {};

// The members start with values that differ from the texts in the window (1 against 77, 3 against
// 9), so a field that was read can be told from one that was skipped. The exchange order under
// test is source path, total size, block size, block count, index path.
TEST_P(NumberFromControl, ReadsLikeFormattedInput) {
  const FromControlCase& c = GetParam();
  dlg.m_ullTotalSize = 1;
  dlg.m_ullBlockSize = 42;
  dlg.m_ullBlockCount = 3;
  dlg.m_strIndexPath = u"old index";
  window.texts = {{IDC_SOURCE_PATH, u"/new/source"},
                  {IDC_TOTAL_SIZE, u"77"},
                  {IDC_BLOCK_SIZE, c.text},
                  {IDC_BLOCK_COUNT, u"9"},
                  {IDC_INDEX_PATH, u"/new/index"}};

  const bool ok = dlg.UpdateData(true);

  // Steps before the block size always run.
  EXPECT_EQ(dlg.m_strSourcePath, u"/new/source");
  EXPECT_EQ(dlg.m_ullTotalSize, 77u);
  if (c.value) {
    EXPECT_TRUE(ok);
    EXPECT_EQ(dlg.m_ullBlockSize, *c.value);
    EXPECT_EQ(dlg.m_ullBlockCount, 9u);
    EXPECT_EQ(dlg.m_strIndexPath, u"/new/index");
    EXPECT_THAT(window.boxes, IsEmpty());
    EXPECT_THAT(window.focused_with_selection, IsEmpty());
  } else {
    EXPECT_FALSE(ok);
    // A failed read leaves the member as it was: 42 survives, and neither zero nor a partly parsed
    // number is stored.
    EXPECT_EQ(dlg.m_ullBlockSize, 42u);
    // The exchange stops: the controls after the field are not read.
    EXPECT_EQ(dlg.m_ullBlockCount, 3u);
    EXPECT_EQ(dlg.m_strIndexPath, u"old index");
    // Fatal on purpose, since the next lines index `boxes[0]`. Exactly one box also shows that the
    // exchange does not go on to complain about later fields.
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, u"请输入一个正整数。");
    EXPECT_EQ(window.boxes[0].icon, MessageIcon::kExclamation);
    // The user is taken back to the offending field with its text selected, so that typing
    // replaces it.
    EXPECT_THAT(window.focused_with_selection, ElementsAre(IDC_BLOCK_SIZE));
  }
  // Reading must not write back to the controls or run a handler, whether or not the read
  // succeeds.
  EXPECT_THAT(window.written, IsEmpty());
  EXPECT_THAT(dlg.calls, IsEmpty());
}

// The reading rule these cases pin: skip leading blanks, U+3000 included, take one optional sign,
// then digits up to the first other character. At least one digit must directly follow the blanks
// or sign. Overflow wraps modulo 2^64 instead of failing: 18446744073709551616 gives 0 and
// -2097152 gives 18446744073707454464. Only the first 63 characters count. The names become part
// of the test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, NumberFromControl,
    ::testing::Values(FromControlCase{"Plain", u"2097152", 2097152},
                      FromControlCase{"LeadingBlank", u" 2097152", 2097152},
                      FromControlCase{"LeadingTabsAndNewlines", u"\t\r\n 5", 5},
                      FromControlCase{"LeadingVerticalTabAndFormFeed", u"\v\f6", 6},
                      FromControlCase{"LeadingIdeographicSpace", u"\u30002097152", 2097152},
                      FromControlCase{"IdeographicAndAsciiBlanksMixed", u"\u3000 \t\u3000-1", kMax},
                      FromControlCase{"IdeographicSpaceOnly", u"\u3000", std::nullopt},
                      FromControlCase{"IdeographicSpaceEndsNumber", u"12\u300034", 12},
                      FromControlCase{"IdeographicSpaceAfterSign", u"-\u30001", std::nullopt},
                      FromControlCase{"LeadingZeros", u"0002097152", 2097152},
                      FromControlCase{"TrailingLetters", u"2097152abc", 2097152},
                      FromControlCase{"InnerBlankEndsNumber", u"12 34", 12},
                      FromControlCase{"Empty", u"", std::nullopt},
                      FromControlCase{"BlanksOnly", u"   ", std::nullopt},
                      FromControlCase{"LettersOnly", u"abc", std::nullopt},
                      FromControlCase{"LetterFirst", u"x1", std::nullopt},
                      FromControlCase{"SignOnly", u"-", std::nullopt},
                      FromControlCase{"SignThenBlank", u"- 1", std::nullopt},
                      FromControlCase{"PlusSign", u"+7", 7},
                      FromControlCase{"MinusOneWraps", u"-1", kMax},
                      FromControlCase{"MinusTwoMillion", u"-2097152", 0 - std::uint64_t{2097152}},
                      FromControlCase{"LargestValue", u"18446744073709551615", kMax},
                      FromControlCase{"OneAboveLargestWraps", u"18446744073709551616", 0},
                      FromControlCase{"WideDigitsNotDigits", u"\uFF11\uFF12", std::nullopt},
                      // 62 blanks then "79": only the "7" lies within the first 63.
                      FromControlCase{"Only63Read", DlgString(62, u' ') + u"79", 7},
                      // 63 blanks: the digit after them is never seen.
                      FromControlCase{"DigitBeyond63", DlgString(63, u' ') + u"5", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The member holds a number, not the typed text, so the zeros are lost on reading. The write back
// then finds "0002097152" different from "2097152" and replaces it. The other two number fields
// need a readable "0", or the first exchange would fail.
TEST_F(DialogLogicTest, LeadingZerosAreRewrittenByTheNextExchangeToTheControls) {
  window.texts = {{IDC_TOTAL_SIZE, u"0"}, {IDC_BLOCK_SIZE, u"0002097152"}, {IDC_BLOCK_COUNT, u"0"}};
  ASSERT_TRUE(dlg.UpdateData(true));
  EXPECT_EQ(dlg.m_ullBlockSize, 2097152u);
  ASSERT_TRUE(dlg.UpdateData(false));
  EXPECT_EQ(window.texts[IDC_BLOCK_SIZE], u"2097152");
}

// The early exit on "x" must free the lock as a normal end does. If it stayed set, the dialog
// would ignore every later notification; typing afterwards shows that the handler is reached
// again.
TEST_F(DialogLogicTest, FailureReleasesTheLockAndOnlyItsOwnStepIsLost) {
  window.texts = {{IDC_TOTAL_SIZE, u"1"}, {IDC_BLOCK_SIZE, u"x"}, {IDC_BLOCK_COUNT, u"1"}};
  EXPECT_FALSE(dlg.UpdateData(true));
  EXPECT_FALSE(dlg.NotificationsLocked());
  window.Type(IDC_BLOCK_SIZE, u"2");
  EXPECT_THAT(dlg.calls, ElementsAre("OnEnChangeBlockSize"));
}

// ---- text exchange ---------------------------------------------------------

TEST_F(DialogLogicTest, TextExchangeWritesOnlyChangedControls) {
  dlg.m_strSourcePath = u"/data/a.bin";
  dlg.m_ullBlockSize = 1048576;
  ASSERT_TRUE(dlg.UpdateData(false));
  // Drops the writes of the first exchange, so that what follows counts only those of the second.
  window.written.clear();

  // Same values again: no control is touched, so no caret moves.
  ASSERT_TRUE(dlg.UpdateData(false));
  EXPECT_THAT(window.written, IsEmpty());

  // One changed member must lead to one write; the unchanged source path beside it stays
  // untouched.
  dlg.m_ullBlockSize = 2097152;
  ASSERT_TRUE(dlg.UpdateData(false));
  EXPECT_THAT(window.written, ElementsAre(IDC_BLOCK_SIZE));
}

// Pins both sides of the comparison limit. The index path, at exactly 256 characters, is still
// compared with the control and left alone; the source path, at 257, is written again although
// nothing changed.
TEST_F(DialogLogicTest, TextsLongerThan256AreAlwaysWritten) {
  dlg.m_strSourcePath = DlgString(257, u'p');
  dlg.m_strIndexPath = DlgString(256, u'i');
  ASSERT_TRUE(dlg.UpdateData(false));
  window.written.clear();
  ASSERT_TRUE(dlg.UpdateData(false));
  EXPECT_THAT(window.written, ElementsAre(IDC_SOURCE_PATH));
}

// The limits met elsewhere do not apply here: neither the 63 characters of a number field nor the
// 256 of the write comparison may cut a path. This one has 5001 UTF-16 units, and the member must
// receive them all.
TEST_F(DialogLogicTest, TextFromControlIsTakenWholeAtAnyLength) {
  const DlgString long_path = u"/" + DlgString(5000, u'路');
  window.texts = {{IDC_SOURCE_PATH, long_path},
                  {IDC_TOTAL_SIZE, u"0"},
                  {IDC_BLOCK_SIZE, u"0"},
                  {IDC_BLOCK_COUNT, u"0"},
                  {IDC_INDEX_PATH, u""}};
  ASSERT_TRUE(dlg.UpdateData(true));
  EXPECT_EQ(dlg.m_strSourcePath, long_path);
}

// ---- lock-out of notifications ----------------------------------------------

TEST_F(DialogLogicTest, RewritingTheBlockSizeDuringAnExchangeRunsNoHandler) {
  dlg.m_ullBlockSize = 1048576;
  ASSERT_TRUE(dlg.UpdateData(false));
  // Guards the next check against passing for the wrong reason: an empty call list proves the
  // lock-out only if the block size really was written.
  EXPECT_THAT(window.written, ::testing::Contains(IDC_BLOCK_SIZE));
  EXPECT_THAT(dlg.calls, IsEmpty());
  EXPECT_FALSE(dlg.NotificationsLocked());

  // The same control changed by typing, outside an exchange, does reach its handler. The silence
  // above therefore comes from the lock and not from a missing map entry.
  window.Type(IDC_BLOCK_SIZE, u"10485760");
  EXPECT_THAT(dlg.calls, ElementsAre("OnEnChangeBlockSize"));
}

// The box is opened inside the exchange, before the lock is released. A click on a button that
// arrives while it is open must therefore be refused, even though the same click is routed to a
// handler at other times.
TEST_F(DialogLogicTest, PromptIsShownWithNotificationsStillLockedOut) {
  // Optional rather than plain bool: if the box never opened, the values would stay empty and both
  // comparisons would fail instead of passing by chance.
  std::optional<bool> locked_during_box;
  std::optional<bool> handled_during_box;
  window.while_box_open = [&] {
    locked_during_box = dlg.NotificationsLocked();
    // OnCommand reports whether a handler ran, so `false` here means the click was dropped.
    handled_during_box = dlg.OnCommand(IDC_KARVE, Notification::kClicked);
  };
  window.texts[IDC_TOTAL_SIZE] = u"0";
  ASSERT_FALSE(dlg.UpdateData(true));
  EXPECT_EQ(locked_during_box, true);
  EXPECT_EQ(handled_during_box, false);
  EXPECT_THAT(dlg.calls, IsEmpty());
}

TEST_F(DialogLogicTest, NestedExchangeRestoresTheOuterLock) {
  // A handler may exchange while an outer exchange shows its prompt; the
  // lock must still hold once the inner one ends.
  window.while_box_open = [&] {
    window.while_box_open = nullptr;
    // The inner exchange takes the lock while the outer one already holds it. On leaving it must
    // put back the earlier state; simply clearing the flag would let notifications through while
    // the outer exchange is still running.
    dlg.UpdateData(false);
    EXPECT_TRUE(dlg.NotificationsLocked());
  };
  window.texts[IDC_TOTAL_SIZE] = u"";
  ASSERT_FALSE(dlg.UpdateData(true));
  // Only the end of the outermost exchange opens the dialog to notifications again.
  EXPECT_FALSE(dlg.NotificationsLocked());
}

TEST_F(DialogLogicTest, ExhaustedMemoryDuringAnExchangeIsReportedAndFails) {
  window.throw_on_read = IDC_BLOCK_SIZE;
  EXPECT_FALSE(dlg.UpdateData(true));
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].icon, MessageIcon::kExclamation);
  EXPECT_FALSE(dlg.NotificationsLocked());
}

// With no window attached there is nothing to exchange with, and UpdateData answers with failure
// instead of reaching through a null pointer.
TEST_F(DialogLogicTest, NoWindowNoExchange) {
  dlg.Attach(nullptr);
  EXPECT_FALSE(dlg.UpdateData(false));
  // Restores the connection the fixture set up, so teardown starts from the usual state.
  dlg.Attach(&window);
}

// ---- message map ---------------------------------------------------------------

struct MapCase {
  int id;
  Notification code;
  const char* handler;  // nullptr: nothing runs
  friend void PrintTo(const MapCase& c, std::ostream* os) {
    *os << c.id << (c.code == Notification::kClicked ? " clicked" : " change");
  }
};

// Each case is one pair of control id and notification code; both together select the handler.
class MessageMap : public DialogLogicTest, public ::testing::WithParamInterface<MapCase> {};

// Checks the two results of a lookup side by side: the return value of OnCommand and the handler
// that was logged. They must agree, so a handled notification logs exactly one name and an
// unhandled one logs none.
TEST_P(MessageMap, RoutesNotificationToItsHandler) {
  const MapCase& c = GetParam();
  EXPECT_EQ(dlg.OnCommand(c.id, c.code), c.handler != nullptr);
  if (c.handler != nullptr) {
    EXPECT_THAT(dlg.calls, ElementsAre(c.handler));
  } else {
    EXPECT_THAT(dlg.calls, IsEmpty());
  }
}

// The cases without a handler include known controls paired with the other code, such as a click
// on the block-size edit or a change from the Karve button. A map that looked at the id alone
// would fail them.
INSTANTIATE_TEST_SUITE_P(
    Entries, MessageMap,
    ::testing::Values(MapCase{IDC_SELECT_SOURCE, Notification::kClicked, "OnBnClickedSelectSource"},
                      MapCase{IDC_BLOCK_SIZE, Notification::kChange, "OnEnChangeBlockSize"},
                      MapCase{IDC_KARVE, Notification::kClicked, "OnBnClickedKarve"},
                      MapCase{IDC_REVERT, Notification::kClicked, "OnBnClickedRevert"},
                      MapCase{IDC_SELECT_INDEX, Notification::kClicked, "OnBnClickedSelectIndex"},
                      MapCase{IDC_BLOCK_SIZE, Notification::kClicked, nullptr},
                      MapCase{IDC_SOURCE_PATH, Notification::kChange, nullptr},
                      MapCase{IDC_TOTAL_SIZE, Notification::kChange, nullptr},
                      MapCase{IDC_KARVE, Notification::kChange, nullptr}));

// ---- OK and cancel -----------------------------------------------------------

TEST_F(DialogLogicTest, OkClosesOnlyAfterASuccessfulExchange) {
  window.texts = {{IDC_TOTAL_SIZE, u"0"}, {IDC_BLOCK_SIZE, u""}, {IDC_BLOCK_COUNT, u"0"}};
  dlg.OnOK();
  EXPECT_THAT(window.ended_with, IsEmpty());
  EXPECT_EQ(window.boxes.size(), 1u);

  window.texts[IDC_BLOCK_SIZE] = u"2097152";
  dlg.OnOK();
  EXPECT_THAT(window.ended_with, ElementsAre(IDOK));
  EXPECT_EQ(dlg.m_ullBlockSize, 2097152u);
}

// The block size holds text that would raise the prompt if it were read. No box therefore shows
// that cancel skipped the exchange.
TEST_F(DialogLogicTest, CancelClosesAtOnceWithoutReading) {
  window.texts[IDC_BLOCK_SIZE] = u"not a number";
  dlg.OnCancel();
  EXPECT_THAT(window.ended_with, ElementsAre(IDCANCEL));
  EXPECT_THAT(window.boxes, IsEmpty());
}

// ---- start-up ------------------------------------------------------------------

TEST(DialogStartUp, MembersStartEmptyAndInitShowsZeros) {
  RecordingDlg dlg;
  EXPECT_EQ(dlg.m_hIcon, IconHandle{IDR_MAINFRAME});
  EXPECT_EQ(dlg.m_strSourcePath, u"");
  EXPECT_EQ(dlg.m_ullTotalSize, 0u);
  EXPECT_EQ(dlg.m_ullBlockSize, 0u);
  EXPECT_EQ(dlg.m_ullBlockCount, 0u);
  EXPECT_EQ(dlg.m_strIndexPath, u"");

  FakeDialogWindow window(dlg);
  // OnInitDialog performs the first exchange to the controls, which is why the number fields show
  // "0" and not blanks.
  EXPECT_TRUE(dlg.OnInitDialog());
  EXPECT_EQ(window.texts[IDC_TOTAL_SIZE], u"0");
  EXPECT_EQ(window.texts[IDC_BLOCK_SIZE], u"0");
  EXPECT_EQ(window.texts[IDC_BLOCK_COUNT], u"0");
  EXPECT_EQ(window.texts[IDC_SOURCE_PATH], u"");
  EXPECT_EQ(window.texts[IDC_INDEX_PATH], u"");
  // The same icon is set twice, first with the flag true and then false; ElementsAre fixes that
  // order as well as the count.
  EXPECT_THAT(window.icons, ElementsAre(std::pair{IconHandle{IDR_MAINFRAME}, true},
                                        std::pair{IconHandle{IDR_MAINFRAME}, false}));
  // Writing the zeros raised change notifications; none reached a handler.
  EXPECT_THAT(dlg.calls, IsEmpty());
  EXPECT_THAT(window.boxes, IsEmpty());
}

// ---- messages through the owner interface -------------------------------------------

TEST_F(DialogLogicTest, EngineMessagesGoToAPlainBox) {
  // Called through the owner interface, the view of the dialog that the engine side has.
  karve::Owner& owner = dlg;
  owner.ShowMessage("Karve OK.");
  // Messages arrive as UTF-8 and the window takes UTF-16, so text outside ASCII checks the
  // conversion on the way.
  owner.ShowMessage("无法打开 /tmp/é.bin");
  ASSERT_EQ(window.boxes.size(), 2u);
  EXPECT_EQ(window.boxes[0].text, u"Karve OK.");
  // Plain messages carry no icon, unlike the exclamation mark of the input prompt.
  EXPECT_EQ(window.boxes[0].icon, MessageIcon::kNone);
  EXPECT_EQ(window.boxes[1].text, u"无法打开 /tmp/é.bin");
}

// NoteFailure shows nothing by itself; it keeps the detail for the next ShowMessage, which uses it
// up. The second message therefore has none, although no one cleared it in between.
TEST_F(DialogLogicTest, AFailureBoxCarriesTheNotedDetailOnce) {
  karve::Owner& owner = dlg;
  owner.NoteFailure(karve::Status::Failure(ENOENT, "/home/u/clip.mp4.PART_3",
                                           "a part file is missing or unreadable"));
  owner.ShowMessage("Error Code:2");
  owner.ShowMessage("Karve OK.");
  ASSERT_EQ(window.boxes.size(), 2u);
  EXPECT_EQ(window.boxes[0].text, u"Error Code:2");  // the message stays as it is
  // The detail joins the quoted path, the system's text for the error number and the context in
  // parentheses. The middle part is fetched at run time because its wording differs between
  // platforms.
  EXPECT_EQ(window.boxes[0].detail, u"'/home/u/clip.mp4.PART_3': " +
                                        Utf8ToUtf16(karve::platform::ErrorText(ENOENT)) +
                                        u" (a part file is missing or unreadable)");
  EXPECT_EQ(window.boxes[1].text, u"Karve OK.");
  EXPECT_EQ(window.boxes[1].detail, std::nullopt);
}

// A noted detail waits for a box, but only within the same command. Here typing and leaving the
// field come after the note, and the box they lead to must not be explained by the unrelated
// "/stale" failure.
TEST(DialogFailureDetail, ADetailNotedButNeverShownIsNotCarriedIntoTheNextCommand) {
  REdiriDaz dlg{karve::platform::SystemFileServices()};  // the real handlers
  FakeDialogWindow window(dlg);
  // The real handlers read the number fields, so the two that are not under test need valid text;
  // otherwise the input prompt would appear instead of the limit message.
  window.texts = {{IDC_TOTAL_SIZE, u"0"}, {IDC_BLOCK_COUNT, u"0"}};
  static_cast<karve::Owner&>(dlg).NoteFailure(karve::Status::Failure(ENOENT, "/stale", ""));
  window.Type(IDC_BLOCK_SIZE, u"2");
  window.Leave(IDC_BLOCK_SIZE);  // shows only the block-size limit
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, u"The limit block size is 1M.");
  EXPECT_EQ(window.boxes[0].detail, std::nullopt);
}

// ---- when the progress window hears of a run ---------------------------------------

TEST(ProgressPacer, UpdatesAtEachNewPercentAndWhileItStandsStill) {
  using std::chrono::milliseconds;
  // Times are computed from a fixed start and handed to the pacer, so the test neither sleeps nor
  // depends on the speed of the machine.
  const ProgressPacer::Clock::time_point t0{};
  ProgressPacer pacer(t0, milliseconds(250));
  struct Step {
    int percent;
    milliseconds at;
    bool due;
  };
  // The 250 ms run from the last update that was due, not from the last question. After the update
  // at 101 ms, 350 ms is 249 later and too soon, while 351 ms is exactly 250 later and due. The
  // count restarts there, which makes 601 ms the next one.
  const Step steps[] = {
      {0, milliseconds(0), true},                                   // the first always
      {0, milliseconds(100), false},                                // same percent, too soon
      {1, milliseconds(101), true},                                 // a new percent at once
      {1, milliseconds(350), false}, {1, milliseconds(351), true},  // 250 ms after the last update
      {1, milliseconds(400), false}, {1, milliseconds(601), true},
  };
  // One pacer goes through the whole table, so each answer depends on the steps before it and
  // their order cannot be changed.
  for (const Step& step : steps) {
    EXPECT_EQ(pacer.Due(step.percent, t0 + step.at), step.due) << step.at.count() << " ms";
  }
}

// ---- painting while minimised -----------------------------------------------------

struct OriginCase {
  Size client;
  Size icon;
  Point origin;
  friend void PrintTo(const OriginCase& c, std::ostream* os) {
    *os << c.client.cx << "x" << c.client.cy << " icon " << c.icon.cx << "x" << c.icon.cy;
  }
};

class IconOrigin : public ::testing::TestWithParam<OriginCase> {};

// The expected origins fit (client - icon + 1) / 2 on each axis with C++ integer division. For a
// client of 0 and an icon of 32 that is -31 / 2 = -15, where rounding down would give -16. For 37
// it is 6 / 2 = 3.
TEST_P(IconOrigin, CentresTruncatingTowardZero) {
  EXPECT_EQ(MinimisedIconOrigin(GetParam().client, GetParam().icon), GetParam().origin);
}

INSTANTIATE_TEST_SUITE_P(Sizes, IconOrigin,
                         ::testing::Values(OriginCase{{36, 36}, {32, 32}, {2, 2}},
                                           OriginCase{{0, 0}, {32, 32}, {-15, -15}},
                                           OriginCase{{37, 35}, {32, 32}, {3, 2}},
                                           OriginCase{{30, 29}, {32, 32}, {0, -1}},
                                           OriginCase{{32, 32}, {32, 32}, {0, 0}}));

// Paint target that logs the drawing steps in order. Its fixed sizes, a 32-pixel icon in a
// 36-pixel client area, put the icon at (36 - 32 + 1) / 2 = 2 on both axes.
class FakePaint : public PaintContext {
 public:
  void EraseIconBackground() override { steps.push_back("erase"); }
  Size SystemIconSize() const override { return {32, 32}; }
  Size ClientSize() const override { return {36, 36}; }
  void DrawIcon(int x, int y, IconHandle icon) override {
    steps.push_back("draw " + std::to_string(x) + "," + std::to_string(y) + " #" +
                    std::to_string(icon.resource_id));
  }
  std::vector<std::string> steps;
};

// OnPaint returns whether it did the painting itself. In the normal state it must leave the
// context untouched and return false.
TEST_F(DialogLogicTest, PaintsTheIconOnlyWhenMinimised) {
  FakePaint dc;
  EXPECT_FALSE(dlg.OnPaint(dc));
  EXPECT_THAT(dc.steps, IsEmpty());

  window.iconic = true;
  EXPECT_TRUE(dlg.OnPaint(dc));
  // The order matters: erasing after drawing would wipe the icon out again.
  EXPECT_THAT(dc.steps, ElementsAre("erase", "draw 2,2 #128"));
  EXPECT_EQ(dlg.OnQueryDragIcon(), IconHandle{IDR_MAINFRAME});
}

// ---- template and dialog units -------------------------------------------------------

TEST(DialogTemplate, ControlsInTabOrderWithTheirStyles) {
  const DialogTemplate& t = KarveDialogTemplate();
  EXPECT_EQ(t.id, IDD_KARVE_DIALOG);
  EXPECT_EQ(t.caption, u"Dive Zevari");
  EXPECT_EQ(t.rect, (Rect{0, 0, 281, 100}));
  // Fatal, because the checks at the end index into the list by fixed positions.
  ASSERT_EQ(t.controls.size(), 16u);

  std::vector<int> tab_order;
  for (const ControlTemplate& c : t.controls) {
    // Tab order is not stored separately; it is the order of the controls in the template, reduced
    // to those with the tab-stop style. Moving an entry in the template changes how the keyboard
    // walks the dialog.
    if (c.styles & style::kTabStop) tab_order.push_back(c.id);
    const bool is_static = c.kind == ControlKind::kGroupBox || c.kind == ControlKind::kLabel;
    // Compares two conditions, so it holds both ways: labels and group boxes share the one static
    // id, and a control of another kind must not use it.
    EXPECT_EQ(c.id == IDC_STATIC, is_static) << Utf16ToUtf8(c.text);
    if (c.kind == ControlKind::kEdit) {
      // Every edit but the block size is read-only; only the block size filters typing.
      EXPECT_EQ((c.styles & style::kReadOnly) == 0, c.id == IDC_BLOCK_SIZE);
      EXPECT_EQ((c.styles & style::kNumber) != 0, c.id == IDC_BLOCK_SIZE);
      EXPECT_EQ((c.styles & style::kCenter) != 0, c.id == IDC_TOTAL_SIZE);
      EXPECT_TRUE(c.styles & style::kBorder);
    }
  }
  EXPECT_THAT(tab_order, ElementsAre(IDC_SOURCE_PATH, IDC_SELECT_SOURCE, IDC_KARVE, IDC_BLOCK_SIZE,
                                     IDC_TOTAL_SIZE, IDC_BLOCK_COUNT, IDC_INDEX_PATH,
                                     IDC_SELECT_INDEX, IDC_REVERT));
  EXPECT_EQ(t.controls[0].text, u"Karve The Destination File");
  EXPECT_EQ(t.controls[11].text, u"Revert To Original File");
  EXPECT_EQ(t.controls[6].rect, (Rect{163, 39, 41, 12}));
}

// A label's room is its own width unless the next control on its row begins earlier. The last
// label has 62 units but starts at 15, so the edit at 71 leaves it 71 - 15 = 56.
TEST(DialogTemplate, LabelRoomsEndWhereTheNextControlOnTheRowBegins) {
  std::vector<std::pair<std::u16string, int>> rooms;
  for (const TextRoom& room : LabelTextRooms(KarveDialogTemplate())) {
    rooms.emplace_back(std::u16string(room.text), room.width);
  }
  EXPECT_THAT(rooms, ElementsAre(std::pair{std::u16string(u"Destination File:"), 51},
                                 std::pair{std::u16string(u"Block Size:"), 35},
                                 std::pair{std::u16string(u"Total File Size:"), 49},
                                 std::pair{std::u16string(u"Blocks:"), 24},
                                 // its edit starts at 71, inside its 62 units
                                 std::pair{std::u16string(u"Index File Name:"), 56}));
}

struct UnitsCase {
  int alphabet_width;
  int height;
  BaseUnits base;
  friend void PrintTo(const UnitsCase& c, std::ostream* os) {
    *os << c.alphabet_width << " wide, " << c.height << " high";
  }
};

class BaseUnitsFromFontTest : public ::testing::TestWithParam<UnitsCase> {};

// The horizontal unit is the width of the 52 upper- and lower-case letters divided by 52 and
// rounded: 337 / 52 = 6.48 gives 6, 338 / 52 = 6.5 gives 7. The height passes through unchanged.
TEST_P(BaseUnitsFromFontTest, AverageWidthRoundedAndHeight) {
  EXPECT_EQ(BaseUnitsFromFont(GetParam().alphabet_width, GetParam().height), GetParam().base);
}

INSTANTIATE_TEST_SUITE_P(Fonts, BaseUnitsFromFontTest,
                         ::testing::Values(UnitsCase{312, 13, {6, 13}},  // 6.0 wide
                                           UnitsCase{337, 14, {6, 14}},  // 6.48 down
                                           UnitsCase{338, 14, {7, 14}},  // 6.5 up
                                           UnitsCase{363, 15, {7, 15}}));

// Horizontal values are scaled by base width / 4 and vertical ones by base height / 8, each
// rounded to nearest. So 281 * 7 / 4 = 491.75 becomes 492, and 100 * 15 / 8 = 187.5 becomes 188.
// Truncating would make both a pixel too small.
TEST(DialogUnits, ConvertWithRounding) {
  const BaseUnits base{7, 15};
  EXPECT_EQ(DialogUnitsToPixels({0, 0, 281, 100}, base), (Rect{0, 0, 492, 188}));
  EXPECT_EQ(DialogUnitsToPixels({7, 7, 267, 51}, base), (Rect{12, 13, 467, 96}));
  EXPECT_EQ(MulDiv(-6, 1, 4), -2);  // -1.5 rounds away from zero
  EXPECT_EQ(MulDiv(5, 3, 4), 4);    // 3.75
}

// ---- chooser filters ------------------------------------------------------------------

TEST(FileFilterParse, CompactFormToEntries) {
  EXPECT_THAT(ParseFileFilter(u"The index of the karved files.(*.index)|*.index||"),
              ElementsAre(FileFilter{u"The index of the karved files.(*.index)", {u"*.index"}}));
  EXPECT_THAT(ParseFileFilter(u""), IsEmpty());
  EXPECT_THAT(ParseFileFilter(u"A|*.a;*.b|B|*.c||Ignored|*.x|"),
              ElementsAre(FileFilter{u"A", {u"*.a", u"*.b"}}, FileFilter{u"B", {u"*.c"}}));
}

// ---- UTF-8 and UTF-16 --------------------------------------------------------------------

TEST(DlgStringConversion, RoundTripsAndReplacesMalformedInput) {
  for (const char* text : {"", "Karve OK.", "请输入一个正整数。", "emoji \xF0\x9F\x98\x80 end"}) {
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  }
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
  // The literal is split because a hex escape takes as many hex digits as follow it; written
  // together, the "b" would become part of the escape.
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b"),
            u"a\uFFFDb");
  // The whole two-byte sequence yields a single replacement character, not one for each byte.
  EXPECT_EQ(Utf8ToUtf16("\xC0\x80"), u"\uFFFD");        // overlong
  EXPECT_EQ(Utf8ToUtf16("\xE4\xB8"), u"\uFFFD");        // cut short
  EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");  // lone surrogate
}

}  // namespace
// StartUpText returns text to print only for an exact match of its two options; an empty result
// means the argument is to be treated as a file.
TEST(StartUpText, HelpAndVersionArePrintedAnyOtherArgumentIsAFile) {
  EXPECT_EQ(StartUpText(u"--version", "1.2.3"), "Karve 1.2.3\n");
  const std::optional<std::string> help = StartUpText(u"--help", "1.2.3");
  // Must be fatal, since the next line dereferences the optional.
  ASSERT_TRUE(help.has_value());
  EXPECT_TRUE(help->starts_with("Usage: Karve [FILE]\n")) << *help;
  // Near misses of the options: bare dashes, and "--helpful", which would be caught if only the
  // beginning were compared.
  for (const std::u16string_view file : {u"clip.mp4", u"--", u"-", u"--helpful", u""}) {
    EXPECT_EQ(StartUpText(file, "1.2.3"), std::nullopt) << Utf16ToUtf8(DlgString(file));
  }
}

}  // namespace karve::app
