// The one way an engine call fails.
//
// Every fallible engine call returns a Status. ok() means the call did what
// it says and stored its results (through its out-parameters, which it sets
// only then); a call that fails leaves them as they were. A Status is a
// value: made once by Ok(), Failure() or Named(), never edited. A failure
// holds its cause (one of StatusKind, asked with the Is*() predicates), the
// system's code the user sees (for display only: never compared to decide
// anything), the file it is about, a short account and where it happened
// (which of the dialog's formats shows it). The system's codes are turned
// into causes once, in Failure(); a failure is never ok(), whatever its code.
//
// Engine steps pass a Status up unchanged and show nothing; the front ends
// word it (the dialog's boxes in app/, the command line's lines in cli/).
#ifndef KARVE_ENGINE_STATUS_H_
#define KARVE_ENGINE_STATUS_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/file_services.h"

namespace karve {

// What a failure comes from.
enum class StatusKind {
  kOk,
  kSystem,          // the system refused a call; the code is its own
  kNotFound,        // no file at the path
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
  kBrokenPipe,      // a stream whose reader has gone
  kReadOnlyMedium,  // a volume nothing may be written to
};

// Where a failure happened, which says how the dialog shows its code: a
// plain open, read or write, the source's view of a windowed part, or the
// part's view.
enum class FailureSite {
  kPlain,
  kSourceView,
  kPartView,
};

// The system's code a named kind is shown with.
inline int CodeFor(StatusKind kind) {
  switch (kind) {
    case StatusKind::kOk:
    case StatusKind::kSystem:
      return 0;
    case StatusKind::kNotFound:
      return platform::ErrorFileNotFound();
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
    case StatusKind::kBrokenPipe:
      return platform::ErrorBrokenPipe();
    case StatusKind::kReadOnlyMedium:
      return platform::ErrorReadOnlyMedium();
  }
  return 0;
}

// The cause a code from the file services stands for: the seam where the
// system's codes become causes. The services refuse a non-file with
// ErrorNotRegularFile(), a read past a file's end with ErrorShortFile(), a
// held file with ErrorBusy() and a write into a pipe whose reader has gone
// with ErrorBrokenPipe(); a copy the observer stopped has ErrorCancelled()
// and bytes read back other than written ErrorChecksum(). Any other code is
// the system's own.
inline StatusKind KindOfSystemCode(int code) {
  if (code == platform::ErrorFileNotFound()) return StatusKind::kNotFound;
  if (code == platform::ErrorNotRegularFile()) return StatusKind::kNotRegularFile;
  if (code == platform::ErrorShortFile()) return StatusKind::kShortFile;
  if (code == platform::ErrorBusy()) return StatusKind::kBusy;
  if (code == platform::ErrorBrokenPipe()) return StatusKind::kBrokenPipe;
  if (code == platform::ErrorCancelled()) return StatusKind::kCancelled;
  if (code == platform::ErrorChecksum()) return StatusKind::kChecksum;
  if (code == platform::ErrorReadOnlyMedium()) return StatusKind::kReadOnlyMedium;
  return StatusKind::kSystem;
}

// Why a volume cannot take a set, in figures, for the front ends to word.
struct VolumeShortfall {
  enum class Limit {
    kFileSize,  // a file of the set is over the file system's largest file
    kRoom,      // the set needs more bytes than the volume has free
  };
  Limit limit = Limit::kRoom;
  std::filesystem::path folder;  // where the set goes; "" for the current folder
  // kFileSize: the file system's name ("" where the system does not say),
  // its largest file and the largest block whose files fit.
  std::string file_system;
  std::uint64_t max_file_size = 0;
  std::uint64_t largest_block = 0;
  // kRoom: the bytes the set needs and those free.
  std::uint64_t need = 0;
  std::uint64_t free = 0;
};

class Status {
 public:
  // Success.
  Status() = default;
  static Status Ok() { return {}; }
  // The system's error `code` from a failed call, its cause read from the
  // code (KindOfSystemCode). A failure even when `code` is 0.
  static Status Failure(int code, std::filesystem::path path, std::string what,
                        FailureSite site = FailureSite::kPlain) {
    return Status(KindOfSystemCode(code), code, std::move(path), std::move(what), site);
  }
  // A cause the engine names itself, shown with the system's code for it.
  static Status Named(StatusKind kind, std::filesystem::path path, std::string what,
                      FailureSite site = FailureSite::kPlain) {
    if (kind == StatusKind::kOk) kind = StatusKind::kSystem;
    return Status(kind, CodeFor(kind), std::move(path), std::move(what), site);
  }

