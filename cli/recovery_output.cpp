/*
 * Checks a split set's parts and recovery files into one SetFindings, then words those findings
 * for the console and for JSON. CheckSet fills the findings; the other functions only read the
 * check results and damage handed to them, so they can be called in any order once it has run. The
 * List functions print to standard output, while the Json and Text functions return strings for
 * the caller to place.
 */
#include "cli/recovery_output.h"

#include <cstdio>

#include "cli/command_output.h"
#include "engine/recovery/repair_set.h"
#include "platform/file_services.h"
#include "text/file_names.h"
#include "text/json_text.h"

namespace karve::cli {

karve::Status CheckSet(const karve::SplitInfo& info, const karve::IndexChecksums& sums,
                       bool compare_parts, karve::platform::FileServices& fs, SetFindings* found) {
  karve::Status status;
  {
    // The inner scope ends the progress object's life before the damage is assessed and before the
    // caller prints its findings.
    RunProgress progress;
    status = karve::CheckParts(info, sums, compare_parts, &found->parts, &progress, fs);
    // A failed parts check skips this one, so `found->recovery` stays as the caller passed it in.
    if (status.ok())
      status = karve::CheckRecoveryFiles(info, sums, true, &found->recovery, &progress, fs);
  }
  found->damage = karve::AssessDamage(sums, found->parts, found->recovery);
  return status;
}

void ListRecoveryProblems(const karve::RecoveryCheck& check, const char* indent) {
  for (const karve::RecoveryFileProblem& p : check.problems)
    std::printf("%s%s\n", indent, DescribeProblem(p, true).c_str());
}

std::size_t ListPastEnd(const karve::PartCheck& parts, const karve::RecoveryCheck& recovery) {
  const auto say = [](const std::filesystem::path& path, std::uint64_t past) {
    std::printf("%s: holds %s past its end\n", text::QuotePath(path).c_str(),
                Plural(past, "byte", "bytes").c_str());
  };
  // The subtraction is unsigned: an entry belongs in `past_end` only if `have` exceeds `need`, or
  // the count would wrap.
  for (const karve::PartProblem& p : parts.past_end) say(p.path, p.have - p.need);
  for (const karve::RecoveryFileProblem& r : recovery.past_end) say(r.path, r.have - r.need);
  return parts.past_end.size() + recovery.past_end.size();
}

std::string PastEndJson(const karve::PartCheck& parts, const karve::RecoveryCheck& recovery) {
  std::string j = ",\"past_end\":[";
  // Shared by both loops, so a recovery file that follows a part still gets its comma; with no
  // entries the result is an empty array.
  bool first = true;
  const auto add = [&](const std::filesystem::path& path, std::uint64_t need, std::uint64_t have) {
    j += first ? "{" : ",{";
    first = false;
    j += "\"path\":" + text::JsonPath(path) + ",\"need\":" + std::to_string(need) +
         ",\"have\":" + std::to_string(have) + "}";
  };
  for (const karve::PartProblem& p : parts.past_end) add(p.path, p.need, p.have);
  for (const karve::RecoveryFileProblem& r : recovery.past_end) add(r.path, r.need, r.have);
  return j + "]";
}

std::string DamageText(const karve::SetDamage& damage, const karve::PartCheck& parts,
                       const karve::RecoveryCheck& recovery) {
  if (!damage.repairable) return karve::NotRepairableText(damage);
  // Past the problems listed the engine only counts them, and cannot say
  // which kind they are.
  if (parts.unlisted_problems != 0) return std::to_string(damage.damaged) + " damaged, repairable";
  std::uint64_t missing = 0;
  for (const karve::PartProblem& p : parts.problems) missing += p.absent();
  for (const karve::RecoveryFileProblem& r : recovery.problems) missing += r.absent();
  std::string text;
  if (missing != 0) text = std::to_string(missing) + " missing, ";
  // The comparison keeps the unsigned difference from wrapping and drops an empty clause: 3
  // damaged with 1 missing gives "1 missing, 2 damaged, repairable", 1 with 1 gives "1 missing,
  // repairable".
  if (damage.damaged > missing) text += std::to_string(damage.damaged - missing) + " damaged, ";
  return text + "repairable";
}

std::string RecoveryJson(const karve::IndexChecksums& sums, const karve::RecoveryCheck& check,
                         const karve::SetDamage& damage) {
  std::string j = ",\"recovery_files\":" + std::to_string(sums.recovery.count);
  // The std::string is needed because two C string pointers cannot be joined with +.
  j += std::string(",\"recovery_ok\":") + (check.ok() ? "true" : "false");
  j += ",\"recovery_problems\":[";
  for (std::size_t i = 0; i < check.problems.size(); ++i)
    j += (i == 0 ? "" : ",") + ProblemJson(check.problems[i], "recovery_file");
  j += "],\"damaged\":" + std::to_string(damage.damaged);
  j += std::string(",\"repairable\":") + (damage.repairable ? "true" : "false");
  return j;
}

}  // namespace karve::cli
