// The dialog's boxes, as the engine's results are shown in them.
//
// The dialog's two operations, SplitFile and RevertFile, show their own
// result in a box, as the original did: "Karve OK." or "Revert OK." and 1,
// or the failure's code in its format ("Error Code:%d", "lpMapAddr Error
// Code:%d", "lpCMapAddr Error Code:%d") and 0; the user's own stop shows
// nothing. The engine returns a Status and a result record; Report turns
// them into what an Owner is shown.
#ifndef KARVE_APP_OWNER_H_
#define KARVE_APP_OWNER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine/status.h"
#include "text/messages.h"

namespace karve {

class Owner {
 public:
  virtual ~Owner() = default;
  // Shows one of the program's own messages ("Karve OK.", "Error Code:2", ...)
  // and returns when the user has closed it.
  virtual void ShowMessage(const std::string& text) = 0;
  // Called just before a failure's message is shown. Ignored by default.
  virtual void NoteFailure(const Status& /*failure*/) {}
  // Called just before a revert's "Revert OK." when it rebuilt parts from
  // the recovery files: their numbers, in order. Ignored by default.
  virtual void NoteRebuilt(const std::vector<std::int32_t>& /*parts*/) {}
};

// Notes the failure and shows its message (every failure but the user's own
// stop), or shows `ok_message`; gives the operation's result, 1 or 0.
inline int Report(Owner& owner, const Status& status, const char* ok_message) {
  if (status.ok()) {
    owner.ShowMessage(ok_message);
    return 1;
  }
  owner.NoteFailure(status);
  if (!status.IsCancelled()) owner.ShowMessage(FailureMessage(status));
  return 0;
}

// A revert's result: the parts rebuilt noted first, then as Report.
inline int ReportRevert(Owner& owner, const Status& status,
                        const std::vector<std::int32_t>& rebuilt) {
  if (status.ok() && !rebuilt.empty()) owner.NoteRebuilt(rebuilt);
  return Report(owner, status, kRevertOkMessage);
}

}  // namespace karve

#endif  // KARVE_APP_OWNER_H_
