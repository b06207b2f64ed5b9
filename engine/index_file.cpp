#include "engine/index_file.h"

#include "platform/utf.h"

#include <algorithm>
#include <string>
#include <vector>

namespace karve {
namespace {

void PutLe64(std::byte* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::byte>((v >> (8 * i)) & 0xff);
}

std::uint64_t GetLe64(const std::byte* in) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | std::to_integer<std::uint64_t>(in[i]);
  return v;
}

void PutLe32(std::byte* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::byte>((v >> (8 * i)) & 0xff);
}

std::uint32_t GetLe32(const std::byte* in) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | std::to_integer<std::uint32_t>(in[i]);
  return v;
}

std::byte* PutHash(std::byte* out, const Hash128& h) {
  const auto bytes = h.Bytes();
  return std::copy(bytes.begin(), bytes.end(), out);
}

constexpr std::uint32_t kTrailerVersion = 1;

// The length a whole index with a trailer has for the numbers in its first
// 24 bytes; 0 when they call for no trailer that could be written.
std::uint64_t TrailerIndexSizeFor(const SplitInfo& head) {
  if (head.ullBlockSize == 0) return 0;
  const std::uint64_t n = BlockCountFor(head.ullTotalSize, head.ullBlockSize);
  if (n > kMaxPartCount) return 0;
  return kIndexFileSize + kTrailerFixedSize + 16 * n;
}

bool HasTag(const std::byte* data, std::size_t size) {
  return size >= kIndexFileSize + 8 &&
         std::equal(data + kIndexFileSize, data + kIndexFileSize + 8,
                    reinterpret_cast<const std::byte*>(kTrailerMagic));
}
constexpr std::uint32_t kAlgorithmXxh3_128 = 1;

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

bool DescribesRebuild(const SplitInfo& info) {
  return info.ullBlockSize != 0 && info.ullBlockCount <= kMaxPartCount &&
         info.ullBlockCount >= BlockCountFor(info.ullTotalSize, info.ullBlockSize);
}

std::filesystem::path IndexPathFor(const std::filesystem::path& file) {
  std::filesystem::path p = file;
  p += kIndexSuffix;
  return p;
}

