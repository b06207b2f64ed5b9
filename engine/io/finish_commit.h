// The first step of every command that writes a set: finishing a commit of
// it that a kill or power cut stopped after its commit point (the steps are
// in engine/index/set_commit.h). Only a command that writes takes it, with
// the set's lock held, before it looks at the set, as a database recovers
// its log on opening before anything else: a command that only reads the
// set (info, verify, a revert) reads it as it stands and changes nothing.
#ifndef KARVE_ENGINE_IO_FINISH_COMMIT_H_
#define KARVE_ENGINE_IO_FINISH_COMMIT_H_

#include <filesystem>

#include "engine/status.h"
#include "platform/file_services.h"

namespace karve {

// Finishes a commit that a kill or power cut stopped after its commit point,
// if a record stands beside `index_path`. Only the run that holds the set's
// lock (engine/io/set_lock.h) may: a record found while this thread does not
// hold it is finished under the lock taken for the moment, and left alone
// when another run holds it (its own commit, which that run finishes). A
// record that is not a whole, sound index was never a commit point (it is
// synced before it becomes one): it is removed and the old set stays the
// set. Ok when there is nothing to finish. The record's own numbers give the
// counts; which file was split is not known then, so old parts past the new
// count stay where they are (the index's count is what any reader joins).
Status FinishCommit(platform::FileServices& fs, const std::filesystem::path& index_path);

}  // namespace karve

#endif  // KARVE_ENGINE_IO_FINISH_COMMIT_H_
