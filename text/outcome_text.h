// What a finished split or revert says beneath its "Karve OK." or
// "Revert OK.": what was written, in words both front ends share. The
// caller adds where, in its own encoding of the path.
#ifndef KARVE_TEXT_OUTCOME_TEXT_H_
#define KARVE_TEXT_OUTCOME_TEXT_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace karve::text {

// "3 parts of 700.0 MiB and the index", "3 parts of 700.0 MiB (the last
// 12.0 MiB) and the index" (the last named when its size reads otherwise), "1 part of 5.0 MiB and
// the index", "no parts and the index" (an empty file).
std::string SplitOutcome(std::uint64_t total_size, std::uint64_t block_size,
                         std::uint64_t parts_with_data);

// "5.0 MiB, every part verified against the index's checksums", or, for an
// index without checksums, "5.0 MiB; the index holds no checksums, so the
// parts could not be verified".
std::string RevertOutcome(std::uint64_t size, bool verified);

// "part 3 was rebuilt from the recovery files", "parts 2 and 7 were
// rebuilt ...", "parts 1, 4 and 9 ..."; past 20 numbers, "and N more".
std::string RebuiltOutcome(const std::vector<std::int32_t>& parts);

// "parts 2 and 5 are missing; looked in '/media/a' and '/media/b'": the
// parts a revert cannot find (`more` beyond those listed) and the folders
// it looked in, the index's first.
std::string MissingPartsText(const std::vector<std::int32_t>& parts, std::uint64_t more,
                             const std::vector<std::filesystem::path>& looked_in);
// A file's size and last change, as a question about replacing it shows
// them: "12.0 MiB (12582912 bytes), modified 2026-12-18 01:50" (local time).
std::string FileFacts(std::uint64_t size, std::int64_t modified_seconds);

}  // namespace karve::text

#endif  // KARVE_TEXT_OUTCOME_TEXT_H_
