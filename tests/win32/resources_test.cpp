// The compiled resources against the dialog logic's own template table, so
// the resource script and the logic cannot drift apart, and the helpers the
// native window relies on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/dialog_template.h"
#include "app/resource.h"
#include "app/win32/application_title.h"
#include "app/win32/file_chooser.h"

namespace karve::win32 {
namespace {

// Finds the dialog, icon and manifest in the running test executable itself, so it tests what was
// really linked in and not the script's text. Each is copied to a byte vector; the dialog and the
// icon group are then walked field by field through a Reader, whose position moves with every
// read, so even fields of no interest have to be read in their place. The version block comes
// through the system's version functions instead. The last two tests need no resources and check
// plain string helpers against small tables.
constexpr WORD kChineseSimplified = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
constexpr WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// The bytes of one resource of this program in one language.
std::vector<std::uint8_t> Resource(LPCWSTR type, int id, WORD language) {
  // A null module means the executable of this process. A resource that is not found gives an
  // empty vector, so callers assert on the size before they read.
  HRSRC found = ::FindResourceExW(nullptr, type, MAKEINTRESOURCEW(id), language);
  if (found == nullptr) return {};
  const auto* data =
      static_cast<const std::uint8_t*>(::LockResource(::LoadResource(nullptr, found)));
  return std::vector<std::uint8_t>(data, data + ::SizeofResource(nullptr, found));
}

// Reads a DLGTEMPLATEEX in order.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}
  template <class T>
  T Get() {
    T v{};
    // Checked before the copy, so a short or misread template ends the test with an exception and
    // not with a read past the vector.
    if (m_at + sizeof v > m_bytes.size()) throw std::out_of_range("template ends early");
    // Copied bytewise because a field may lie at an offset that does not suit the alignment of T.
    std::memcpy(&v, m_bytes.data() + m_at, sizeof v);
    m_at += sizeof v;
    return v;
  }
  // A string, or an ordinal (0xFFFF then the number) given as "#number".
  std::u16string SzOrOrd() {
    // The first unit decides the form. 0xFFFF then 0x0080 gives "#128"; a lone 0 gives an empty
    // string, which is how an absent menu or class is stored. The closing null is consumed but not
    // kept, so the next read starts at the following field.
    const auto first = Get<char16_t>();
    if (first == 0xFFFF) return u"#" + Number(Get<char16_t>());
    std::u16string s;
    for (char16_t c = first; c != 0; c = Get<char16_t>()) s.push_back(c);
    return s;
  }
  // Rounds up to a multiple of four, counted from the start of the template: 26 becomes 28, and 28
  // stays.
  void AlignTo4() { m_at = (m_at + 3) & ~std::size_t{3}; }

