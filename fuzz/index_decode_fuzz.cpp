// The index decoder on any bytes, of either version and any length, from
// memory and from a file. The first byte steers: bit 0 makes the trailer's
// own check right for the bytes (so mutations get past it to the numbers),
// bit 1 also reads the bytes from a file. What decodes must encode back to
// the very same bytes, and both ways of reading must agree; an index read
// without checksums is exactly its 24 bytes, never a longer file whose
// trailer was lost.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/index/index_file.h"
#include "fuzz/fuzz_input.h"

namespace {

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "index decoder: %s\n", what);
    std::abort();
  }
}

std::vector<karve::Hash128> PartHashesOf(const karve::IndexChecksums& sums) {
  std::vector<karve::Hash128> hashes;
  for (std::uint64_t k = 0; k < sums.parts.size(); ++k) {
    karve::Hash128 h;
    Require(sums.parts.Get(k, &h).ok(), "a part hash of a decoded index cannot be read");
    hashes.push_back(h);
  }
  return hashes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t steer = data[0];
  std::vector<std::byte> bytes(size - 1);
  for (std::size_t i = 1; i < size; ++i) bytes[i - 1] = static_cast<std::byte>(data[i]);
  if ((steer & 1) != 0 && bytes.size() >= karve::kIndexFileSize + 16) {
    const std::size_t covered = bytes.size() - 16;
    const auto check = karve::HashBytes(bytes.data(), covered).Bytes();
    std::copy(check.begin(), check.end(), bytes.begin() + static_cast<std::ptrdiff_t>(covered));
  }

  karve::SplitInfo info;
  karve::IndexChecksums sums;
  const karve::Status s = karve::DecodeIndexFile(bytes.data(), bytes.size(), &info, &sums);
  if (s.ok()) {
    Require(sums.present || bytes.size() == karve::kIndexFileSize,
            "an index without checksums read from other than exactly 24 bytes");
    if (sums.present) {
      Require(sums.parts.size() == karve::BlockCountFor(info.ullTotalSize, info.ullBlockSize),
              "the part hashes do not fit the numbers");
    }
    std::vector<std::byte> again;
    Require(karve::EncodeIndexFile(info, sums, &again).ok(), "a decoded index does not encode");
    Require(again == bytes, "a decoded index encodes to other bytes");
  } else {
    Require(s.IsShortFile() || s.IsDamaged(), "a refused index fails with a cause of its own");
  }

  if ((steer & 2) != 0) {
    karve::fuzz::ClearScratch();
    const auto path = karve::fuzz::ScratchFolder() / "f.INDEX";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    Require(f != nullptr, "cannot write the scratch index");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    karve::SplitInfo read;
    karve::IndexChecksums read_sums;
    const karve::Status r = karve::ReadIndexFileAsItStands(path, &read, &read_sums,
                                                           karve::platform::SystemFileServices());
    Require(r.ok() == s.ok() && r.kind() == s.kind() && r.code() == s.code(),
            "file and memory decode differently");
    if (r.ok()) {
      Require(read.ullTotalSize == info.ullTotalSize && read.ullBlockSize == info.ullBlockSize &&
                  read.ullBlockCount == info.ullBlockCount && read_sums.present == sums.present &&
                  read_sums.file == sums.file &&
                  read_sums.recovery.hashes == sums.recovery.hashes &&
                  PartHashesOf(read_sums) == PartHashesOf(sums),
              "file and memory decode to different plans");
    }
  }
  return 0;
}
