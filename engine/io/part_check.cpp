/*
 * Holds a set's plan against the files on disk. CheckParts first has CheckPlan accept the plan,
 * then takes the parts in order: FindPartPath picks the path, OpenSetFile opens and measures the
 * file, and, when checksums are compared, its planned bytes are hashed and held against the index.
 * What is wrong with a part goes into the PartCheck as a PartProblem; ProblemFailure turns one
 * into a Status for a caller that must stop on it.
 */
#include "engine/io/part_check.h"

#include <algorithm>
#include <memory>
#include <string>

#include "engine/index/index_checksums.h"
#include "engine/index/index_file.h"
#include "engine/io/read_range.h"

namespace karve {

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
    return Status::Named(StatusKind::kInvalidData, subject,
                         "the index cannot describe a rebuild of this file");
  // CheckParts asks for hash n - 1 for each part n that holds data, so both counts must agree
  // before its loop starts.
  if (info.checksums.present && info.checksums.parts.size() != PartsWithData(info))
    return Status::Named(StatusKind::kInvalidData, subject,
                         "the index's checksums do not match its parts");
  return Status::Ok();
}

Status ProblemFailure(const PartProblem& problem) {
  std::string what = PartProblemText(problem.state);
  if (problem.state == PartState::kShort) {
    what = "the part file holds " + std::to_string(problem.have) + " bytes of the " +
           std::to_string(problem.need) + " it must";
  }
  switch (problem.state) {
    case PartState::kShort:
      return Status::Named(StatusKind::kShortFile, problem.path, what);
    case PartState::kMismatch:
      return Status::Named(StatusKind::kChecksum, problem.path, what);
    default:
      return Status::Failure(problem.code, problem.path, what);
  }
}

OpenedSetFile OpenSetFile(platform::FileServices& fs, const std::filesystem::path& path,
                          std::uint64_t need, platform::FileId* id) {
  OpenedSetFile opened{platform::ScopedFile(fs, fs.OpenForRead(path))};
  platform::FileId unused;
  if (!opened.file.valid() ||
      !fs.GetSizeAndId(opened.file.get(), &opened.have, id != nullptr ? id : &unused)) {
    // The file may still be open here, when only measuring it failed: the state tells whether it
    // can be used, not the handle.
    opened.state = PartState::kMissing;
    opened.code = fs.LastError();
    opened.have = 0;
  } else if (opened.have < need) {
    opened.state = PartState::kShort;
    opened.code = platform::ErrorShortFile();
  }
  return opened;
}

namespace {

bool SomethingAt(platform::FileServices& fs, const std::filesystem::path& path) {
  platform::FileKind kind;
  return fs.GetPathKind(path, platform::FollowLink::kNo, &kind) &&
         kind != platform::FileKind::kMissing;
}

// A set read from its commit record: a file that has not taken its name yet
// is under its temporary one, beside the index (where the writer put it).
bool StillTemporary(platform::FileServices& fs, const SplitInfo& info,
                    const std::filesystem::path& beside, std::filesystem::path* temporary) {
  if (!info.checksums.committing) return false;
  *temporary = TemporaryPathFor(beside);
  return SomethingAt(fs, *temporary);
}

}  // namespace

std::filesystem::path FindPartPath(platform::FileServices& fs, const SplitInfo& info,
                                   std::int32_t n) {
  std::filesystem::path beside = PartPathFor(info.strFilePath, n);
  // Looked for before the final name: while a commit is unfinished, a file under that name need
  // not be the one the record describes.
  if (std::filesystem::path temporary; StillTemporary(fs, info, beside, &temporary))
    return temporary;
  if (info.part_folders.empty()) return beside;
  const auto there = [&fs](const std::filesystem::path& path) { return SomethingAt(fs, path); };
  if (there(beside)) return beside;
  for (const auto& folder : info.part_folders) {
    std::filesystem::path elsewhere = folder / beside.filename();
    if (there(elsewhere)) return elsewhere;
  }
  return beside;
}

std::filesystem::path FindRecoveryPath(platform::FileServices& fs, const SplitInfo& info,
                                       unsigned j) {
  std::filesystem::path beside = RecoveryPathFor(info.strFilePath, j);
  if (std::filesystem::path temporary; StillTemporary(fs, info, beside, &temporary))
    return temporary;
  return beside;
}