  // A named cause shown with the system's `code` it came with (a problem a
  // check recorded, say).
  static Status Coded(StatusKind kind, int code, std::filesystem::path path, std::string what,
                      FailureSite site = FailureSite::kPlain) {
    if (kind == StatusKind::kOk) kind = StatusKind::kSystem;
    return Status(kind, code, std::move(path), std::move(what), site);
  }

  // A volume that cannot take a set, shown with the system's `code` for it;
  // its account is `shortfall`, which the front ends word.
  static Status Shortfall(int code, VolumeShortfall shortfall) {
    Status s(KindOfSystemCode(code), code, shortfall.folder, {}, FailureSite::kPlain);
    s.shortfall_ = std::move(shortfall);
    return s;
  }

  bool ok() const { return kind_ == StatusKind::kOk; }
  StatusKind kind() const { return kind_; }
  int code() const { return code_; }  // for display only
  const std::filesystem::path& path() const { return path_; }
  const std::string& what() const { return what_; }
  FailureSite site() const { return site_; }
  // The figures of a volume that cannot take a set, before what(), which
  // then holds only notes added after.
  const std::optional<VolumeShortfall>& shortfall() const { return shortfall_; }

  bool IsNotFound() const { return kind_ == StatusKind::kNotFound; }
  bool IsNotRegularFile() const { return kind_ == StatusKind::kNotRegularFile; }
  bool IsDamaged() const { return kind_ == StatusKind::kInvalidData; }
  bool IsCancelled() const { return kind_ == StatusKind::kCancelled; }
  bool IsShortFile() const { return kind_ == StatusKind::kShortFile; }
  bool IsChecksum() const { return kind_ == StatusKind::kChecksum; }
  bool IsChanged() const { return kind_ == StatusKind::kChanged; }
  bool IsSameFile() const { return kind_ == StatusKind::kSameFile; }
  bool IsFolder() const { return kind_ == StatusKind::kIsFolder; }
  bool IsNameTooLong() const { return kind_ == StatusKind::kNameTooLong; }
  bool IsBusy() const { return kind_ == StatusKind::kBusy; }
  bool IsNoMemory() const { return kind_ == StatusKind::kNoMemory; }
  bool IsBrokenPipe() const { return kind_ == StatusKind::kBrokenPipe; }
  bool IsReadOnlyMedium() const { return kind_ == StatusKind::kReadOnlyMedium; }

  // The same failure told about `subject` in the words `account`.
  Status Retold(std::filesystem::path subject, std::string account) const {
    return Status(kind_, code_, std::move(subject), std::move(account), site_);
  }
  // The same failure with `note` after its account.
  Status Noted(const std::string& note) const {
    Status s(kind_, code_, path_, what_ + (what_.empty() ? "" : "; ") + note, site_);
    s.shortfall_ = shortfall_;
    return s;
  }

 private:
  Status(StatusKind kind, int code, std::filesystem::path path, std::string what, FailureSite site)
      : kind_(kind), code_(code), path_(std::move(path)), what_(std::move(what)), site_(site) {}

  StatusKind kind_ = StatusKind::kOk;
  int code_ = 0;
  std::filesystem::path path_;
  std::string what_;
  FailureSite site_ = FailureSite::kPlain;
  std::optional<VolumeShortfall> shortfall_;
};

}  // namespace karve

#endif  // KARVE_ENGINE_STATUS_H_
