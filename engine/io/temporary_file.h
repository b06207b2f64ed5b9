// A file written under its temporary name that goes unless it took its
// final name: a failure, a stop or an exception anywhere in the run that
// made it leaves nothing behind.
#ifndef KARVE_ENGINE_IO_TEMPORARY_FILE_H_
#define KARVE_ENGINE_IO_TEMPORARY_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "platform/file_services.h"

namespace karve {

class TemporaryFile {
 public:
  TemporaryFile(platform::FileServices& fs, std::filesystem::path path)
      : fs_(fs), path_(std::move(path)), file_(fs) {}
  ~TemporaryFile() { Discard(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Creates it (see FileServices::CreateTemporary); false with the
  // system's code in LastError().
  bool Create(std::uint32_t permissions) {
    file_ = platform::ScopedFile(fs_, fs_.CreateTemporary(path_, permissions));
    made_ = file_.valid();
    return made_;
  }
  // As Create, for writes around the system's cache in units of *alignment
  // (see FileServices::CreateUnbufferedTemporary; 0: an ordinary file).
  bool CreateUnbuffered(std::uint32_t permissions, std::size_t* alignment) {
    file_ = platform::ScopedFile(fs_, fs_.CreateUnbufferedTemporary(path_, permissions, alignment));
    made_ = file_.valid();
    return made_;
  }
  platform::FileHandle get() const { return file_.get(); }
  bool valid() const { return file_.valid(); }
  const std::filesystem::path& path() const { return path_; }

  // Gives it `final_path`; from then on it is kept, and closed.
  bool Rename(const std::filesystem::path& final_path) {
    if (!fs_.Rename(path_, final_path)) return false;
    made_ = false;
    file_.Reset();
    return true;
  }
  // Takes its name away while it stays open, for a file that is never to
  // have one: the system frees an open file without a name as it closes, so
  // even a killed run leaves nothing. False where the system keeps the name
  // (it then goes as Discard removes it).
  bool Unname() {
    if (!made_ || !fs_.DeleteFile(path_)) return false;
    made_ = false;
    return true;
  }
  // Closes it, to be named later.
  void Close() { file_.Reset(); }
  // Closes it and, unless it took its name, removes it.
  void Discard() {
    file_.Reset();
    if (made_) fs_.DeleteFile(path_);
    made_ = false;
  }

 private:
  platform::FileServices& fs_;
  std::filesystem::path path_;
  platform::ScopedFile file_;
  bool made_ = false;  // created, not renamed, not yet removed
};

}  // namespace karve

#endif  // KARVE_ENGINE_IO_TEMPORARY_FILE_H_
