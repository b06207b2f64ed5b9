#include "engine/read/stream_revert.h"

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "engine/guarded_run.h"
#include "engine/index/index_checksums.h"
#include "engine/io/copy_loop.h"
#include "engine/index/index_file.h"
#include "engine/io/part_check.h"
#include "engine/io/read_range.h"
#include "engine/read/revert_file.h"
#include "engine/status.h"

namespace karve {
namespace {

using platform::FileServices;
using platform::ScopedFile;

// One part, read and checked, ready to be written.
struct CheckedPart {
  Status status;  // not ok: the part must not be written
  ScopedFile file;
  std::filesystem::path path;
  std::uint64_t size = 0;
  bool buffered = false;  // its bytes are in the buffer it was read into
  platform::FileStamp stamp;
};

class StreamReverter {
 public:
  StreamReverter(const SplitInfo& info, ProgressObserver* progress, FileServices& fs)
      : info_(info), fs_(fs), out_(fs), run_(progress, info.ullTotalSize) {}

  Status Run() {
    PartCheck check;
    if (Status s = CheckParts(info_, false, &check, nullptr, fs_, true); !s.ok()) return s;
    if (!check.ok()) {
      return ProblemFailure(check.problems.front());
    }
    // Buffers first: a run that cannot have them writes nothing.
    const auto window = static_cast<std::size_t>(std::min(info_.ullBlockSize, MAP_WINDOW_SIZE));
    const std::uint64_t parts = PartsWithData(info_);
    for (auto& b : buffers_) b.reset(new std::byte[parts > 0 ? window : 1]);
    chunk_.reset(new std::byte[platform::kReadChunk]);
    out_ = ScopedFile(fs_, fs_.OpenStandardOutput());
    if (!out_.valid())
      return Status::Failure(fs_.LastError(), kStandardOutputName, "cannot open standard output");

    if (parts == 0) return Status::Ok();
    // Part n + 1 is read and checked while part n is written.
    std::future<CheckedPart> next =
        std::async(std::launch::async, [this] { return Check(1, 0, buffers_[0].get()); });
    std::uint64_t offset = 0;
    for (std::uint64_t n = 1; n <= parts; ++n) {
      CheckedPart part = next.get();
      const std::uint64_t next_offset = offset + part.size;
      if (n < parts && part.status.ok()) {
        std::byte* buffer = buffers_[n % 2].get();
        next = std::async(std::launch::async, [this, n, next_offset, buffer] {
          return Check(n + 1, next_offset, buffer);
        });
      }
      Status s = part.status.ok() ? Write(part, buffers_[(n - 1) % 2].get()) : part.status;
      if (!s.ok()) {
        if (next.valid()) next.wait();  // the reader thread touches this run's members
        return s;
      }
      offset = next_offset;
    }
    return Status::Ok();
  }

 private:
  // Runs on the checking thread: reads part `n` and compares it with its
  // hash. Touches only its own part, `buffer` and the hash chunk.
  CheckedPart Check(std::uint64_t n, std::uint64_t offset, std::byte* buffer) {
    CheckedPart part{Status::Ok(), ScopedFile(fs_), {}, PartSizeAt(info_, offset), false, {}};
    part.path = PartPathFor(info_.strFilePath, static_cast<std::int32_t>(n));
    part.file = ScopedFile(fs_, fs_.OpenForRead(part.path));
    if (!part.file.valid()) {
      part.status = Status::Failure(fs_.LastError(), part.path, "cannot open the part file");
      return part;
    }
    const bool verify = info_.checksums.present;
    Hash128 want;
    if (verify) {
      if (Status s = info_.checksums.parts.Get(n - 1, &want); !s.ok()) {
        part.status = s;
        return part;
      }
    }
    const char* unreadable = "the part file could not be read (was it cut short?)";
    Hash128 have;
    if (part.size <= MAP_WINDOW_SIZE) {
      // Written later from these very bytes.
      if (!fs_.ReadAt(part.file.get(), 0, buffer, static_cast<std::size_t>(part.size))) {
        part.status = Status::Failure(fs_.LastError(), part.path, unreadable);
        return part;
      }
      part.buffered = true;
      if (verify) have = HashBytes(buffer, static_cast<std::size_t>(part.size));
    } else {
      // Too large to hold: hashed now, sent from the file once it is its turn.
      if (!fs_.GetStamp(part.file.get(), &part.stamp)) {
        part.status = Status::Failure(fs_.LastError(), part.path, unreadable);
        return part;
      }
      if (verify) {
        Hasher hasher;
        part.status = ReadRange(fs_, part.file.get(), 0, part.size, &hasher,
                                {chunk_.get(), platform::kReadChunk}, part.path, unreadable);
        if (!part.status.ok()) return part;
        have = hasher.Digest();
      }
    }
    if (verify && !(have == want))
      part.status = Status::Named(StatusKind::kChecksum, part.path, "checksum mismatch");
    return part;
  }

  Status WriteFailure(const char* what) {
    const int code = fs_.LastError();
    if (code == platform::ErrorBrokenPipe())
      return Status::Failure(code, kStandardOutputName, "the reader has gone");
    return Status::Failure(code, kStandardOutputName, what);
  }

  Status Write(CheckedPart& part, const std::byte* buffer) {
    if (part.buffered) {
      // In windows, so that a stop is seen between them.
      for (std::uint64_t at = 0; at < part.size;) {
        const std::uint64_t window = std::min(part.size - at, MAP_WINDOW_SIZE);
        if (!fs_.Write(out_.get(), buffer + at, static_cast<std::size_t>(window)))
          return WriteFailure("cannot write to standard output");
        at += window;
        if (!run_.Advance(window)) return CancelledStatus(kStandardOutputName);
      }
      return Status::Ok();
    }
    // The bytes sent must be the bytes checked.
    platform::FileStamp now;
    if (!fs_.GetStamp(part.file.get(), &now) || !(now == part.stamp)) {
      return Status::Named(StatusKind::kChanged, part.path,
                           "the part file changed after it was checked");
    }
    for (std::uint64_t at = 0; at < part.size;) {
      const std::uint64_t window = std::min(part.size - at, MAP_WINDOW_SIZE);
      switch (fs_.CopyToStream(part.file.get(), at, out_.get(), window)) {
        case platform::CopyResult::kOk:
          break;
        case platform::CopyResult::kDestinationFault:
          return WriteFailure("cannot write to standard output");
        default:
          return Status::Failure(fs_.LastError(), part.path,
                                 "the part file could not be read (was it cut short?)");
      }
      at += window;
      if (!run_.Advance(window)) return CancelledStatus(kStandardOutputName);
    }
    return Status::Ok();
  }

  const SplitInfo& info_;
  FileServices& fs_;
  ScopedFile out_;
  ProgressCount run_;
  std::unique_ptr<std::byte[]> buffers_[2];
  std::unique_ptr<std::byte[]> chunk_;  // the checking thread's alone
};

}  // namespace

int RevertToStream(Owner& owner, const SplitInfo& info, ProgressObserver* progress,
                   platform::FileServices& fs) {
  // A thread that cannot start leaves no thread to check the next part on.
  const Status status = GuardedRun(kStandardOutputName, "the revert",
                                   [&] { return StreamReverter(info, progress, fs).Run(); });
  return Report(owner, status, kRevertOkMessage);
}

}  // namespace karve
