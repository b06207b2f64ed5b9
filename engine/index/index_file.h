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
// reading. An index without checksums (as older copies wrote) is exactly
// 24 bytes; one of any other length that does not go on with the tag is
// damaged (a trailer that lost its tag or some of its bytes) and refused,
// never read as its first 24 bytes with its checksums unseen. One that goes
// on with the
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
// rules live in it alone. A set's writer commits the index with its parts.
#ifndef KARVE_ENGINE_INDEX_INDEX_FILE_H_
#define KARVE_ENGINE_INDEX_INDEX_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/index/index_checksums.h"
#include "engine/index/set_names.h"
#include "engine/index/split_plan.h"
#include "engine/status.h"
#include "platform/file_services.h"

namespace karve {

inline constexpr std::size_t kIndexFileSize = 24;
inline constexpr char kTrailerMagic[] = "KARVESUM";
inline constexpr std::size_t kTrailerFixedSize = 24 + 16 + 16;  // head, file hash, check

// The encoder: stores in *out the whole index file for `info`, its 24 bytes,
// then the trailer when sums.present, with one hash for each entry of
// sums.parts (a split gives one per part that holds data), and as version 2
// when sums.recovery names recovery files. Fails only when a part hash left
// in an index file can no longer be read (see PartHashes::Get); *out is then
// untouched.
Status EncodeIndexFile(const SplitInfo& info, const IndexChecksums& sums,
                       std::vector<std::byte>* out);

// Decodes the `size` bytes at `data` as a whole index file. On success stores
// its numbers in *info and its checksums (the part hashes held in memory) in
// *sums; the paths are left as they were. On failure both are untouched and
// the Status,
// with no path, has ErrorShortFile() for fewer than 24 bytes or
// ErrorInvalidData() for more than 24 bytes without a trailer, or a trailer
// that is not whole and sound or that claims more parts than its total can
// have.
Status DecodeIndexFile(const std::byte* data, std::size_t size, SplitInfo* info,
                       IndexChecksums* sums);

// Reads the index file at `index_path` by the same rules as DecodeIndexFile,
// and changes no file. A commit of its set that a kill or power cut stopped
// after its commit point (a record "<index>.karve-commit" that is a whole,
// sound index with checksums, see engine/index/set_commit.h) made the record
// the set's index: it is read in place of the index, with
// sums->committing set, so that the set's files are looked for
// under their temporary names first. A record that is not such an index was
// never a commit point and is passed over. Only a command that writes the
// set finishes the commit (engine/io/finish_commit.h).
// On success stores in *info its numbers and strFilePath by
// RebuiltPathFor(index_path), and in *sums its checksums and index_path =
// `index_path` (no part folders). The part hashes stay in the index: *sums,
// and its copies, keep it open through `fs` (which must outlive them) and
// read a hash when asked; *info holds nothing open. On failure both are
// untouched, the index is closed, and the Status, about
// `index_path`, has the system's code when the file cannot be opened
// (anything but a regular file included), measured or read, or the codes
// DecodeIndexFile gives.
Status ReadIndexFile(std::filesystem::path index_path, SplitInfo* info, IndexChecksums* sums,
                     platform::FileServices& fs);

// As ReadIndexFile, of the file at `index_path` alone, whatever record
// stands beside it.
Status ReadIndexFileAsItStands(std::filesystem::path index_path, SplitInfo* info,
                               IndexChecksums* sums, platform::FileServices& fs);

// Reads, by the same rules, the copy of an index that another file keeps:
// the `length` bytes at `offset` of the file at `path` (a range past the
// file's end is refused). On success stores the numbers in *info and the
// checksums in *sums, the paths left as they were; the part hashes stay in
// that file, kept open. Failures are about `path`.
Status ReadIndexCopy(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length,
                     SplitInfo* info, IndexChecksums* sums, platform::FileServices& fs);

}  // namespace karve

#endif  // KARVE_ENGINE_INDEX_INDEX_FILE_H_
