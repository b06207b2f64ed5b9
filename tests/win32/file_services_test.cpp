// What the Win32 file services do where Windows differs from POSIX: how a
// temporary name is held and when it is free again, identities through hard
// and symbolic links, renames and deletions of files still held open, and
// the names that are no regular file.
#include <windows.h>
#undef DeleteFile

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "tests/support/temp_dir.h"

namespace karve::platform {
namespace {

using karve::testing::PatternBytes;
using karve::testing::ReadFile;
using karve::testing::SameBytes;
using karve::testing::TempDir;
using karve::testing::WriteFile;
using karve::testing::WritePatternFile;

std::uint64_t SizeOf(FileServices& fs, FileHandle file) {
  std::uint64_t size = ~0ull;
  EXPECT_TRUE(fs.GetSize(file, &size));
  return size;
}

// Makes a symbolic link to a file, or says why this system cannot (Wine
// answers success and makes nothing).
bool MakeFileLink(const std::filesystem::path& link, const std::filesystem::path& target,
                  std::string* why) {
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    *why = "no symbolic links here (error " + std::to_string(::GetLastError()) + ")";
    return false;
  }
  const DWORD a = ::GetFileAttributesW(link.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    *why = "symbolic links are made in name only here";
    return false;
  }
  return true;
}

bool IsLinkItself(const std::filesystem::path& p) {
  const DWORD a = ::GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Under Wine, the host's file system path of a name; empty elsewhere.
std::string HostName(const std::filesystem::path& p) {
  using UnixFileName = char*(CDECL*)(const wchar_t*);
  HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  const auto unix_name = reinterpret_cast<UnixFileName>(
      reinterpret_cast<void*>(::GetProcAddress(kernel32, "wine_get_unix_file_name")));
  if (unix_name == nullptr) return {};
  char* name = unix_name(std::filesystem::absolute(p).c_str());
  if (name == nullptr) return {};
  std::string out = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return out;
}

// Under Wine, runs a host program given by its Unix path and waits until
// `done` says it has acted (Wine neither waits for one nor hands on its
// exit code). The test folders' names are ASCII.
template <class Done>
void RunOnHost(const std::string& command, Done done) {
  std::wstring wide(command.begin(), command.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  for (int waited_ms = 0; !done(); waited_ms += 10) {
    ASSERT_LT(waited_ms, 30000) << command;
    ::Sleep(10);
  }
}

// Symbolic links of the host's own, as another program there would plant
// them; from inside Wine each looks like its target. They go with this
// object: removing them from inside Wine would remove their targets.
class HostLinks {
 public:
  ~HostLinks() {
    for (const auto& link : links_) {
      RunOnHost("/bin/rm -f \"" + HostName(link) + "\"",
                [&] { return !std::filesystem::exists(link); });
    }
  }
  void Plant(const std::filesystem::path& link, const std::filesystem::path& target) {
    RunOnHost("/bin/ln -s \"" + HostName(target) + "\" \"" + HostName(link) + "\"",
              [&] { return std::filesystem::exists(link); });
    links_.push_back(link);
  }

 private:
  std::vector<std::filesystem::path> links_;
};

class Win32FileServicesTest : public ::testing::Test {
 protected:
  FileServices& fs = SystemFileServices();
  TempDir dir;
};

TEST_F(Win32FileServicesTest, ATemporaryNameHeldOpenIsBusyAndFreeOnceClosed) {
  const auto path = dir / "f.INDEX.tmp";
  ScopedFile first(fs, fs.CreateTemporary(path, kDefaultPermissions));
  ASSERT_TRUE(first.valid()) << ErrorText(fs.LastError());
  ASSERT_TRUE(fs.Write(first.get(), "held", 4));

  EXPECT_FALSE(fs.CreateTemporary(path, kDefaultPermissions).valid());
  EXPECT_EQ(fs.LastError(), ErrorBusy());
  EXPECT_EQ(fs.LastError(), ERROR_SHARING_VIOLATION);
  // The holder's file is untouched by the refused attempt.
  EXPECT_EQ(SizeOf(fs, first.get()), 4u);

  // Others may still read it, as a split's index may be looked at meanwhile.
  ScopedFile reader(fs, fs.OpenForRead(path));
  EXPECT_TRUE(reader.valid()) << ErrorText(fs.LastError());
  reader.Reset();

  first.Reset();
  ScopedFile second(fs, fs.CreateTemporary(path, kDefaultPermissions));
  ASSERT_TRUE(second.valid()) << ErrorText(fs.LastError());
  EXPECT_EQ(SizeOf(fs, second.get()), 0u);
}

TEST_F(Win32FileServicesTest, ATemporaryNameHeldByAnotherProcessIsFreeOnceThatProcessIsKilled) {
  const auto path = dir / "f.PART_1.tmp";
  // A suspended copy of this program stands in for another run: it gets the
  // only handle to the file, then is killed as a run would be.
  wchar_t self[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
  ASSERT_TRUE(::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                               nullptr, nullptr, &startup, &child));
  ::CloseHandle(child.hThread);

  FileHandle mine = fs.CreateTemporary(path, kDefaultPermissions);
  ASSERT_TRUE(mine.valid()) << ErrorText(fs.LastError());
  HANDLE theirs = nullptr;
  ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(mine.value),
                                child.hProcess, &theirs, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));

  EXPECT_FALSE(fs.CreateTemporary(path, kDefaultPermissions).valid());
  EXPECT_EQ(fs.LastError(), ErrorBusy());

  ASSERT_TRUE(::TerminateProcess(child.hProcess, 9));
  ASSERT_EQ(::WaitForSingleObject(child.hProcess, INFINITE), WAIT_OBJECT_0);
  ::CloseHandle(child.hProcess);

  ScopedFile again(fs, fs.CreateTemporary(path, kDefaultPermissions));
  EXPECT_TRUE(again.valid()) << ErrorText(fs.LastError());
}

TEST_F(Win32FileServicesTest, ALeftoverTemporaryFileIsReplacedByAnEmptyOne) {
  const auto path = dir / "f.tmp";
  WritePatternFile(path, 5000);
  // Read-only to others is no hold: only a writer that shares no writing is.
  ScopedFile reader(fs, fs.OpenForRead(path));
  ASSERT_TRUE(reader.valid());
  reader.Reset();

  ScopedFile file(fs, fs.CreateTemporary(path, kDefaultPermissions));
  ASSERT_TRUE(file.valid()) << ErrorText(fs.LastError());
  EXPECT_EQ(SizeOf(fs, file.get()), 0u);
  ASSERT_TRUE(fs.Write(file.get(), "new", 3));
  file.Reset();
  EXPECT_TRUE(SameBytes(ReadFile(path), {'n', 'e', 'w'}));
}

TEST_F(Win32FileServicesTest, ALinkAtATemporaryNameIsReplacedAndItsTargetLeftAlone) {
  struct Case {
    const char* name;
    bool target_exists;
  };
  for (const Case c : {Case{"to a file", true}, Case{"dangling", false}}) {
    SCOPED_TRACE(c.name);
    const auto target = dir / (std::string("target ") + c.name);
    const auto path = dir / (std::string("planted ") + c.name + ".tmp");
    if (c.target_exists) WritePatternFile(target, 3000);
    std::string why;
    if (!MakeFileLink(path, target, &why)) GTEST_SKIP() << why;

    ScopedFile file(fs, fs.CreateTemporary(path, kDefaultPermissions));
    ASSERT_TRUE(file.valid()) << ErrorText(fs.LastError());
    ASSERT_TRUE(fs.Write(file.get(), "mine", 4));
    file.Reset();

    EXPECT_FALSE(IsLinkItself(path));
    EXPECT_TRUE(SameBytes(ReadFile(path), {'m', 'i', 'n', 'e'}));
    if (c.target_exists) {
      EXPECT_TRUE(SameBytes(ReadFile(target), PatternBytes(0, 3000)));
    } else {
      EXPECT_FALSE(std::filesystem::exists(target));
    }
  }
}

// Wine shows a host link as the file it points to, and deleting it deletes
// that file; so such a name is refused and both stay as they were.
TEST_F(Win32FileServicesTest, AHostLinkUnderWineAtATemporaryNameIsRefusedAndItsTargetKept) {
  if (HostName(dir.path()).empty()) GTEST_SKIP() << "not under Wine";
  std::filesystem::create_directory(dir / "other");
  struct Case {
    const char* name;
    std::filesystem::path link, target;
  };
  const Case cases[] = {
      {"to another name beside it", dir / "planted.tmp", dir / "precious"},
      {"to the same name elsewhere", dir / "same.tmp", dir / "other" / "same.tmp"},
  };
  HostLinks links;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePatternFile(c.target, 3000);
    links.Plant(c.link, c.target);
    EXPECT_FALSE(fs.CreateTemporary(c.link, kDefaultPermissions).valid());
    EXPECT_EQ(fs.LastError(), ERROR_FILE_EXISTS);
    EXPECT_TRUE(SameBytes(ReadFile(c.target), PatternBytes(0, 3000)));
    EXPECT_TRUE(SameBytes(ReadFile(c.link), PatternBytes(0, 3000)));
  }
}