 private:
  static std::u16string Number(unsigned n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
  }
  // Held by reference: the vector must outlive the reader.
  const std::vector<std::uint8_t>& m_bytes;
  std::size_t m_at = 0;
};

// The Win32 class and style the logic's description of a control stands for.
std::pair<std::u16string, DWORD> Win32Form(const app::ControlTemplate& c) {
  namespace s = app::style;
  DWORD style = WS_CHILD | WS_VISIBLE;
  std::u16string cls;
  // The classes are the predefined ordinals in the form SzOrOrd returns: 128 is a button, 129 an
  // edit field, 130 a static text.
  switch (c.kind) {
    case app::ControlKind::kGroupBox:
      cls = u"#128";
      style |= BS_GROUPBOX;
      break;
    case app::ControlKind::kPushButton:
      cls = u"#128";
      style |= BS_PUSHBUTTON;
      break;
    case app::ControlKind::kEdit:
      cls = u"#129";
      style |= ES_LEFT;
      break;
    case app::ControlKind::kLabel:
      cls = u"#130";
      break;
  }
  // The logic has its own style bits, so each is translated singly. An edit field with kTabStop
  // and kBorder gives 0x50000000 | 0x00010000 | 0x00800000 = 0x50810000. SS_LEFT is zero, so kLeft
  // adds no bit.
  const std::pair<std::uint32_t, DWORD> flags[] = {
      {s::kTabStop, WS_TABSTOP},         {s::kGroup, WS_GROUP},
      {s::kBorder, WS_BORDER},           {s::kReadOnly, ES_READONLY},
      {s::kAutoHScroll, ES_AUTOHSCROLL}, {s::kCenter, ES_CENTER},
      {s::kNumber, ES_NUMBER},           {s::kLeft, SS_LEFT}};
  for (const auto& [mine, win32] : flags)
    if (c.styles & mine) style |= win32;
  return {cls, style};
}

TEST(Win32ResourcesTest, DialogTemplateIsTheLogicsTable) {
  const auto bytes = Resource(RT_DIALOG, app::IDD_KARVE_DIALOG, kChineseSimplified);
  ASSERT_FALSE(bytes.empty());
  const app::DialogTemplate& want = app::KarveDialogTemplate();
  Reader r(bytes);
  EXPECT_EQ(r.Get<WORD>(), 1);  // extended template
  EXPECT_EQ(r.Get<WORD>(), 0xFFFF);
  r.Get<DWORD>();  // help id
  EXPECT_EQ(r.Get<DWORD>(), DWORD{WS_EX_APPWINDOW});
  EXPECT_EQ(r.Get<DWORD>(), 0x90C800C8u);
  // Kept until the header is read through, as the controls start only after the font's name.
  const WORD count = r.Get<WORD>();
  // Declarators in one declaration are evaluated left to right, so the reads follow the stored
  // order. As arguments of a function call they would have no fixed order.
  const short x = r.Get<short>(), y = r.Get<short>(), cx = r.Get<short>(), cy = r.Get<short>();
  EXPECT_EQ((app::Rect{x, y, cx, cy}), want.rect);
  EXPECT_EQ(r.SzOrOrd(), u"");  // no menu
  EXPECT_EQ(r.SzOrOrd(), u"");  // the system's dialog class
  EXPECT_EQ(r.SzOrOrd(), want.caption);
  EXPECT_EQ(r.Get<WORD>(), want.font_points);
  EXPECT_EQ(r.Get<WORD>(), FW_NORMAL);
  EXPECT_EQ(r.Get<BYTE>(), 0);  // not italic
  EXPECT_EQ(r.Get<BYTE>(), DEFAULT_CHARSET);
  EXPECT_EQ(r.SzOrOrd(), want.font_face);

  // Fatal, because with another count the loop would pair controls wrongly or run off the end.
  ASSERT_EQ(count, want.controls.size());
  for (const app::ControlTemplate& c : want.controls) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()) + " " + std::to_string(c.id));
    // Each control starts on a four-byte boundary, while the strings before it can end two bytes
    // short of one.
    r.AlignTo4();
    r.Get<DWORD>();                 // help id
    EXPECT_EQ(r.Get<DWORD>(), 0u);  // no extended style
    const DWORD style = r.Get<DWORD>();
    const short ix = r.Get<short>(), iy = r.Get<short>(), icx = r.Get<short>(),
                icy = r.Get<short>();
    EXPECT_EQ((app::Rect{ix, iy, icx, icy}), c.rect);
    EXPECT_EQ(static_cast<int>(r.Get<DWORD>()), c.id);
    const auto [cls, win32_style] = Win32Form(c);
    EXPECT_EQ(r.SzOrOrd(), cls);
    EXPECT_EQ(style, win32_style) << std::hex << style << " " << win32_style;
    EXPECT_EQ(r.SzOrOrd(), c.text);
    // A count other than zero would be followed by that many bytes, and the next control would be
    // read from the wrong place.
    EXPECT_EQ(r.Get<WORD>(), 0);  // no creation data
  }
}

TEST(Win32ResourcesTest, IconGroupHoldsNineImages) {
  const auto bytes = Resource(RT_GROUP_ICON, app::IDR_MAINFRAME, kChineseSimplified);
  // The header is three WORDs, six bytes.
  ASSERT_GE(bytes.size(), 6u);
  Reader r(bytes);
  r.Get<WORD>();
  EXPECT_EQ(r.Get<WORD>(), 1);  // icons, not cursors
  const WORD count = r.Get<WORD>();
  std::set<std::pair<int, int>> images;  // side, bits per pixel
  // An entry takes 14 bytes: four single BYTEs, two WORDs, a DWORD and a WORD. The unnamed reads
  // keep the position right for the next entry.
  for (WORD i = 0; i < count; ++i) {
    const int width = r.Get<BYTE>(), height = r.Get<BYTE>();
    r.Get<BYTE>();
    r.Get<BYTE>();
    r.Get<WORD>();
    const int bits = r.Get<WORD>();
    r.Get<DWORD>();
    r.Get<WORD>();
    EXPECT_EQ(width, height);
    images.insert({width, bits});
  }
  // Compared as sets, so the order of the images in the group does not matter.
  EXPECT_EQ(
      images,
      (std::set<std::pair<int, int>>{
          {16, 4}, {16, 8}, {16, 24}, {32, 4}, {32, 8}, {32, 24}, {48, 4}, {48, 8}, {48, 24}}));
  EXPECT_NE(::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(app::IDR_MAINFRAME)),
            nullptr);
}

