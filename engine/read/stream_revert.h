// Rebuilding a file into a stream (standard output, a pipe): the bytes a
// revert would write to the file, in order, each part checked before any of
// its bytes leave.
#ifndef KARVE_ENGINE_READ_STREAM_REVERT_H_
#define KARVE_ENGINE_READ_STREAM_REVERT_H_

#include "engine/progress_observer.h"
#include "engine/write_options.h"
#include "engine/index/index_checksums.h"
#include "engine/index/split_plan.h"
#include "engine/read/revert_file.h"
#include "platform/file_services.h"

namespace karve {

// The name standard output goes by in messages.
inline constexpr char kStandardOutputName[] = "standard output";

// Writes the file rebuilt from the parts of `info` (a plan filled by
// ReadIndexFile) to standard output. Checks first, as RevertFile does: the
// plan must describe a rebuild and every part that holds data must be there
// at its full size, or nothing is written. Then each part is read and
// compared with the index's checksum (when it carries them) before its first
// byte is written: a part that does not match, or cannot be read, ends the
// stream after the parts before it, never with bytes of its own. A part up
// to MAP_WINDOW_SIZE is written from the very bytes that were checked; a
// larger one is checked first, then sent from the file in the kernel (a
// part that changed meanwhile fails). While one part is written, the next
// is read and checked on a second thread; memory stays within two windows.
// A reader that goes away fails with ErrorBrokenPipe(), about standard
// output. On success *result (may be null) is filled. Only
// options.wait_for_set counts: nothing is written to a file.
Status RevertToStream(const SplitInfo& info, const IndexChecksums& sums, ProgressObserver* progress,
                      platform::FileServices& fs, const RevertOptions& options,
                      RevertResult* result);

}  // namespace karve

#endif  // KARVE_ENGINE_READ_STREAM_REVERT_H_
