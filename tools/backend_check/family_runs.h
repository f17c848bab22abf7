// The case families on one back end: each case's operation over its family
// of inputs (case_families.h), tallied member by member.
#pragma once

#include "backend_check/case_families.h"

struct ggml_backend;

namespace bcheck {

FamilyRun family_tri_f16(ggml_backend* backend);
FamilyRun family_diag_f16(ggml_backend* backend);
FamilyRun family_get_rows_i32(ggml_backend* backend);
FamilyRun family_soft_max_large(ggml_backend* backend);
FamilyRun family_argmax_ties(ggml_backend* backend);
FamilyRun family_cpy_q8_0_ties(ggml_backend* backend);
FamilyRun family_top_k1_negative(ggml_backend* backend);

}  // namespace bcheck
