// The index file and the names of the part files.
//
// A split of F writes F.INDEX (24 bytes: total size, block size, block count,
// each unsigned 64-bit least significant byte first, nothing else) and the
// parts F.PART_1 .. F.PART_n. A revert finds F as the index path less its last
// six characters, whatever they are. These are stored formats: other copies of
// this program read and write them, so they never change.
#ifndef KARVE_ENGINE_INDEX_FILE_H_
#define KARVE_ENGINE_INDEX_FILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "engine/split_plan.h"
#include "platform/file_services.h"

namespace karve {

inline constexpr std::size_t kIndexFileSize = 24;
inline constexpr char kIndexSuffix[] = ".INDEX";
// Part numbers are printed as 32-bit signed decimals, so no more can be named.
inline constexpr std::uint64_t kMaxPartCount = 2147483647;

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

std::array<std::byte, kIndexFileSize> EncodeIndex(const SplitInfo& info);
void DecodeIndex(const std::array<std::byte, kIndexFileSize>& bytes, SplitInfo& info);

// Creates IndexPathFor(info.strFilePath) anew and writes the 24 bytes.
// 1 on success; 0 when the file cannot be created or the write fails or falls
// short (a full disk), with the system's code in *error_code.
int WriteIndexFile(const SplitInfo& info, int* error_code = nullptr,
                   platform::FileServices& fs = platform::SystemFileServices());

// Reads the first 24 bytes of `index_path` into the numbers of `info` and sets
// its path by RebuiltPathFor. 0 when the file cannot be opened or holds fewer
// than 24 bytes; `info` is then left untouched and *error_code says why.
int ReadIndexFile(std::filesystem::path index_path, SplitInfo& info, int* error_code = nullptr,
                  platform::FileServices& fs = platform::SystemFileServices());

}  // namespace karve

#endif  // KARVE_ENGINE_INDEX_FILE_H_
