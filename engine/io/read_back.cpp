#include "engine/io/read_back.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "engine/io/read_range.h"

namespace karve {

ReadBack::Failure ReadBack::Team::first() const {
  std::lock_guard<std::mutex> hold(lock_);
  return first_;
}

void ReadBack::Team::Raise(const Failure& f) {
  std::lock_guard<std::mutex> hold(lock_);
  if (first_.code == 0) first_ = f;
}

ReadBack::ReadBack(platform::FileServices& fs, Team* team)
    : fs_(fs), team_(team), buffer_(new std::byte[kReadChunk]) {}

ReadBack::Failure ReadBack::FailureLocked() const {
  if (failure_.code != 0 || team_ == nullptr) return failure_;
  return team_->first();
}

void ReadBack::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    // The job under way (the queue's front while it runs) still counts
    // itself done; those behind it never run, and whoever waits on them is
    // told so, not handed bytes nobody read as read.
    const std::size_t running = running_ ? 1 : 0;
    if (jobs_.size() > running) {
      if (failure_.code == 0) failure_ = Stopped(jobs_[running]);
      done_ += jobs_.size() - running;
    }
    jobs_.clear();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ReadBack::Read(platform::FileHandle file, std::uint64_t offset, std::uint64_t length,
                    ByteSink* sink, std::uint64_t tag) {
  Push(Job{file, offset, length, sink, {}, false, tag, {}, 0});
}

void ReadBack::ReadShared(platform::FileHandle file, std::uint64_t offset, std::uint64_t length,
                          platform::FileHandle source, std::uint64_t source_offset, ByteSink* sink,
                          std::uint64_t tag) {
  Push(Job{file, offset, length, sink, {}, false, tag, source, source_offset});
}

void ReadBack::Step(std::function<int()> step, std::uint64_t tag) {
  Push(Job{{}, 0, 0, nullptr, std::move(step), false, tag, {}, 0});
}

void ReadBack::Write(std::function<int()> write, std::uint64_t tag) {
  Push(Job{{}, 0, 0, nullptr, std::move(write), true, tag, {}, 0});
}

ReadBack::Failure ReadBack::Stopped(const Job& job) {
  return {platform::ErrorCancelled(), job.tag, static_cast<bool>(job.step) && !job.write,
          job.write};
}

void ReadBack::Push(Job job) {
  std::unique_lock<std::mutex> hold(lock_);
  if (!stopping_ && !thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  changed_.wait(hold,
                [this] { return stopping_ || jobs_.size() < kDepth || FailureLocked().code != 0; });
  ++queued_;
  if (stopping_) {
    // A stopped queue runs nothing more, and says so to whoever waits.
    if (failure_.code == 0) failure_ = Stopped(job);
    ++done_;
  } else if (FailureLocked().code != 0) {
    ++done_;  // skipped: nothing runs after a failure
  } else {
    jobs_.push_back(std::move(job));
  }
  hold.unlock();
  changed_.notify_all();
}

ReadBack::Failure ReadBack::Wait(std::uint64_t ticket) {
  std::unique_lock<std::mutex> hold(lock_);
  // A stop counts what it drops as done, with its failure: no wait outlasts it.
  changed_.wait(hold, [&] { return done_ >= ticket || failure_.code != 0; });
  return FailureLocked();
}

ReadBack::Failure ReadBack::failure() {
  std::lock_guard<std::mutex> hold(lock_);
  return FailureLocked();
}

void ReadBack::Loop() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    if (failure_.code == 0 && team_ != nullptr) {
      // Another thread of the team failed: nothing more runs here either,
      // and its failure is this thread's.
      if (const Failure f = team_->first(); f.code != 0) {
        failure_ = f;
        done_ += jobs_.size();
        jobs_.clear();
        changed_.notify_all();
        continue;
      }
    }
    Job job = std::move(jobs_.front());
    running_ = true;
    hold.unlock();
    // The job stays in the queue while it runs, so a full queue counts it.
    // Nothing may leave the thread: what a job throws is its failure.
    int code = 0;
    try {
      code = job.step ? job.step() : RunRead(job);
    } catch (const std::bad_alloc&) {
      code = platform::ErrorNoMemory();
    } catch (const std::system_error& e) {
      code = e.code().value() != 0 ? e.code().value() : platform::ErrorIo();
    }
    hold.lock();
    running_ = false;
    if (!jobs_.empty()) jobs_.pop_front();
    ++done_;
    if (code != 0 && failure_.code == 0) {
      failure_ = {code, job.tag, static_cast<bool>(job.step) && !job.write, job.write};
      if (team_ != nullptr) team_->Raise(failure_);
      // What is queued behind a failure is skipped, and counts as done.
      done_ += jobs_.size();
      jobs_.clear();
    }
    changed_.notify_all();
  }
}

int ReadBack::RunRead(const Job& job) {
  const std::uint64_t shared = job.source.valid() ? ReadProvenShared(job) : 0;
  // This thread's own code: the queuing thread's LastError() knows nothing of it.
  if (!ReadRangeInto(fs_, job.file, job.offset + shared, job.length - shared, job.sink,
                     {buffer_.get(), kReadChunk})) {
    const int code = fs_.LastError();
    return code != 0 ? code : platform::ErrorIo();
  }
  return 0;
}

std::uint64_t ReadBack::ReadProvenShared(const Job& job) {
  std::uint64_t at = 0;
  while (at < job.length) {
    const auto chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(job.length - at, kReadChunk));
    // Proven after the read: a change made before it shows by then. A source
    // that cannot be read says nothing of the destination, which is read.
    if (!fs_.ReadAt(job.source, job.source_offset + at, buffer_.get(), chunk) ||
        fs_.ProveSharedBlocks(job.source, job.source_offset + at, job.file, job.offset + at, chunk,
                              true) != platform::SharedBlocks::kProven)
      break;
    job.sink->Update(buffer_.get(), chunk);
    at += chunk;
  }
  return at;
}

}  // namespace karve
