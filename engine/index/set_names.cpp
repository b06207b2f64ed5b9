/*
 * Builds the paths of a split set by appending suffixes to a given path, and works back from a
 * path to the split file or to a number at its end. IsSetNameInAnotherCase ties these together: it
 * folds a name to capitals, takes it apart, has the matching builder spell it afresh and compares
 * that with the name as given.
 */
#include "engine/index/set_names.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "strings/ascii.h"
#include "strings/utf.h"

namespace karve {
namespace {

// A template so that the UTF-16 build, which never counts UTF-8, still
// compiles the branch that does (`if constexpr` discards nothing outside one).
template <class String>
std::size_t SequenceAt(const String& s, std::size_t i) {
  if constexpr (sizeof(typename String::value_type) == 1) {
    return Utf8SequenceAt(std::string_view(s.data(), s.size()), i);
  } else {
    return 1;
  }
}

}  // namespace

std::filesystem::path IndexPathFor(const std::filesystem::path& file) {
  std::filesystem::path p = file;
  // `+=` joins the text straight onto the last component; `/=` would put in a separator and name
  // something inside a folder.
  p += kIndexSuffix;
  return p;
}

std::filesystem::path PartPathFor(const std::filesystem::path& file, std::int32_t n) {
  std::filesystem::path p = file;
  p += ".PART_" + std::to_string(n);
  return p;
}

std::filesystem::path RecoveryPathFor(const std::filesystem::path& file, unsigned j) {
  std::filesystem::path p = file;
  p += ".RECOVERY_" + std::to_string(j);
  return p;
}

std::filesystem::path RebuiltPathFor(const std::filesystem::path& index_path) {
  constexpr std::size_t kDropped = 6;
  const auto& native = index_path.native();
  if constexpr (sizeof(native[0]) != 1) {
    // UTF-16: six code units go.
    if (native.size() <= kDropped) return {};
    return std::filesystem::path(native.substr(0, native.size() - kDropped));
  } else {
    std::vector<std::size_t> starts;  // byte offset of each character
    // Characters vary in length, so the cut is found by walking from the front. "é.INDEX" is 8
    // bytes but 7 characters, starting at 0, 2, 3 and on to 7; starts[7 - 6] is 2, which keeps the
    // two bytes of "é".
    for (std::size_t i = 0; i < native.size();) {
      starts.push_back(i);
      const std::size_t len = SequenceAt(native, i);
      // A length of 0 must still move on by one byte, or the loop would never end.
      i += len == 0 ? 1 : len;
    }
    if (starts.size() <= kDropped) return {};
    return std::filesystem::path(native.substr(0, starts[starts.size() - kDropped]));
  }
}

std::filesystem::path TemporaryPathFor(const std::filesystem::path& final_path) {
  std::filesystem::path p = final_path;
  p += kTemporarySuffix;
  return p;
}

bool IsSetNameInAnotherCase(const std::filesystem::path& name, const std::filesystem::path& file,
                            std::uint64_t parts, unsigned recovery) {
  using String = std::filesystem::path::string_type;
  const auto upper = [](const String& s) { return AsciiUpperString(s); };
  const std::filesystem::path exact_name = std::filesystem::absolute(name).lexically_normal();
  const std::filesystem::path exact_file = std::filesystem::absolute(file).lexically_normal();
  const String folded = upper(exact_name.native());
  const String base = upper(exact_file.native());
  if (!NativeView(folded).starts_with(base)) return false;
  NativeView rest = NativeView(folded).substr(base.size());
  const char* suffix = "";
  // At most one suffix comes off: with both on the name, the one left in `rest` matches no branch
  // below.
  for (const char* s : {kTemporarySuffix, kCommitSuffix}) {
    if (rest.ends_with(upper(NativeAscii(s)))) {
      rest.remove_suffix(upper(NativeAscii(s)).size());
      suffix = s;
      break;
    }
  }
  // The name as the set spells it, when `rest` is one of the set's.
  std::filesystem::path spelled;
  std::uint64_t n = 0;
  // kIndexSuffix and the two number prefixes are in capitals already, so they match the folded
  // `rest` as they stand; kLockSuffix is lower case and has to be folded first.
  if (rest == NativeAscii(kIndexSuffix)) {
    spelled = IndexPathFor(exact_file);
  } else if (*suffix == '\0' && rest == upper(NativeAscii(kLockSuffix))) {
    spelled = LockPathFor(exact_file);
  } else if (ParsePartNumber(rest, NativeAscii(".PART_"), &n) && n >= 1 && n <= parts) {
    spelled = PartPathFor(exact_file, static_cast<std::int32_t>(n));
  } else if (ParsePartNumber(rest, NativeAscii(".RECOVERY_"), &n) && n >= 1 && n <= recovery) {
    spelled = RecoveryPathFor(exact_file, static_cast<unsigned>(n));
  } else {
    return false;
  }
  spelled += suffix;
  // Here the name matches but for case, so a difference is one of case alone. For file "F" with 3
  // parts, "f.part_2" gives n = 2 and "F.PART_2", hence true; "F.PART_2" itself gives false.
  return spelled != exact_name;
}

std::filesystem::path CommitRecordPathFor(const std::filesystem::path& index_path) {
  std::filesystem::path p = index_path;
  p += kCommitSuffix;
  return p;
}

std::filesystem::path NamedFolderOf(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  return folder;
}

std::filesystem::path LockPathFor(const std::filesystem::path& file) {
  std::filesystem::path p = file;
  p += kLockSuffix;
  return p;
}

bool ParsePartNumber(NativeView name, NativeView prefix, std::uint64_t* n) {
  if (!name.starts_with(prefix)) return false;
  const NativeView digits = name.substr(prefix.size());
  // The empty test comes before digits[0] is read, and ten digits at most keep `value` far below
  // the 64-bit limit.
  if (digits.empty() || digits.size() > 10 || digits[0] == '0') return false;
  // Summed in a local, so *n keeps its old value when a later character is no digit.
  std::uint64_t value = 0;
  for (const auto c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *n = value;
  return true;
}

std::filesystem::path::string_type NativeAscii(const char* text) {
  std::filesystem::path::string_type s;
  for (; *text != '\0'; ++text) s += static_cast<std::filesystem::path::value_type>(*text);
  return s;
}

}  // namespace karve
