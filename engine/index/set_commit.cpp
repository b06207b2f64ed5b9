#include "engine/index/set_commit.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/index/set_names.h"

namespace karve {
namespace {

Status SyncFolder(platform::FileServices& fs, const std::filesystem::path& folder, bool durable) {
  if (durable && !fs.SyncFolder(folder))
    return Status::Failure(fs.LastError(), folder, "cannot write the folder to the disk");
  return Status::Ok();
}

// Which numbered file of the set a name in the folder is: a part or recovery
// file, final or temporary, with its number.
struct SetName {
  bool part = false;
  bool recovery = false;
  bool temporary = false;
  std::uint64_t n = 0;
};

SetName Classify(NativeView name, const std::filesystem::path& base) {
  static const auto suffix = NativeAscii(kTemporarySuffix);
  const auto part_prefix = base.filename().native() + NativeAscii(".PART_");
  const auto recovery_prefix = base.filename().native() + NativeAscii(".RECOVERY_");
  SetName out;
  if (name.ends_with(suffix)) {
    out.temporary = true;
    name.remove_suffix(suffix.size());
  }
  if (ParsePartNumber(name, part_prefix, &out.n)) {
    out.part = true;
  } else if (ParsePartNumber(name, recovery_prefix, &out.n)) {
    out.recovery = true;
  }
  return out;
}

// Removes `path`; nothing there is no failure.
Status RemoveIfThere(platform::FileServices& fs, const std::filesystem::path& path,
                     const char* what) {
  if (fs.DeleteFile(path)) return Status::Ok();
  const Status s = Status::Failure(fs.LastError(), path, what);
  return s.IsNotFound() ? Status::Ok() : s;
}

}  // namespace

Status CompleteCommit(platform::FileServices& fs, const CommitSteps& steps) {
  const std::filesystem::path base = RebuiltPathFor(steps.index_path);
  const std::filesystem::path folder = NamedFolderOf(steps.index_path);
  std::vector<std::filesystem::path> names;
  if (!fs.ListFolder(folder, &names))
    return Status::Failure(fs.LastError(), folder, "cannot list the set's folder");
  // The new files take their names: those still under a temporary one, in
  // the order of their numbers.
  struct Move {
    bool recovery;
    std::uint64_t n;
    std::filesystem::path from;
  };
  std::vector<Move> moves;
  for (const auto& name : names) {
    const SetName s = Classify(name.native(), base);
    const bool ours = (s.part && s.n <= steps.parts) || (s.recovery && s.n <= steps.recovery_files);
    if (s.temporary && ours) moves.push_back({s.recovery, s.n, folder / name});
  }
  std::sort(moves.begin(), moves.end(), [](const Move& a, const Move& b) {
    return a.recovery != b.recovery ? b.recovery : a.n < b.n;
  });
  for (const Move& m : moves) {
    const std::filesystem::path to = m.recovery ? RecoveryPathFor(base, static_cast<unsigned>(m.n))
                                                : PartPathFor(base, static_cast<std::int32_t>(m.n));
    if (!fs.Rename(m.from, to))
      return Status::Failure(fs.LastError(), to, "cannot give the file its name");
  }
  // Every part's name on the disk before the index's.
  if (Status s = SyncFolder(fs, folder, steps.durable); !s.ok()) return s;
  // No file of the old set stays beside the new index: its parts and
  // recovery files past the new counts go (never the file that was split).
  if (steps.keep != nullptr) {
    for (const auto& name : names) {
      const SetName s = Classify(name.native(), base);
      const bool old = !s.temporary && ((s.part && s.n > steps.parts) ||
                                        (s.recovery && s.n > steps.recovery_files));
      if (!old) continue;
      const std::filesystem::path path = folder / name;
      platform::FileId id;
      if (fs.GetPathId(path, &id) && id == *steps.keep) continue;
      if (Status s =
              RemoveIfThere(fs, path, "cannot remove this file of the old set, past the new count");
          !s.ok())
        return s;
    }
  }
  if (!fs.Rename(CommitRecordPathFor(steps.index_path), steps.index_path)) {
    const Status s =
        Status::Failure(fs.LastError(), steps.index_path, "cannot write the index file");
    if (!s.IsNotFound()) return s;
  }
  return SyncFolder(fs, folder, steps.durable);
}

}  // namespace karve
