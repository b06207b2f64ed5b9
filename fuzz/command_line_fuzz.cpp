// karve-cli's command line: the input is the arguments, split at each zero
// byte. Every argument is also read as a size, against a reading of the
// rule written out here the long way, and a line that parses must hold what
// its options said.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "cli/size_arg.h"
#include "engine/index/set_names.h"
#include "engine/index/split_plan.h"

namespace {

void Require(bool ok, const char* what, std::string_view arg = {}) {
  if (!ok) {
    std::fprintf(stderr, "command line: %s: '%.*s'\n", what, static_cast<int>(arg.size()),
                 arg.data());
    std::abort();
  }
}

// Digits, then nothing or one of K M G T: alone or with "iB" in any case
// for powers of 1024, or with a capital "B" for powers of 1000 (only k and
// m of the letters may then be lower case, as split -b takes them).
std::optional<std::uint64_t> SizeByHand(std::string_view text) {
  std::size_t i = 0;
  unsigned __int128 number = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    number = number * 10 + static_cast<unsigned>(text[i] - '0');
    if (number > ~std::uint64_t{0}) return std::nullopt;
    ++i;
  }
  if (i == 0) return std::nullopt;
  const std::string_view unit = text.substr(i);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  unsigned __int128 value = number;
  if (!unit.empty()) {
    const std::size_t at = std::string_view("kmgt").find(lower(unit[0]));
    if (at == std::string_view::npos) return std::nullopt;
    unsigned base = 0;
    if (unit.size() == 1 || (unit.size() == 3 && lower(unit[1]) == 'i' && lower(unit[2]) == 'b'))
      base = 1024;
    else if (unit.size() == 2 && unit[1] == 'B' && unit[0] != 'g' && unit[0] != 't')
      base = 1000;
    else
      return std::nullopt;
    for (std::size_t k = 0; k <= at; ++k) {
      value *= base;
      if (value > ~std::uint64_t{0}) return std::nullopt;
    }
  }
  if (value > ~std::uint64_t{0}) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  for (std::size_t at = 0; at <= all.size() && args.size() < 32;) {
    const std::size_t end = std::min(all.find('\0', at), all.size());
    args.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  if (size == 0) args.clear();

  for (const std::string_view arg : args)
    Require(karve::cli::ParseSize(arg) == SizeByHand(arg), "a size read two ways differs", arg);

  const karve::cli::CommandLine line = karve::cli::ParseCommandLine(args);
  if (!line.error.empty()) return 0;
  using karve::cli::Command;
  Require(args.empty() == (line.command == Command::kNone), "no command without arguments");
  if (line.command == Command::kSplit) {
    Require(!(line.block_size && line.parts), "both a block size and a part count");
    Require(!line.parts || (*line.parts >= 1 && *line.parts <= karve::kMaxPartCount),
            "a part count out of range");
    Require(line.recovery <= karve::kMaxRecoveryCount, "a recovery count out of range");
    Require(!(line.quiet && line.verbose), "quiet and verbose");
  }
  if (line.command == Command::kRevert) {
    Require(!line.output || !line.output->empty(), "an empty output");
  }
  return 0;
}
