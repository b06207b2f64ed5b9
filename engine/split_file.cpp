#include "engine/split_file.h"

#include <string>
#include <vector>

#include "engine/checksum.h"
#include "engine/copy_windows.h"
#include "engine/index_file.h"
#include "engine/status.h"

namespace karve {
namespace {

using platform::FileServices;
using platform::ScopedFile;

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// One split run. Every file is written under a temporary name and renamed
// into place once complete; the index goes last, so an index exists only
// beside a complete set of parts. The temporary index is held from first to
// last, which keeps a second split of the same file out.
class Splitter {
 public:
  Splitter(const SplitInfo& info, ProgressObserver* progress, FileServices& fs,
           const std::filesystem::path& output_base)
      : info_(info),
        fs_(fs),
        base_(output_base.empty() ? info.strFilePath : output_base),
        index_path_(IndexPathFor(base_)),
        index_(fs, index_path_),
        source_(fs),
        run_(progress, info.ullTotalSize) {}

  Status Run() {
    // A plan that breaks the block-count rule would name or size parts wrongly,
    // and blocks below the smallest would make an index no reader takes.
    if (!DescribesRebuild(info_) || info_.ullBlockSize < MIN_BLOCK_SIZE ||
        info_.ullBlockCount != BlockCountFor(info_.ullTotalSize, info_.ullBlockSize)) {
      return Status::Failure(platform::ErrorInvalidData(), info_.strFilePath,
                             "the plan does not match its block-count rule");
    }
    if (Status s = OpenSource(); !s.ok()) return s;
    if (Status s = TakeIndexName(); !s.ok()) return s;
    Status s = WriteParts();
    if (s.ok()) s = FinishIndex();
    if (!s.ok()) Abandon(s.code == platform::ErrorCancelled());
    return s;
  }

 private:
  // The message a failure of part 1's source shows, as a failed first view would.
  const char* FirstSourceFormat() const {
    return PartSizeAt(info_, 0) > MAP_WINDOW_SIZE ? kSourceViewErrorFormat : kErrorCodeFormat;
  }

  Status OpenSource() {
    source_ = ScopedFile(fs_, fs_.OpenForRead(info_.strFilePath));
    std::uint64_t size = 0;
    if (!source_.valid() || !fs_.GetSize(source_.get(), &size) ||
        !fs_.GetFileId(source_.get(), &source_id_)) {
      return Status::Failure(fs_.LastError(), info_.strFilePath, "cannot open the source",
                             FirstSourceFormat());
    }
    if (size < info_.ullTotalSize) {
      return Status::Failure(platform::ErrorShortFile(), info_.strFilePath,
                             "the source is shorter than when it was measured",
                             FirstSourceFormat());
    }
    if (!fs_.GetPermissions(source_.get(), &permissions_))
      permissions_ = platform::kDefaultPermissions;
    return Status::Ok();
  }

  // Holds the temporary index, then clears the index's name, so that an old
  // index never pairs with new parts. A name that cannot be taken or cleared
  // stops the split without a message, as an index that cannot be written
  // always has.
  Status TakeIndexName() {
    // Taking a temporary name clears what stands there: never the source.
    if (Status s = RefuseSourceAt(index_.temporary_path()); !s.ok()) return s;
    if (Status s = index_.Create(permissions_); !s.ok()) {
      if (s.code == platform::ErrorBusy())
        return Status::Failure(s.code, info_.strFilePath, "another split of this file is running");
      return Status::Silent(s.code, s.path, s.what);
    }
    if (Status s = RefuseSourceAt(index_path_); !s.ok()) return Abandoned(s);
    for (std::uint64_t n = 1; n <= info_.ullBlockCount; ++n) {
      const auto part = PartPathFor(base_, static_cast<std::int32_t>(n));
      if (Status s = RefuseSourceAt(part); !s.ok()) return Abandoned(s);
      if (Status s = RefuseSourceAt(TemporaryPathFor(part)); !s.ok()) return Abandoned(s);
    }
    if (!fs_.DeleteFile(index_path_) && fs_.LastError() != platform::ErrorFileNotFound()) {
      return Abandoned(
          Status::Silent(fs_.LastError(), index_path_, "cannot clear the index file's name"));
    }
    RemoveLeftoverParts();
    return Status::Ok();
  }

  Status Abandoned(Status s) {
    Abandon(false);
    return s;
  }

  Status RefuseSourceAt(const std::filesystem::path& name) {
    platform::FileId id;
    if (fs_.GetPathId(name, &id) && id == source_id_) {
      return Status::Failure(platform::ErrorSameFile(), name,
                             "this name is the file being split itself");
    }
    return Status::Ok();
  }

