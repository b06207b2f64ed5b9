// Reading back what a copy wrote, on a thread of its own.
//
// A kernel copy never passes its bytes through this process, yet the hash of
// a part must be of the bytes on the disk, not of a source that may change
// meanwhile. So each window is read back from the file written and handed to
// its sink, while the copying thread goes on with the next window: the copy
// and the hash of what it wrote overlap, and together take little more than
// the copy alone. Where the copy only shared the source's blocks, the source
// is read instead while it is proven to hold them still (ReadShared).
#ifndef KARVE_ENGINE_IO_READ_BACK_H_
#define KARVE_ENGINE_IO_READ_BACK_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/byte_sink.h"
#include "platform/file_services.h"

namespace karve {

class ReadBack {
 public:
  // The first failure of a job: its system code (0: none yet) and the tag
  // of the job, which says to the caller which file it was about.
  struct Failure {
    int code = 0;
    std::uint64_t tag = 0;
    bool in_step = false;   // a step's result, not a read
    bool in_write = false;  // a write's (Write), not a read
  };

  // What reading threads that serve one run share: the first failure on
  // any of them. Each then runs nothing more and reports that failure as its
  // own, so a copy that queues on another sees it at its next window, not
  // once every remaining part is copied. Must outlive its threads.
  class Team {
   public:
    Failure first() const;

   private:
    friend class ReadBack;
    void Raise(const Failure& f);
    mutable std::mutex lock_;
    Failure first_;
  };

  // Allocates its buffer here: a run that cannot have it fails at its start
  // (std::bad_alloc), not halfway. The thread starts with the first job.
  // With `team`, a failure of this thread stops the others of the team, and
  // theirs stops this one.
  explicit ReadBack(platform::FileServices& fs, Team* team = nullptr);
  ~ReadBack() { Stop(); }
  ReadBack(const ReadBack&) = delete;
  ReadBack& operator=(const ReadBack&) = delete;

  // Queues a read of [offset, offset + length) of `file`, handed to `sink` in
  // order. Waits while the queue is full. `file` and `sink` must live until
  // Wait() has covered the job. Once a job has failed, nothing more runs.
  void Read(platform::FileHandle file, std::uint64_t offset, std::uint64_t length, ByteSink* sink,
            std::uint64_t tag);
  // As Read, where a kernel copy made the range of `file` share its disk
  // blocks with the one at `source_offset` of `source`, which must live as
  // long. The source is likelier in the page cache, where the copy's
  // destination is not: each chunk is read from it, then both are proven to
  // hold the same blocks still, with their changed pages written out first
  // (a change since the copy went to blocks of its own). Unproven, the chunk
  // and the rest of the job are read from `file` instead: the sink is only
  // ever handed the bytes `file` holds.
  void ReadShared(platform::FileHandle file, std::uint64_t offset, std::uint64_t length,
                  platform::FileHandle source, std::uint64_t source_offset, ByteSink* sink,
                  std::uint64_t tag);
  // Queues a step run on the reading thread after the jobs before it (take
  // a part's digest, compare it); a nonzero result is a failure with that code.
  // A job that throws fails too, with platform::ErrorNoMemory() or the exception's code:
  // nothing leaves the thread.
  void Step(std::function<int()> step, std::uint64_t tag);
  // Queues a write run on this thread after the jobs before it (see
  // UnbufferedWrites); a nonzero result is a failure with that code, marked
  // in_write.
  void Write(std::function<int()> write, std::uint64_t tag);
  // The number of jobs queued so far: a ticket for Wait.
  std::uint64_t queued() const { return queued_; }
  // Waits until the first `ticket` jobs have run or been dropped; the first
  // failure so far (this thread's, or its team's). A job dropped by Stop, or
  // queued after it, fails with platform::ErrorCancelled().
  Failure Wait(std::uint64_t ticket);
  Failure WaitAll() { return Wait(queued_); }
  // The first failure so far, this thread's or its team's, without waiting.
  Failure failure();
  // Drops queued jobs and waits for the one under way: after it no file or
  // sink handed in is touched. Call it before closing them on a failure.
  void Stop();

  // Jobs queued at most, steps counted. Enough that a copier feeding two
  // reading threads in turn (parts that only share blocks, each read and
  // then its digest's step) never waits on one while the other runs dry;
  // a queued job holds no buffer.
  static constexpr std::size_t kDepth = 8;

 private:
  struct Job {
    platform::FileHandle file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    ByteSink* sink = nullptr;
    std::function<int()> step;
    bool write = false;  // `step` is a write
    std::uint64_t tag = 0;
    platform::FileHandle source;  // valid: read from it while proven to share with `file`
    std::uint64_t source_offset = 0;
  };
  void Push(Job job);
  void Loop();
  int RunRead(const Job& job);
  // The bytes of a ReadShared job read from its source while proven to be
  // the file's: how many, a whole number of chunks from the job's start.
  std::uint64_t ReadProvenShared(const Job& job);

  // What a job that never runs because of Stop fails with.
  static Failure Stopped(const Job& job);
  // This thread's failure, or else its team's; with lock_ held.
  Failure FailureLocked() const;

  platform::FileServices& fs_;
  Team* const team_;
  std::unique_ptr<std::byte[]> buffer_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  std::uint64_t queued_ = 0;  // by the queuing thread only
  std::uint64_t done_ = 0;
  Failure failure_;
  bool stopping_ = false;
  bool running_ = false;  // the queue's front is under way
  std::thread thread_;
};

}  // namespace karve

#endif  // KARVE_ENGINE_IO_READ_BACK_H_
