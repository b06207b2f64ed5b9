// The index file and the names of the part files.
//
// A split of F writes F.INDEX and the parts F.PART_1 .. F.PART_n. The index
// begins with 24 bytes: total size, block size, block count, each unsigned
// 64-bit least significant byte first. Any reader of those 24 bytes keeps
// working, so they never change. After them comes a checksum trailer, all
// numbers little-endian:
//   24  "KARVESUM"                 magic tag
//   32  u32 version                1, or 2 with recovery files
//   36  u32 algorithm              1: XXH3-128
//   40  u64 n                      parts that hold data (the rounded-up
//                                  quotient of total by block size)
//   48  n x 16 bytes               each part's hash, canonical form
//   ..  16 bytes                   the whole file's hash
// Version 2 only (a split with N recovery files, F.RECOVERY_1 .. N, laid out
// as engine/recovery_code.h says):
//   ..  u32 N                      1 .. 255
//   ..  u32 group capacity         256 - N
//   ..  u64 recovery file size     block size x ceil(n / (256 - N))
//   ..  N x 16 bytes               each recovery file's hash
// Both:
//   ..  16 bytes                   hash of every byte before it (offset 0 on)
// A split without recovery files writes version 1, so readers of it keep
// reading. An index of more than 24 bytes that does not go on with the tag
// is read as its first 24 bytes, unless it has exactly the length of a
// trailer its numbers call for (version 1, or version 2 with some N): that
// is a trailer with a damaged tag, and no index. One that goes on with the
// tag must be exactly such a trailer of its version, and its n no more
// than the parts its total makes at MIN_BLOCK_SIZE, the smallest block a
// split uses: an index that claims more is refused before more than its first
// 48 bytes are read. Reading never takes memory in proportion to the index:
// the trailer's check is read a chunk at a time, and the part hashes stay in
// the index, kept open, and are read when asked.
// A revert finds F as the index path less its last six characters, whatever
// they are.
//
// There is one encoder (EncodeIndexFile) and one decoder, reached through
// DecodeIndexFile for bytes in memory and ReadIndexFile for a file: those
// rules live in it alone. Every index is written by an IndexFileWriter.
#ifndef KARVE_ENGINE_INDEX_FILE_H_
#define KARVE_ENGINE_INDEX_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/split_plan.h"
#include "engine/status.h"
#include "platform/file_services.h"

