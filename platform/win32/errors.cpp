// The failure codes: the last one of each thread, and the engine's causes as Windows' own.
#include "platform/win32/win32_file_services.h"

#include <map>
#include <mutex>
#include <string>
#include "strings/utf.h"

namespace karve::platform {

namespace {

thread_local DWORD t_last_error = 0;

}  // namespace

bool Fail(DWORD code) {
  t_last_error = code;
  return false;
}

bool FailWithLastError() { return Fail(::GetLastError()); }

int Win32FileServices::LastError() { return static_cast<int>(t_last_error); }

int ErrorFileNotFound() { return ERROR_FILE_NOT_FOUND; }   // 2
int ErrorInvalidData() { return ERROR_INVALID_DATA; }      // 13
int ErrorShortFile() { return ERROR_HANDLE_EOF; }          // 38
int ErrorIo() { return ERROR_IO_DEVICE; }                  // 1117
int ErrorNotRegularFile() { return ERROR_NOT_SUPPORTED; }  // 50
// The code a second open of a held file gets from the system itself.
int ErrorBusy() { return ERROR_SHARING_VIOLATION; }   // 32
int ErrorChecksum() { return ERROR_CRC; }             // 23
int ErrorCancelled() { return ERROR_CANCELLED; }      // 1223
int ErrorSameFile() { return ERROR_ALREADY_EXISTS; }  // 183

int ErrorNameTooLong() { return ERROR_FILENAME_EXCED_RANGE; }  // 206
// "The volume for a file has been externally altered so that the opened
// file is no longer valid."
int ErrorChanged() { return ERROR_FILE_INVALID; }  // 1006
// What opening a folder as a file answers.
int ErrorIsFolder() { return ERROR_ACCESS_DENIED; }  // 5

int ErrorNoMemory() { return ERROR_NOT_ENOUGH_MEMORY; }  // 8
// What a write into a pipe whose reader has gone answers.
int ErrorBrokenPipe() { return ERROR_NO_DATA; }  // 232
int ErrorFileTooLarge() { return ERROR_FILE_TOO_LARGE; }
int ErrorDiskFull() { return ERROR_DISK_FULL; }
int ErrorReadOnlyMedium() { return ERROR_WRITE_PROTECT; }

std::string ErrorText(int code) {
  // FormatMessageW is slow: each text is looked up once, and copied out.
  static std::mutex lock;
  static std::map<int, std::string> texts;
  const std::lock_guard<std::mutex> hold(lock);
  auto found = texts.find(code);
  if (found != texts.end()) return found->second;
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) {
    int length = static_cast<int>(n);
    // The system ends its texts with a line break (and often a full stop).
    while (length > 0 && (buffer[length - 1] == L'\n' || buffer[length - 1] == L'\r' ||
                          buffer[length - 1] == L' ' || buffer[length - 1] == L'.'))
      --length;
    text = Utf16ToUtf8(std::u16string(buffer, buffer + length));
  } else {
    text = "Unknown error " + std::to_string(code);
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  return texts.emplace(code, std::move(text)).first->second;
}

}  // namespace karve::platform
