// Opening files to read, sources of a split and the standard streams.
#include "platform/win32/win32_file_services.h"

#include <fcntl.h>
#include <io.h>
#include <cstdio>

namespace karve::platform {

bool IsRegularFile(HANDLE h) {
  if (::GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return false;
  return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Opens an existing regular file for reading, opened with `flags`, at any
// length of path; anything else is refused once opened. Without
// FILE_FLAG_BACKUP_SEMANTICS a folder fails here with ERROR_ACCESS_DENIED.
// Opening a pipe, console or device does not wait; its type turns it away
// just after.
FileHandle OpenRegular(const std::filesystem::path& path, DWORD flags) {
  HANDLE h = ::CreateFileW(LongForm(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    FailWithLastError();
    return {};
  }
  if (!IsRegularFile(h)) {
    ::CloseHandle(h);
    Fail(static_cast<DWORD>(ErrorNotRegularFile()));
    return {};
  }
  return AsFile(h);
}

namespace {

// A standard handle of our own. Its bytes pass untranslated either way;
// the C run-time's stream is put in binary mode too, so that nothing it
// writes there is turned into CR LF.
FileHandle StandardHandle(DWORD which, std::FILE* stream) {
  ::_setmode(::_fileno(stream), _O_BINARY);
  HANDLE own = nullptr;
  HANDLE process = ::GetCurrentProcess();
  HANDLE standard = ::GetStdHandle(which);
  if (standard == nullptr || standard == INVALID_HANDLE_VALUE) {
    Fail(ERROR_INVALID_HANDLE);
    return {};
  }
  if (!::DuplicateHandle(process, standard, process, &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    FailWithLastError();
    return {};
  }
  return AsFile(own);
}

}  // namespace

FileHandle Win32FileServices::OpenForRead(const std::filesystem::path& path) {
  return OpenRegular(path, FILE_ATTRIBUTE_NORMAL);
}

FileHandle Win32FileServices::OpenSource(const std::filesystem::path& path, bool,
                                         SourceKind* kind) {
  // Files only by name: a stream comes as standard input.
  const FileHandle h = OpenForRead(path);
  if (h.valid()) *kind = SourceKind::kFile;
  return h;
}

FileHandle Win32FileServices::OpenStandardInput() {
  return StandardHandle(STD_INPUT_HANDLE, stdin);
}

FileHandle Win32FileServices::OpenStandardOutput() {
  return StandardHandle(STD_OUTPUT_HANDLE, stdout);
}

}  // namespace karve::platform
