// How a split or revert writes: durable or not, with recovery files or not,
// waiting for another run on the set or not.
#ifndef KARVE_ENGINE_WRITE_OPTIONS_H_
#define KARVE_ENGINE_WRITE_OPTIONS_H_

namespace karve {

// Whether a split reads its set back from the medium once it is committed.
enum class MediumCheck {
  kAuto,  // where the medium is removable (a stick, a card)
  kOn,
  kOff,
};

struct WriteOptions {
  // Every file synced to the disk before it takes its name, and the folder
  // after: once the result is shown, a power cut loses nothing. Off, the
  // system writes the files back in its own time.
  bool durable = true;
  // A split's recovery files (F.RECOVERY_1 .. N): 0 for none.
  unsigned recovery = 0;
  // A set is changed by one run at a time: while another holds it, wait
  // for it (telling the progress observer), or with false fail at once with
  // platform::ErrorBusy() about the set.
  bool wait_for_set = true;
  // A split: after the commit, every file of the set read back from the
  // device, not the system's cache, and checked against its hash.
  MediumCheck check_medium = MediumCheck::kAuto;
};

}  // namespace karve

#endif  // KARVE_ENGINE_WRITE_OPTIONS_H_
