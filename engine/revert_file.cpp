/*
 * Joins numbered part files into one output by copying between memory-mapped views. The plan and
 * the sizes of the parts are checked first; then the output is created, sized and mapped, and the
 * parts are copied in number order. A running output offset ties the steps together: it gives each
 * part's size and its place, and moves on as bytes are copied. The first failure is reported to
 * the owner where it is found and ends the run with 0.
 */
#include "engine/revert_file.h"

#include <algorithm>
#include <string>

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

// Serves one run: offset_ starts at 0 and is not set back. The owner, plan and file services are
// held by reference, so they must outlive it.
class Reverter {
 public:
  Reverter(Owner& owner, const SplitInfo& info, ProgressObserver* progress, FileServices& fs)
      : owner_(owner), info_(info), progress_(progress), fs_(fs),
        output_(fs, platform::kInvalidHandle), output_map_(fs, platform::kInvalidHandle) {}

  int Run() {
    if (!CheckPlan() || !CheckParts()) return 0;

    output_ = ScopedFile(fs_, fs_.CreateForWrite(info_.strFilePath));
    if (!output_.valid()) return Fail(info_.strFilePath, "cannot create the output file");
    // The views reach to the output's last byte, so it gets its full size before it is mapped.
    if (!fs_.SetLength(output_.get(), info_.ullTotalSize))
      return Fail(info_.strFilePath, "cannot give the output file its size");
    // An empty output needs no view, and so no mapping.
    if (info_.ullTotalSize > 0) {
      output_map_ = ScopedMapping(fs_, fs_.CreateMapping(output_.get(), MapAccess::kReadWrite));
      if (!output_map_.valid()) return Fail(info_.strFilePath, "cannot map the output file");
    }

    // Chosen once from the block size, so a short last part of a large-block set goes through the
    // windowed copy too.
    const bool windowed = info_.ullBlockSize > MAP_WINDOW_SIZE;
    for (std::uint64_t n = 1; n <= info_.ullBlockCount; ++n) {
      const auto part_path = PartPathFor(info_.strFilePath, static_cast<std::int32_t>(n));
      // Taken before the copy, because Advance moves offset_ while the part is being copied.
      const std::uint64_t part_size = PartSizeAt(info_, offset_);
      const bool ok = windowed ? CopyWindowed(part_path, part_size)
                               : CopySingle(part_path, part_size);
      if (!ok) return 0;
    }
    // The mapping is let go before its file, and both before success is shown.
    output_map_.Reset();
    output_.Reset();
    owner_.ShowMessage(kRevertOkMessage);
    return 1;
  }

 private:
  // Reads the last error itself, so call it straight after the failed call, before another file
  // service can replace the code.
  int Fail(const std::filesystem::path& path, std::string what) {
    return ReportFailure(owner_, kErrorCodeFormat, fs_.LastError(), path, std::move(what));
  }
  // For failures found by comparing values, where no system call failed and the last error would
  // mean nothing.
  int Fail(int code, const std::filesystem::path& path, std::string what) {
    return ReportFailure(owner_, kErrorCodeFormat, code, path, std::move(what));
  }

  bool CheckPlan() {
    if (!DescribesRebuild(info_)) {
      Fail(platform::ErrorInvalidData(), info_.strFilePath,
           "the index cannot describe a rebuild of this file");
      return false;
    }
    return true;
  }

  bool CheckParts() {
    std::uint64_t at = 0;
    // Stops once the sizes add up to the total, so parts past the end are not opened.
    for (std::uint64_t n = 1; n <= info_.ullBlockCount && at < info_.ullTotalSize; ++n) {
      const std::uint64_t need = PartSizeAt(info_, at);
      at += need;
      const auto path = PartPathFor(info_.strFilePath, static_cast<std::int32_t>(n));
      ScopedFile part(fs_, fs_.OpenForRead(path));
      std::uint64_t have = 0;
      if (!part.valid() || !fs_.GetSize(part.get(), &have)) {
        Fail(path, "a part file is missing or unreadable");
        return false;
      }
      // A longer part passes: if 50 bytes are needed and the file holds 80, the copy takes the
      // first 50.
      if (have < need) {
        Fail(platform::ErrorShortFile(), path,
             "the part file holds " + std::to_string(have) + " bytes of the " +
                 std::to_string(need) + " it must");
        return false;
      }
    }
    return true;
  }

