// A set on the disk with recovery files, crafted and then damaged: the
// check, the assessment, the repair in place and the revert that rebuilds
// on the fly. The input gives the numbers (one to three parts, one to three
// recovery files), the bytes at the head of each part, what happens to each
// file (kept, removed, cut short, a byte changed, bytes added) and, with
// its flag, changes to the index whose trailer check is then made right
// again. Files go to a scratch folder on a memory file system, small enough
// to be written anew for every input.
//
// After that, with its flags (inputs that end before them write sets as
// before copies were kept), each recovery file gets the index's copy past
// its shards and is damaged again, and the index is lost or damaged and
// rebuilt from the copies.
//
// An index that decodes is what the run trusts: a repair that succeeds
// leaves every file matching it, and for a set whose index was not touched,
// a repair or revert the assessment allows succeeds and gives back the
// original bytes. An index rebuilt from a copy is the index as written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/io/part_check.h"
#include "engine/read/revert_file.h"
#include "engine/recovery/index_copy.h"
#include "engine/recovery/recovery_code.h"
#include "engine/recovery/recovery_files.h"
#include "engine/recovery/repair_set.h"
#include "fuzz/fuzz_input.h"

namespace {

using Bytes = std::vector<std::byte>;

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "repair set: %s\n", what);
    std::abort();
  }
}

void Write(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  Require(static_cast<bool>(out), "cannot write a file of the set");
}

Bytes Read(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  Bytes out(error ? 0 : static_cast<std::size_t>(size));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return out;
}

class Memory final : public karve::RecoveryFileIo {
 public:
  explicit Memory(std::vector<Bytes>& files) : files_(files) {}
  karve::Status ReadRecovery(unsigned file, std::uint64_t offset,
                             std::span<std::byte> out) override {
    std::memcpy(out.data(), files_[file].data() + offset, out.size());
    return karve::Status::Ok();
  }
  karve::Status WriteRecovery(unsigned file, std::uint64_t offset,
                              std::span<const std::byte> data) override {
    std::memcpy(files_[file].data() + offset, data.data(), data.size());
    return karve::Status::Ok();
  }

 private:
  std::vector<Bytes>& files_;
};

