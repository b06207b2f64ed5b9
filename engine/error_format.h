// The texts a failure is shown with.
//
// Every failed operation shows one message box: one of the formats below,
// filled with the system's error code. Which format a failure takes says
// where it happened (Status::site()): a plain open, read or write ("Error
// Code:%d"), the source's view of a windowed part ("lpMapAddr Error Code:%d")
// or the part's view ("lpCMapAddr Error Code:%d").
#ifndef KARVE_ENGINE_ERROR_FORMAT_H_
#define KARVE_ENGINE_ERROR_FORMAT_H_

#include <cstdio>
#include <string>

#include "engine/status.h"

namespace karve {

inline constexpr char kErrorCodeFormat[] = "Error Code:%d";
inline constexpr char kSourceViewErrorFormat[] = "lpMapAddr Error Code:%d";
inline constexpr char kPartViewErrorFormat[] = "lpCMapAddr Error Code:%d";

// The message for `code` in `format`, one of the formats above.
inline std::string FormatCode(const char* format, int code) {
  char text[64];
  std::snprintf(text, sizeof text, format, code);
  return text;
}

// The message a failure shows.
inline std::string FailureMessage(const Status& status) {
  switch (status.site()) {
    case FailureSite::kSourceView:
      return FormatCode(kSourceViewErrorFormat, status.code());
    case FailureSite::kPartView:
      return FormatCode(kPartViewErrorFormat, status.code());
    case FailureSite::kPlain:
      break;
  }
  return FormatCode(kErrorCodeFormat, status.code());
}

}  // namespace karve

#endif  // KARVE_ENGINE_ERROR_FORMAT_H_
