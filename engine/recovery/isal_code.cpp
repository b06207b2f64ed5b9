/*
 * Wraps ISA-L's erasure code for the recovery coder: it sizes the stripes, builds a group's
 * matrix, expands coefficients into tables and works out the rows that rebuild missing parts.
 * RebuildRows takes the matrix CodeMatrix made, and its rows can go through Tables in turn to do
 * the rebuilding.
 */
#include "engine/recovery/isal_code.h"

#include <isa-l/erasure_code.h>

#include <algorithm>
#include <utility>

namespace karve::isal_code {

Status Invalid(std::string what) {
  return Status::Named(StatusKind::kInvalidData, {}, std::move(what));
}

std::size_t StripeFor(std::size_t budget, std::size_t buffers, std::uint64_t block) {
  // Rounds down to whole multiples: 1000 bytes for 3 buffers give 333, then 320. A budget too
  // small still yields kStripeAlign, so the total can exceed it; only a shorter block goes below
  // that.
  std::size_t stripe = budget / std::max<std::size_t>(buffers, 1) / kStripeAlign * kStripeAlign;
  stripe = std::clamp(stripe, kStripeAlign, kMaxStripe);
  return static_cast<std::size_t>(std::min<std::uint64_t>(stripe, block));
}

std::vector<unsigned char> CodeMatrix(unsigned k, unsigned n) {
  std::vector<unsigned char> matrix(static_cast<std::size_t>(k + n) * k);
  gf_gen_cauchy1_matrix(matrix.data(), static_cast<int>(k + n), static_cast<int>(k));
  return matrix;
}

std::vector<unsigned char> Tables(unsigned k, unsigned rows, unsigned char* coefficients) {
  std::vector<unsigned char> tables(static_cast<std::size_t>(32) * k * rows);
  ec_init_tables(static_cast<int>(k), static_cast<int>(rows), coefficients, tables.data());
  return tables;
}

bool RebuildRows(const std::vector<unsigned char>& matrix, unsigned k,
                 const std::vector<unsigned>& sources, const std::vector<unsigned>& missing,
                 std::vector<unsigned char>& rows) {
  const unsigned d = static_cast<unsigned>(missing.size());
  // Needs k sources, present parts first, and at most k missing parts, or this wraps. With k = 4
  // and part 1 missing, sources are 0, 2, 3, 4 and C_RD is the single entry at row 4, column 1.
  const unsigned present = k - d;
  auto at = [&](unsigned row, unsigned column) {
    return matrix[static_cast<std::size_t>(row) * k + column];
  };
  std::vector<unsigned char> c_rd(static_cast<std::size_t>(d) * d), m(c_rd.size());
  for (unsigned s = 0; s < d; ++s)
    for (unsigned t = 0; t < d; ++t) c_rd[s * d + t] = at(sources[present + s], missing[t]);
  // The inversion overwrites c_rd, which is not used again.
  if (gf_invert_matrix(c_rd.data(), m.data(), static_cast<int>(d)) != 0) return false;

  // M C_RP: each row of C_RP a source vector of k - d bytes, M the code.
  std::vector<unsigned char> c_rp(static_cast<std::size_t>(d) * present);
  std::vector<unsigned char> product(c_rp.size());
  std::vector<unsigned char*> c_rp_rows(d), product_rows(d);
  for (unsigned s = 0; s < d; ++s) {
    for (unsigned p = 0; p < present; ++p)
      c_rp[s * present + p] = at(sources[present + s], sources[p]);
    c_rp_rows[s] = c_rp.data() + s * present;
    product_rows[s] = product.data() + s * present;
  }
  if (present > 0) {
    std::vector<unsigned char> tables = Tables(d, d, m.data());
    ec_encode_data(static_cast<int>(present), static_cast<int>(d), static_cast<int>(d),
                   tables.data(), c_rp_rows.data(), product_rows.data());
  }
  rows.assign(static_cast<std::size_t>(d) * k, 0);
  for (unsigned i = 0; i < d; ++i) {
    // Columns follow the order of sources: present parts first, then the d recovery shards.
    if (present > 0) std::memcpy(&rows[static_cast<std::size_t>(i) * k], product_rows[i], present);
    std::memcpy(&rows[static_cast<std::size_t>(i) * k + present], &m[i * d], d);
  }
  return true;
}

}  // namespace karve::isal_code
