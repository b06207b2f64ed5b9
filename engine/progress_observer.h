// How a front end watches a run and stops it. Passing none costs one null
// check per window; the engine asks it after every window.
#ifndef KARVE_ENGINE_PROGRESS_OBSERVER_H_
#define KARVE_ENGINE_PROGRESS_OBSERVER_H_

#include <cstdint>
#include <filesystem>

namespace karve {

class ProgressObserver {
 public:
  virtual ~ProgressObserver() = default;
  // After each copied or checked window: bytes done so far of bytes in all.
  // False asks the engine to stop: it removes what it wrote in this run,
  // leaves every file it would have replaced as it was, and fails with
  // Status::IsCancelled(), which the front ends show no message for: the
  // user's own stop is no error.
  virtual bool OnProgress(std::uint64_t done, std::uint64_t total) = 0;
  // While another run changes the set named after `set` (F of F.INDEX),
  // this one waits for it: called with `first` when the wait begins, so a
  // front end says so once, then every tenth of a second until it ends.
  // False stops the run as OnProgress's does, before it touched anything.
  virtual bool OnWaiting(const std::filesystem::path& /*set*/, bool /*first*/) { return true; }
  // The set named after `set` lies on a read-only medium, where its lock
  // cannot be made: the run reads it without one (no run can change it
  // there either), and a front end may say so.
  virtual void OnUnlocked(const std::filesystem::path& /*set*/) {}
};

}  // namespace karve

#endif  // KARVE_ENGINE_PROGRESS_OBSERVER_H_