  // Temporary parts of a killed split of this file: ours to remove now that
  // this run holds the file. A source named like one is no leftover.
  void RemoveLeftoverParts() {
    const std::filesystem::path folder = base_.parent_path();
    const std::string prefix = base_.filename().string() + ".PART_";
    const std::string suffix = kTemporarySuffix;
    std::vector<std::filesystem::path> names;
    if (!fs_.ListFolder(folder, &names)) return;
    for (const auto& name : names) {
      const std::string s = name.string();
      if (s.size() > prefix.size() + suffix.size() && s.starts_with(prefix) &&
          s.ends_with(suffix) &&
          IsDigits(std::string_view(s).substr(prefix.size(),
                                              s.size() - prefix.size() - suffix.size()))) {
        platform::FileId id;
        if (fs_.GetPathId(folder / name, &id) && id == source_id_) continue;
        fs_.DeleteFile(folder / name);
      }
    }
  }

  Status WriteParts() {
    std::uint64_t offset = 0;
    checksums_.present = true;
    for (std::uint64_t n = 1; n <= info_.ullBlockCount; ++n) {
      const std::uint64_t part_size = PartSizeAt(info_, offset);
      if (Status s = WritePart(static_cast<std::int32_t>(n), offset, part_size); !s.ok()) return s;
      offset += part_size;
    }
    checksums_.file = file_hash_.Digest();
    return Status::Ok();
  }

  Status WritePart(std::int32_t n, std::uint64_t offset, std::uint64_t part_size) {
    const auto part_path = PartPathFor(base_, n);
    temp_part_path_ = TemporaryPathFor(part_path);
    const bool windowed = part_size > MAP_WINDOW_SIZE;
    const char* source_format = windowed ? kSourceViewErrorFormat : kErrorCodeFormat;
    const char* part_format = windowed ? kPartViewErrorFormat : kErrorCodeFormat;

    ScopedFile part(fs_, fs_.CreateTemporary(temp_part_path_, permissions_));
    if (!part.valid()) {
      temp_part_path_.clear();  // not ours: another run's, or never made
      return Status::Failure(fs_.LastError(), part_path, "cannot create the part file");
    }
    if (!fs_.SetLength(part.get(), part_size)) {
      return Status::Failure(fs_.LastError(), part_path, "cannot give the part file its size",
                             part_format);
    }
    Hasher part_hash;
    TeeSink both(part_hash, file_hash_);
    platform::WindowCopy copy(fs_, source_.get(), part.get());
    const CopySides sides{
        info_.strFilePath, source_format, "the source could not be read (was it cut short?)",
        part_path,         part_format,   "the part file could not be written"};
    if (Status s = CopyWindows(fs_, copy, offset, 0, part_size, &both, run_, sides); !s.ok())
      return s;
    part.Reset();
    if (!fs_.Rename(temp_part_path_, part_path)) {
      return Status::Failure(fs_.LastError(), part_path, "cannot give the part file its name");
    }
    temp_part_path_.clear();
    finished_.push_back(part_path);
    checksums_.parts.push_back(part_hash.Digest());
    return Status::Ok();
  }

  // The lock on the index goes with the temporary file, once the name is taken.
  Status FinishIndex() {
    SplitInfo written = info_;
    written.checksums = std::move(checksums_);
    return index_.Commit(written);
  }

  // Leaves no temporary file behind; a cancelled run also takes back the
  // parts it finished, so nothing new stays beside the source.
  void Abandon(bool take_back_parts) {
    if (!temp_part_path_.empty()) fs_.DeleteFile(temp_part_path_);
    temp_part_path_.clear();
    if (take_back_parts) {
      for (const auto& p : finished_) fs_.DeleteFile(p);
      finished_.clear();
    }
    index_.Abandon();
  }

  const SplitInfo& info_;
  FileServices& fs_;
  const std::filesystem::path base_;
  const std::filesystem::path index_path_;
  IndexFileWriter index_;  // held from first to last
  ScopedFile source_;
  platform::FileId source_id_;
  std::uint32_t permissions_ = platform::kDefaultPermissions;
  RunProgress run_;
  Hasher file_hash_;
  IndexChecksums checksums_;
  std::filesystem::path temp_part_path_;
  std::vector<std::filesystem::path> finished_;
};

}  // namespace

int SplitFile(Owner& owner, const SplitInfo& info, ProgressObserver* progress,
              platform::FileServices& fs, const std::filesystem::path& output_base) {
  return Report(owner, Splitter(info, progress, fs, output_base).Run(), kKarveOkMessage);
}

}  // namespace karve
