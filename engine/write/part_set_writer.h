// Writing a set of files that replaces an older set as a whole: the parts of
// a split, its recovery files, its index, and any further files that belong
// to the set.
//
// Every file of the new set stays under its temporary name until all are
// complete. Commit then syncs them and commits the set as
// engine/index/set_commit.h says: until the new index is durable under the
// commit record's name, a cancel, failure or kill leaves the old set exactly
// as it was, and Abandon (or the destructor) removes every file of this run;
// from then on the new set is the set, and the next command finishes what a
// kill left of the commit.
#ifndef KARVE_ENGINE_WRITE_PART_SET_WRITER_H_
#define KARVE_ENGINE_WRITE_PART_SET_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "engine/index/set_names.h"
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
  // Also removes the temporary parts and recovery files a killed run left,
  // when `set_held` says this run holds the set's lock (engine/io/set_lock.h):
  // only then is none of them a live run's.
  Status Begin(std::uint64_t most_parts, const platform::FileId& source,
               unsigned recovery_files = 0, bool set_held = false);

  // Creates the next part (numbered from 1) under its temporary name, with
  // length `size`; *file is valid until the part is settled. With
  // `alignment`, while WriteUnbuffered is on, the part is made for writes
  // around the cache, in units of *alignment (0: refused, an ordinary file;
  // see FileServices::CreateUnbufferedTemporary), and left empty: its writes
  // give it its length.
  Status AddPart(std::uint64_t size, platform::FileHandle* file, std::size_t* alignment = nullptr);
  void WriteUnbuffered(bool on) { unbuffered_ = on; }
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
  // stays open until the commit syncs it. With `alignment`, while
  // WriteUnbuffered is on, it is made for writes around the cache as a part
  // is (see AddPart).
  Status AddRecoveryFile(std::uint64_t size, platform::FileHandle* file,
                         std::size_t* alignment = nullptr);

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
    // Written around the cache: no pages of its own to write back, only
    // the sync at the commit.
    bool around_cache = false;
  };
  // Creates the temporary file of `final_path`, of length `size`, as a file
  // of the set; `what` names it in a failure.
  Status AddSized(const std::filesystem::path& final_path, std::uint64_t size,
                  const std::string& what, FailureSite length_site, platform::FileHandle* file,
                  std::size_t* alignment = nullptr);
  Status Refuse(const std::filesystem::path& name, const platform::FileId& source);
  Status Settle(Entry& e);
  void RemoveLeftovers(const std::vector<std::filesystem::path>& names);

  platform::FileServices& fs_;
  const std::filesystem::path base_;
  const std::filesystem::path folder_;
  const std::filesystem::path index_path_;
  const std::filesystem::path temp_index_path_;
  const std::filesystem::path record_path_;
  const std::uint32_t permissions_;
  const bool durable_;
  platform::FileId source_;
  platform::ScopedFile temp_index_;
  std::vector<Entry> entries_;
  std::deque<std::size_t> open_;  // entries finished, not settled, oldest first
  std::uint64_t parts_ = 0;
  unsigned recovery_files_ = 0;
  bool unbuffered_ = false;
  bool record_named_ = false;  // the new index under the commit record's name
  bool committed_ = false;
};

}  // namespace karve

#endif  // KARVE_ENGINE_WRITE_PART_SET_WRITER_H_
