// The names of a set's files.
//
// A split of F writes F.INDEX, the parts F.PART_1 .. F.PART_n and, with
// recovery files, F.RECOVERY_1 .. N; each is first written under its
// temporary name. A revert finds F as the index path less its last six
// characters, whatever they are. These names are the set's format: they
// never change.
#ifndef KARVE_ENGINE_INDEX_SET_NAMES_H_
#define KARVE_ENGINE_INDEX_SET_NAMES_H_

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace karve {

inline constexpr char kIndexSuffix[] = ".INDEX";
// Part numbers are printed as 32-bit signed decimals, so no more can be named.
inline constexpr std::uint64_t kMaxPartCount = 2147483647;
// What every temporary name ends with: a file under such a name is never
// complete, and one that no run holds is a leftover of a killed run.
inline constexpr char kTemporarySuffix[] = ".karve-partial";
// The new index while a set takes it on (see set_commit.h).
inline constexpr char kCommitSuffix[] = ".karve-commit";

// The folder `file` is in, "." for a bare name: one to open, and to name in
// a failure, where an empty name would say nothing.
std::filesystem::path NamedFolderOf(const std::filesystem::path& file);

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

// "<index>.karve-commit": the new index, while the set takes it on.
std::filesystem::path CommitRecordPathFor(const std::filesystem::path& index_path);

// True when `name` is, ignoring the case of ASCII letters but not spelled
// exactly so, a name the set of `file` with `parts` parts and `recovery`
// recovery files writes: its index, a part, a recovery file, or one of
// these under its temporary or commit name, or its lock file. A file system that ignores case
// takes such a name for the same file, even where it gives each spelling
// its own identity (exFAT through FUSE), so no run may write it over `name`.
// Both paths are compared as given, made absolute.
bool IsSetNameInAnotherCase(const std::filesystem::path& name, const std::filesystem::path& file,
                            std::uint64_t parts, unsigned recovery);

// "<file>.karve-lock": held by the one run that may change the set of <file>.
inline constexpr char kLockSuffix[] = ".karve-lock";
std::filesystem::path LockPathFor(const std::filesystem::path& file);

// True when `name` is "<prefix><n>" for a plain decimal n (no leading 0)
// of at most 10 digits, with *n set. In the system's own characters, so a
// name that is no valid text on Windows is compared, not converted.
using NativeView = std::basic_string_view<std::filesystem::path::value_type>;
bool ParsePartNumber(NativeView name, NativeView prefix, std::uint64_t* n);
// ASCII `text` in the system's own characters.
std::filesystem::path::string_type NativeAscii(const char* text);

}  // namespace karve

#endif  // KARVE_ENGINE_INDEX_SET_NAMES_H_
