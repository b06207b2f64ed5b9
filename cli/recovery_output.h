// What verify and repair say of a set's recovery files and of the damage
// they can make up for.
#ifndef KARVE_CLI_RECOVERY_OUTPUT_H_
#define KARVE_CLI_RECOVERY_OUTPUT_H_

#include <string>

#include "engine/io/part_check.h"
#include "engine/status.h"
#include "platform/file_services.h"
#include "engine/recovery/recovery_files.h"
#include "engine/index/split_plan.h"

namespace karve::cli {

// What one look over a whole set found: its parts, its recovery files, and
// what their loss amounts to.
struct SetFindings {
  karve::PartCheck parts{};
  karve::RecoveryCheck recovery{};
  karve::SetDamage damage;
  // Whether any file holds bytes past its end.
  bool past_end() const { return !parts.past_end.empty() || !recovery.past_end.empty(); }
};

// Checks the parts (their checksums too when `compare_parts`), then the
// recovery files, under one bar. The damage is assessed even when the check
// failed part way, from what it got to.
karve::Status CheckSet(const karve::SplitInfo& info, bool compare_parts,
                       karve::platform::FileServices& fs, SetFindings* found);

// One line for each recovery file found missing, short or damaged.
// "'F.PART_4': holds 4 bytes past its end", for each part and recovery file
// that does; gives how many there are.
std::size_t ListPastEnd(const karve::PartCheck& parts, const karve::RecoveryCheck& recovery);

// ",\"past_end\":[{\"path\":...,\"need\":N,\"have\":M},...]": the files ListPastEnd names.
std::string PastEndJson(const karve::PartCheck& parts, const karve::RecoveryCheck& recovery);

void ListRecoveryProblems(const karve::RecoveryCheck& check, const char* indent);

// "1 missing, 1 damaged, repairable" (damaged: short, or not matching its
// checksum), or "4 damaged in one group, 1 more recovery file would be
// needed: not repairable".
std::string DamageText(const karve::SetDamage& damage, const karve::PartCheck& parts,
                       const karve::RecoveryCheck& recovery);

// The keys verify --json adds for a set with recovery files, each starting
// with a comma: recovery_files, recovery_ok, recovery_problems, damaged,
// repairable.
std::string RecoveryJson(const karve::SplitInfo& info, const karve::RecoveryCheck& check,
                         const karve::SetDamage& damage);

}  // namespace karve::cli

#endif  // KARVE_CLI_RECOVERY_OUTPUT_H_
