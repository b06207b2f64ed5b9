// A set's lock: a file locked by one process, removed as it lets go.
#include "platform/linux/linux_file_services.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace karve::platform {

FileHandle LinuxFileServices::LockSet(const std::filesystem::path& lock_path, bool wait) {
  for (;;) {
    // Read-only: a lock file another user's killed run left is still ours
    // to lock (flock asks no write access).
    // Without blocking: a FIFO at the name would hold the open until a
    // writer came. Anything but a regular file there is refused.
    const int fd =
        ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
      Fail(errno);
      return {};
    }
    struct stat st;
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
      const int code = !statted ? errno : ErrorNotRegularFile();
      ::close(fd);
      Fail(code);
      return {};
    }
    int locked;
    do {
      locked = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const int code = errno == EWOULDBLOCK ? ErrorBusy() : errno;
      ::close(fd);
      Fail(code);
      return {};
    }
    // The holder before us removes the file as it lets go: a lock on a
    // file that lost its name keeps no one out, so take the new one.
    if (SameAsName(fd, lock_path)) return AsFile(fd);
    ::close(fd);
  }
}

void LinuxFileServices::UnlockSet(FileHandle lock, const std::filesystem::path& lock_path) {
  if (!lock.valid()) return;
  if (SameAsName(Fd(lock), lock_path)) ::unlink(lock_path.c_str());
  ::close(Fd(lock));
}

}  // namespace karve::platform