TEST_F(Win32FileServicesTest, AFolderAtATemporaryNameIsRefusedAndKept) {
  const auto path = dir / "folder.tmp";
  std::filesystem::create_directory(path);
  EXPECT_FALSE(fs.CreateTemporary(path, kDefaultPermissions).valid());
  EXPECT_EQ(fs.LastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

// The engine gives a temporary file its name, or removes it, while still
// holding it, so that no other run can take the name in between.
TEST_F(Win32FileServicesTest, AHeldTemporaryFileCanBeRenamedOverAnotherAndDeleted) {
  const auto temp = dir / "f.INDEX.tmp";
  const auto final_name = dir / "f.INDEX";
  WritePatternFile(final_name, 100);
  ScopedFile held(fs, fs.CreateTemporary(temp, kDefaultPermissions));
  ASSERT_TRUE(held.valid());
  ASSERT_TRUE(fs.Write(held.get(), "index", 5));
  ASSERT_TRUE(fs.Rename(temp, final_name)) << ErrorText(fs.LastError());
  EXPECT_FALSE(std::filesystem::exists(temp));
  // Still held under its new name: a second run cannot make it its own.
  EXPECT_FALSE(fs.CreateTemporary(final_name, kDefaultPermissions).valid());
  EXPECT_EQ(fs.LastError(), ErrorBusy());
  held.Reset();
  EXPECT_TRUE(SameBytes(ReadFile(final_name), {'i', 'n', 'd', 'e', 'x'}));

  ScopedFile doomed(fs, fs.CreateTemporary(temp, kDefaultPermissions));
  ASSERT_TRUE(doomed.valid());
  EXPECT_TRUE(fs.DeleteFile(temp)) << ErrorText(fs.LastError());
  doomed.Reset();
  EXPECT_FALSE(std::filesystem::exists(temp));
  // And the name is free for the next run.
  EXPECT_TRUE(ScopedFile(fs, fs.CreateTemporary(temp, kDefaultPermissions)).valid());
}

TEST_F(Win32FileServicesTest, RenameReplacesAFileOrALinkItselfButNotAFolder) {
  const auto from = dir / "from";
  const auto to = dir / "to";
  WriteFile(from, {'a'});
  WriteFile(to, {'b', 'b'});
  ASSERT_TRUE(fs.Rename(from, to)) << ErrorText(fs.LastError());
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_TRUE(SameBytes(ReadFile(to), {'a'}));

  const auto folder = dir / "folder";
  std::filesystem::create_directory(folder);
  EXPECT_FALSE(fs.Rename(to, folder));
  EXPECT_EQ(fs.LastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(SameBytes(ReadFile(to), {'a'}));

  const auto target = dir / "target";
  const auto link = dir / "link";
  WriteFile(target, {'t'});
  std::string why;
  if (!MakeFileLink(link, target, &why)) {
    std::printf("note: %s; a link as the new name not checked\n", why.c_str());
    return;
  }
  ASSERT_TRUE(fs.Rename(to, link)) << ErrorText(fs.LastError());
  EXPECT_FALSE(IsLinkItself(link));
  EXPECT_TRUE(SameBytes(ReadFile(link), {'a'}));
  EXPECT_TRUE(SameBytes(ReadFile(target), {'t'}));
}

TEST_F(Win32FileServicesTest, PathIdsTellHardLinksAlikeAndOtherNamesApart) {
  const auto a = dir / "a";
  const auto hard = dir / "hard link to a";
  const auto b = dir / "b";
  WriteFile(a, {'x'});
  WriteFile(b, {'x'});
  ASSERT_TRUE(::CreateHardLinkW(hard.c_str(), a.c_str(), nullptr)) << ::GetLastError();

  FileId id_a, id_hard, id_b, id_open;
  ASSERT_TRUE(fs.GetPathId(a, &id_a)) << ErrorText(fs.LastError());
  ASSERT_TRUE(fs.GetPathId(hard, &id_hard));
  ASSERT_TRUE(fs.GetPathId(b, &id_b));
  EXPECT_EQ(id_a, id_hard);
  EXPECT_NE(id_a, id_b);
  // The same identity through an open handle, even one held by a run.
  ScopedFile open(fs, fs.OpenForRead(hard));
  ASSERT_TRUE(fs.GetFileId(open.get(), &id_open));
  EXPECT_EQ(id_open, id_a);
  ScopedFile held(fs, fs.CreateTemporary(dir / "held", kDefaultPermissions));
  FileId id_held_open, id_held_name;
  ASSERT_TRUE(fs.GetFileId(held.get(), &id_held_open));
  ASSERT_TRUE(fs.GetPathId(dir / "held", &id_held_name)) << ErrorText(fs.LastError());
  EXPECT_EQ(id_held_open, id_held_name);

  EXPECT_FALSE(fs.GetPathId(dir / "nothing", &id_a));
  EXPECT_EQ(fs.LastError(), ErrorFileNotFound());

  // A symbolic link is a name of its own, not its target's.
  std::string why;
  if (!MakeFileLink(dir / "soft", a, &why)) {
    std::printf("note: %s; a link's own identity not checked\n", why.c_str());
    return;
  }
  FileId id_soft;
  ASSERT_TRUE(fs.GetPathId(dir / "soft", &id_soft));
  EXPECT_NE(id_soft, id_a);
}

TEST_F(Win32FileServicesTest, PathKindsOfALinkAreItsTargetsOnlyWhenFollowed) {
  const auto target = dir / "target";
  WriteFile(target, {'t'});
  std::string why;
  if (!MakeFileLink(dir / "soft", target, &why)) GTEST_SKIP() << why;
  FileKind kind = FileKind::kOther;
  ASSERT_TRUE(fs.GetPathKind(dir / "soft", FollowLink::kYes, &kind)) << fs.LastError();
  EXPECT_EQ(kind, FileKind::kRegular);
  ASSERT_TRUE(fs.GetPathKind(dir / "soft", FollowLink::kNo, &kind)) << fs.LastError();
  EXPECT_EQ(kind, FileKind::kLink);
  // A link whose target has gone leads nowhere, but is still a link.
  ASSERT_TRUE(fs.DeleteFile(target));
  ASSERT_TRUE(fs.GetPathKind(dir / "soft", FollowLink::kYes, &kind)) << fs.LastError();
  EXPECT_EQ(kind, FileKind::kMissing);
  ASSERT_TRUE(fs.GetPathKind(dir / "soft", FollowLink::kNo, &kind)) << fs.LastError();
  EXPECT_EQ(kind, FileKind::kLink);
}

// A file deep past MAX_PATH (260) is created, written, renamed, listed,
// read back (through the cache and from the medium), synced, locked and
// deleted, named as a user or the engine names
// it: in the plain form, with "/" and "..", and relative to the current folder.
TEST_F(Win32FileServicesTest, EveryCallReachesAFileDeepPastMaxPath) {
  std::wstring deep = std::filesystem::absolute(dir.path()).wstring();
  std::vector<std::wstring> folders;
  while (deep.size() < 300) {
    deep += L"\\" + std::wstring(40, L'd');
    folders.push_back(deep);
    ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr)) << ::GetLastError();
  }
  const std::filesystem::path folder = deep;
  const std::filesystem::path final_name = folder / L"clip.bin";
  ASSERT_GT(final_name.native().size(), 300u);

  // Created through a spelling with "/" and "..", as typed names come.
  const std::filesystem::path temporary =
      std::filesystem::path(folder.wstring() + L"/" + std::wstring(40, L'd') + L"/../clip.bin.tmp");
  const FileHandle t = fs.CreateTemporary(temporary, kDefaultPermissions);
  ASSERT_TRUE(t.valid()) << fs.LastError();
  const std::vector<char> bytes = PatternBytes(0, 4096);
  ASSERT_TRUE(fs.Write(t, bytes.data(), bytes.size()));
  ASSERT_TRUE(fs.SyncData(t));
  fs.CloseFile(t);
  ASSERT_TRUE(fs.Rename(folder / L"clip.bin.tmp", final_name)) << fs.LastError();

  std::vector<std::filesystem::path> names;
  ASSERT_TRUE(fs.ListFolder(folder, &names)) << fs.LastError();
  EXPECT_EQ(names, std::vector<std::filesystem::path>{L"clip.bin"});
  FileKind kind = FileKind::kMissing;
  ASSERT_TRUE(fs.GetPathKind(final_name, FollowLink::kNo, &kind));
  EXPECT_EQ(kind, FileKind::kRegular);
  FileId id{};
  EXPECT_TRUE(fs.GetPathId(final_name, &id)) << fs.LastError();
  EXPECT_TRUE(fs.SyncFileData(final_name)) << fs.LastError();

  // Relative to the current folder, as a name given on the command line.
  wchar_t current[MAX_PATH];
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, current), 0u);
  ASSERT_TRUE(::SetCurrentDirectoryW(folders.front().c_str()));
  const std::filesystem::path relative = std::filesystem::relative(final_name, folders.front());
  const FileHandle r = fs.OpenForRead(relative);
  ::SetCurrentDirectoryW(current);
  ASSERT_TRUE(r.valid()) << fs.LastError();
  std::vector<char> back(bytes.size());
  EXPECT_TRUE(fs.ReadAt(r, 0, back.data(), back.size()));
  EXPECT_TRUE(SameBytes(back, bytes));
  fs.CloseFile(r);

  // From the medium too, unbuffered, named with "/" and "..": the bytes written.
  const FileHandle m = fs.OpenFromMedium(
      std::filesystem::path(folder.wstring() + L"/" + std::wstring(40, L'd') + L"/../clip.bin"));
  ASSERT_TRUE(m.valid()) << fs.LastError();
  alignas(kMediumAlignment) char medium[2 * kMediumAlignment];
  std::size_t got = 0;
  EXPECT_TRUE(fs.ReadFromMedium(m, 0, medium, sizeof medium, &got)) << fs.LastError();
  EXPECT_EQ(got, bytes.size());
  EXPECT_TRUE(SameBytes(std::vector<char>(medium, medium + got), bytes));
  fs.CloseFile(m);

  const std::filesystem::path lock_path = folder / L"clip.bin.LOCK";
  const FileHandle lock = fs.LockSet(lock_path, false);
  ASSERT_TRUE(lock.valid()) << fs.LastError();
  fs.UnlockSet(lock, lock_path);

  ASSERT_TRUE(fs.DeleteFile(final_name)) << fs.LastError();
  ASSERT_TRUE(fs.GetPathKind(final_name, FollowLink::kNo, &kind));
  EXPECT_EQ(kind, FileKind::kMissing);
  // The temporary folder's own removal cannot reach this deep.
  for (auto f = folders.rbegin(); f != folders.rend(); ++f)
    EXPECT_TRUE(::RemoveDirectoryW((L"\\\\?\\" + *f).c_str())) << ::GetLastError();
}

