#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace karve::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "karve-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<char> PatternBytes(std::uint64_t offset, std::size_t length) {
  std::vector<char> out(length);
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint64_t x = offset + i;
    // Mixes the position's bytes so neighbouring blocks never look alike.
    out[i] = static_cast<char>((x * 2654435761u >> 13) ^ (x >> 8) ^ (x >> 24) ^ x);
  }
  return out;
}

void WriteFile(const std::filesystem::path& p, const std::vector<char>& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

void WritePatternFile(const std::filesystem::path& p, std::uint64_t size) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  constexpr std::size_t kChunk = 1 << 20;
  for (std::uint64_t at = 0; at < size; at += kChunk) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - at));
    const auto bytes = PatternBytes(at, n);
    f.write(bytes.data(), static_cast<std::streamsize>(n));
  }
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::vector<char> ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  std::vector<char> bytes(std::filesystem::file_size(p));
  f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (static_cast<std::size_t>(f.gcount()) != bytes.size())
    throw std::runtime_error("short read of " + p.string());
  return bytes;
}

::testing::AssertionResult SameBytes(const std::vector<char>& actual,
                                     const std::vector<char>& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure()
           << "size " << actual.size() << ", expected " << expected.size();
  const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin());
  return ::testing::AssertionFailure() << "first difference at byte "
                                       << (diff.first - actual.begin());
}

}  // namespace karve::testing
