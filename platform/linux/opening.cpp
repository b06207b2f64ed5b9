// Opening files to read, sources of a split and the standard streams.
#include "platform/linux/linux_file_services.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace karve::platform {

namespace {

// A pipe's buffer grown towards a megabyte: fewer, larger transfers between
// the two sides. A hint: a pipe that will not grow works as it is.
void WidenPipe(int fd) {
#ifdef F_SETPIPE_SZ
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
  (void)fd;
#endif
}

}  // namespace

FileHandle LinuxFileServices::OpenForRead(const std::filesystem::path& path) {
  // Non-blocking, so a FIFO cannot hold the open until a writer comes.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    Fail(errno);
    return {};
  }
  struct stat st;
  int code = 0;
  if (::fstat(fd, &st) != 0) {
    code = errno;
  } else if (!S_ISREG(st.st_mode)) {
    code = S_ISDIR(st.st_mode) ? EISDIR : ErrorNotRegularFile();
  }
  if (code != 0) {
    ::close(fd);
    Fail(code);
    return {};
  }
  return AsFile(fd);
}

FileHandle LinuxFileServices::OpenSource(const std::filesystem::path& path, bool streams,
                                         SourceKind* kind) {
  // Non-blocking first, so that only a FIFO, which is a stream, is ever
  // waited on, and only once it is known to be one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A socket cannot be opened at all: say what it is rather than ENXIO.
    struct stat st;
    const int code = errno;
    Fail(::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) ? ErrorNotRegularFile() : code);
    return {};
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    Fail(code);
    return {};
  }
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
    *kind = S_ISREG(st.st_mode) ? SourceKind::kFile : SourceKind::kBlockDevice;
    return AsFile(fd);
  }
  if (S_ISCHR(st.st_mode) && streams) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *kind = SourceKind::kStream;
    return AsFile(fd);
  }
  if (S_ISFIFO(st.st_mode) && streams) {
    // Read at once, a FIFO without a writer yet would look empty.
    ::close(fd);
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Fail(errno);
      return {};
    }
    WidenPipe(fd);
    *kind = SourceKind::kStream;
    return AsFile(fd);
  }
  ::close(fd);
  Fail(S_ISDIR(st.st_mode) ? EISDIR : ErrorNotRegularFile());
  return {};
}

FileHandle LinuxFileServices::OpenStandardInput() { return OpenStandard(STDIN_FILENO); }

FileHandle LinuxFileServices::OpenStandardOutput() {
  // A reader that goes away is then a failed write that the run reports
  // and ends on, not the end of the process in the middle of a step.
  ::signal(SIGPIPE, SIG_IGN);
  return OpenStandard(STDOUT_FILENO);
}

// A handle of its own on the process's stream `fd`, which closing leaves open.
FileHandle LinuxFileServices::OpenStandard(int fd) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    Fail(errno);
    return {};
  }
  WidenPipe(own);
  return AsFile(own);
}

}  // namespace karve::platform