namespace karve {

inline constexpr std::size_t kIndexFileSize = 24;
inline constexpr char kIndexSuffix[] = ".INDEX";
// Part numbers are printed as 32-bit signed decimals, so no more can be named.
inline constexpr std::uint64_t kMaxPartCount = 2147483647;
inline constexpr char kTrailerMagic[] = "KARVESUM";
inline constexpr std::size_t kTrailerFixedSize = 24 + 16 + 16;  // head, file hash, check
// What every temporary name ends with: a file under such a name is never
// complete, and one that no run holds is a leftover of a killed run.
inline constexpr char kTemporarySuffix[] = ".karve-partial";

// True when the numbers can rebuild a file: parts that can be named and that,
// laid end to end, cover the whole file. Extra parts past the end are allowed.
bool DescribesRebuild(const SplitInfo& info);

std::filesystem::path IndexPathFor(const std::filesystem::path& file);
// "<file>.PART_<n>", n in plain decimal.
std::filesystem::path PartPathFor(const std::filesystem::path& file, std::int32_t n);
// "<file>.RECOVERY_<j>", j from 1, in plain decimal.
std::filesystem::path RecoveryPathFor(const std::filesystem::path& file, unsigned j);
// The index path less its last six characters: UTF-16 code units on Windows;
// elsewhere Unicode code points of a UTF-8 path, counting each byte that is not
// part of a valid UTF-8 sequence as one character. Shorter paths give empty.
std::filesystem::path RebuiltPathFor(const std::filesystem::path& index_path);

// "<name>.karve-partial": where a file is written before it takes its name.
std::filesystem::path TemporaryPathFor(const std::filesystem::path& final_path);

// The number of parts that hold data: never more than the count, and never
// a part past the end of the file, whatever the count says.
std::uint64_t PartsWithData(const SplitInfo& info);

// The encoder: stores in *out the whole index file for `info`, its 24 bytes,
// then the trailer when info.checksums.present, with one hash for each entry
// of info.checksums.parts (a split gives one per part that holds data), and
// as version 2 when info.checksums.recovery names recovery files. Fails
// only when a part hash left in an index file can no longer be read (see
// PartHashes::Get); *out is then untouched.
Status EncodeIndexFile(const SplitInfo& info, std::vector<std::byte>* out);

// Decodes the `size` bytes at `data` as a whole index file. On success stores
// its numbers and checksums (the part hashes held in memory) in *info; the
// paths are left as they were. On failure *info is untouched and the Status,
// with no path, has ErrorShortFile() for fewer than 24 bytes or
// ErrorInvalidData() for a trailer that is not whole and sound or that claims
// more parts than its total can have.
Status DecodeIndexFile(const std::byte* data, std::size_t size, SplitInfo* info);

// Reads the index file at `index_path` by the same rules as DecodeIndexFile.
// On success stores in *info its numbers and checksums, strFilePath by
// RebuiltPathFor(index_path) and strIndexPath = `index_path`. The part hashes
// stay in the index: *info's checksums, and their copies, keep it open
// through `fs` (which must outlive them) and read a hash when asked. On
// failure *info is untouched, the index is closed, and the Status, about
// `index_path`, has the system's code when the file cannot be opened
// (anything but a regular file included), measured or read, or the codes
// DecodeIndexFile gives.
Status ReadIndexFile(std::filesystem::path index_path, SplitInfo* info,
                     platform::FileServices& fs = platform::SystemFileServices());

// Writes one index file as every file here is written: under its temporary
// name, held by this run from Create to Commit (so that a second writer of
// the same index is kept out meanwhile), then renamed into place whole,
// replacing whatever stood at the name. If Commit fails or never runs, the
// temporary file is removed and the index's name is left as it was.
class IndexFileWriter {
 public:
  IndexFileWriter(platform::FileServices& fs, std::filesystem::path index_path);
  ~IndexFileWriter() { Abandon(); }
  IndexFileWriter(const IndexFileWriter&) = delete;
  IndexFileWriter& operator=(const IndexFileWriter&) = delete;

  const std::filesystem::path& temporary_path() const { return temp_path_; }

  // Creates the temporary file with permission bits `permissions` and holds
  // it. On failure nothing is held and the Status, about the temporary path,
  // has the system's code: ErrorBusy() when another run holds that name.
  Status Create(std::uint32_t permissions);
  // After Create: writes EncodeIndexFile(info) into the held file, gives it
  // the index's name and lets it go. On failure (a short write on a full disk
  // included) the temporary file is removed, the index's name is left as it
  // was, and the Status, about the index's path, has the system's code (or
  // EncodeIndexFile's failure).
  Status Commit(const SplitInfo& info);
  // Removes the temporary file while still holding it, so no other run can
  // take the name meanwhile, then lets it go. Nothing when nothing is held.
  void Abandon();

 private:
  platform::FileServices& fs_;
  const std::filesystem::path index_path_;
  const std::filesystem::path temp_path_;
  platform::ScopedFile file_;
};

// Writes IndexPathFor(info.strFilePath) through an IndexFileWriter with
// default permission bits. On failure the Status has the system's code of the
// create, write or rename that failed, and a file already at the name is
// untouched.
Status WriteIndexFile(const SplitInfo& info,
                      platform::FileServices& fs = platform::SystemFileServices());

}  // namespace karve

#endif  // KARVE_ENGINE_INDEX_FILE_H_
