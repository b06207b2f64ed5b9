// The native window driven as a person would, from inside its own modal
// loops: files dropped on it, the boxes it shows, a split watched and
// cancelled from its progress window, and clicks queued before a run.
#include "app/win32/karve_window.h"

#include <shellapi.h>
#include <shlobj.h>  // DROPFILES

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/win32/application_title.h"
#include "app/win32/wide_string.h"
#include "engine/index/index_file.h"
#include "platform/file_services.h"
#include "tests/support/temp_dir.h"

namespace karve::win32 {
namespace {

using karve::testing::MakeSparseFile;
using karve::testing::TempDir;
using karve::testing::WritePatternFile;

std::wstring Text(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

std::wstring Utf16(const std::string& utf8) { return std::filesystem::path(utf8).wstring(); }

// A drop as the shell makes it: DROPFILES followed by the names, each ended
// by a null, and one more null. The window frees it with DragFinish.
HGLOBAL MakeDrop(const std::vector<std::wstring>& names) {
  std::size_t chars = 1;
  for (const auto& n : names) chars += n.size() + 1;
  HGLOBAL memory = ::GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  auto* at = reinterpret_cast<wchar_t*>(drop + 1);
  for (const auto& n : names) {
    std::copy(n.begin(), n.end(), at);
    at += n.size() + 1;
  }
  ::GlobalUnlock(memory);
  return memory;
}

// Runs steps from a thread timer, so that they run inside whichever loop
// is running: the dialog's, a message box's or the progress window's. Each
// step is called on every tick until it says it is done. Every message box
// is read and closed with OK as soon as it shows.
class Driver {
 public:
  Driver() {
    s_current = this;
    m_timer = ::SetTimer(nullptr, 0, 10, &Driver::Tick);
  }
  ~Driver() {
    ::KillTimer(nullptr, m_timer);
    s_current = nullptr;
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  void Then(std::function<bool()> step) { m_steps.push_back(std::move(step)); }
  bool Finished() const { return m_next == m_steps.size(); }

  std::vector<std::wstring> boxes;
  std::vector<bool> box_icons;         // whether each box showed an icon
  int question_answer = IDNO;          // for a box that asks Yes or No
  std::vector<int> question_defaults;  // the default button of each

 private:
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (s_current != nullptr) s_current->OnTick();
  }

  void OnTick() {
    AnswerBoxes();
    // A step that opens a modal loop gets ticks from inside it; only the
    // boxes are answered from there.
    if (m_inStep || Finished()) return;
    m_inStep = true;
    if (m_steps[m_next]()) ++m_next;
    m_inStep = false;
  }

  void AnswerBoxes() {
    ::EnumThreadWindows(::GetCurrentThreadId(), &Driver::AnswerIfBoxOf,
                        reinterpret_cast<LPARAM>(this));
  }

  // Named, not lambdas: a lambda converts only to the default calling
  // convention, which on 32-bit Windows is not the callbacks' stdcall.
  static BOOL CALLBACK AnswerIfBoxOf(HWND window, LPARAM self) {
    reinterpret_cast<Driver*>(self)->AnswerIfBox(window);
    return TRUE;
  }

  // The button Enter would press: the one drawn as the default, or else
  // the one with the focus.
  static int DefaultButton(HWND box) {
    for (int id : {IDYES, IDNO}) {
      HWND button = ::GetDlgItem(box, id);
      if ((::GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return id;
    }
    HWND focus = ::GetFocus();
    return focus != nullptr && ::GetParent(focus) == box ? ::GetDlgCtrlID(focus) : 0;
  }

  static BOOL CALLBACK FindShownIcon(HWND child, LPARAM found) {
    if (::lstrcmpiW(ClassOf(child).c_str(), L"Static") == 0 && ::IsWindowVisible(child) &&
        ::SendMessageW(child, STM_GETICON, 0, 0) != 0)
      *reinterpret_cast<bool*>(found) = true;
    return TRUE;
  }

  static BOOL CALLBACK AppendStaticText(HWND child, LPARAM out) {
    if (::lstrcmpiW(ClassOf(child).c_str(), L"Static") == 0 && !Text(child).empty())
      *reinterpret_cast<std::wstring*>(out) += Text(child);
    return TRUE;
  }

  void AnswerIfBox(HWND window) {
    // A message box: a dialog captioned with the application's title.
    if (ClassOf(window) != L"#32770" || Text(window) != ApplicationTitle() ||
        !::IsWindowVisible(window) || m_answered.count(window) != 0)
      return;
    std::wstring text;
    ::EnumChildWindows(window, &Driver::AppendStaticText, reinterpret_cast<LPARAM>(&text));
    boxes.push_back(text);
    bool icon = false;
    ::EnumChildWindows(window, &Driver::FindShownIcon, reinterpret_cast<LPARAM>(&icon));
    box_icons.push_back(icon);
    m_answered.insert(window);
    const bool asks = ::GetDlgItem(window, IDYES) != nullptr;
    if (asks) question_defaults.push_back(DefaultButton(window));
    ::PostMessageW(window, WM_COMMAND, asks ? question_answer : app::IDOK, 0);
  }

  static inline Driver* s_current = nullptr;
  UINT_PTR m_timer = 0;
  std::vector<std::function<bool()>> m_steps;
  std::size_t m_next = 0;
  bool m_inStep = false;
  std::set<HWND> m_answered;
};

// One dialog and its window, run modally while the driver's steps act on it.
struct Session {
  // Runs the dialog until the steps close it; false when it closed otherwise.
  bool RunUntilClosedByTheSteps() {
    bool closed_here = false;
    driver.Then([&] {
      closed_here = true;
      ::PostMessageW(window.hwnd(), WM_COMMAND, app::IDCANCEL, 0);
      return true;
    });
    const INT_PTR result = window.DoModal();
    EXPECT_TRUE(driver.Finished());
    return closed_here && result == app::IDCANCEL;
  }

  // A step that waits for a condition of the shown window, then acts.
  void When(std::function<bool()> ready, std::function<void()> act) {
    driver.Then([this, ready, act] {
      if (window.hwnd() == nullptr || !::IsWindowVisible(window.hwnd()) || !ready()) return false;
      act();
      return true;
    });
  }

  std::wstring Field(int id) const { return Text(::GetDlgItem(window.hwnd(), id)); }

  void Drop(const std::vector<std::wstring>& names) const {
    ::PostMessageW(window.hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(names)), 0);
  }

  void Click(int id) const {
    ::PostMessageW(window.hwnd(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(window.hwnd(), id)));
  }

  app::REdiriDaz dlg{karve::platform::SystemFileServices()};
  KarveWindow window{dlg, ::GetModuleHandleW(nullptr)};
  Driver driver;
};

class WindowTest : public ::testing::Test {
 protected:
  TempDir dir;
};

bool Always() { return true; }

// Which group a name fills is the dialog logic's (its table runs in
// dialog_commands_test.cpp); the window's part is to take the first of the
// names the shell drops and hand it on, measured as after its chooser.
TEST_F(WindowTest, TheFirstOfTheDroppedNamesReachesTheDialog) {
  const std::wstring clip = (dir / "clip.mp4").wstring();
  const std::wstring index = (dir / "clip.mp4.INDEX").wstring();
  for (const auto& name : {clip, index}) WritePatternFile(name, 3 * 1048576 + 5);
  Session s;
  std::wstring source, total, index_field;
  s.When(Always, [&] { s.Drop({clip, index}); });
  // Either group filled ends the wait: the wrong one fails, and does not hang.
  s.When(
      [&] {
        return !s.Field(app::IDC_SOURCE_PATH).empty() || !s.Field(app::IDC_INDEX_PATH).empty();
      },
      [&] {
        source = s.Field(app::IDC_SOURCE_PATH);
        total = s.Field(app::IDC_TOTAL_SIZE);
        index_field = s.Field(app::IDC_INDEX_PATH);
      });
  EXPECT_TRUE(s.RunUntilClosedByTheSteps());
  EXPECT_EQ(source, clip);
  EXPECT_EQ(total, L"3145733");
  EXPECT_EQ(index_field, L"");
  EXPECT_TRUE(s.driver.boxes.empty());
}

TEST_F(WindowTest, AFailureBoxKeepsTheEnginesLineAndPutsTheDetailBeneath) {
  const std::wstring missing = (dir / "nothing.bin").wstring();
  Session s;
  s.When(Always, [&] { s.Drop({missing}); });
  s.When([&] { return !s.driver.boxes.empty(); }, [] {});
  EXPECT_TRUE(s.RunUntilClosedByTheSteps());
  ASSERT_EQ(s.driver.boxes.size(), 1u);
  const std::wstring& box = s.driver.boxes[0];
  const std::wstring first = L"Error Code:" + std::to_wstring(platform::ErrorFileNotFound());
  EXPECT_EQ(box.substr(0, box.find(L'\n')), first) << box;
  const std::wstring detail =
      L"'" + missing + L"': " +
      Utf16(std::string(platform::ErrorText(platform::ErrorFileNotFound())));
  EXPECT_EQ(box.substr(box.find(L'\n') + 1), detail) << box;
}

// The progress window shows the percent and a line of bytes, rate and time
// left; its Cancel button, Esc in it and its close box each stop the run,
// which takes back what it wrote and says so with the system's code.
TEST_F(WindowTest, TheProgressWindowShowsTheRunAndCancelStopsIt) {
  const auto source = dir / "big.bin";
  MakeSparseFile(source, 3ull << 30);
  struct Case {
    const char* what;
    std::function<void(HWND progress, HWND cancel)> cancel;
  };
  const Case cases[] = {
      {"the Cancel button", [](HWND, HWND cancel) { ::SendMessageW(cancel, BM_CLICK, 0, 0); }},
      {"Esc",
       [](HWND, HWND cancel) {
         ::PostMessageW(cancel, WM_KEYDOWN, VK_ESCAPE, 0);
         ::PostMessageW(cancel, WM_KEYUP, VK_ESCAPE, 0);
       }},
      {"the close box",
       [](HWND progress, HWND) { ::PostMessageW(progress, WM_SYSCOMMAND, SC_CLOSE, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    std::wstring percent, detail;
    s.When(Always, [&] { s.Drop({source.wstring()}); });
    s.When([&] { return s.Field(app::IDC_TOTAL_SIZE) == L"3221225472"; },
           [&] {
             ::SetDlgItemTextW(s.window.hwnd(), app::IDC_BLOCK_SIZE, L"536870912");
             s.Click(app::IDC_KARVE);
           });
    // Once the window shows and the rate is known: read it, then cancel.
    s.driver.Then([&] {
      HWND progress = s.window.progress_window();
      if (progress == nullptr || !::IsWindowVisible(progress)) return false;
      std::vector<std::wstring> texts;  // title, percent, detail, Cancel
      for (HWND child = ::GetWindow(progress, GW_CHILD); child != nullptr;
           child = ::GetWindow(child, GW_HWNDNEXT))
        texts.push_back(Text(child));
      if (texts.size() != 4 || texts[2].find(L"left") == std::wstring::npos) return false;
      percent = texts[1];
      detail = texts[2];
      c.cancel(progress, ::GetDlgItem(progress, app::IDCANCEL));
      return true;
    });
    // The user's own stop is no error: the progress window goes, no box comes.
    s.driver.Then([&] { return s.window.progress_window() == nullptr; });
    EXPECT_TRUE(s.RunUntilClosedByTheSteps());
    ASSERT_FALSE(percent.empty());
    EXPECT_EQ(percent.back(), L'%') << percent;
    EXPECT_NE(detail.find(L" of 3.0 GiB, "), std::wstring::npos) << detail;
    EXPECT_NE(detail.find(L"/s, "), std::wstring::npos) << detail;
    EXPECT_TRUE(s.driver.boxes.empty());
    EXPECT_EQ(s.window.progress_window(), nullptr);
    // Nothing new stays beside the source.
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::filesystem::path>{"big.bin"});
  }
}

// Clicks and keys that were queued before a split began reach the window
// from inside the run's loop: none may start a second command, take a
// drop or end the dialog under the run.
TEST_F(WindowTest, WhatWasQueuedBeforeARunNeitherRepeatsItNorEndsTheDialog) {
  const auto source = dir / "clip.mp4";
  WritePatternFile(source, 3 * 1048576 + 5);
  Session s;
  s.When(Always, [&] { s.Drop({source.wstring()}); });
  s.When([&] { return s.Field(app::IDC_TOTAL_SIZE) == L"3145733"; },
         [&] {
           s.Click(app::IDC_KARVE);
           s.Click(app::IDC_KARVE);
           ::PostMessageW(s.window.hwnd(), WM_COMMAND, app::IDCANCEL, 0);
           s.Drop({(dir / "other.INDEX").wstring()});
         });
  s.When([&] { return !s.driver.boxes.empty() && s.window.progress_window() == nullptr; }, [] {});
  EXPECT_TRUE(s.RunUntilClosedByTheSteps());
  // One box: the result, with what was written on the line beneath.
  ASSERT_EQ(s.driver.boxes.size(), 1u);
  EXPECT_EQ(s.driver.boxes[0].substr(0, s.driver.boxes[0].find(L'\n')), L"Karve OK.");
  EXPECT_EQ(s.dlg.m_strIndexPath, app::DlgString{});
  EXPECT_TRUE(std::filesystem::exists(IndexPathFor(source)));
}

struct OwnedSearch {
  HWND owner, found;
};

BOOL CALLBACK FindOwnedDialogStep(HWND window, LPARAM p) {
  auto* s = reinterpret_cast<OwnedSearch*>(p);
  if (ClassOf(window) == L"#32770" && ::IsWindowVisible(window) &&
      ::GetWindow(window, GW_OWNER) == s->owner)
    s->found = window;
  return s->found == nullptr;
}

// A dialog of this thread owned by `owner`: the chooser over the main
// window, or a box the chooser shows over itself.
HWND FindOwnedDialog(HWND owner) {
  OwnedSearch search{owner, nullptr};
  ::EnumThreadWindows(::GetCurrentThreadId(), &FindOwnedDialogStep,
                      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

struct ChildSearch {
  const wchar_t* cls;
  HWND found;
};

BOOL CALLBACK FindChildStep(HWND child, LPARAM p) {
  auto* s = reinterpret_cast<ChildSearch*>(p);
  if (::lstrcmpiW(ClassOf(child).c_str(), s->cls) == 0 && ::IsWindowVisible(child))
    s->found = child;
  return s->found == nullptr;
}

HWND FindChild(HWND parent, const wchar_t* cls) {
  ChildSearch search{cls, nullptr};
  ::EnumChildWindows(parent, &FindChildStep, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A name typed into the chooser is taken even where its folder is not there
// yet, as the Qt chooser takes it.
TEST_F(WindowTest, TheChooserTakesATypedNameInAFolderNotYetThere) {
  const std::wstring typed = (dir / "not yet" / "clip.mp4.INDEX").wstring();
  Session s;
  s.When(Always, [&] { s.Click(app::IDC_SELECT_INDEX); });
  std::wstring seen, refusal;
  HWND chooser = nullptr;
  s.driver.Then([&] {
    chooser = FindOwnedDialog(s.window.hwnd());
    HWND edit = chooser != nullptr ? FindChild(chooser, L"Edit") : nullptr;
    if (edit == nullptr) return false;
    ::SetWindowTextW(edit, typed.c_str());
    // Posted: the chooser's answer may be a modal box of its own.
    ::PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(app::IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(chooser, app::IDOK)));
    return true;
  });
  // Either the chooser is gone, or it refuses the name with a box of its
  // own: then that box and the chooser are closed, and the name is missed.
  s.driver.Then([&] {
    if (HWND box = FindOwnedDialog(chooser); box != nullptr) {
      refusal = L"a box captioned " + Text(box);
      ::PostMessageW(box, WM_COMMAND, app::IDOK, 0);
      ::PostMessageW(chooser, WM_COMMAND, app::IDCANCEL, 0);
      return true;
    }
    return !::IsWindow(chooser);
  });
  s.When([&] { return !::IsWindow(chooser); }, [&] { seen = s.Field(app::IDC_INDEX_PATH); });
  EXPECT_TRUE(s.RunUntilClosedByTheSteps());
  EXPECT_EQ(seen, typed);
  EXPECT_EQ(refusal, L"");
  EXPECT_TRUE(s.driver.boxes.empty());
}

// Keys as the keyboard gives them to the focused field: all selected, then
// each character (a backspace for an empty text).
void TypeInto(HWND edit, const std::wstring& text) {
  ::SetFocus(edit);
  ::SendMessageW(edit, EM_SETSEL, 0, -1);
  if (text.empty()) ::SendMessageW(edit, WM_CHAR, VK_BACK, 0);
  for (wchar_t c : text) ::SendMessageW(edit, WM_CHAR, c, 0);
}

// A dialog over the main window that is no box of the program's: a chooser.
HWND FindChooser(HWND owner) {
  HWND found = FindOwnedDialog(owner);
  return found != nullptr && Text(found) != ApplicationTitle() ? found : nullptr;
}

// A button pressed with the mouse while the block size is being edited,
// held for a while as a person holds it: no box while it is held; once let
// go the rule's box, the field mended, and the button's own command.
TEST_F(WindowTest, AClickThatEndsTheEditingAppliesTheRuleThenRunsItsCommand) {
  const auto source = dir / "data.bin";
  WritePatternFile(source, 5 * 1048576);
  const std::wstring prompt = L"\u8bf7\u8f93\u5165\u4e00\u4e2a\u6b63\u6574\u6570\u3002";
  const std::wstring limit = L"The limit block size is 1M.";
  struct Value {
    std::wstring typed, box, shown;
  };
  // The previous value is 3 MiB: an empty field goes back to it.
  const Value values[] = {
      {L"", prompt + L"\nEnter a whole number of bytes, 1048576 or more.", L"3145728"},
      {L"0", limit, L"1048576"},
      {L"5", limit, L"1048576"}};
  const int buttons[] = {app::IDC_REVERT, app::IDC_SELECT_SOURCE, app::IDC_SELECT_INDEX,
                         app::IDC_KARVE};
  for (int id : buttons) {
    for (const Value& value : values) {
      SCOPED_TRACE(std::to_string(id) + " after '" +
                   std::string(value.typed.begin(), value.typed.end()) + "'");
      std::filesystem::remove(IndexPathFor(source));
      for (int n = 1; n <= 5; ++n) std::filesystem::remove(PartPathFor(source, n));
      Session s;
      HWND button = nullptr;
      std::size_t held_boxes = 99;
      bool chooser_seen = false;
      std::wstring shown;
      s.When(Always, [&] { s.Drop({source.wstring()}); });
      s.When([&] { return s.Field(app::IDC_TOTAL_SIZE) == L"5242880"; },
             [&] {
               HWND dialog = s.window.hwnd();
               TypeInto(::GetDlgItem(dialog, app::IDC_BLOCK_SIZE), L"3145728");
               ::SetFocus(::GetDlgItem(dialog, app::IDC_SOURCE_PATH));  // taken as it is
             });
      s.When(Always, [&] {
        HWND dialog = s.window.hwnd();
        TypeInto(::GetDlgItem(dialog, app::IDC_BLOCK_SIZE), value.typed);
        button = ::GetDlgItem(dialog, id);
        ::PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
      });
      // Held over a few ticks of the loop, then let go on the button.
      for (int tick = 0; tick < 3; ++tick) s.driver.Then(Always);
      s.driver.Then([&] {
        held_boxes = s.driver.boxes.size();
        ::PostMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
        return true;
      });
      // The command: a chooser (cancelled here), or a box of its own.
      s.driver.Then([&] {
        if (HWND chooser = FindChooser(s.window.hwnd())) {
          chooser_seen = true;
          ::PostMessageW(chooser, WM_COMMAND, app::IDCANCEL, 0);
        }
        const bool chooses = id == app::IDC_SELECT_SOURCE || id == app::IDC_SELECT_INDEX;
        return chooses ? chooser_seen : s.driver.boxes.size() >= 2;
      });
      s.When([&] { return FindChooser(s.window.hwnd()) == nullptr; },
             [&] { shown = s.Field(app::IDC_BLOCK_SIZE); });
      EXPECT_TRUE(s.RunUntilClosedByTheSteps());
      EXPECT_EQ(held_boxes, 0u);  // nothing while the button was held
      ASSERT_FALSE(s.driver.boxes.empty());
      EXPECT_EQ(s.driver.boxes[0], value.box);
      // The platform's prompt carries its exclamation icon; the program's own
      // boxes carry none.
      EXPECT_EQ(s.driver.box_icons[0], value.typed.empty());
      for (std::size_t b = 1; b < s.driver.box_icons.size(); ++b)
        EXPECT_FALSE(s.driver.box_icons[b]);
      EXPECT_EQ(shown, value.shown);
      const auto first_line = [](const std::wstring& box) {
        return box.substr(0, box.find(L'\n'));
      };
      switch (id) {
        case app::IDC_REVERT:  // no index chosen: the revert ran and says so
          ASSERT_EQ(s.driver.boxes.size(), 2u);
          EXPECT_EQ(first_line(s.driver.boxes[1]).substr(0, 11), L"Error Code:");
          break;
        case app::IDC_KARVE: {  // split with the value written back
          ASSERT_EQ(s.driver.boxes.size(), 2u);
          EXPECT_EQ(first_line(s.driver.boxes[1]), L"Karve OK.");
          SplitInfo info;
          ASSERT_TRUE(
              ReadIndexFile(IndexPathFor(source), &info, karve::platform::SystemFileServices())
                  .ok());
          EXPECT_EQ(std::to_wstring(info.ullBlockSize), value.shown);
          break;
        }
        default:
          EXPECT_TRUE(chooser_seen);
          EXPECT_EQ(s.driver.boxes.size(), 1u);
      }
    }
  }
}

// Enter on a button that the mouse gave the focus presses it, and never
// ends the dialog. The press is let go off the button, which so takes the
// focus without a click of its own.
TEST_F(WindowTest, EnterOnAButtonFocusedWithTheMousePressesIt) {
  Session s;
  s.When(Always, [&] {
    HWND revert = ::GetDlgItem(s.window.hwnd(), app::IDC_REVERT);
    ::PostMessageW(revert, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
    ::PostMessageW(revert, WM_LBUTTONUP, 0, MAKELPARAM(-50, -50));
  });
  s.When(Always, [&] {
    HWND focus = ::GetFocus();
    EXPECT_EQ(focus, ::GetDlgItem(s.window.hwnd(), app::IDC_REVERT));
    EXPECT_TRUE(s.driver.boxes.empty());
    ::PostMessageW(focus, WM_KEYDOWN, VK_RETURN, 0);
    ::PostMessageW(focus, WM_KEYUP, VK_RETURN, 0);
  });
  s.When([&] { return !s.driver.boxes.empty() || !::IsWindowVisible(s.window.hwnd()); }, [] {});
  // Closed by the steps, not by Enter; the revert ran (no index chosen).
  EXPECT_TRUE(s.RunUntilClosedByTheSteps());
  ASSERT_EQ(s.driver.boxes.size(), 1u);
  EXPECT_EQ(s.driver.boxes[0].substr(0, 11), L"Error Code:");
}

// A file already at the output name: a question, No the default, and the
// file replaced only on Yes; the very file is said to be there.
TEST_F(WindowTest, RevertOverAFileAlreadyThereAsksWithNoTheDefault) {
  const auto file = dir / "clip.mp4";
  WritePatternFile(file, 2 * 1048576 + 3);
  {
    app::REdiriDaz splitter{karve::platform::SystemFileServices()};
    splitter.m_strSourcePath = Dlg(file.wstring());
    splitter.m_ullBlockSize = 1048576;
    splitter.OnBnClickedKarve();  // no window: nothing shown
  }
  ASSERT_TRUE(std::filesystem::exists(IndexPathFor(file)));
  karve::testing::WriteFile(file, std::vector<char>(7, 'x'));
  Session s;
  s.When(Always, [&] { s.Drop({IndexPathFor(file).wstring()}); });
  s.When([&] { return !s.Field(app::IDC_INDEX_PATH).empty(); },
         [&] { s.Click(app::IDC_REVERT); });  // answered No
  s.When([&] { return s.driver.boxes.size() == 1; },
         [&] {
           s.driver.question_answer = IDYES;
           s.Click(app::IDC_REVERT);
         });
  s.When([&] { return s.driver.boxes.size() == 3; }, [&] { s.Click(app::IDC_REVERT); });
  s.When([&] { return s.driver.boxes.size() == 4; }, [] {});
  EXPECT_TRUE(s.RunUntilClosedByTheSteps());
  ASSERT_EQ(s.driver.boxes.size(), 4u);
  const std::wstring asked = L"Replace the file already there?\n'" + file.wstring() + L"', 7 ";
  EXPECT_EQ(s.driver.boxes[0].substr(0, asked.size()), asked) << s.driver.boxes[0];
  EXPECT_EQ(s.driver.boxes[1].substr(0, asked.size()), asked);
  EXPECT_EQ(s.driver.boxes[2].substr(0, 11), L"Revert OK.\n");
  EXPECT_EQ(s.driver.boxes[3].substr(0, 27), L"The file is already there.\n");
  EXPECT_EQ(s.driver.question_defaults, (std::vector<int>{IDNO, IDNO}));
  for (bool icon : s.driver.box_icons) EXPECT_FALSE(icon);
}

}  // namespace
}  // namespace karve::win32
