// Reads and writes through a descriptor: at its position or at an offset.
#include "platform/linux/linux_file_services.h"

#include <unistd.h>

#include <optional>

namespace karve::platform {

// Loops because one read may return less than asked, as a pipe does. Reaching the end of the file
// is still success: the caller learns of it from *done being below length. On failure *done keeps
// the count already in the buffer.
bool LinuxFileServices::Read(FileHandle file, void* buffer, std::size_t length, std::size_t* done) {
  *done = 0;
  auto* p = static_cast<char*>(buffer);
  while (*done < length) {
    ssize_t n = ::read(Fd(file), p + *done, length - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (n == 0) break;
    *done += static_cast<std::size_t>(n);
  }
  return true;
}

// Every byte, at the file's position or, given `offset`, there.
bool LinuxFileServices::WriteAll(FileHandle file, std::optional<std::uint64_t> offset,
                                 const void* buffer, std::size_t length) {
  const auto* p = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    // pwrite leaves the descriptor's position alone, so the offset must move with done: 3000 bytes
    // at 4096, cut short after 1000, go on at 5096 with 2000 left.
    const ssize_t n =
        offset ? ::pwrite(Fd(file), p + done, length - done, static_cast<off_t>(*offset + done))
               : ::write(Fd(file), p + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    // A zero return sets no errno and would repeat forever, so it is reported as a full device.
    if (n == 0) return Fail(ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool LinuxFileServices::Write(FileHandle file, const void* buffer, std::size_t length) {
  return WriteAll(file, std::nullopt, buffer, length);
}

bool LinuxFileServices::WriteAt(FileHandle file, std::uint64_t offset, const void* buffer,
                                std::size_t length) {
  return WriteAll(file, offset, buffer, length);
}

// All or nothing, unlike Read: true means the buffer holds exactly length bytes, which
// UnbufferedWrites::Copy relies on.
bool LinuxFileServices::ReadAt(FileHandle file, std::uint64_t offset, void* buffer,
                               std::size_t length) {
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(Fd(file), p + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    // The range runs past the end of the file.
    if (n == 0) return Fail(ErrorShortFile());
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void LinuxFileServices::CloseFile(FileHandle file) { ::close(Fd(file)); }

}  // namespace karve::platform
