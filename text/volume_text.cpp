/*
 * Turns a volume's shortfall into one sentence, worded by whether the file-size limit or the free
 * room falls short.
 */
#include "text/volume_text.h"

#include "text/file_names.h"
#include "text/sizes.h"

namespace karve::text {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

std::string Quoted(const std::filesystem::path& folder) {
  return folder.empty() ? std::string("the current folder") : QuotePath(folder);
}

}  // namespace

std::string FileSizeLimitText(std::uint64_t limit) {
  // ByteSize would round 4294967295 to "4.0 GiB" and hide the missing byte; here adding 1 gives
  // exactly 4 GiB, so it reads "4 GiB - 1 byte".
  if (limit != platform::kNoFileSizeLimit && (limit + 1) % kGiB == 0)
    return std::to_string((limit + 1) / kGiB) + " GiB - 1 byte";
  return ByteSize(limit);
}

std::string ShortfallText(const VolumeShortfall& shortfall) {
  switch (shortfall.limit) {
    case VolumeShortfall::Limit::kFileSize: {
      const std::string system =
          shortfall.file_system.empty() ? "This volume" : shortfall.file_system;
      // The division rounds down, so the advice never exceeds largest_block: 4294967295 bytes
      // gives 4095 MiB.
      return system + " holds files up to " + FileSizeLimitText(shortfall.max_file_size) +
             ": choose a block of at most " + std::to_string(shortfall.largest_block / kMiB) +
             " MiB";
    }
    // Leaves the switch for the return below, which also serves any value without a case.
    case VolumeShortfall::Limit::kRoom:
      break;
  }
  return "needs " + ByteSize(shortfall.need) + ", " + ByteSize(shortfall.free) + " free on " +
         Quoted(shortfall.folder);
}

}  // namespace karve::text
