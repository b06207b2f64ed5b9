// The program's own messages, as the dialog's boxes show them and the
// command line prints them: an operation's success, a failure's code in the
// format where it happened says, and the block-size limit's notice.
#ifndef KARVE_TEXT_MESSAGES_H_
#define KARVE_TEXT_MESSAGES_H_

#include <cstdio>
#include <string>

#include "engine/status.h"
#include "text/volume_text.h"

namespace karve {

inline constexpr char kKarveOkMessage[] = "Karve OK.";
inline constexpr char kKarveOkReadBackMessage[] =
    "Karve OK. The set was read back from the medium.";
inline constexpr char kRevertOkMessage[] = "Revert OK.";
inline constexpr char kLimitBlockSizeMessage[] = "The limit block size is 1M.";

// A plain open, read or write; the source's view of a windowed part; the
// part's view.
inline constexpr char kErrorCodeFormat[] = "Error Code:%d";
inline constexpr char kSourceViewErrorFormat[] = "lpMapAddr Error Code:%d";
inline constexpr char kPartViewErrorFormat[] = "lpCMapAddr Error Code:%d";

// The message for `code` in `format`, one of the formats above.
inline std::string FormatCode(const char* format, int code) {
  char text[64];
  std::snprintf(text, sizeof text, format, code);
  return text;
}

// The message a failure shows: its code in the format of where it happened.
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

// A failure's account as the line under its code says it: the engine's
// words, or a volume's shortfall in words, notes added after it.
inline std::string FailureAccount(const Status& status) {
  if (!status.shortfall()) return status.what();
  std::string account = text::ShortfallText(*status.shortfall());
  if (!status.what().empty()) account += "; " + status.what();
  return account;
}

// A split's success: read back from the medium or not.
inline const char* SplitOkMessage(bool read_back) {
  return read_back ? kKarveOkReadBackMessage : kKarveOkMessage;
}

}  // namespace karve

#endif  // KARVE_TEXT_MESSAGES_H_
