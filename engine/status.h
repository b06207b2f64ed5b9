// The one way an engine call fails.
//
// Every fallible engine call returns a Status. ok() means the call did what
// it says and stored its results (through its out-parameters, which it sets
// only then); otherwise the Status holds the system's error code (or one of
// the platform::Error*() codes the engine names itself), the file it is
// about, a short account of the cause and the format the code is shown
// with. A call that fails leaves its out-parameters as they were.
//
// Engine steps pass a Status up unchanged; only an operation's boundary
// (SplitFile, RevertFile) turns it into the 1/0 result, the Owner's detail
// and the message box, by Report below. Front ends that call the engine's
// other functions decide themselves what, if anything, to show.
#ifndef KARVE_ENGINE_STATUS_H_
#define KARVE_ENGINE_STATUS_H_

#include <filesystem>
#include <string>
#include <utility>

#include "engine/error_format.h"
#include "engine/owner.h"
#include "platform/file_services.h"

namespace karve {

struct Status {
  int code = 0;  // 0: success
  const char* format = kErrorCodeFormat;
  std::filesystem::path path;
  std::string what;
  bool silent = false;  // a stop the design shows no message for

  bool ok() const { return code == 0 && !silent; }

  static Status Ok() { return {}; }
  static Status Failure(int code, std::filesystem::path path, std::string what,
                        const char* format = kErrorCodeFormat) {
    return {code, format, std::move(path), std::move(what), false};
  }
  static Status Silent(int code, std::filesystem::path path, std::string what) {
    return {code, kErrorCodeFormat, std::move(path), std::move(what), true};
  }
};

// The boundary: notes the detail, shows the message unless the stop is a
// silent one, and gives the operation's result (1 or 0).
inline int Report(Owner& owner, const Status& status, const char* ok_message) {
  if (status.ok()) {
    owner.ShowMessage(ok_message);
    return 1;
  }
  owner.NoteFailure(FailureDetail{status.code, status.path, status.what});
  // The user's own stop is no error: nothing is shown for it.
  if (!status.silent && status.code != platform::ErrorCancelled())
    owner.ShowMessage(FormatCode(status.format, status.code));
  return 0;
}

}  // namespace karve

#endif  // KARVE_ENGINE_STATUS_H_