std::filesystem::path PartPathFor(const std::filesystem::path& file, std::int32_t n) {
  std::filesystem::path p = file;
  p += ".PART_" + std::to_string(n);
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
    for (std::size_t i = 0; i < native.size();) {
      starts.push_back(i);
      const std::size_t len = SequenceAt(native, i);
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

std::uint64_t PartsWithData(const SplitInfo& info) {
  if (info.ullBlockSize == 0) return 0;
  const std::uint64_t needed = BlockCountFor(info.ullTotalSize, info.ullBlockSize);
  return needed < info.ullBlockCount ? needed : info.ullBlockCount;
}

std::array<std::byte, kIndexFileSize> EncodeIndex(const SplitInfo& info) {
  std::array<std::byte, kIndexFileSize> bytes{};
  PutLe64(bytes.data(), info.ullTotalSize);
  PutLe64(bytes.data() + 8, info.ullBlockSize);
  PutLe64(bytes.data() + 16, info.ullBlockCount);
  return bytes;
}

void DecodeIndex(const std::array<std::byte, kIndexFileSize>& bytes, SplitInfo& info) {
  info.ullTotalSize = GetLe64(bytes.data());
  info.ullBlockSize = GetLe64(bytes.data() + 8);
  info.ullBlockCount = GetLe64(bytes.data() + 16);
}

std::vector<std::byte> EncodeIndexFile(const SplitInfo& info) {
  const auto head = EncodeIndex(info);
  std::vector<std::byte> out(head.begin(), head.end());
  if (!info.checksums.present) return out;
  const std::size_t n = info.checksums.parts.size();
  out.resize(kIndexFileSize + kTrailerFixedSize + 16 * n);
  std::byte* p = out.data() + kIndexFileSize;
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::byte>(kTrailerMagic[i]);
  PutLe32(p + 8, kTrailerVersion);
  PutLe32(p + 12, kAlgorithmXxh3_128);
  PutLe64(p + 16, n);
  p += 24;
  for (const Hash128& h : info.checksums.parts) p = PutHash(p, h);
  p = PutHash(p, info.checksums.file);
  PutHash(p, HashBytes(out.data(), static_cast<std::size_t>(p - out.data())));
  return out;
}

int DecodeIndexFile(const std::byte* data, std::size_t size, SplitInfo& info) {
  if (size < kIndexFileSize) return platform::ErrorShortFile();
  std::array<std::byte, kIndexFileSize> head{};
  std::copy(data, data + kIndexFileSize, head.begin());
  SplitInfo read;
  DecodeIndex(head, read);
  const std::byte* t = data + kIndexFileSize;
  const bool has_tag = HasTag(data, size);
  // Exactly a trailer's length but no tag: a trailer whose tag was damaged,
  // not an old index with bytes after it. Read as 24 bytes it would turn
  // the checksums off without a word.
  if (!has_tag && size > kIndexFileSize && size == TrailerIndexSizeFor(read))
    return platform::ErrorInvalidData();
  if (has_tag) {
    if (size < kIndexFileSize + kTrailerFixedSize || GetLe32(t + 8) != kTrailerVersion ||
        GetLe32(t + 12) != kAlgorithmXxh3_128 || read.ullBlockSize == 0)
      return platform::ErrorInvalidData();
    const std::uint64_t n = GetLe64(t + 16);
    // The count comes from the 24 bytes, so a crafted one can ask for no
    // more memory than the file itself holds.
    if (n != BlockCountFor(read.ullTotalSize, read.ullBlockSize) ||
        n > (size - kIndexFileSize - kTrailerFixedSize) / 16 ||
        size != kIndexFileSize + kTrailerFixedSize + 16 * n)
      return platform::ErrorInvalidData();
    const std::byte* check = data + size - 16;
    if (HashBytes(data, size - 16) != Hash128::FromBytes(check)) return platform::ErrorInvalidData();
    read.checksums.present = true;
    read.checksums.parts.reserve(static_cast<std::size_t>(n));
    const std::byte* p = t + 24;
    for (std::uint64_t k = 0; k < n; ++k, p += 16) read.checksums.parts.push_back(Hash128::FromBytes(p));
    read.checksums.file = Hash128::FromBytes(p);
  }
  info.ullTotalSize = read.ullTotalSize;
  info.ullBlockSize = read.ullBlockSize;
  info.ullBlockCount = read.ullBlockCount;
  info.checksums = std::move(read.checksums);
  return 0;
}

int WriteIndexFile(const SplitInfo& info, int* error_code, platform::FileServices& fs) {
  int ignored = 0;
  int& code = error_code ? *error_code : ignored;
  const auto final_path = IndexPathFor(info.strFilePath);
  const auto temp_path = TemporaryPathFor(final_path);
  platform::ScopedFile file(fs, fs.CreateTemporary(temp_path, platform::kDefaultPermissions));
  if (!file.valid()) {
    code = fs.LastError();
    return 0;
  }
  const auto bytes = EncodeIndexFile(info);
  if (!fs.Write(file.get(), bytes.data(), bytes.size()) || !fs.Rename(temp_path, final_path)) {
    code = fs.LastError();
    file.Reset();
    fs.DeleteFile(temp_path);
    return 0;
  }
  code = 0;
  return 1;
}

int ReadIndexFile(std::filesystem::path index_path, SplitInfo& info, int* error_code,
                  platform::FileServices& fs) {
  int ignored = 0;
  int& code = error_code ? *error_code : ignored;
  platform::ScopedFile file(fs, fs.OpenForRead(index_path));
  std::uint64_t size = 0;
  if (!file.valid() || !fs.GetSize(file.get(), &size)) {
    code = fs.LastError();
    return 0;
  }
  // The head and the trailer's fixed start first: only an index whose size
  // matches what its own numbers call for is read whole, so a crafted size or
  // count never sets how much memory is taken.
  std::vector<std::byte> bytes(kIndexFileSize + 24);
  std::size_t done = 0;
  if (!fs.Read(file.get(), bytes.data(), bytes.size(), &done)) {
    code = fs.LastError();
    return 0;
  }
  SplitInfo head;
  if (done >= kIndexFileSize) {
    std::array<std::byte, kIndexFileSize> first{};
    std::copy(bytes.data(), bytes.data() + kIndexFileSize, first.begin());
    DecodeIndex(first, head);
  }
  const bool has_tag = done == bytes.size() && HasTag(bytes.data(), done);
  const bool trailer_length = size > kIndexFileSize && size == TrailerIndexSizeFor(head);
  // A tag on an index of another length is no index; neither is an index of
  // a trailer's length without its tag (see DecodeIndexFile).
  if (has_tag != trailer_length && done >= kIndexFileSize) {
    code = platform::ErrorInvalidData();
    return 0;
  }
  if (has_tag) {
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t more = 0;
    if (!fs.Read(file.get(), bytes.data() + done, bytes.size() - done, &more)) {
      code = fs.LastError();
      return 0;
    }
    done += more;
  }
  file.Reset();
  SplitInfo read;
  if (const int bad = DecodeIndexFile(bytes.data(), done, read); bad != 0) {
    code = bad;
    return 0;
  }
  info.ullTotalSize = read.ullTotalSize;
  info.ullBlockSize = read.ullBlockSize;
  info.ullBlockCount = read.ullBlockCount;
  info.checksums = std::move(read.checksums);
  info.strFilePath = RebuiltPathFor(index_path);
  info.strIndexPath = std::move(index_path);
  code = 0;
  return 1;
}

}  // namespace karve
