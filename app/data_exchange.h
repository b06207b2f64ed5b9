// Moving values between the dialog's members and its controls.
//
// An exchange runs a list of steps in one direction. A step that cannot read
// its control marks the exchange failed; every later step then does nothing,
// so the members after it keep their values and their controls are not read.
#ifndef KARVE_APP_DATA_EXCHANGE_H_
#define KARVE_APP_DATA_EXCHANGE_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/dialog_window.h"
#include "app/dlg_string.h"

namespace karve::app {

// Shown when a number field holds no number.
inline constexpr char16_t kPromptPositiveInteger[] = u"请输入一个正整数。";
// Shown when an exchange runs out of memory.
inline constexpr char16_t kPromptOutOfMemory[] = u"内存不足。";

// Characters of a number field that are read; the rest is never looked at.
inline constexpr std::size_t kNumberReadLimit = 63;
// Texts longer than this are always written, without comparing first.
inline constexpr std::size_t kTextCompareLimit = 256;

class DataExchange {
 public:
  DataExchange(DialogWindow& window, bool save_and_validate)
      : m_window(window), m_bSaveAndValidate(save_and_validate) {}

  DialogWindow& Window() const { return m_window; }
  bool SaveAndValidate() const { return m_bSaveAndValidate; }
  bool Failed() const { return m_bFailed; }
  // Gives the control the focus with its text selected and stops the exchange.
  void Fail(int id);

 private:
  DialogWindow& m_window;
  bool m_bSaveAndValidate;
  bool m_bFailed = false;
};

// Plain decimal digits: no sign, no separators, no leading zeros.
DlgString FormatUInt64(std::uint64_t value);

// Reads the first kNumberReadLimit characters: blanks (space, \t \n \v \f
// \r and the ideographic space U+3000) skipped, an optional
// sign (minus negates modulo 2^64), then digits, each step value * 10 + digit
// modulo 2^64; whatever follows is ignored. Nothing when no digit is found
// where the number should begin.
std::optional<std::uint64_t> ScanUInt64(std::u16string_view text);

// Writes `text` unless the control already shows it, so the caret and the
// selection of an unchanged control stay where they are.
void SetControlTextIfChanged(DialogWindow& window, int id, const DlgString& text);

void DDX_Text(DataExchange& dx, int id, DlgString& value);
// A text that cannot be read shows the prompt, with `hint` on a line
// beneath it unless empty.
void DDX_Text(DataExchange& dx, int id, std::uint64_t& value, std::u16string_view hint = {});

}  // namespace karve::app

#endif  // KARVE_APP_DATA_EXCHANGE_H_
