#include "engine/split_file.h"

#include <algorithm>

#include "engine/failure.h"
#include "engine/index_file.h"

namespace karve {
namespace {

using platform::CopyResult;
using platform::FileServices;
using platform::MapAccess;
using platform::ScopedFile;
using platform::ScopedMapping;
using platform::ScopedView;

// One split run: the source stays open and mapped from the first part to the
// last, and each part owns its file, mapping and views for its own scope.
class Splitter {
 public:
  Splitter(Owner& owner, const SplitInfo& info, ProgressObserver* progress, FileServices& fs)
      : owner_(owner), info_(info), progress_(progress), fs_(fs),
        source_(fs, platform::kInvalidHandle), source_map_(fs, platform::kInvalidHandle) {}

  int Run() {
    // A plan that breaks the block-count rule would name or size parts wrongly.
    if (!DescribesRebuild(info_) ||
        info_.ullBlockCount != BlockCountFor(info_.ullTotalSize, info_.ullBlockSize)) {
      return ReportFailure(owner_, kErrorCodeFormat, platform::ErrorInvalidData(),
                           info_.strFilePath, "the plan does not match its block-count rule");
    }
    int code = 0;
    if (WriteIndexFile(info_, &code, fs_) != 1) {
      // As designed, no message box: the split simply does not happen.
      owner_.NoteFailure({code, IndexPathFor(info_.strFilePath), "cannot write the index file"});
      return 0;
    }

    // Not checked here: a source that cannot be opened or mapped fails the
    // first view, which reports this call's code.
    source_ = ScopedFile(fs_, fs_.OpenForRead(info_.strFilePath));
    if (source_.valid()) {
      source_map_ = ScopedMapping(fs_, fs_.CreateMapping(source_.get(), MapAccess::kRead));
    }
    if (!source_map_.valid()) source_error_ = fs_.LastError();

    std::uint64_t offset = 0;
    for (std::uint64_t n = 1; n <= info_.ullBlockCount; ++n) {
      const std::uint64_t part_size = PartSizeAt(info_, offset);
      const auto part_path = PartPathFor(info_.strFilePath, static_cast<std::int32_t>(n));
      fs_.DeleteFile(part_path);  // a name that is not there is the normal case
      const bool ok = part_size > MAP_WINDOW_SIZE ? CopyWindowed(part_path, offset, part_size)
                                                  : CopySingle(part_path, offset, part_size);
      if (!ok) return 0;
      offset += part_size;
    }
    source_map_.Reset();
    source_.Reset();
    owner_.ShowMessage(kKarveOkMessage);
    return 1;
  }

 private:
  platform::View MapSource(std::uint64_t offset, std::uint64_t length) {
    if (!source_map_.valid()) return {};
    platform::View v = fs_.MapView(source_map_.get(), offset, length);
    if (!v) source_error_ = fs_.LastError();
    return v;
  }

  // Creates the part at its final size. `format` is the message a failure
  // shows on this path.
  bool CreatePart(const std::filesystem::path& path, std::uint64_t size, const char* format,
                  ScopedFile& file, ScopedMapping& mapping) {
    file = ScopedFile(fs_, fs_.CreateForWrite(path));
    if (!file.valid()) {
      ReportFailure(owner_, kErrorCodeFormat, fs_.LastError(), path, "cannot create the part file");
      return false;
    }
    if (!fs_.SetLength(file.get(), size)) {
      ReportFailure(owner_, format, fs_.LastError(), path, "cannot give the part file its size");
      return false;
    }
    mapping = ScopedMapping(fs_, fs_.CreateMapping(file.get(), MapAccess::kReadWrite));
    if (!mapping.valid()) {
      ReportFailure(owner_, format, fs_.LastError(), path, "cannot map the part file");
      return false;
    }
    return true;
  }

  bool Copy(const ScopedView& to, const ScopedView& from, std::uint64_t length,
            const char* source_format, const char* part_format,
            const std::filesystem::path& part_path) {
    const CopyResult r = fs_.CopyBetweenViews(to.data(), from.data(), length);
    if (r == CopyResult::kOk) return true;
    if (r == CopyResult::kSourceFault) {
      ReportFailure(owner_, source_format, fs_.LastError(), info_.strFilePath,
                    "the source could not be read (was it cut short?)");
    } else {
      ReportFailure(owner_, part_format, fs_.LastError(), part_path,
                    "the part file could not be written");
    }
    return false;
  }

  void Advance(std::uint64_t bytes) {
    done_ += bytes;
    if (progress_) progress_->OnProgress(done_, info_.ullTotalSize);
  }

  bool CopyWindowed(const std::filesystem::path& part_path, std::uint64_t offset,
                    std::uint64_t part_size) {
    ScopedFile part(fs_, platform::kInvalidHandle);
    ScopedMapping part_map(fs_, platform::kInvalidHandle);
    if (!CreatePart(part_path, part_size, kPartViewErrorFormat, part, part_map)) return false;
    for (std::uint64_t at = 0; at < part_size;) {
      const std::uint64_t window = std::min(part_size - at, MAP_WINDOW_SIZE);
      ScopedView from(fs_, MapSource(offset + at, window));
      if (!from.valid()) {
        ReportFailure(owner_, kSourceViewErrorFormat, source_error_, info_.strFilePath,
                      "cannot map the source");
        return false;
      }
      ScopedView to(fs_, fs_.MapView(part_map.get(), at, window));
      if (!to.valid()) {
        ReportFailure(owner_, kPartViewErrorFormat, fs_.LastError(), part_path,
                      "cannot map the part file");
        return false;
      }
      if (!Copy(to, from, window, kSourceViewErrorFormat, kPartViewErrorFormat, part_path))
        return false;
      fs_.FlushView(to.get());
      at += window;
      Advance(window);
    }
    return true;
  }

  bool CopySingle(const std::filesystem::path& part_path, std::uint64_t offset,
                  std::uint64_t part_size) {
    ScopedView from(fs_, MapSource(offset, part_size));
    if (!from.valid()) {
      ReportFailure(owner_, kErrorCodeFormat, source_error_, info_.strFilePath,
                    "cannot map the source");
      return false;
    }
    ScopedFile part(fs_, platform::kInvalidHandle);
    ScopedMapping part_map(fs_, platform::kInvalidHandle);
    if (!CreatePart(part_path, part_size, kErrorCodeFormat, part, part_map)) return false;
    ScopedView to(fs_, fs_.MapView(part_map.get(), 0, 0));
    if (!to.valid()) {
      ReportFailure(owner_, kErrorCodeFormat, fs_.LastError(), part_path,
                    "cannot map the part file");
      return false;
    }
    if (!Copy(to, from, part_size, kErrorCodeFormat, kErrorCodeFormat, part_path)) return false;
    Advance(part_size);
    return true;
  }

  Owner& owner_;
  const SplitInfo& info_;
  ProgressObserver* progress_;
  FileServices& fs_;
  ScopedFile source_;
  ScopedMapping source_map_;
  int source_error_ = 0;
  std::uint64_t done_ = 0;
};

}  // namespace

int SplitFile(Owner& owner, const SplitInfo& info, ProgressObserver* progress,
              platform::FileServices& fs) {
  return Splitter(owner, info, progress, fs).Run();
}

}  // namespace karve
