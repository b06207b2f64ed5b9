// Writing a set of files that replaces an older set as a whole: the parts of
// a split, its recovery files, its index, and any further files that belong
// to the set.
//
// Every file of the new set stays under its temporary name until all are
// complete. Commit then, in this order: syncs them, removes the old index,
// gives each file its name, removes the old set's parts and recovery files
// numbered past the new counts, writes the index (synced first) and gives it its name, and
// syncs the folder. Until Commit removes the old index, a cancel, failure or
// kill leaves the old set exactly as it was; Abandon (or the destructor)
// removes every file of this run.
#ifndef KARVE_ENGINE_WRITE_PART_SET_WRITER_H_
#define KARVE_ENGINE_WRITE_PART_SET_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/status.h"
#include "platform/file_services.h"

namespace karve {

class PartSetWriter {
 public:
  // The set is named after `base` (<base>.PART_n, <base>.INDEX); its files
  // get `permissions`. Without `durable` nothing is synced.
  PartSetWriter(platform::FileServices& fs, std::filesystem::path base, std::uint32_t permissions,
                bool durable);
  ~PartSetWriter() { Abandon(); }
  PartSetWriter(const PartSetWriter&) = delete;
  PartSetWriter& operator=(const PartSetWriter&) = delete;

  // Holds the temporary index, which keeps a second run for the same base
  // out, after checking that no name of a set of up to `most_parts` parts and
  // `recovery_files` recovery files is `source` or too long for its folder.
  // Also removes the temporary parts and recovery files a killed run left. A
  // temporary index that cannot be made is a silent stop.
  Status Begin(std::uint64_t most_parts, const platform::FileId& source,
               unsigned recovery_files = 0);

  // Creates the next part (numbered from 1) under its temporary name, with
  // length `size`; *file is valid until the part is settled.
  Status AddPart(std::uint64_t size, platform::FileHandle* file);
  // The last part added is written: its writeback starts.
  void FinishPart();
  // The last part added, not finished, goes: a stream ended before its
  // first byte.
  void DropLastPart();
  // A folder at a name of the set would fail the commit halfway, after the
  // old index is gone: Begin looks for one at each part's name, and a run
  // whose part count is not known beforehand asks before each part.
  Status RefuseFolder(const std::filesystem::path& name);
  // Parts finished and not yet settled.
  std::size_t open_parts() const { return open_.size(); }
  // Syncs and closes the oldest of them; nothing may still read it.
  Status SettleOldest();

  // Creates the next recovery file (numbered from 1) under its temporary
  // name, with length `size`, to be written in place through *file; it
  // stays open until the commit syncs it.
  Status AddRecoveryFile(std::uint64_t size, platform::FileHandle* file);

  // A further file of the set (written whole now, named at the commit).
  Status AddFile(const std::filesystem::path& final_path, std::span<const std::byte> bytes);

  // Makes the new set the set, `index` its index (see above).
  Status Commit(std::span<const std::byte> index);
  // Removes every file of this run; leaves the old set as it was.
  void Abandon();

  std::uint64_t parts() const { return parts_; }
  const std::filesystem::path& index_path() const { return index_path_; }

 private:
  struct Entry {
    std::filesystem::path final_path;
    std::filesystem::path temp_path;
    platform::FileHandle file;  // open until settled
    bool named = false;         // renamed to final_path by Commit
  };
  // Creates the temporary file of `final_path`, of length `size`, as a file
  // of the set; `what` names it in a failure.
  Status AddSized(const std::filesystem::path& final_path, std::uint64_t size,
                  const std::string& what, const char* length_format, platform::FileHandle* file);
  Status Refuse(const std::filesystem::path& name, const platform::FileId& source);
  Status CheckNameLength(const std::filesystem::path& name);
  Status Settle(Entry& e);
  void RemoveOldParts();
  void RemoveLeftovers(const platform::FileId& source,
                       const std::vector<std::filesystem::path>& names);

  platform::FileServices& fs_;
  const std::filesystem::path base_;
  const std::filesystem::path folder_;
  const std::filesystem::path index_path_;
  const std::filesystem::path temp_index_path_;
  const std::uint32_t permissions_;
  const bool durable_;
  platform::FileId source_;
  platform::ScopedFile temp_index_;
  std::vector<Entry> entries_;
  std::deque<std::size_t> open_;  // entries finished, not settled, oldest first
  std::uint64_t parts_ = 0;
  unsigned recovery_files_ = 0;
  bool committed_ = false;
};

// True when `name` is "<prefix><n>" for a plain decimal n (no leading 0)
// of at most 10 digits, with *n set. In the system's own characters, so a
// name that is no valid text on Windows is compared, not converted.
using NativeView = std::basic_string_view<std::filesystem::path::value_type>;
bool ParsePartNumber(NativeView name, NativeView prefix, std::uint64_t* n);

}  // namespace karve

#endif  // KARVE_ENGINE_WRITE_PART_SET_WRITER_H_
