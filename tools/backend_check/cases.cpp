/*
 * Holds the one table of cases in report order and builds the line that refuses a filter naming no
 * case. case_table builds its vector once, on the first call, and hands every caller a reference
 * to that same object. Each record ties a name and a report description to the single-graph check
 * and the family of members run for it.
 */
#include "backend_check/cases.h"

#include "backend_check/checks.h"
#include "backend_check/family_runs.h"
#include "backend_check/ggml_faults.h"

#include <cstring>

namespace bcheck {

const std::vector<Case>& case_table()
{
    // A function-local static is built on the first call only, so the returned reference stays
    // valid for the whole run.
    static const std::vector<Case> cases = {
        {"tri_f16",
         "GGML_OP_TRI (LOWER_DIAG) on a 4x4 f16 matrix of ones: 6 elements above the diagonal must "
         "be 0",
         false, check_tri_f16, family_tri_f16},
        {"diag_f16",
         "ggml_diag on a 4-element f16 vector of ones: 12 off-diagonal elements must be 0", false,
         check_diag_f16, family_diag_f16},
        {"get_rows_i32", "ggml_get_rows of 4 rows from an 8x1000 i32 table, a[r][c] = 10000*r + c",
         true, check_get_rows_i32, family_get_rows_i32},
        {"soft_max_large",
         "ggml_soft_max of one 20000-column row, |x| <= 0.25 except x[1100] = 100: out[1100] must "
         "be 1",
         true, check_soft_max_large, family_soft_max_large},
        {"argmax_ties",
         "ggml_argmax of a 64-column row of zeros with 1.0 at columns 0 and 33 (ggml leaves ties "
         "open; the CPU convention: last maximum, 33)",
         true, check_argmax_ties, family_argmax_ties},
        {"cpy_q8_0_ties",
         "ggml_cpy f32 -> q8_0 of one block {127, 2.5, 0.5, -1.5, 0, ...} (scale 1; "
         "quantize_row_q8_0_ref gives 3, 1, -2)",
         true, check_cpy_q8_0_ties, family_cpy_q8_0_ties},
        {"top_k1_negative",
         "ggml_top_k(k = 1) of the row {-1, -5, -0.5, -3, -2, -4, -6, -7}: the maximum is at index "
         "2",
         true, check_top_k1_negative, family_top_k1_negative},
    };
    return cases;
}

std::string unknown_filter_note(const std::vector<Case>& cases, const char* filter)
{
    std::string names;
    for (const Case& c : cases) {
        // The match is exact and case-sensitive, and filter must be a real string for strcmp. On
        // the first match the function returns empty at once.
        if (std::strcmp(c.name, filter) == 0)
            return "";
        // This joins every name with ", ", with no separator before the first. With only tri_f16
        // and diag_f16, a filter "x" would give "...; the cases: tri_f16, diag_f16".
        names += (names.empty() ? "" : ", ") + std::string(c.name);
    }
    return "no case is named \"" + one_line(filter) + "\"; the cases: " + names;
}

}  // namespace bcheck
