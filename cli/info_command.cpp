// karve-cli info INDEX
#include <cinttypes>
#include <cstdio>
#include <string>

#include "cli/command_output.h"
#include "cli/commands.h"
#include "engine/index/set_names.h"
#include "engine/io/part_check.h"
#include "text/file_names.h"
#include "text/sizes.h"

namespace karve::cli {
namespace {

// "2097155 bytes (2.0 MiB)"
std::string Bytes(std::uint64_t n) {
  std::string text = Plural(n, "byte", "bytes");
  if (n >= 1024) text += " (" + text::ByteSize(n) + ")";
  return text;
}

// The command that joins the parts with data into the file without Karve,
// exact whatever the count: `cat F.PART_*` would put PART_10 before PART_2
// and take in any stray file named like a part. Up to nine parts are listed;
// past that a loop counts them.
std::string JoinCommand(const karve::SplitInfo& info, std::uint64_t parts) {
  const std::string file = ShellWord(info.strFilePath);
  const auto part = [&](std::uint64_t n) {
    return ShellWord(karve::PartPathFor(info.strFilePath, static_cast<std::int32_t>(n)));
  };
  constexpr std::uint64_t kListed = 9;
#ifdef _WIN32
  if (parts == 0) return "type nul > " + file;
  if (parts <= kListed) {
    std::string command = "copy /b";
    for (std::uint64_t n = 1; n <= parts; ++n) command += (n == 1 ? " " : " + ") + part(n);
    return command + " " + file;
  }
  // `%i` as typed at the prompt; a batch file doubles it.
  const std::string stem = text::PathBytes(karve::PartPathFor(info.strFilePath, 1));
  return "type nul > " + file + " & for /L %i in (1,1," + std::to_string(parts) + ") do @copy /b " +
         file + " + \"" + stem.substr(0, stem.size() - 1) + "%i\" " + file + " >nul";
#else
  if (parts == 0) return ": > " + file;
  if (parts <= kListed) {
    std::string command = "cat --";
    for (std::uint64_t n = 1; n <= parts; ++n) command += " " + part(n);
    return command + " > " + file;
  }
  const std::string stem = text::PathBytes(karve::PartPathFor(info.strFilePath, 1));
  return "seq " + std::to_string(parts) + " | while read -r i; do cat -- " +
         ShellWord(stem.substr(0, stem.size() - 1)) + "\"$i\" || exit; done > " + file;
#endif
}

// The parts' presence and size, no checksums read; says why when the check
// itself fails.
bool CheckPresence(const std::filesystem::path& index_path, const karve::SplitInfo& info,
                   const karve::IndexChecksums& sums, karve::PartCheck* check) {
  const karve::Status status =
      karve::CheckParts(info, sums, false, check, nullptr, karve::platform::SystemFileServices());
  if (!status.ok())
    PrintCause(status.path().empty() ? index_path : status.path(), status.code(),
               karve::FailureAccount(status));
  return status.ok();
}

// What the index says of the set.
void PrintIndexFacts(const std::filesystem::path& index_path, const karve::SplitInfo& info,
                     const karve::IndexChecksums& sums) {
  std::printf("Index:        %s\n", text::QuotePath(index_path).c_str());
  std::printf("Rebuilds:     %s\n", text::QuotePath(info.strFilePath).c_str());
  std::printf("Total size:   %s\n", Bytes(info.ullTotalSize).c_str());
  std::printf("Block size:   %s\n", Bytes(info.ullBlockSize).c_str());
  std::printf("Block count:  %" PRIu64 "\n", info.ullBlockCount);
  if (sums.present) {
    std::printf("Checksums:    XXH3-128, one for each part and one for the whole file\n");
    std::printf("File hash:    %s\n", sums.file.ToHex().c_str());
  } else {
    std::printf("Checksums:    none; the parts can be checked for presence and size only\n");
  }
}

// The parts with data, how to join them without Karve, and any missing or
// short; kExitOk when all are there.
int PrintParts(const karve::SplitInfo& info, const karve::IndexChecksums& sums,
               const karve::PartCheck& check) {
  // Each missing or short part gets a line, up to this many; then a count.
  constexpr std::size_t kListedProblems = 20;
  std::string holding = Plural(check.parts_needed, "part holds", "parts hold") + " data";
  if (check.parts_needed != info.ullBlockCount)
    holding += "; the others are empty and need not exist";
  std::printf("Parts:        %s\n", holding.c_str());
  // A set read from a cut commit has parts still under their temporary
  // names: a join by the final names would take the old set's bytes.
  if (sums.committing)
    std::printf(
        "Join:         not yet: the split that wrote this set was cut short after its "
        "commit; 'karve-cli repair' gives the parts their names\n");
  else
    std::printf("Join:         %s\n", JoinCommand(info, check.parts_needed).c_str());
  if (check.ok()) {
    std::printf("All parts are there at full size.\n");
    return kExitOk;
  }
  ListProblems(check, kListedProblems, "  ");
  std::printf("%s.\n", SummariseProblems(check).c_str());
  return kExitFailed;
}

}  // namespace

int RunInfo(const CommandLine& line) {
  const std::filesystem::path& index_path = line.operand;
  karve::SplitInfo info;
  karve::IndexChecksums sums;
  int exit_code = kExitOk;
  if (!ReadIndex(index_path, info, sums, false, &exit_code)) return exit_code;
  karve::PartCheck check{};
  if (line.json) {
    if (!CheckPresence(index_path, info, sums, &check)) return kExitFailed;
    std::printf("%s\n", PartsJson(index_path, info, sums, check, false).c_str());
    return check.ok() ? kExitOk : kExitFailed;
  }
  PrintIndexFacts(index_path, info, sums);
  if (!CheckPresence(index_path, info, sums, &check)) return kExitFailed;
  return PrintParts(info, sums, check);
}

}  // namespace karve::cli
