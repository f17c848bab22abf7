// The plain cases' judges: output bytes -> verdict and one-line detail.
// compute hands back the whole output tensor or nothing, so a view with
// fewer elements than a judge reads only arises from an empty result, which
// is judged "not supported" (counted as ok).
#pragma once

#include "backend_check/graph.h"

#include <string>

namespace bcheck {

using Judge = bool (*)(const Bytes&, std::string&);

// The inputs the judges know: the rows gathered from the i32 table, its
// columns; the soft-max row's width and the column of its peak.
const int get_rows_index[4] = {7, 0, 3, 5};
const int get_rows_cols = 1000;
const int get_rows_total = 4 * get_rows_cols;
const int soft_max_cols = 20000;
const int soft_max_peak = 1100;

bool judge_tri_f16(const Bytes& bytes, std::string& detail);
bool judge_diag_f16(const Bytes& bytes, std::string& detail);
bool judge_get_rows_i32(const Bytes& bytes, std::string& detail);
bool judge_soft_max_large(const Bytes& bytes, std::string& detail);
bool judge_argmax_ties(const Bytes& bytes, std::string& detail);
bool judge_cpy_q8_0_ties(const Bytes& bytes, std::string& detail);
bool judge_top_k1_negative(const Bytes& bytes, std::string& detail);

// A failed run differs with its error; otherwise the judge decides.
bool finish(const Outcome& run, Judge judge, std::string& detail);

}  // namespace bcheck
