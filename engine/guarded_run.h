// The way into every command (split, revert, repair): what a run throws is
// turned into its failure, like any other.
//
// A run throws only where the system refuses it memory (std::bad_alloc), a
// thread (std::system_error) or a question about a path the standard
// library asks itself (std::filesystem::filesystem_error: the folder a
// relative name is taken from was removed, say). Its objects own what it
// made, and remove every file it left unfinished as the exception passes
// them; here the exception becomes the Status the command reports, with
// its own cause.
#ifndef KARVE_ENGINE_GUARDED_RUN_H_
#define KARVE_ENGINE_GUARDED_RUN_H_

#include <cerrno>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "engine/status.h"
#include "platform/file_services.h"

namespace karve {

// Runs `run` (a callable returning Status). A failure it throws is about
// `path`; `command` ("the split") names the run in it.
template <typename Run>
Status GuardedRun(const std::filesystem::path& path, const char* command, Run&& run) {
  try {
    return std::forward<Run>(run)();
  } catch (const std::bad_alloc&) {
    return Status::Named(StatusKind::kNoMemory, path,
                         std::string("not enough memory for ") + command);
  } catch (const std::filesystem::filesystem_error& e) {
    // Derives from system_error: caught first, it says what it is about.
    const int code = e.code().value() != 0 ? e.code().value() : EIO;
    return Status::Failure(code, e.path1().empty() ? path : e.path1(),
                           std::string("a file system call failed during ") + command);
  } catch (const std::system_error& e) {
    // A thread that cannot start says why; one that says nothing was short
    // of resources.
    const int code = e.code().value() != 0 ? e.code().value() : EAGAIN;
    return Status::Failure(code, path, "cannot start a thread");
  }
}

}  // namespace karve

#endif  // KARVE_ENGINE_GUARDED_RUN_H_
