// Texts of the dialog are UTF-16, as both the native edit controls and
// QString hold them; counting characters (the 63-character read of a number)
// then means the same on every window layer.
#ifndef KARVE_APP_DLG_STRING_H_
#define KARVE_APP_DLG_STRING_H_

#include <string>
#include <string_view>

#include "strings/utf.h"

namespace karve::app {

using DlgString = std::u16string;

using karve::Utf16ToUtf8;
using karve::Utf8ToUtf16;

}  // namespace karve::app

#endif  // KARVE_APP_DLG_STRING_H_