TEST_F(Win32FileServicesTest, OpeningForReadRefusesAnythingButARegularFile) {
  // A pipe of our own with a free instance for each way of opening: opening
  // its name would connect.
  const std::wstring pipe_name =
      L"\\\\.\\pipe\\karve-test-" + std::to_wstring(::GetCurrentProcessId());
  HANDLE servers[2];
  for (HANDLE& server : servers) {
    server = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                2, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << ::GetLastError();
  }

  struct Case {
    const char* what;
    std::filesystem::path path;
    int code;
    bool may_be_missing;  // a name this system may not offer at all
  };
  const Case cases[] = {
      {"folder", dir.path(), ERROR_ACCESS_DENIED, false},
      {"named pipe", pipe_name, ErrorNotRegularFile(), false},
      {"null device", L"NUL", ErrorNotRegularFile(), true},
      {"console input", L"CONIN$", ErrorNotRegularFile(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.may_be_missing) {
      HANDLE raw = ::CreateFileW(c.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
      if (raw == INVALID_HANDLE_VALUE) {
        std::printf("note: %s cannot be opened here (error %lu); not checked\n", c.what,
                    ::GetLastError());
        continue;
      }
      ::CloseHandle(raw);
    }
    // Both ways of opening for reading refuse alike.
    EXPECT_FALSE(fs.OpenForRead(c.path).valid());
    EXPECT_EQ(fs.LastError(), c.code);
    EXPECT_FALSE(fs.OpenFromMedium(c.path).valid());
    EXPECT_EQ(fs.LastError(), c.code);
  }
  for (HANDLE server : servers) ::CloseHandle(server);
}

// A read at an offset goes to that offset whatever the position is (which
// it may move: a handle is read from its position or at offsets, never both).
TEST_F(Win32FileServicesTest, ReadAtReadsItsOwnOffsetWhateverThePosition) {
  const auto path = dir / "f";
  WritePatternFile(path, 10000);
  ScopedFile file(fs, fs.OpenForRead(path));
  std::vector<char> head(10), middle(100);
  std::size_t done = 0;
  ASSERT_TRUE(fs.Read(file.get(), head.data(), head.size(), &done));
  ASSERT_TRUE(fs.ReadAt(file.get(), 5000, middle.data(), middle.size()));
  EXPECT_TRUE(SameBytes(middle, PatternBytes(5000, 100)));
  ASSERT_TRUE(fs.ReadAt(file.get(), 20, middle.data(), middle.size()));
  EXPECT_TRUE(SameBytes(middle, PatternBytes(20, 100)));

  EXPECT_FALSE(fs.ReadAt(file.get(), 9990, middle.data(), middle.size()));
  EXPECT_EQ(fs.LastError(), ErrorShortFile());
  EXPECT_FALSE(fs.ReadAt(file.get(), 20000, middle.data(), 1));
  EXPECT_EQ(fs.LastError(), ErrorShortFile());
}

// A write time of today, in the ticks Windows counts since 1601, is beyond
// what nanoseconds can hold in 64 bits: the stamp must still read it as a
// time, and see the next tick as a change.
TEST_F(Win32FileServicesTest, AStampHoldsTodaysWriteTimeAndSeesItMoveByOneTick) {
  const auto path = dir / "f";
  WritePatternFile(path, 100);
  HANDLE times = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(times, INVALID_HANDLE_VALUE);
  ScopedFile file(fs, fs.OpenForRead(path));
  ASSERT_TRUE(file.valid()) << ErrorText(fs.LastError());
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks{{now.dwLowDateTime, now.dwHighDateTime}};
  FileStamp stamps[2];
  for (FileStamp& stamp : stamps) {
    const FILETIME written{ticks.LowPart, ticks.HighPart};
    ASSERT_TRUE(::SetFileTime(times, nullptr, nullptr, &written));
    ASSERT_TRUE(fs.GetStamp(file.get(), &stamp)) << ErrorText(fs.LastError());
    ++ticks.QuadPart;
  }
  ::CloseHandle(times);
  EXPECT_GT(stamps[0].modified, 0);
  EXPECT_GT(stamps[0].changed, 0);
  EXPECT_EQ(stamps[1].modified - stamps[0].modified, 1);
  EXPECT_EQ(stamps[1].size, 100u);
}

TEST_F(Win32FileServicesTest, TheKernelNeverCopiesSoViewsDo) {
  const auto path = dir / "f";
  WritePatternFile(path, 100);
  ScopedFile from(fs, fs.OpenForRead(path));
  ScopedFile to(fs, fs.CreateTemporary(dir / "g", kDefaultPermissions));
  ASSERT_TRUE(fs.SetLength(to.get(), 100));
  EXPECT_EQ(fs.KernelCopy(from.get(), 0, to.get(), 0, 100), CopyResult::kRefused);
}

TEST_F(Win32FileServicesTest, TheEnginesCodesAreWindowsOwn) {
  struct Case {
    int got, want;
  };
  for (const Case c :
       {Case{ErrorNotRegularFile(), ERROR_NOT_SUPPORTED},
        Case{ErrorBusy(), ERROR_SHARING_VIOLATION}, Case{ErrorChecksum(), ERROR_CRC},
        Case{ErrorCancelled(), ERROR_CANCELLED}, Case{ErrorSameFile(), ERROR_ALREADY_EXISTS}}) {
    EXPECT_EQ(c.got, c.want);
    EXPECT_FALSE(ErrorText(c.got).empty());
  }
}

}  // namespace
}  // namespace karve::platform
