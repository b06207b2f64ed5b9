#include "text/outcome_text.h"

#include <ctime>

#include "text/sizes.h"

namespace karve::text {

std::string SplitOutcome(std::uint64_t total_size, std::uint64_t block_size,
                         std::uint64_t parts_with_data) {
  if (parts_with_data == 0) return "no parts and the index";
  std::string text = std::to_string(parts_with_data) + (parts_with_data == 1 ? " part" : " parts");
  // One part holds the whole file, however large the block size.
  const std::uint64_t full = parts_with_data == 1 ? total_size : block_size;
  text += " of " + ByteSize(full);
  const std::uint64_t last = total_size - (parts_with_data - 1) * block_size;
  // Named only when it reads differently: "(the last 1.0 MiB)" beside
  // "of 1.0 MiB" would say nothing.
  if (parts_with_data > 1 && ByteSize(last) != ByteSize(full))
    text += " (the last " + ByteSize(last) + ")";
  return text + " and the index";
}

std::string RevertOutcome(std::uint64_t size, bool verified) {
  return ByteSize(size) + (verified ? ", every part verified against the index's checksums"
                                    : "; the index holds no checksums, so the parts could not "
                                      "be verified");
}

std::string RebuiltOutcome(const std::vector<std::int32_t>& parts) {
  constexpr std::size_t kNamed = 20;
  std::string text = parts.size() == 1 ? "part " : "parts ";
  const std::size_t named = parts.size() < kNamed ? parts.size() : kNamed;
  for (std::size_t i = 0; i < named; ++i) {
    if (i != 0) text += i + 1 == named && named == parts.size() ? " and " : ", ";
    text += std::to_string(parts[i]);
  }
  if (named < parts.size()) text += " and " + std::to_string(parts.size() - named) + " more";
  return text + (parts.size() == 1 ? " was" : " were") + " rebuilt from the recovery files";
}

std::string FileFacts(std::uint64_t size, std::int64_t modified_seconds) {
  std::string text = ByteSize(size) + " (" + std::to_string(size) + " bytes)";
  const auto when = static_cast<std::time_t>(modified_seconds);
  std::tm local{};
#ifdef _WIN32
  const bool known = localtime_s(&local, &when) == 0;
#else
  const bool known = localtime_r(&when, &local) != nullptr;
#endif
  char date[32] = {};
  if (known && std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local) > 0)
    text += std::string(", modified ") + date;
  return text;
}

}  // namespace karve::text
