// File and mapping services: the only way the engine reaches files.
//
// Contract:
// - Every call reports failure by its return value (kInvalidHandle, false or
//   a null view) and records the system's code, which LastError() gives until
//   the next failing call on the same thread. Codes are the system's own
//   (errno on POSIX, GetLastError() on Windows).
// - A mapping object covers a file at the size it has when the object is made.
//   A view may start at any byte offset: the implementation maps from the
//   offset rounded down to the system's granularity and hands back a pointer
//   to the requested byte. A view may not pass the object's end.
// - Files and mapping objects are independent: either may be closed first,
//   and a view outlives neither requirement (unmap it before or after).
// - CopyBetweenViews never kills the process on a page that cannot be read or
//   written (a file cut short under a mapping, a bad disk block): it fails
//   with an I/O error instead.
// - Nothing here is tied to one system's types; one implementation file per
//   system sits beside this header.
#ifndef KARVE_PLATFORM_FILE_SERVICES_H_
#define KARVE_PLATFORM_FILE_SERVICES_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

namespace karve::platform {

using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

enum class MapAccess { kRead, kReadWrite };

enum class CopyResult { kOk, kSourceFault, kDestinationFault };

struct View {
  void* base = nullptr;       // what the system mapped (aligned down)
  std::size_t mapped = 0;     // bytes the system mapped from base
  std::byte* data = nullptr;  // the requested first byte
  std::size_t size = 0;       // bytes usable from data
  explicit operator bool() const { return data != nullptr; }
};

class FileServices {
 public:
  virtual ~FileServices() = default;

  // Opens an existing file for reading; others may read and write it meanwhile.
  virtual Handle OpenForRead(const std::filesystem::path& path) = 0;
  // Creates the file, or cuts an existing one to empty, for reading and writing.
  virtual Handle CreateForWrite(const std::filesystem::path& path) = 0;
  virtual bool GetSize(Handle file, std::uint64_t* size) = 0;
  // Gives the file its final length, reserving the space, so that a full
  // disk is reported here rather than in the middle of a copy.
  virtual bool SetLength(Handle file, std::uint64_t length) = 0;
  // Plain sequential transfers, used only for the small index file.
  virtual bool Read(Handle file, void* buffer, std::size_t length, std::size_t* done) = 0;
  virtual bool Write(Handle file, const void* buffer, std::size_t length) = 0;
  virtual void CloseFile(Handle file) = 0;

  // A mapping object over the file as large as the file is now.
  virtual Handle CreateMapping(Handle file, MapAccess access) = 0;
  virtual void CloseMapping(Handle mapping) = 0;
  // `length` 0 maps to the end of the object.
  virtual View MapView(Handle mapping, std::uint64_t offset, std::uint64_t length) = 0;
  // Starts writing the view's changes back; does not wait for the disk.
  virtual bool FlushView(const View& view) = 0;
  virtual void UnmapView(const View& view) = 0;
  // Copies between views. A page that faults (the file was cut short under
  // the view, a disk block cannot be read) fails the copy with an I/O error
  // and says on which side the fault was.
  virtual CopyResult CopyBetweenViews(void* dst, const void* src, std::size_t length) = 0;

  virtual bool DeleteFile(const std::filesystem::path& path) = 0;
  virtual int LastError() = 0;
};

// The system's own services.
FileServices& SystemFileServices();

// The system's codes for causes the engine names itself.
int ErrorFileNotFound();  // a file that is not there
int ErrorInvalidData();   // an index that cannot describe a rebuild
int ErrorShortFile();     // a file shorter than the data it must hold
int ErrorIo();            // a page that could not be read or written

// The system's description of a code, for front ends.
std::string_view ErrorText(int code);

// Owners of one file, mapping or view: released on every way out of a scope.
class ScopedFile {
 public:
  ScopedFile(FileServices& fs, Handle h) : fs_(&fs), h_(h) {}
  ScopedFile(ScopedFile&& o) noexcept : fs_(o.fs_), h_(std::exchange(o.h_, kInvalidHandle)) {}
  ScopedFile& operator=(ScopedFile&& o) noexcept {
    if (this != &o) {
      Reset();
      fs_ = o.fs_;
      h_ = std::exchange(o.h_, kInvalidHandle);
    }
    return *this;
  }
  ~ScopedFile() { Reset(); }
  Handle get() const { return h_; }
  bool valid() const { return h_ != kInvalidHandle; }
  void Reset() {
    if (h_ != kInvalidHandle) fs_->CloseFile(std::exchange(h_, kInvalidHandle));
  }

 private:
  FileServices* fs_;
  Handle h_;
};

class ScopedMapping {
 public:
  ScopedMapping(FileServices& fs, Handle h) : fs_(&fs), h_(h) {}
  ScopedMapping(ScopedMapping&& o) noexcept
      : fs_(o.fs_), h_(std::exchange(o.h_, kInvalidHandle)) {}
  ScopedMapping& operator=(ScopedMapping&& o) noexcept {
    if (this != &o) {
      Reset();
      fs_ = o.fs_;
      h_ = std::exchange(o.h_, kInvalidHandle);
    }
    return *this;
  }
  ~ScopedMapping() { Reset(); }
  Handle get() const { return h_; }
  bool valid() const { return h_ != kInvalidHandle; }
  void Reset() {
    if (h_ != kInvalidHandle) fs_->CloseMapping(std::exchange(h_, kInvalidHandle));
  }

 private:
  FileServices* fs_;
  Handle h_;
};

class ScopedView {
 public:
  ScopedView(FileServices& fs, View v) : fs_(&fs), v_(v) {}
  ScopedView(ScopedView&& o) noexcept : fs_(o.fs_), v_(std::exchange(o.v_, View{})) {}
  ScopedView& operator=(ScopedView&& o) noexcept {
    if (this != &o) {
      Reset();
      fs_ = o.fs_;
      v_ = std::exchange(o.v_, View{});
    }
    return *this;
  }
  ~ScopedView() { Reset(); }
  const View& get() const { return v_; }
  bool valid() const { return static_cast<bool>(v_); }
  std::byte* data() const { return v_.data; }
  void Reset() {
    if (v_) fs_->UnmapView(std::exchange(v_, View{}));
  }

 private:
  FileServices* fs_;
  View v_;
};

}  // namespace karve::platform

#endif  // KARVE_PLATFORM_FILE_SERVICES_H_
