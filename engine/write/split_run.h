// One split run, whatever its parts are copied from: the new set's writer,
// the parts in flight, the recovery coder and the thread that reads every
// part back. A file's split and a stream's share its steps (start, parts,
// recovery, commit, or stop and abandon); each only says how a part's bytes
// arrive (PartFeed).
//
// The reading thread reads the parts' files and feeds the parts' hashes and
// the coder, so it must be stopped before any of them goes: on a failed
// step Run stops it and abandons the set, and on an exception thrown
// anywhere in the run the destructor does the same. Either way no file of
// the run stays and the old set is as it was.
#ifndef KARVE_ENGINE_WRITE_SPLIT_RUN_H_
#define KARVE_ENGINE_WRITE_SPLIT_RUN_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/index/split_plan.h"
#include "engine/recovery/recovery_files.h"
#include "engine/progress_observer.h"
#include "engine/status.h"
#include "engine/write/part_set_writer.h"
#include "engine/write/parts_in_flight.h"
#include "platform/file_services.h"
#include "engine/io/read_back.h"
#include "engine/io/unbuffered_writes.h"

namespace karve {

class SplitRun;

// How a split's parts get their bytes.
class PartFeed {
 public:
  virtual ~PartFeed() = default;
  // Writes every part through run.writer() and run.parts() (each one
  // handed to parts().FinishPart once its bytes are queued for reading
  // back), and stores the numbers of the set written in *plan.
  virtual Status WriteParts(SplitRun& run, SplitInfo* plan) = 0;
  // The last check before the set replaces the old one.
  virtual Status BeforeCommit() { return Status::Ok(); }
};

class SplitRun {
 public:
  // The set is named after `base`; its files get `permissions`. Takes the
  // reading thread's buffer here: a run that cannot have it fails before a
  // file is made.
  SplitRun(platform::FileServices& fs, std::filesystem::path base, std::uint32_t permissions,
           bool durable);
  // Stops the reading thread first, then removes every file of an
  // uncommitted set.
  ~SplitRun();
  SplitRun(const SplitRun&) = delete;
  SplitRun& operator=(const SplitRun&) = delete;

  struct Start {
    std::uint64_t most_parts = 1;  // names checked before the first part
    platform::FileId source;       // no name of the set may be it
    // Recovery files coded from the parts as they pass; `plan` gives the
    // numbers they are planned for, known beforehand.
    unsigned recovery = 0;
    const SplitInfo* plan = nullptr;
    // The run holds the set's lock: temporary files of the set are leftovers.
    bool set_held = false;
    // Once committed, the set is read back from the medium (ReadSetBack),
    // shown to `progress`; a set that reads back wrong fails the run, but
    // stays: the old one is gone by then.
    bool read_back_medium = false;
    // The parts are written around the system's cache where their file
    // system takes it (see AddPart).
    bool unbuffered = false;
    ProgressObserver* progress = nullptr;
  };
  // The whole run: Begin, the parts by `feed`, their checksums and the
  // recovery files' into *written, the index, Commit. On a failure stops the
  // reading and abandons the set before returning it.
  Status Run(const Start& start, PartFeed& feed, SplitInfo* written);

  // Adds the next part through writer(). In an unbuffered run its bytes go
  // through unbuffered_writes() in units of *alignment (1: an ordinary file,
  // written the same way); where the first part's file system refuses, the
  // run goes on as a buffered one: unbuffered_writes() is null from then on,
  // and *alignment 0.
  Status AddPart(std::uint64_t size, platform::FileHandle* file, std::size_t* alignment);
  UnbufferedWrites* unbuffered_writes() { return unbuffered_.get(); }

  PartSetWriter& writer() { return writer_; }
  PartsInFlight& parts() { return parts_; }
  ReadBack& read_back() { return read_back_; }

 private:
  Status StartRecovery(const SplitInfo& plan, unsigned count);
  void EndRecovery();
  // Nothing may read a file once it is closed: the thread stops first.
  void Unwind();

  platform::FileServices& fs_;
  const std::filesystem::path base_;
  // Declared so that the language destroys them in a safe order too: the
  // reading thread (last) goes first, then what it reads and feeds, then the
  // writer, whose destructor abandons an uncommitted set.
  PartSetWriter writer_;
  std::unique_ptr<SplitRecovery> recovery_;
  // The recovery files, which the writer holds open until its commit.
  std::vector<platform::FileHandle> recovery_files_;
  std::vector<std::size_t> recovery_alignments_;  // 0: through the cache
  PartsInFlight parts_;
  // Its writes run on the reading thread, which stops before it goes.
  std::unique_ptr<UnbufferedWrites> unbuffered_;
  ReadBack read_back_;
};

}  // namespace karve

#endif  // KARVE_ENGINE_WRITE_SPLIT_RUN_H_