std::wstring VersionString(const std::vector<std::uint8_t>& block, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT length = 0;
  // The block's key is the language and code page in hex: 0804, then 03a8, which is 936.
  // VersionBlock expects the same pair in the translation entry.
  const std::wstring path = std::wstring(L"\\StringFileInfo\\080403a8\\") + name;
  if (!::VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
    return L"(none)";
  return std::wstring(value, length > 0 ? length - 1 : 0);
}

TEST(Win32ResourcesTest, VersionBlock) {
  wchar_t path[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  DWORD unused = 0;
  std::vector<std::uint8_t> block(::GetFileVersionInfoSizeW(path, &unused));
  ASSERT_FALSE(block.empty());
  ASSERT_TRUE(::GetFileVersionInfoW(path, 0, static_cast<DWORD>(block.size()), block.data()));

  // VerQueryValueW hands back pointers into the block, so the block must stay alive and unresized
  // while they are used.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);

  WORD* translation = nullptr;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
  // In bytes here, not characters: two WORDs, so exactly one language and code page pair.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0804);
  EXPECT_EQ(translation[1], 936);

  for (const auto& [name, value] :
       {std::pair{L"FileVersion", L"1.0.0.1"}, std::pair{L"ProductVersion", L"1.0.0.1"},
        std::pair{L"InternalName", L"Karve.exe"}, std::pair{L"OriginalFilename", L"Karve.exe"}}) {
    EXPECT_EQ(VersionString(block, name), value) << std::string(name, name + wcslen(name));
  }
}

// Run as the caller, drawn by the themed controls, sharp at every monitor's
// DPI, and free of MAX_PATH where the system allows.
TEST(Win32ResourcesTest, ManifestAsksForThemedControlsPerMonitorDpiAndLongPaths) {
  // Id 1 is where Windows looks for an executable's own manifest. Unlike the dialog and the icons,
  // it is looked up under US English.
  const auto bytes = Resource(RT_MANIFEST, 1, kEnglishUs);
  ASSERT_FALSE(bytes.empty());
  const std::string text(bytes.begin(), bytes.end());
  // Plain substring searches, so spacing and the order of attributes count. The pieces that begin
  // with ">" match whatever attributes the opening tag has.
  for (const char* wanted : {R"(level="asInvoker")", R"(uiAccess="false")",
                             R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
                             ">PerMonitorV2, PerMonitor</dpiAwareness>", ">true/pm</dpiAware>",
                             ">true</longPathAware>"}) {
    EXPECT_NE(text.find(wanted), std::string::npos) << wanted;
  }
}

TEST(Win32WindowHelpersTest, ApplicationTitleIsTheExecutablesBaseName) {
  // Only the last extension goes, so karve.split.exe keeps its inner dot, and a name without an
  // extension stays whole.
  const std::pair<std::wstring, std::wstring> rows[] = {
      {L"C:\\Program Files\\Karve\\Karve.exe", L"Karve"},
      {L"C:\\t\\karve.split.exe", L"karve.split"},
      {L"D:\\Kar", L"Kar"},
      {L"C:\\视频\\切分.exe", L"切分"},
  };
  for (const auto& [path, title] : rows) EXPECT_TRUE(ApplicationTitleFor(path) == title);
}

TEST(Win32WindowHelpersTest, FilterBecomesTextAndPatternPairs) {
  struct Row {
    app::DlgString filter;
    std::vector<std::pair<std::wstring, std::wstring>> specs;
  };
  // Bars separate text from pattern and one pair from the next, and a second bar ends the list
  // without making an empty pair. Semicolons stay inside one pattern, and an empty filter gives no
  // pairs.
  const Row rows[] = {
      {u"", {}},
      {u"The index of the karved files.(*.index)|*.index||",
       {{L"The index of the karved files.(*.index)", L"*.index"}}},
      {u"Pictures|*.png;*.jpg|All|*.*||", {{L"Pictures", L"*.png;*.jpg"}, {L"All", L"*.*"}}},
  };
  for (const Row& r : rows) {
    std::vector<std::pair<std::wstring, std::wstring>> got;
    for (const FilterSpec& f : SystemFilter(r.filter)) got.emplace_back(f.text, f.patterns);
    EXPECT_TRUE(got == r.specs) << std::string(r.filter.begin(), r.filter.end());
  }
}

}  // namespace
}  // namespace karve::win32
