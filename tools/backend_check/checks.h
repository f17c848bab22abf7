// The plain cases on one back end: each builds its one-operation graph,
// fills its input, and judges the output (judges.h). true: ok, or not
// supported; detail: the one line the report prints.
#pragma once

#include <string>

struct ggml_backend;

namespace bcheck {

bool check_tri_f16(ggml_backend* backend, std::string& detail);
bool check_diag_f16(ggml_backend* backend, std::string& detail);
bool check_get_rows_i32(ggml_backend* backend, std::string& detail);
bool check_soft_max_large(ggml_backend* backend, std::string& detail);
bool check_argmax_ties(ggml_backend* backend, std::string& detail);
bool check_cpy_q8_0_ties(ggml_backend* backend, std::string& detail);
bool check_top_k1_negative(ggml_backend* backend, std::string& detail);

}  // namespace bcheck
