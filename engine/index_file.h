// The index file and the names of the part files.
//
// A split of F writes F.INDEX and the parts F.PART_1 .. F.PART_n. The index
// begins with 24 bytes: total size, block size, block count, each unsigned
// 64-bit least significant byte first. Any reader of those 24 bytes keeps
// working, so they never change. After them comes a checksum trailer, all
// numbers little-endian:
//   24  "KARVESUM"                 magic tag
//   32  u32 version                1
//   36  u32 algorithm              1: XXH3-128
//   40  u64 n                      parts that hold data (the rounded-up
//                                  quotient of total by block size)
//   48  n x 16 bytes               each part's hash, canonical form
//   ..  16 bytes                   the whole file's hash
//   ..  16 bytes                   hash of every byte before it (offset 0 on)
// An index of more than 24 bytes that does not go on with the tag is read
// as its first 24 bytes, unless it has exactly the length of the trailer its
// numbers call for: that is a trailer with a damaged tag, and no index. One
// that goes on with the tag must be exactly such a trailer.
// A revert finds F as the index path less its last six characters, whatever
// they are.
#ifndef KARVE_ENGINE_INDEX_FILE_H_
#define KARVE_ENGINE_INDEX_FILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/split_plan.h"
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
// The index path less its last six characters: UTF-16 code units on Windows;
// elsewhere Unicode code points of a UTF-8 path, counting each byte that is not
// part of a valid UTF-8 sequence as one character. Shorter paths give empty.
std::filesystem::path RebuiltPathFor(const std::filesystem::path& index_path);

// "<name>.karve-partial": where a file is written before it takes its name.
std::filesystem::path TemporaryPathFor(const std::filesystem::path& final_path);

// The number of parts that hold data: never more than the count, and never
// a part past the end of the file, whatever the count says.
std::uint64_t PartsWithData(const SplitInfo& info);

std::array<std::byte, kIndexFileSize> EncodeIndex(const SplitInfo& info);
void DecodeIndex(const std::array<std::byte, kIndexFileSize>& bytes, SplitInfo& info);
// The whole index file: the 24 bytes, then the trailer when
// info.checksums.present.
std::vector<std::byte> EncodeIndexFile(const SplitInfo& info);
// Reads a whole index file's bytes into the numbers and checksums of `info`.
// 0, or the code of why they are no index: ErrorShortFile() for fewer than 24
// bytes, ErrorInvalidData() for a trailer that is not whole and sound.
int DecodeIndexFile(const std::byte* data, std::size_t size, SplitInfo& info);

// Writes IndexPathFor(info.strFilePath), with a trailer when the plan carries
// checksums, under a temporary name first. 1 on success; 0 when the file
// cannot be created or the write fails or falls short (a full disk), with the
// system's code in *error_code; a file already at the name is then untouched.
int WriteIndexFile(const SplitInfo& info, int* error_code = nullptr,
                   platform::FileServices& fs = platform::SystemFileServices());

// Reads `index_path` into the numbers and checksums of `info`, sets its path
// by RebuiltPathFor and strIndexPath to `index_path`. 0 when the file cannot
// be opened, is no regular file, holds fewer than 24 bytes or a trailer that
// fails its check; `info` is then left untouched and *error_code says why.
int ReadIndexFile(std::filesystem::path index_path, SplitInfo& info, int* error_code = nullptr,
                  platform::FileServices& fs = platform::SystemFileServices());

}  // namespace karve

#endif  // KARVE_ENGINE_INDEX_FILE_H_
