// Reporting an engine failure: the detail first, then the message box.
#ifndef KARVE_ENGINE_FAILURE_H_
#define KARVE_ENGINE_FAILURE_H_

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/owner.h"

namespace karve {

inline constexpr char kErrorCodeFormat[] = "Error Code:%d";
inline constexpr char kSourceViewErrorFormat[] = "lpMapAddr Error Code:%d";
inline constexpr char kPartViewErrorFormat[] = "lpCMapAddr Error Code:%d";

// `format` is one of the formats above, never anything from outside.
inline std::string FormatCode(const char* format, int code) {
  char text[64];
  std::snprintf(text, sizeof text, format, code);
  return text;
}

// Returns 0, the result of every failed operation.
inline int ReportFailure(Owner& owner, const char* format, int code,
                         const std::filesystem::path& path, std::string what) {
  owner.NoteFailure(FailureDetail{code, path, std::move(what)});
  owner.ShowMessage(FormatCode(format, code));
  return 0;
}

}  // namespace karve

#endif  // KARVE_ENGINE_FAILURE_H_
