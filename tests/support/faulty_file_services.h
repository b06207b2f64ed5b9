// A test double of the file services: passes every call to the system's
// services, can make the n-th call of one kind fail with a chosen code, records
// every view mapped, and tells whether every handle and view was released.
#ifndef KARVE_TESTS_SUPPORT_FAULTY_FILE_SERVICES_H_
#define KARVE_TESTS_SUPPORT_FAULTY_FILE_SERVICES_H_

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/file_services.h"

namespace karve::testing {

enum class Call {
  kOpenForRead, kCreateForWrite, kGetSize, kSetLength, kRead, kWrite,
  kCreateMapping, kMapView, kFlushView, kCopy, kDeleteFile, kCount
};
const char* CallName(Call c);

class FaultyFileServices final : public platform::FileServices {
 public:
  struct ViewRecord {
    std::filesystem::path file;  // the file the mapping was made over
    std::uint64_t offset, length;
  };

  // Makes the n-th call (counted from 1) of `call` fail with `code`.
  void FailNth(Call call, int n, int code) { fail_ = {call, n, code}; }
  int calls(Call c) const { return counts_[static_cast<int>(c)]; }
  bool failure_fired() const { return fired_; }
  bool AllReleased() const { return files_.empty() && mappings_.empty() && views_.empty(); }
  const std::vector<ViewRecord>& views() const { return view_log_; }
  // Runs before the n-th call of a kind passes through, to change the disk.
  std::function<void(Call, int)> before_call;

  platform::Handle OpenForRead(const std::filesystem::path& path) override;
  platform::Handle CreateForWrite(const std::filesystem::path& path) override;
  bool GetSize(platform::Handle file, std::uint64_t* size) override;
  bool SetLength(platform::Handle file, std::uint64_t length) override;
  bool Read(platform::Handle file, void* buffer, std::size_t length, std::size_t* done) override;
  bool Write(platform::Handle file, const void* buffer, std::size_t length) override;
  void CloseFile(platform::Handle file) override;
  platform::Handle CreateMapping(platform::Handle file, platform::MapAccess access) override;
  void CloseMapping(platform::Handle mapping) override;
  platform::View MapView(platform::Handle mapping, std::uint64_t offset,
                         std::uint64_t length) override;
  bool FlushView(const platform::View& view) override;
  void UnmapView(const platform::View& view) override;
  platform::CopyResult CopyBetweenViews(void* dst, const void* src, std::size_t length) override;
  bool DeleteFile(const std::filesystem::path& path) override;
  int LastError() override;

 private:
  // Counts the call; true when it is the one that must fail.
  bool Inject(Call c);

  platform::FileServices& real_ = platform::SystemFileServices();
  struct Fail { Call call = Call::kCount; int n = 0; int code = 0; } fail_;
  std::array<int, static_cast<int>(Call::kCount)> counts_{};
  bool fired_ = false;
  int injected_error_ = 0;
  bool last_was_injected_ = false;
  std::map<platform::Handle, std::filesystem::path> files_;
  std::map<platform::Handle, std::filesystem::path> mappings_;
  std::set<void*> views_;
  std::vector<ViewRecord> view_log_;
};

}  // namespace karve::testing

#endif  // KARVE_TESTS_SUPPORT_FAULTY_FILE_SERVICES_H_
