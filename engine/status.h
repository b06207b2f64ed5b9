// The one way an engine call fails.
//
// Every fallible engine call returns a Status. ok() means the call did what
// it says and stored its results (through its out-parameters, which it sets
// only then); otherwise the Status holds its kind (the system's error, or a
// cause the engine names itself), the system's code the user sees (for a
// named cause the platform::Error*() code for it), the file it is about, a
// short account of the cause and the format the code is shown with. A call
// that fails leaves its out-parameters as they were. Kinds tell causes apart
// that share a code: on POSIX a non-file and damaged data are both EINVAL.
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

// What a failure comes from.
enum class StatusKind {
  kOk,
  kSystem,          // the system refused a call; the code is its own
  kNotRegularFile,  // a FIFO, device or other non-file where a file is meant
  kInvalidData,     // a damaged or foreign index, part or recovery file, or a
                    // plan, size or count that cannot be carried out
  kCancelled,       // the user asked the run to stop
  kShortFile,       // a file shorter than the data it must hold
  kChecksum,        // bytes that do not match their checksum
  kChanged,         // a file that changed while it was being read
  kSameFile,        // an output name that is one of the inputs
  kIsFolder,        // a folder where a file is meant
  kNameTooLong,     // a name longer than its folder allows
  kBusy,            // another run holds the file
  kNoMemory,        // memory a run needs cannot be had
};

// The system's code a named kind is shown with.
inline int CodeFor(StatusKind kind) {
  switch (kind) {
    case StatusKind::kOk:
    case StatusKind::kSystem:
      return 0;
    case StatusKind::kNotRegularFile:
      return platform::ErrorNotRegularFile();
    case StatusKind::kInvalidData:
      return platform::ErrorInvalidData();
    case StatusKind::kCancelled:
      return platform::ErrorCancelled();
    case StatusKind::kShortFile:
      return platform::ErrorShortFile();
    case StatusKind::kChecksum:
      return platform::ErrorChecksum();
    case StatusKind::kChanged:
      return platform::ErrorChanged();
    case StatusKind::kSameFile:
      return platform::ErrorSameFile();
    case StatusKind::kIsFolder:
      return platform::ErrorIsFolder();
    case StatusKind::kNameTooLong:
      return platform::ErrorNameTooLong();
    case StatusKind::kBusy:
      return platform::ErrorBusy();
    case StatusKind::kNoMemory:
      return platform::ErrorNoMemory();
  }
  return 0;
}

struct Status {
  int code = 0;  // 0: success
  const char* format = kErrorCodeFormat;
  std::filesystem::path path;
  std::string what;
  StatusKind kind = StatusKind::kOk;

  bool ok() const { return code == 0; }

  static Status Ok() { return {}; }
  // The system's error `code` from a failed call. The file services refuse
  // a non-file with ErrorNotRegularFile() and a read past a file's end with
  // ErrorShortFile(); the engine names no cause of its own through here, so
  // those codes are kNotRegularFile and kShortFile.
  static Status Failure(int code, std::filesystem::path path, std::string what,
                        const char* format = kErrorCodeFormat) {
    return {code, format, std::move(path), std::move(what), SystemKind(code)};
  }
  // A cause the engine names itself, shown with the system's code for it.
  static Status Named(StatusKind kind, std::filesystem::path path, std::string what,
                      const char* format = kErrorCodeFormat) {
    return {CodeFor(kind), format, std::move(path), std::move(what), kind};
  }
  // The same failure told about `subject` in the words `account`.
  Status Retold(std::filesystem::path subject, std::string account) const {
    Status s = *this;
    s.path = std::move(subject);
    s.what = std::move(account);
    return s;
  }
  // The same failure with `note` after its account.
  Status Noted(const std::string& note) const {
    Status s = *this;
    s.what += (s.what.empty() ? "" : "; ") + note;
    return s;
  }

 private:
  static StatusKind SystemKind(int code) {
    if (code == 0) return StatusKind::kOk;
    if (code == platform::ErrorNotRegularFile()) return StatusKind::kNotRegularFile;
    if (code == platform::ErrorShortFile()) return StatusKind::kShortFile;
    return StatusKind::kSystem;
  }
};

// The boundary: notes the detail, shows the message (every failure but the
// user's own stop), and gives the operation's result (1 or 0).
inline int Report(Owner& owner, const Status& status, const char* ok_message) {
  if (status.ok()) {
    owner.ShowMessage(ok_message);
    return 1;
  }
  owner.NoteFailure(FailureDetail{status.code, status.path, status.what});
  // The user's own stop is no error: nothing is shown for it.
  if (status.code != platform::ErrorCancelled())
    owner.ShowMessage(FormatCode(status.format, status.code));
  return 0;
}

}  // namespace karve

#endif  // KARVE_ENGINE_STATUS_H_
