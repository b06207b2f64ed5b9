// The dialog's number fields: the block size and the part count as typed.
// The input gives the source file's size (a sparse file of that length) and
// the texts of the total-size, block-size and part-count fields, in UTF-16.
// Each text is read against a reading of the rule written out here; then the
// block size is typed and left, as a user does, and the dialog must end with
// the rule kept: a number prompt with the focus back in a field, or a block
// size of at least the smallest and the count that goes with it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/data_exchange.h"
#include "app/karve_dlg.h"
#include "engine/index/split_plan.h"
#include "fuzz/fuzz_input.h"
#include "text/file_names.h"
#include "text/messages.h"

namespace {

using karve::app::DlgString;

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "dialog fields: %s\n", what);
    std::abort();
  }
}

// The number rule the long way: blanks, a sign, digits modulo 2^64, in the
// first 63 characters; nothing without a digit where the number begins.
std::optional<std::uint64_t> ScanByHand(const DlgString& text) {
  const std::size_t end = std::min<std::size_t>(text.size(), 63);
  std::size_t i = 0;
  while (i < end &&
         (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r') || text[i] == 0x3000))
    ++i;
  bool negative = false;
  if (i < end && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  if (i >= end || text[i] < u'0' || text[i] > u'9') return std::nullopt;
  unsigned __int128 value = 0;
  for (; i < end && text[i] >= u'0' && text[i] <= u'9'; ++i)
    value = (value * 10 + (text[i] - u'0')) & ~std::uint64_t{0};
  const auto v = static_cast<std::uint64_t>(value);
  return negative ? ~v + 1 : v;
}

// A window of strings, as the dialog's tests use.
class Window final : public karve::app::DialogWindow {
 public:
  explicit Window(karve::app::REdiriDaz& dlg) : dlg_(dlg) { dlg.Attach(this); }
  ~Window() override { dlg_.Attach(nullptr); }
  DlgString GetControlText(int id) const override {
    const auto found = texts.find(id);
    return found == texts.end() ? DlgString() : found->second;
  }
  void SetControlText(int id, const DlgString& text) override {
    texts[id] = text;
    dlg_.OnCommand(id, karve::app::Notification::kChange);
  }
  void FocusAndSelectAll(int id) override { focused.push_back(id); }
  void ShowMessageBox(const DlgString& text, karve::app::MessageIcon) override {
    boxes.push_back(text);
  }
  void ShowMessageBoxWithDetail(const DlgString& text, const DlgString&,
                                karve::app::MessageIcon) override {
    boxes.push_back(text);
  }
  std::optional<DlgString> RunFileChooser(const DlgString&) override { return std::nullopt; }
  void EndDialog(int) override {}
  void SetIcon(karve::app::IconHandle, bool) override {}
  bool IsIconic() const override { return false; }

  std::map<int, DlgString> texts;
  std::vector<int> focused;
  std::vector<DlgString> boxes;

 private:
  karve::app::REdiriDaz& dlg_;
};

DlgString Text(karve::fuzz::FuzzInput& in) {
  const std::size_t length = in.Byte() % 80;
  DlgString text;
  for (std::size_t i = 0; i < length && in.left() > 0; ++i)
    text += static_cast<char16_t>(in.Number(2));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace karve::app;
  karve::fuzz::FuzzInput in(data, size);
  // Sizes up to 2^50: a sparse file takes no room however long it says it is.
  const std::uint64_t total = in.Number(8) & ((std::uint64_t{1} << 50) - 1);
  const DlgString total_text = Text(in);
  const DlgString block_text = Text(in);
  const DlgString count_text = Text(in);

  for (const DlgString* text : {&total_text, &block_text, &count_text}) {
    Require(ScanUInt64(*text) == ScanByHand(*text), "a number read two ways differs");
    if (const auto v = ScanUInt64(*text)) {
      Require(ScanUInt64(FormatUInt64(*v)) == v, "a number does not read back as written");
    }
  }

  const auto source = karve::fuzz::ScratchFolder() / "source";
  {
    std::FILE* f = std::fopen(source.c_str(), "wb");
    Require(f != nullptr && ::ftruncate(::fileno(f), static_cast<off_t>(total)) == 0,
            "cannot make the source");
    std::fclose(f);
  }

  REdiriDaz dlg{karve::platform::SystemFileServices()};
  Window window(dlg);
  Require(dlg.OnInitDialog(), "the dialog does not start");
  window.texts[IDC_SOURCE_PATH] = karve::text::PathUtf16(source);
  window.texts[IDC_TOTAL_SIZE] = total_text;
  window.texts[IDC_BLOCK_COUNT] = count_text;
  window.texts[IDC_BLOCK_SIZE] = block_text;
  dlg.OnCommand(IDC_BLOCK_SIZE, Notification::kChange);
  window.boxes.clear();
  dlg.OnCommand(IDC_BLOCK_SIZE, Notification::kKillFocus);

  // While typing, a block size the rule takes already sets the count.
  const std::optional<std::uint64_t> typing = ScanByHand(block_text);
  const DlgString count_seen = typing && *typing >= karve::MIN_BLOCK_SIZE
                                   ? FormatUInt64(karve::BlockCountFor(total, *typing))
                                   : count_text;
  // The fields are read in order; the first that holds no number stops the
  // exchange with its prompt and the focus in it, and the block size keeps
  // the value it had unless it was read before.
  std::optional<int> refused;
  for (const auto& [id, text] : {std::pair{IDC_TOTAL_SIZE, &total_text},
                                 {IDC_BLOCK_SIZE, &block_text},
                                 {IDC_BLOCK_COUNT, &count_seen}}) {
    if (!ScanByHand(*text)) {
      refused = id;
      break;
    }
  }
  const bool block_read = !refused || *refused == IDC_BLOCK_COUNT;
  // Unread, the block size is what typing left: a value the rule takes is
  // taken as it is typed, anything else leaves the 0 it started with.
  const std::uint64_t typed = block_read                                   ? *ScanByHand(block_text)
                              : typing && *typing >= karve::MIN_BLOCK_SIZE ? *typing
                                                                           : 0;
  const bool limited = typed < karve::MIN_BLOCK_SIZE;
  std::vector<DlgString> boxes;
  if (refused) boxes.push_back(kPromptPositiveInteger);
  if (limited) boxes.push_back(karve::app::Utf8ToUtf16(karve::kLimitBlockSizeMessage));
  Require(window.boxes == boxes, "the boxes are not the prompt and the limit as due");
  if (refused) {
    Require(!window.focused.empty() && window.focused.front() == *refused,
            "the focus is not back in the field without a number");
  }
  const std::uint64_t block = limited ? karve::MIN_BLOCK_SIZE : typed;
  Require(ScanByHand(window.texts[IDC_BLOCK_SIZE]) == block,
          "the block size shown is not the rule's");
  Require(ScanByHand(window.texts[IDC_BLOCK_COUNT]) == karve::BlockCountFor(total, block),
          "the part count shown is not the file's at the block size");
  return 0;
}
