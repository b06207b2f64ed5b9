#include "engine/write/part_set_writer.h"

#include <unordered_set>
#include <utility>

#include "engine/index/index_file.h"
#include "engine/index/set_commit.h"
#include "engine/index/set_names.h"
#include "engine/index/split_plan.h"
#include "engine/io/output_names.h"
#include "strings/ascii.h"

namespace karve {

using platform::FileHandle;
using platform::FileId;

namespace {

// The part numbers that names in a listing end with, as a part's or its
// temporary file's, whatever comes before ".PART_": a folder that ignores
// case, or folds letters past ASCII, may list one of our names spelled
// otherwise, never with other ASCII letters or digits.
std::unordered_set<std::uint64_t> PartNumbersListed(
    const std::vector<std::filesystem::path>& names) {
  const auto marker = NativeAscii(".part_");
  const auto suffix = NativeAscii(kTemporarySuffix);
  std::unordered_set<std::uint64_t> numbers;
  for (const auto& entry : names) {
    NativeView name = entry.native();
    if (AsciiEndsWithAnyCase(name, suffix)) name.remove_suffix(suffix.size());
    const std::size_t last = name.rfind('_');
    std::uint64_t n = 0;
    if (last != NativeView::npos && AsciiEndsWithAnyCase(name.substr(0, last + 1), marker) &&
        ParsePartNumber(name.substr(last + 1), {}, &n))
      numbers.insert(n);
  }
  return numbers;
}

}  // namespace

PartSetWriter::PartSetWriter(platform::FileServices& fs, std::filesystem::path base,
                             std::uint32_t permissions, bool durable)
    : fs_(fs),
      base_(std::move(base)),
      folder_(NamedFolderOf(base_)),
      index_path_(IndexPathFor(base_)),
      temp_index_path_(TemporaryPathFor(index_path_)),
      record_path_(CommitRecordPathFor(index_path_)),
      permissions_(permissions),
      durable_(durable),
      temp_index_(fs) {}

Status PartSetWriter::Refuse(const std::filesystem::path& name, const FileId& source) {
  return RefuseInput(fs_, name, {{{&source, 1}, "this name is the file being split itself"}});
}

Status PartSetWriter::RefuseFolder(const std::filesystem::path& name) {
  return RefuseFolderAt(fs_, name, "a folder stands at this name");
}

Status PartSetWriter::Begin(std::uint64_t most_parts, const FileId& source, unsigned recovery_files,
                            bool set_held) {
  source_ = source;
  // The longest names of the run, before a byte is written: the last part's
  // temporary name, the last recovery file's, and the index's.
  const auto last = static_cast<std::int32_t>(most_parts == 0 ? 1 : most_parts);
  std::vector<std::filesystem::path> longest{TemporaryPathFor(PartPathFor(base_, last)),
                                             temp_index_path_};
  if (recovery_files != 0)
    longest.push_back(TemporaryPathFor(RecoveryPathFor(base_, recovery_files)));
  for (const auto& name : longest) {
    if (Status s = CheckNameLength(fs_, folder_, name); !s.ok()) return s;
  }
  // Taking a temporary name clears what stands there: never the source.
  if (Status s = Refuse(temp_index_path_, source); !s.ok()) return s;
  temp_index_ = platform::ScopedFile(fs_, fs_.CreateTemporary(temp_index_path_, permissions_));
  if (!temp_index_.valid()) {
    const Status s =
        Status::Failure(fs_.LastError(), temp_index_path_, "cannot create the index file");
    return s.IsBusy() ? s.Retold(base_, "another split of this file is running") : s;
  }
  if (Status s = Refuse(index_path_, source); !s.ok()) return s;
  // The index's name must be free for it at the very end, after the parts
  // took theirs: a folder there stops the run now. Shown as every failure
  // is: a user in a folder they cannot write to must not be met by nothing.
  if (Status s = RefuseFolder(index_path_); !s.ok()) return s;
  // One listing tells which of the run's names stand in the folder; only
  // those are looked at, not every name the run may write. A folder that
  // cannot be listed has each name looked at.
  std::vector<std::filesystem::path> names;
  const bool listed = fs_.ListFolder(folder_, &names);
  const auto numbers = listed ? PartNumbersListed(names) : std::unordered_set<std::uint64_t>{};
  for (std::uint64_t n = 1; n <= most_parts; ++n) {
    if (listed && !numbers.contains(n)) continue;
    const auto part = PartPathFor(base_, static_cast<std::int32_t>(n));
    if (Status s = Refuse(part, source); !s.ok()) return s;
    if (Status s = RefuseFolder(part); !s.ok()) return s;
    if (Status s = Refuse(TemporaryPathFor(part), source); !s.ok()) return s;
  }
  for (unsigned j = 1; j <= recovery_files; ++j) {
    const auto file = RecoveryPathFor(base_, j);
    if (Status s = Refuse(file, source); !s.ok()) return s;
    if (Status s = Refuse(TemporaryPathFor(file), source); !s.ok()) return s;
  }
  if (listed && set_held) RemoveLeftovers(names);
  return Status::Ok();
}

// Temporary parts of a killed run for this base: ours to remove now that
// this run holds the base. A source named like one is no leftover.
void PartSetWriter::RemoveLeftovers(const std::vector<std::filesystem::path>& names) {
  const auto prefix = base_.filename().native() + NativeAscii(".PART_");
  const auto recovery_prefix = base_.filename().native() + NativeAscii(".RECOVERY_");
  const auto suffix = NativeAscii(kTemporarySuffix);
  for (const auto& name : names) {
    const NativeView s = name.native();
    if (!s.ends_with(suffix)) continue;
    const NativeView stem = s.substr(0, s.size() - suffix.size());
    std::uint64_t n = 0;
    if (!ParsePartNumber(stem, prefix, &n) && !ParsePartNumber(stem, recovery_prefix, &n)) continue;
    FileId id;
    if (fs_.GetPathId(folder_ / name, &id) && id == source_) continue;
    fs_.DeleteFile(folder_ / name);
  }
}

Status PartSetWriter::AddSized(const std::filesystem::path& final_path, std::uint64_t size,
                               const std::string& what, FailureSite length_site, FileHandle* file,
                               std::size_t* alignment) {
  Entry e{final_path, TemporaryPathFor(final_path), {}};
  e.file = alignment != nullptr
               ? fs_.CreateUnbufferedTemporary(e.temp_path, permissions_, alignment)
               : fs_.CreateTemporary(e.temp_path, permissions_);
  if (!e.file.valid())
    return Status::Failure(fs_.LastError(), final_path, "cannot create the " + what);
  e.around_cache = alignment != nullptr && *alignment != 0;
  entries_.push_back(std::move(e));
  // A file written around the cache takes its length from its writes.
  if ((alignment == nullptr || *alignment == 0) && !fs_.SetLength(entries_.back().file, size)) {
    return Status::Failure(fs_.LastError(), final_path, "cannot give the " + what + " its size",
                           length_site);
  }
  *file = entries_.back().file;
  return Status::Ok();
}

Status PartSetWriter::AddPart(std::uint64_t size, FileHandle* file, std::size_t* alignment) {
  const auto final_path = PartPathFor(base_, static_cast<std::int32_t>(parts_ + 1));
  if (alignment != nullptr) *alignment = 0;
  Status s = AddSized(final_path, size, "part file",
                      size > MAP_WINDOW_SIZE ? FailureSite::kPartView : FailureSite::kPlain, file,
                      unbuffered_ ? alignment : nullptr);
  if (s.ok()) ++parts_;
  return s;
}

void PartSetWriter::FinishPart() {
  // Writing back starts now and runs beside the next parts' copies, so the
  // sync at the end finds little left to write. A hint: a failure is the
  // sync's to report.
  if (durable_ && !entries_.back().around_cache) fs_.StartWriteback(entries_.back().file);
  open_.push_back(entries_.size() - 1);
}

void PartSetWriter::DropLastPart() {
  Entry& e = entries_.back();
  fs_.CloseFile(std::exchange(e.file, FileHandle{}));
  fs_.DeleteFile(e.temp_path);
  entries_.pop_back();
  --parts_;
}

Status PartSetWriter::Settle(Entry& e) {
  if (!e.file.valid()) return Status::Ok();
  // Only the data's own writing is waited for here: a sync per file would
  // commit the file system's journal once per part, which costs more than
  // the copy. Commit syncs them all, at the cost of about one.
  const bool written = !durable_ || e.around_cache || fs_.WaitWriteback(e.file);
  const int code = written ? 0 : fs_.LastError();
  fs_.CloseFile(std::exchange(e.file, FileHandle{}));
  if (!written) return Status::Failure(code, e.final_path, "cannot write the file to the disk");
  return Status::Ok();
}

Status PartSetWriter::SettleOldest() {
  if (open_.empty()) return Status::Ok();
  Entry& e = entries_[open_.front()];
  open_.pop_front();
  return Settle(e);
}

Status PartSetWriter::AddRecoveryFile(std::uint64_t size, FileHandle* file,
                                      std::size_t* alignment) {
  if (alignment != nullptr) *alignment = 0;
  Status s = AddSized(RecoveryPathFor(base_, recovery_files_ + 1), size, "recovery file",
                      FailureSite::kPlain, file, unbuffered_ ? alignment : nullptr);
  if (s.ok()) ++recovery_files_;
  return s;
}

Status PartSetWriter::Commit(std::span<const std::byte> index) {
  // Every new file on the disk before the set changes.
  while (!open_.empty()) {
    if (Status s = SettleOldest(); !s.ok()) return s;
  }
  for (Entry& e : entries_) {
    if (Status s = Settle(e); !s.ok()) return s;
    if (durable_ && !fs_.SyncFileData(e.temp_path))
      return Status::Failure(fs_.LastError(), e.final_path, "cannot write the file to the disk");
  }
  // The new index, whole and synced, takes the record's name: the commit
  // point. Until its name is on the disk the old set, untouched, is the set.
  if (!fs_.Write(temp_index_.get(), index.data(), index.size()) ||
      (durable_ && !fs_.SyncData(temp_index_.get())))
    return Status::Failure(fs_.LastError(), index_path_, "cannot write the index file");
  // The new files' names on the disk before the record's: until the folder
  // is synced a file system may keep a later name and lose an earlier one,
  // and a record that outlived its files would commit a set without them.
  if (durable_ && !fs_.SyncFolder(folder_))
    return Status::Failure(fs_.LastError(), folder_, "cannot write the folder to the disk");
  if (!fs_.Rename(temp_index_path_, record_path_))
    return Status::Failure(fs_.LastError(), index_path_, "cannot write the index file");
  record_named_ = true;
  if (durable_ && !fs_.SyncFolder(folder_))
    return Status::Failure(fs_.LastError(), folder_, "cannot write the folder to the disk");
  // From here the new set is the set: what is left of the steps, if they
  // fail now, is finished by the next command that writes the set, and read
  // as the new set by those that only read it.
  committed_ = true;
  Status s =
      CompleteCommit(fs_, CommitSteps{index_path_, parts_, recovery_files_, durable_, &source_});
  temp_index_.Reset();  // the hold goes with it, after the name is taken
  return s;
}

void PartSetWriter::Abandon() {
  if (committed_) return;
  open_.clear();
  for (Entry& e : entries_) {
    if (e.file.valid()) fs_.CloseFile(std::exchange(e.file, FileHandle{}));
    fs_.DeleteFile(e.temp_path);
  }
  entries_.clear();
  if (temp_index_.valid()) {
    // Removed while still held, so no other run can take it meanwhile.
    fs_.DeleteFile(record_named_ ? record_path_ : temp_index_path_);
    temp_index_.Reset();
  }
}

}  // namespace karve
