/*
 * Gives tests private folders, files with predictable, sparse or suddenly shortened content, and
 * checks on what a run left behind. File helpers report trouble by throwing, while the checks hand
 * back gtest results for the caller to assert. Pattern bytes depend only on their offset, so a
 * large file can be written in pieces and any stretch of it worked out again later for comparison.
 * Sparse files and cutting mapped files have separate Windows and POSIX branches; on Windows the
 * cut works only under Wine, so CanCutMappedFiles has to be asked first.
 */
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "engine/index/index_file.h"

namespace karve::testing {

TempDir::TempDir() {
  // A fresh random name, made by this call alone: create_directory says
  // false when the name was already taken.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    // The prefix takes 11 characters and the number 16 hex digits, so with the ending zero 28 of
    // the 32 bytes are used.
    std::snprintf(name, sizeof name, "karve-test-%016llx",
                  static_cast<unsigned long long>(random()));
    // Only a taken name leads to another attempt; other errors, such as a missing parent folder,
    // throw from here at once.
    if (std::filesystem::create_directory(base / name)) {
      path_ = base / name;
      return;
    }
  }
  throw std::runtime_error("cannot create a test folder in " + base.string());
}

// The error_code overload keeps a failed removal from throwing, which in a destructor would end
// the whole test program.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<char> PatternBytes(std::uint64_t offset, std::size_t length) {
  std::vector<char> out(length);
  for (std::size_t i = 0; i < length; ++i) {
    // Uses the absolute offset, not the index: PatternBytes(5, 5) equals the last five bytes of
    // PatternBytes(0, 10).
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

// Writes in pieces of 1 MiB, so memory use stays small whatever the size. For 2.5 MiB the pieces
// start at 0, 1 and 2 MiB and the last holds 512 KiB; size 0 leaves an empty file.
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
  // Catches a file that became shorter between measuring and reading.
  if (static_cast<std::size_t>(f.gcount()) != bytes.size())
    throw std::runtime_error("short read of " + p.string());
  return bytes;
}

#ifdef _WIN32

void MakeSparse(platform::FileHandle file, std::uint64_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(file.value);
  DWORD unused = 0;
  // Without the sparse mark NTFS would reserve every byte.
  ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr);
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  // SetEndOfFile cuts or extends at the file pointer, so the pointer has to move first.
  if (!::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(h))
    throw std::runtime_error("cannot make a sparse file");
  // Back to the start, so that a caller's next sequential write does not land at the end.
  at.QuadPart = 0;
  ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
}

void MakeSparseFile(const std::filesystem::path& p, std::uint64_t size) {
  // OPEN_ALWAYS keeps the content of an existing file, and share mode 0 makes the open fail while
  // another handle to it is in use.
  HANDLE h = ::CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + p.string());
  // MakeSparse throws on failure, and the handle has to be closed on that path too.
  try {
    MakeSparse(platform::FileHandle{reinterpret_cast<std::intptr_t>(h)}, size);
  } catch (...) {
    ::CloseHandle(h);
    throw;
  }
  ::CloseHandle(h);
}

namespace {

using WineGetVersion = const char*(CDECL*)();
using WineGetUnixFileName = char*(CDECL*)(const wchar_t*);

// Null on real Windows, whose ntdll does not export wine_get_version. The name the returned
// function gives is allocated on the process heap, and the caller frees it.
WineGetUnixFileName WineUnixFileName() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  if (ntdll == nullptr || kernel32 == nullptr ||
      ::GetProcAddress(ntdll, "wine_get_version") == nullptr)
    return nullptr;
  return reinterpret_cast<WineGetUnixFileName>(
      reinterpret_cast<void*>(::GetProcAddress(kernel32, "wine_get_unix_file_name")));
}

}  // namespace

bool CanCutMappedFiles() { return WineUnixFileName() != nullptr; }

void CutMappedFile(const std::filesystem::path& p, std::uint64_t size) {
  const WineGetUnixFileName unix_name = WineUnixFileName();
  char* name = unix_name ? unix_name(std::filesystem::absolute(p).c_str()) : nullptr;
  if (name == nullptr) throw std::runtime_error("cannot cut a mapped file here");
  // Wine starts a host program given by its Unix path.
  const std::string command = "/usr/bin/truncate -s " + std::to_string(size) + " \"" + name + "\"";
  ::HeapFree(::GetProcessHeap(), 0, name);
  // CreateProcessW may write into its command line, so it needs a modifiable buffer.
  std::wstring wide(command.begin(), command.end());  // the test folders' names are ASCII
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
    throw std::runtime_error("cannot start truncate");
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // Wine does not wait for a host program nor hand on its exit code; the
  // file's size tells when it is done.
  for (int waited_ms = 0; std::filesystem::file_size(p) != size; waited_ms += 10) {
    // Gives up after about 30 seconds, since a failed truncate would otherwise leave the loop
    // running forever.
    if (waited_ms > 30000) throw std::runtime_error("truncate failed on " + p.string());
    ::Sleep(10);
  }
}

#else

// Unlike the Windows branch, this leaves the file offset where it was.
void MakeSparse(platform::FileHandle file, std::uint64_t size) {
  if (::ftruncate(static_cast<int>(file.value), static_cast<off_t>(size)) != 0)
    throw std::runtime_error("cannot make a sparse file");
}

void MakeSparseFile(const std::filesystem::path& p, std::uint64_t size) {
  // resize_file needs an existing file; one already there keeps its content up to the new size.
  if (!std::filesystem::exists(p)) WriteFile(p, {});
  std::filesystem::resize_file(p, size);
}

bool CanCutMappedFiles() { return true; }

// Shortens the file in place, so existing mappings stay, but touching a page wholly past the new
// end raises SIGBUS.
void CutMappedFile(const std::filesystem::path& p, std::uint64_t size) {
  std::filesystem::resize_file(p, size);
}

#endif

std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no set order; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

::testing::AssertionResult NoTemporaryFiles(const std::filesystem::path& folder) {
  for (const auto& name : NamesIn(folder))
    if (name.ends_with(kTemporarySuffix)) return ::testing::AssertionFailure() << "left: " << name;
  return ::testing::AssertionSuccess();
}

std::uint64_t IndexFileSizeFor(std::uint64_t parts) {
  // Each part adds 16 bytes to the fixed sizes, so three parts add 48.
  return kIndexFileSize + kTrailerFixedSize + 16 * parts;
}

SplitInfo PlanFor(const std::filesystem::path& path, std::uint64_t block) {
  SplitInfo info;
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; a failure
  // is recorded and the plan is still returned.
  EXPECT_TRUE(QuerySplitInfo(path, &info, platform::SystemFileServices()).ok()) << path;
  // The block size must be in place before ComputeBlockCount, which gets nothing but the plan.
  info.ullBlockSize = block;
  ComputeBlockCount(info);
  return info;
}

::testing::AssertionResult SameBytes(const std::vector<char>& actual,
                                     const std::vector<char>& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure()
           << "size " << actual.size() << ", expected " << expected.size();
  // Sizes are equal here, so mismatch cannot run past the second vector, and a difference is
  // certain to be found.
  const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin());
  return ::testing::AssertionFailure()
         << "first difference at byte " << (diff.first - actual.begin());
}

#ifndef _WIN32
int WithStandardOutput(const std::filesystem::path& path, const std::function<int()>& run) {
  // Text still buffered from before goes to the old output instead of the file.
  std::fflush(stdout);
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Keeps the original output open under another descriptor, because dup2 closes the one it
  // replaces.
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  const int code = run();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(file);
  return code;
}
#endif

}  // namespace karve::testing