  bool OpenPart(const std::filesystem::path& path, ScopedFile& file, ScopedMapping& map) {
    file = ScopedFile(fs_, fs_.OpenForRead(path));
    // The comma drops Fail's int and makes the result false.
    if (!file.valid()) return Fail(path, "cannot open the part file"), false;
    map = ScopedMapping(fs_, fs_.CreateMapping(file.get(), MapAccess::kRead));
    if (!map.valid()) return Fail(path, "cannot map the part file"), false;
    return true;
  }

  bool Copy(const ScopedView& to, const ScopedView& from, std::uint64_t length,
            const std::filesystem::path& part_path) {
    const CopyResult r = fs_.CopyBetweenViews(to.data(), from.data(), length);
    if (r == CopyResult::kOk) return true;
    if (r == CopyResult::kSourceFault) {
      Fail(part_path, "the part file could not be read (was it cut short?)");
    } else {
      Fail(info_.strFilePath, "the output file could not be written");
    }
    return false;
  }

  void Advance(std::uint64_t bytes) {
    offset_ += bytes;
    if (progress_) progress_->OnProgress(offset_, info_.ullTotalSize);
  }

  bool CopyWindowed(const std::filesystem::path& part_path, std::uint64_t part_size) {
    // Parts past the end of the file hold nothing and need not exist.
    if (part_size == 0) return true;
    ScopedFile part(fs_, platform::kInvalidHandle);
    ScopedMapping part_map(fs_, platform::kInvalidHandle);
    if (!OpenPart(part_path, part, part_map)) return false;
    // With a window of 64 and a part of 150, the turns copy 64, 64 and 22 bytes. Both views end
    // with each turn, so one window a side is mapped at a time.
    for (std::uint64_t at = 0; at < part_size;) {
      const std::uint64_t window = std::min(part_size - at, MAP_WINDOW_SIZE);
      ScopedView from(fs_, fs_.MapView(part_map.get(), at, window));
      if (!from.valid()) return Fail(part_path, "cannot map the part file"), false;
      ScopedView to(fs_, fs_.MapView(output_map_.get(), offset_, window));
      if (!to.valid()) return Fail(info_.strFilePath, "cannot map the output file"), false;
      if (!Copy(to, from, window, part_path)) return false;
      fs_.FlushView(to.get());
      at += window;
      Advance(window);
    }
    return true;
  }

  bool CopySingle(const std::filesystem::path& part_path, std::uint64_t part_size) {
    // Also keeps an empty output, which has no mapping, from reaching MapView.
    if (part_size == 0) return true;
    ScopedView to(fs_, fs_.MapView(output_map_.get(), offset_, part_size));
    if (!to.valid()) return Fail(info_.strFilePath, "cannot map the output file"), false;
    ScopedFile part(fs_, platform::kInvalidHandle);
    ScopedMapping part_map(fs_, platform::kInvalidHandle);
    if (!OpenPart(part_path, part, part_map)) return false;
    ScopedView from(fs_, fs_.MapView(part_map.get(), 0, part_size));
    if (!from.valid()) return Fail(part_path, "cannot map the part file"), false;
    if (!Copy(to, from, part_size, part_path)) return false;
    fs_.FlushView(to.get());
    Advance(part_size);
    return true;
  }

  Owner& owner_;
  const SplitInfo& info_;
  ProgressObserver* progress_;
  FileServices& fs_;
  ScopedFile output_;
  ScopedMapping output_map_;
  // Output bytes copied so far, which is also where the next copy lands.
  std::uint64_t offset_ = 0;
};

}  // namespace

int RevertFile(Owner& owner, const SplitInfo& info, ProgressObserver* progress,
               platform::FileServices& fs) {
  return Reverter(owner, info, progress, fs).Run();
}

}  // namespace karve
