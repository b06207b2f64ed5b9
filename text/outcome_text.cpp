/*
 * Words the results of a split or revert, the parts rebuilt or missing, and a file's size and
 * date. The functions keep no state and only build strings from the figures they are given.
 * Sentences about parts share one list builder, which caps the numbers shown; each caller adds a
 * verb that agrees with the count.
 */
#include "text/outcome_text.h"

#include <ctime>

#include "text/file_names.h"
#include "text/sizes.h"

namespace karve::text {

std::string SplitOutcome(std::uint64_t total_size, std::uint64_t block_size,
                         std::uint64_t parts_with_data) {
  if (parts_with_data == 0) return "no parts and the index";
  std::string text = std::to_string(parts_with_data) + (parts_with_data == 1 ? " part" : " parts");
  // One part holds the whole file, however large the block size.
  const std::uint64_t full = parts_with_data == 1 ? total_size : block_size;
  text += " of " + ByteSize(full);
  // Unsigned, so the arguments must agree: the parts before the last may not add up to more than
  // total_size. For 1412 MiB in 700 MiB blocks, three parts leave 12 MiB.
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

namespace {

// "part 3", "parts 2 and 7", "parts 1, 4 and 9"; past 20 numbers, "and N
// more", counting `more` beyond the list.
std::string PartList(const std::vector<std::int32_t>& parts, std::uint64_t more = 0) {
  constexpr std::size_t kNamed = 20;
  const std::uint64_t count = parts.size() + more;
  std::string text = count == 1 ? "part " : "parts ";
  const std::size_t named = parts.size() < kNamed ? parts.size() : kNamed;
  for (std::size_t i = 0; i < named; ++i) {
    // " and " joins the last number only when the list is complete; otherwise the tail below
    // brings its own. With 22 parts, 20 numbers are joined by commas, then " and 2 more" follows.
    if (i != 0) text += i + 1 == named && named == count ? " and " : ", ";
    text += std::to_string(parts[i]);
  }
  if (named < count) text += " and " + std::to_string(count - named) + " more";
  return text;
}

}  // namespace

std::string RebuiltOutcome(const std::vector<std::int32_t>& parts) {
  return PartList(parts) + (parts.size() == 1 ? " was" : " were") +
         " rebuilt from the recovery files";
}

std::string MissingPartsText(const std::vector<std::int32_t>& parts, std::uint64_t more,
                             const std::vector<std::filesystem::path>& looked_in) {
  // The verb counts `more` as PartList does, so one listed part with two more still reads "are".
  std::string text =
      PartList(parts, more) + (parts.size() + more == 1 ? " is" : " are") + " missing; looked in ";
  for (std::size_t i = 0; i < looked_in.size(); ++i) {
    if (i != 0) text += i + 1 == looked_in.size() ? " and " : ", ";
    // An empty path would be quoted as '', which tells the reader nothing, so it is put into
    // words.
    text += looked_in[i].empty() ? std::string("the current folder") : QuotePath(looked_in[i]);
  }
  return text;
}

std::string FileFacts(std::uint64_t size, std::int64_t modified_seconds) {
  std::string text = ByteSize(size) + " (" + std::to_string(size) + " bytes)";
  const auto when = static_cast<std::time_t>(modified_seconds);
  std::tm local{};
#ifdef _WIN32
  // The two platforms take these arguments in opposite order and signal failure differently; both
  // fill the local buffer.
  const bool known = localtime_s(&local, &when) == 0;
#else
  const bool known = localtime_r(&when, &local) != nullptr;
#endif
  char date[32] = {};
  // A time that cannot be converted or formatted drops the date and leaves the size alone.
  if (known && std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local) > 0)
    text += std::string(", modified ") + date;
  return text;
}

}  // namespace karve::text
