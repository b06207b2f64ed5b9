// The engine's only ways of talking to whoever runs it.
//
// The two operations, SplitFile and RevertFile, show their own result through
// an Owner, as a message box owned by the dialog would: the call returns once
// the user has seen it. Other engine calls return a Status and show nothing.
// The dialog, the command line and the tests each supply one. A progress
// observer (engine/progress_observer.h) is optional.
#ifndef KARVE_ENGINE_OWNER_H_
#define KARVE_ENGINE_OWNER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine/error_format.h"
#include "engine/status.h"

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

// The boundary: notes the detail, shows the message (every failure but the
// user's own stop), and gives the operation's result (1 or 0).
inline int Report(Owner& owner, const Status& status, const char* ok_message) {
  if (status.ok()) {
    owner.ShowMessage(ok_message);
    return 1;
  }
  owner.NoteFailure(status);
  // The user's own stop is no error: nothing is shown for it.
  if (!status.IsCancelled()) owner.ShowMessage(FailureMessage(status));
  return 0;
}

}  // namespace karve

#endif  // KARVE_ENGINE_OWNER_H_