// What happens to one file of the set.
void Damage(karve::fuzz::FuzzInput& in, const std::filesystem::path& path) {
  const std::uint8_t what = in.Byte() % 8;
  if (what < 3) return;  // most files stay whole
  Bytes bytes = Read(path);
  const std::uint64_t at = bytes.empty() ? 0 : in.Number(3) % bytes.size();
  switch (what) {
    case 3:
      std::filesystem::remove(path);
      return;
    case 4:
      bytes.resize(static_cast<std::size_t>(at));
      break;
    case 5:
    case 6:
      if (!bytes.empty())
        bytes[static_cast<std::size_t>(at)] ^= static_cast<std::byte>(in.Byte() | 1);
      break;
    default:
      bytes.resize(bytes.size() + 1 + in.Byte());
      break;
  }
  Write(path, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  karve::fuzz::FuzzInput in(data, size);
  karve::fuzz::ClearScratch();
  const std::uint64_t parts = in.Byte() % 4 == 0 ? 2 : 1;
  const auto count = static_cast<unsigned>(in.Between(1, 3, 1));
  // One part may be of any length, its block longer still. Two need more
  // than the smallest block a split makes between them (an index that
  // claims more parts is refused), so a block of over half of it.
  std::uint64_t total = 0, block = 0;
  if (parts == 1) {
    total = in.Between(1, 64 << 10, 3);
    block = total + in.Number(3) % karve::MIN_BLOCK_SIZE;
  } else {
    block = karve::MIN_BLOCK_SIZE / 2 + 1 + in.Number(2);
    total = karve::MIN_BLOCK_SIZE + 1 + in.Number(3) % (2 * block - karve::MIN_BLOCK_SIZE);
  }
  karve::RecoveryLayout layout;
  Require(karve::PlanRecovery(total, block, parts, count, layout).ok(), "a small set cannot plan");

  // The file: zeros, with the input's bytes at the head of every part.
  Bytes file(static_cast<std::size_t>(total));
  for (std::uint64_t p = 0; p < parts; ++p) {
    const auto head = in.Bytes(64);
    std::memcpy(file.data() + p * block, head.data(),
                std::min<std::size_t>(head.size(), static_cast<std::size_t>(total - p * block)));
  }

  const auto base = karve::fuzz::ScratchFolder() / "f";
  karve::SplitInfo plan;
  karve::IndexChecksums plan_sums;
  plan.ullTotalSize = total;
  plan.ullBlockSize = block;
  plan.ullBlockCount = parts;
  plan_sums.present = true;
  std::vector<Bytes> recovery(count, Bytes(static_cast<std::size_t>(layout.recovery_file_size)));
  Memory memory(recovery);
  karve::RecoveryEncoder encoder(layout, memory);
  for (std::uint64_t p = 0; p < parts; ++p) {
    const std::size_t length = static_cast<std::size_t>(karve::PartLength(layout, p));
    const Bytes part(file.begin() + static_cast<std::ptrdiff_t>(p * block),
                     file.begin() + static_cast<std::ptrdiff_t>(p * block + length));
    Write(karve::PartPathFor(base, static_cast<std::int32_t>(p + 1)), part);
    plan_sums.parts.push_back(karve::HashBytes(part.data(), part.size()));
    Require(encoder.Feed(p, 0, part).ok(), "the coder refuses a part");
  }
  Require(encoder.Finish().ok(), "the coder does not finish");
  plan_sums.file = karve::HashBytes(file.data(), file.size());
  plan_sums.recovery = {count, karve::kMaxShardsPerGroup - count, layout.recovery_file_size, {}};
  for (unsigned j = 0; j < count; ++j) {
    Write(karve::RecoveryPathFor(base, j + 1), recovery[j]);
    plan_sums.recovery.hashes.push_back(karve::HashBytes(recovery[j].data(), recovery[j].size()));
  }
  Bytes index;
  Require(karve::EncodeIndexFile(plan, plan_sums, &index).ok(), "the index does not encode");
  // A crafted index: bytes changed, the trailer's check made right again.
  const bool crafted = in.Flag();
  if (crafted) {
    for (int changes = 1 + in.Byte() % 4; changes > 0; --changes)
      index[in.Number(2) % (index.size() - 16)] ^= std::byte{in.Byte()};
    const auto check = karve::HashBytes(index.data(), index.size() - 16).Bytes();
    std::copy(check.begin(), check.end(), index.end() - 16);
  }
  const auto index_path = karve::IndexPathFor(base);
  Write(index_path, index);
  for (std::uint64_t p = 0; p < parts; ++p)
    Damage(in, karve::PartPathFor(base, static_cast<std::int32_t>(p + 1)));
  for (unsigned j = 0; j < count; ++j) Damage(in, karve::RecoveryPathFor(base, j + 1));

  // The copies: written past whatever each recovery file now holds, as a
  // split writes them past the shards, then damaged in their turn.
  karve::platform::FileServices& fs = karve::platform::SystemFileServices();
  if (in.Flag()) {
    for (unsigned j = 0; j < count; ++j) {
      const auto path = karve::RecoveryPathFor(base, j + 1);
      if (!std::filesystem::exists(path)) continue;
      const Bytes bytes = Read(path);
      const auto temp = karve::TemporaryPathFor(path);
      {
        karve::platform::ScopedFile file(
            fs, fs.CreateTemporary(temp, karve::platform::kDefaultPermissions));
        Require(file.valid() && fs.Write(file.get(), bytes.data(), bytes.size()) &&
                    karve::WriteIndexCopy(fs, file.get(), bytes.size(), index, path).ok(),
                "cannot write the index's copy");
      }
      Require(fs.Rename(temp, path), "cannot name a recovery file with its copy");
    }
    for (unsigned j = 0; j < count; ++j) Damage(in, karve::RecoveryPathFor(base, j + 1));
  }
  // The index lost, or a byte of it changed, and back from a copy if one is
  // sound.
  if (in.Flag()) {
    Bytes damaged = index;
    const bool removed = in.Flag();
    if (removed) {
      std::filesystem::remove(index_path);
    } else {
      damaged[in.Number(2) % damaged.size()] ^= static_cast<std::byte>(in.Byte() | 1);
      Write(index_path, damaged);
    }
    std::filesystem::path from;
    karve::RepairSetOptions quick;
    quick.durable = false;
    if (!karve::RestoreIndex(fs, index_path, quick, &from).ok()) {
      Require(removed ? !std::filesystem::exists(index_path) : Read(index_path) == damaged,
              "a failed rebuild of the index changes it");
      return 0;
    }
    Require(Read(index_path) == index, "the index rebuilt from a copy is not the index");
  }

  karve::SplitInfo info;
  karve::IndexChecksums sums;
  if (!karve::ReadIndexFile(index_path, &info, &sums, karve::platform::SystemFileServices()).ok()) {
    Require(crafted, "the index as written is refused");
    return 0;
  }
  karve::PartCheck check;
  karve::RecoveryCheck recovery_check;
  if (!karve::CheckParts(info, sums, true, &check, nullptr, karve::platform::SystemFileServices())
           .ok() ||
      !karve::CheckRecoveryFiles(info, sums, true, &recovery_check, nullptr,
                                 karve::platform::SystemFileServices())
           .ok()) {
    Require(crafted, "the check of a set fails");
    return 0;
  }
  const karve::SetDamage damage = karve::AssessDamage(sums, check, recovery_check);

  // The revert first, while the set is still damaged.
  const auto output = karve::fuzz::ScratchFolder() / "out";
  const int reverted = karve::RevertFile(info, sums, nullptr, karve::platform::SystemFileServices(),
                                         output, karve::RevertOptions{.durable = false}, nullptr)
                               .ok()
                           ? 1
                           : 0;
  if (!crafted) {
    Require(reverted == (check.ok() || damage.repairable),
            "a revert the damage allows fails, or one it does not succeeds");
  }
  if (reverted == 1 && !crafted) Require(Read(output) == file, "a revert gives other bytes");

  std::vector<std::filesystem::path> rebuilt;
  const karve::Status repaired = karve::RepairSet(
      info, sums, check, recovery_check, nullptr, karve::platform::SystemFileServices(),
      karve::RepairSetOptions{.durable = false}, &rebuilt);
  if (!crafted) Require(repaired.ok() == damage.repairable, "the repair and the assessment differ");
  if (repaired.ok()) {
    karve::PartCheck again;
    karve::RecoveryCheck recovery_again;
    Require(
        karve::CheckParts(info, sums, true, &again, nullptr, karve::platform::SystemFileServices())
                .ok() &&
            again.ok(),
        "a repaired part is not good");
    Require(karve::CheckRecoveryFiles(info, sums, true, &recovery_again, nullptr,
                                      karve::platform::SystemFileServices())
                    .ok() &&
                recovery_again.ok(),
            "a repaired recovery file is not good");
    Require(recovery_again.past_end.empty(), "a repaired recovery file holds bytes past its end");
  }
  return 0;
}
