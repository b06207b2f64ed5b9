// The engine's only ways of talking to whoever runs it.
//
// The two operations, SplitFile and RevertFile, show their own result through
// an Owner, as a message box owned by the dialog would: the call returns once
// the user has seen it. Other engine calls return a Status and show nothing
// (ComputeBlockCount's notice of the smallest block size aside).
// The dialog, the command line and the tests each supply one. A progress
// observer is optional; passing none costs one null check per window. It is
// also how a front end stops a run: the engine asks it after every window.
#ifndef KARVE_ENGINE_OWNER_H_
#define KARVE_ENGINE_OWNER_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace karve {

// What went wrong, for front ends that can say more than the message box.
struct FailureDetail {
  int code = 0;                // the system's error code, as in the message
  std::filesystem::path path;  // the file the failed call was about
  std::string what;            // a short account of the cause, may be empty
};

class Owner {
 public:
  virtual ~Owner() = default;
  // Shows one of the program's own messages ("Karve OK.", "Error Code:2", ...)
  // and returns when the user has closed it.
  virtual void ShowMessage(const std::string& text) = 0;
  // Called just before a failure's message is shown. Ignored by default.
  virtual void NoteFailure(const FailureDetail& /*detail*/) {}
  // Called just before a revert's "Revert OK." when it rebuilt parts from
  // the recovery files: their numbers, in order. Ignored by default.
  virtual void NoteRebuilt(const std::vector<std::int32_t>& /*parts*/) {}
};

class ProgressObserver {
 public:
  virtual ~ProgressObserver() = default;
  // After each copied or checked window: bytes done so far of bytes in all.
  // False asks the engine to stop: it removes what it wrote in this run,
  // leaves every file it would have replaced as it was, and notes a failure
  // with platform::ErrorCancelled() but shows no message: the user's own
  // stop is no error.
  virtual bool OnProgress(std::uint64_t done, std::uint64_t total) = 0;
};

// How a split or revert writes.
struct WriteOptions {
  // Every file synced to the disk before it takes its name, and the folder
  // after: once the result is shown, a power cut loses nothing. Off, the
  // system writes the files back in its own time.
  bool durable = true;
  // A split's recovery files (F.RECOVERY_1 .. N): 0 for none.
  unsigned recovery = 0;
};

}  // namespace karve

#endif  // KARVE_ENGINE_OWNER_H_
