#include "tests/support/faulty_file_services.h"

namespace karve::testing {

using platform::Handle;
using platform::kInvalidHandle;

const char* CallName(Call c) {
  static const char* const kNames[] = {"OpenForRead", "CreateForWrite", "GetSize",
                                       "SetLength",   "Read",           "Write",
                                       "CreateMapping", "MapView",      "FlushView",
                                       "Copy",        "DeleteFile"};
  return kNames[static_cast<int>(c)];
}

bool FaultyFileServices::Inject(Call c) {
  const int n = ++counts_[static_cast<int>(c)];
  if (before_call) before_call(c, n);
  last_was_injected_ = c == fail_.call && n == fail_.n;
  if (last_was_injected_) {
    fired_ = true;
    injected_error_ = fail_.code;
  }
  return last_was_injected_;
}

Handle FaultyFileServices::OpenForRead(const std::filesystem::path& path) {
  if (Inject(Call::kOpenForRead)) return kInvalidHandle;
  Handle h = real_.OpenForRead(path);
  if (h != kInvalidHandle) files_[h] = path;
  return h;
}

Handle FaultyFileServices::CreateForWrite(const std::filesystem::path& path) {
  if (Inject(Call::kCreateForWrite)) return kInvalidHandle;
  Handle h = real_.CreateForWrite(path);
  if (h != kInvalidHandle) files_[h] = path;
  return h;
}

bool FaultyFileServices::GetSize(Handle file, std::uint64_t* size) {
  if (Inject(Call::kGetSize)) return false;
  return real_.GetSize(file, size);
}

bool FaultyFileServices::SetLength(Handle file, std::uint64_t length) {
  if (Inject(Call::kSetLength)) return false;
  return real_.SetLength(file, length);
}

bool FaultyFileServices::Read(Handle file, void* buffer, std::size_t length, std::size_t* done) {
  if (Inject(Call::kRead)) return false;
  return real_.Read(file, buffer, length, done);
}

bool FaultyFileServices::Write(Handle file, const void* buffer, std::size_t length) {
  if (Inject(Call::kWrite)) return false;
  return real_.Write(file, buffer, length);
}

void FaultyFileServices::CloseFile(Handle file) {
  files_.erase(file);
  real_.CloseFile(file);
}

Handle FaultyFileServices::CreateMapping(Handle file, platform::MapAccess access) {
  if (Inject(Call::kCreateMapping)) return kInvalidHandle;
  Handle h = real_.CreateMapping(file, access);
  if (h != kInvalidHandle) mappings_[h] = files_.count(file) ? files_[file] : "";
  return h;
}

void FaultyFileServices::CloseMapping(Handle mapping) {
  mappings_.erase(mapping);
  real_.CloseMapping(mapping);
}

platform::View FaultyFileServices::MapView(Handle mapping, std::uint64_t offset,
                                           std::uint64_t length) {
  if (Inject(Call::kMapView)) return {};
  platform::View v = real_.MapView(mapping, offset, length);
  if (v) {
    views_.insert(v.base);
    view_log_.push_back({mappings_.count(mapping) ? mappings_[mapping] : "", offset, v.size});
  }
  return v;
}

bool FaultyFileServices::FlushView(const platform::View& view) {
  if (Inject(Call::kFlushView)) return false;
  return real_.FlushView(view);
}

void FaultyFileServices::UnmapView(const platform::View& view) {
  views_.erase(view.base);
  real_.UnmapView(view);
}

platform::CopyResult FaultyFileServices::CopyBetweenViews(void* dst, const void* src,
                                                          std::size_t length) {
  if (Inject(Call::kCopy)) return platform::CopyResult::kSourceFault;
  return real_.CopyBetweenViews(dst, src, length);
}

bool FaultyFileServices::DeleteFile(const std::filesystem::path& path) {
  if (Inject(Call::kDeleteFile)) return false;
  return real_.DeleteFile(path);
}

int FaultyFileServices::LastError() {
  return last_was_injected_ ? injected_error_ : real_.LastError();
}

}  // namespace karve::testing
