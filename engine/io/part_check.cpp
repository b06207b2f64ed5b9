#include "engine/io/part_check.h"

#include <algorithm>
#include <memory>
#include <string>

#include "engine/index/index_checksums.h"
#include "engine/io/copy_loop.h"
#include "engine/index/index_file.h"

namespace karve {
namespace {

constexpr std::size_t kReadChunk = std::size_t{1} << 20;

}  // namespace

const char* PartProblemText(PartState state) {
  switch (state) {
    case PartState::kOk:
      return "ok";
    case PartState::kMissing:
      return "a part file is missing or unreadable";
    case PartState::kShort:
      return "the part file is shorter than its part of the file";
    case PartState::kMismatch:
      return "checksum mismatch";
  }
  return "";
}

Status CheckPlan(const SplitInfo& info) {
  const auto subject = info.strIndexPath.empty() ? info.strFilePath : info.strIndexPath;
  if (!DescribesRebuild(info))
    return Status::Failure(platform::ErrorInvalidData(), subject,
                           "the index cannot describe a rebuild of this file");
  if (info.checksums.present && info.checksums.parts.size() != PartsWithData(info))
    return Status::Failure(platform::ErrorInvalidData(), subject,
                           "the index's checksums do not match its parts");
  return Status::Ok();
}

Status ProblemFailure(const PartProblem& problem) {
  std::string what = PartProblemText(problem.state);
  if (problem.state == PartState::kShort) {
    what = "the part file holds " + std::to_string(problem.have) + " bytes of the " +
           std::to_string(problem.need) + " it must";
  }
  return Status::Failure(problem.code, problem.path, what);
}

Status CheckParts(const SplitInfo& info, bool compare_checksums, PartCheck* out,
                  ProgressObserver* progress, platform::FileServices& fs, bool stop_at_first,
                  bool keep_open) {
  *out = PartCheck{};
  if (Status plan = CheckPlan(info); !plan.ok()) return plan;
  const bool compare = compare_checksums && info.checksums.present;
  out->parts_needed = PartsWithData(info);
  const std::uint64_t keep =
      keep_open ? std::min<std::uint64_t>(out->parts_needed, fs.OpenFileBudget()) : 0;
  out->files.reserve(static_cast<std::size_t>(keep));
  ProgressCount run(progress, compare ? info.ullTotalSize : 0);
  std::unique_ptr<std::byte[]> buffer;
  Hasher hasher;

  std::uint64_t offset = 0;
  for (std::uint64_t n = 1; n <= out->parts_needed; ++n) {
    const std::uint64_t need = PartSizeAt(info, offset);
    offset += need;
    const auto path = PartPathFor(info.strFilePath, static_cast<std::int32_t>(n));
    PartProblem problem{static_cast<std::int32_t>(n), path, PartState::kOk, need, 0, 0};
    platform::ScopedFile part(fs, fs.OpenForRead(path));
    platform::FileId id;
    if (!part.valid() || !fs.GetSize(part.get(), &problem.have) || !fs.GetFileId(part.get(), &id)) {
      problem.state = PartState::kMissing;
      problem.code = fs.LastError();
      problem.have = 0;
    } else if (problem.have < need) {
      out->ids.push_back(id);
      problem.state = PartState::kShort;
      problem.code = platform::ErrorShortFile();
    } else {
      out->ids.push_back(id);
    }
    if (problem.state == PartState::kOk && compare) {
      fs.AdviseSequential(part.get());
      Hash128 want;
      if (Status s = info.checksums.parts.Get(n - 1, &want); !s.ok()) return s;
      if (!buffer) buffer = std::make_unique<std::byte[]>(kReadChunk);
      hasher.Reset();
      std::uint64_t since_report = 0;
      for (std::uint64_t at = 0; at < need;) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(need - at, kReadChunk));
        if (!fs.ReadAt(part.get(), at, buffer.get(), chunk)) {
          problem.state = PartState::kMissing;
          problem.code = fs.LastError();
          break;
        }
        hasher.Update(buffer.get(), chunk);
        at += chunk;
        since_report += chunk;
        if (since_report >= MAP_WINDOW_SIZE || at == need) {
          if (!run.Advance(since_report)) return CancelledStatus(path);
          since_report = 0;
        }
      }
      if (problem.state == PartState::kOk && hasher.Digest() != want) {
        problem.state = PartState::kMismatch;
        problem.code = platform::ErrorChecksum();
      }
    }
    if (problem.state == PartState::kOk && out->ok() && out->files.size() < keep) {
      out->files.push_back(std::move(part));
    }
    if (problem.state != PartState::kOk) {
      if (out->problems.size() < PartCheck::kMaxListed) {
        out->problems.push_back(std::move(problem));
      } else {
        ++out->unlisted_problems;
      }
      if (stop_at_first) break;
    }
  }
  out->checksums_compared = compare && out->ok();
  return Status::Ok();
}

}  // namespace karve
