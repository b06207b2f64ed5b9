/*
 * Moves text and unsigned numbers between a dialog's controls and its variables, one control for
 * each DDX_Text call. A call first checks the failed flag, then reads or writes its control in the
 * direction fixed when the exchange was built. Numbers pass through FormatUInt64 and ScanUInt64;
 * text without a number raises a prompt and sets the flag.
 */
#include "app/data_exchange.h"

namespace karve::app {

namespace {

// The C library's white space, and the ideographic space that the
// wide-character conversion on Windows also skips: a pasted "\u3000 1048576"
// reads the same on every window.
bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' ||
         c == u'\u3000';
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

void DataExchange::Fail(int id) {
  m_window.FocusAndSelectAll(id);
  m_bFailed = true;
}

DlgString FormatUInt64(std::uint64_t value) {
  DlgString digits;
  // The body runs once even for 0, so zero gives "0" and not an empty text.
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return digits;
}

std::optional<std::uint64_t> ScanUInt64(std::u16string_view text) {
  text = text.substr(0, kNumberReadLimit);
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // Blanks alone or a lone sign end here, before any digit is read.
  if (i == text.size() || !IsDigit(text[i])) return std::nullopt;
  std::uint64_t value = 0;  // unsigned: wraps modulo 2^64 by definition
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - u'0');
  }
  // "-1" gives 0 - 1, which wraps to 18446744073709551615.
  return negative ? 0 - value : value;
}

void SetControlTextIfChanged(DialogWindow& window, int id, const DlgString& text) {
  // The length test comes first, so a long text is written without fetching the control's own.
  if (text.size() > kTextCompareLimit || window.GetControlText(id) != text) {
    window.SetControlText(id, text);
  }
}

void DDX_Text(DataExchange& dx, int id, DlgString& value) {
  if (dx.Failed()) return;
  if (dx.SaveAndValidate()) {
    value = dx.Window().GetControlText(id);
  } else {
    SetControlTextIfChanged(dx.Window(), id, value);
  }
}

void DDX_Text(DataExchange& dx, int id, std::uint64_t& value, std::u16string_view hint) {
  if (dx.Failed()) return;
  if (!dx.SaveAndValidate()) {
    SetControlTextIfChanged(dx.Window(), id, FormatUInt64(value));
    return;
  }
  if (const auto read = ScanUInt64(dx.Window().GetControlText(id))) {
    value = *read;
    return;
  }
  if (hint.empty()) {
    dx.Window().ShowMessageBox(kPromptPositiveInteger, MessageIcon::kExclamation);
  } else {
    dx.Window().ShowMessageBoxWithDetail(kPromptPositiveInteger, DlgString(hint),
                                         MessageIcon::kExclamation);
  }
  // The focus moves only after the box has closed, so the user returns to the field at fault.
  dx.Fail(id);
}

}  // namespace karve::app
