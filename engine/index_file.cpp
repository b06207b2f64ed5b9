#include "engine/index_file.h"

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

// Length in bytes of the valid UTF-8 sequence at s[i], or 0 if none starts there.
// A template so that the UTF-16 build, which never calls it, still compiles
// the branch that does (`if constexpr` discards nothing outside a template).
template <class String>
std::size_t Utf8SequenceAt(const String& s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len;
  std::uint32_t cp;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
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
      const std::size_t len = Utf8SequenceAt(native, i);
      i += len == 0 ? 1 : len;
    }
    if (starts.size() <= kDropped) return {};
    return std::filesystem::path(native.substr(0, starts[starts.size() - kDropped]));
  }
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

int WriteIndexFile(const SplitInfo& info, int* error_code, platform::FileServices& fs) {
  int ignored = 0;
  int& code = error_code ? *error_code : ignored;
  platform::ScopedFile file(fs, fs.CreateForWrite(IndexPathFor(info.strFilePath)));
  if (!file.valid()) {
    code = fs.LastError();
    return 0;
  }
  const auto bytes = EncodeIndex(info);
  // Three 8-byte fields, one after the other; a short index is no index.
  for (std::size_t field = 0; field < 3; ++field) {
    if (!fs.Write(file.get(), bytes.data() + 8 * field, 8)) {
      code = fs.LastError();
      return 0;
    }
  }
  code = 0;
  return 1;
}

int ReadIndexFile(std::filesystem::path index_path, SplitInfo& info, int* error_code,
                  platform::FileServices& fs) {
  int ignored = 0;
  int& code = error_code ? *error_code : ignored;
  platform::ScopedFile file(fs, fs.OpenForRead(index_path));
  if (!file.valid()) {
    code = fs.LastError();
    return 0;
  }
  std::array<std::byte, kIndexFileSize> bytes{};
  std::size_t done = 0;
  if (!fs.Read(file.get(), bytes.data(), bytes.size(), &done)) {
    code = fs.LastError();
    return 0;
  }
  if (done < bytes.size()) {
    code = platform::ErrorShortFile();
    return 0;
  }
  file.Reset();
  DecodeIndex(bytes, info);
  info.strFilePath = RebuiltPathFor(index_path);
  code = 0;
  return 1;
}

}  // namespace karve