Status CheckParts(const SplitInfo& info, bool compare_checksums, PartCheck* out,
                  ProgressObserver* progress, platform::FileServices& fs, CheckStop stop,
                  bool keep_open) {
  *out = PartCheck{};
  if (Status plan = CheckPlan(info); !plan.ok()) return plan;
  const bool compare = compare_checksums && info.checksums.present;
  out->parts_needed = PartsWithData(info);
  // Parts past this many are checked all the same, but each is closed at the end of its turn in
  // the loop.
  const std::uint64_t keep =
      keep_open ? std::min<std::uint64_t>(out->parts_needed, fs.OpenFileBudget()) : 0;
  out->files.reserve(static_cast<std::size_t>(keep));
  ProgressCount run(progress, compare ? info.ullTotalSize : 0);
  std::unique_ptr<std::byte[]> buffer;
  Hasher hasher;

  std::uint64_t offset = 0;
  std::uint64_t group = 0;           // of the last problem, with stop.group
  std::uint64_t group_problems = 0;  // problems in it so far
  for (std::uint64_t n = 1; n <= out->parts_needed; ++n) {
    const std::uint64_t need = PartSizeAt(info, offset);
    // Moves by the planned size, not the size found, so a short or missing part does not shift
    // what later parts need.
    offset += need;
    const auto path = FindPartPath(fs, info, static_cast<std::int32_t>(n));
    platform::FileId id;
    OpenedSetFile opened = OpenSetFile(fs, path, need, &id);
    PartProblem problem{
        static_cast<std::int32_t>(n), path, opened.state, need, opened.have, opened.code};
    // A missing part adds no entry, so a position in ids is not a part number. A part that opens
    // but fails to read below keeps its entry.
    if (opened.state != PartState::kMissing) out->ids.push_back(id);
    platform::ScopedFile& part = opened.file;
    if (problem.state == PartState::kOk && compare) {
      fs.AdviseSequential(part.get());
      Hash128 want;
      if (Status s = info.checksums.parts.Get(n - 1, &want); !s.ok()) return s;
      if (!buffer) buffer = std::make_unique<std::byte[]>(kReadChunk);
      hasher.Reset();
      // Only the planned bytes are hashed: a part with more after them can still match, and is
      // then listed in past_end.
      const Status read = ReadRange(fs, part.get(), 0, need, &hasher, {buffer.get(), kReadChunk},
                                    path, PartProblemText(PartState::kMissing), &run);
      // Has to come before the next test, which would list the part being read as missing when the
      // observer merely asked to stop.
      if (read.IsCancelled()) return read;
      if (!read.ok()) {
        problem.state = PartState::kMissing;
        problem.code = read.code();
      } else if (hasher.Digest() != want) {
        problem.state = PartState::kMismatch;
        problem.code = platform::ErrorChecksum();
      }
    }
    if (problem.state == PartState::kOk && problem.have > need &&
        out->past_end.size() < PartCheck::kMaxListed)
      out->past_end.push_back(problem);
    // A part with a problem leaves an invalid file in its place, which keeps files[n - 1] the file
    // of part n.
    if (out->files.size() < keep)
      out->files.push_back(problem.state == PartState::kOk ? std::move(part)
                                                           : platform::ScopedFile(fs));
    if (problem.state != PartState::kOk) {
      if (out->problems.size() < PartCheck::kMaxListed) {
        out->problems.push_back(std::move(problem));
      } else {
        ++out->unlisted_problems;
      }
      if (stop.group != 0) {
        // The count restarts when a problem falls in a new group. With group 4 and losses 1,
        // problems in parts 2 and 5 lie in groups 0 and 1, and the check goes on; problems in
        // parts 2 and 3 make two in group 0, and it ends at part 3.
        if ((n - 1) / stop.group != group) group_problems = 0;
        group = (n - 1) / stop.group;
        if (++group_problems > stop.losses) break;
      }
    }
  }
  // An early end takes a problem, so with none listed the loop has reached the last part and
  // compared each one.
  out->checksums_compared = compare && out->ok();
  return Status::Ok();
}

}  // namespace karve
