// The texts a failure is shown with.
//
// Every failed operation shows one message box: one of the formats below,
// filled with the system's error code. Which format a failure takes says
// where it happened: a plain open, read or write ("Error Code:%d"), the
// source's view of a windowed part ("lpMapAddr Error Code:%d") or the part's
// view ("lpCMapAddr Error Code:%d"). Status (engine/status.h) carries the
// format from where the failure happened to where it is shown.
#ifndef KARVE_ENGINE_ERROR_FORMAT_H_
#define KARVE_ENGINE_ERROR_FORMAT_H_

#include <cstdio>
#include <string>

namespace karve {

inline constexpr char kErrorCodeFormat[] = "Error Code:%d";
inline constexpr char kSourceViewErrorFormat[] = "lpMapAddr Error Code:%d";
inline constexpr char kPartViewErrorFormat[] = "lpCMapAddr Error Code:%d";

// The message for `code`. `format` is one of the formats above, never
// anything from outside.
inline std::string FormatCode(const char* format, int code) {
  char text[64];
  std::snprintf(text, sizeof text, format, code);
  return text;
}

}  // namespace karve

#endif  // KARVE_ENGINE_ERROR_FORMAT_H_
