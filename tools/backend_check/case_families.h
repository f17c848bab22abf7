// Case families: each case's input varied around its edge, many members per
// graph where the operation takes them as rows. Generators, judges and the
// rules that explain a pattern of faults; nothing here touches a device.
// Members are judged by the case's own convention, never against another
// back end's output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bcheck {

// printf-style formatting into a string, at most 511 characters.
__attribute__((format(printf, 1, 2))) std::string fmt(const char* format, ...);

// ---- verdicts and their tally ---------------------------------------------

struct Verdict {
    bool ok = true;
    std::string kind;   // wrong: the same text for members wrong in the same way
    std::string shown;  // wrong: this member's input and what came back
};

Verdict right();
Verdict wrong(std::string kind, std::string shown);

struct Kind {
    std::string name;
    int count = 0;
    std::string example;  // the first member of this kind
};

struct Tally {
    int n = 0;
    int ok = 0;  // not-supported members included, as in the plain run
    int unsupported = 0;
    std::string first_fault;  // label of the first member that differs
    int later = 0;            // members after the first fault
    int later_ok = 0;
    std::vector<Kind> kinds;
};

void tally(Tally& t, const std::string& label, const Verdict& v);

void tally_unsupported(Tally& t, int members);

// A graph that could not be run fails every member it holds alike.
void tally_failed(Tally& t, const std::string& label, int members, const std::string& error);

std::string summary_line(const char* name, bool cpu, const Tally& t);

std::vector<std::string> tally_findings(const Tally& t);

// What one family gives on one back end: its tally and its own findings.
struct FamilyRun {
    Tally tally;
    std::vector<std::string> notes;
};

// Ascending numbers as ranges: 2, 4-6, 8-14.
std::string ranges(const std::vector<int>& v);

// ---- argmax_ties: 1.0 at two or three columns of a row of zeros ------------

using Ties = std::vector<int>;  // the columns holding the maximum, ascending

// Every set of `way` columns out of `cols`, in lexicographic order.
std::vector<Ties> tie_sets(int cols, int way);

// One row per set: 1.0 at its columns, 0 elsewhere.
std::vector<float> tie_rows(const std::vector<Ties>& sets, int cols);

std::string ties_label(const Ties& t);

// The CPU convention: the last of equal maxima.
Verdict judge_argmax(const Ties& t, int got);

// ggml's argmax shader with `block` threads: thread c takes columns c,
// c + block, ... and keeps the first of its maxima; then halving steps let
// slot c take slot c + s only when that holds a strictly larger value.
int argmax_by_slots(const float* row, int cols, int block);

// The smallest power-of-two block size, up to 1024, under which the shader's
// model gives every result seen; 0 when none does.
int fitting_block(const std::vector<Ties>& sets, const std::vector<int>& got, int cols);

// The agreement counts and, when some members fail, ggml's open convention
// and the rule they follow.
std::vector<std::string> argmax_notes(const std::vector<Ties>& pairs,
                                      const std::vector<int>& pair_got,
                                      const std::vector<Ties>& triples,
                                      const std::vector<int>& triple_got, int cols);

// ---- get_rows_i32: column counts and row counts ----------------------------

const int gather_table_rows = 8;
const int gather_order[gather_table_rows] = {7, 0, 3, 5, 1, 6, 2, 4};

struct Gather {
    int cols;
    int rows;  // gathered: the first `rows` of gather_order
};

// The result is filled with this before the run: no table value, so it
// marks an element the back end left unwritten.
const int32_t gather_unwritten = -1;

// Column counts 1 to 2048 gathering all eight rows; at the column counts
// around the edge also 1 to 7 rows.
std::vector<Gather> gather_shapes();

// Each value names its own row and column.
std::vector<int32_t> gather_table(int cols);

std::string gather_label(const Gather& g);

// Right: result row j is table row gather_order[j]. Returns -1 when every
// element is right, c when every row is wrong exactly from column c on, and
// -2 for any other pattern of faults.
int gather_tail(const Gather& g, const std::vector<int>& out);

Verdict judge_gather(const Gather& g, const std::vector<int>& out);

// Columns the i32 gather writes when ggml dispatches one workgroup per 1024
// columns and the shader's workgroup covers 512.
int gather_written(int cols);

// Where the faults start along the column counts, per row count, and
// whether the 512-of-1024 rule explains every member.
// tails: gather_tail of each member.
std::vector<std::string> gather_notes(const std::vector<Gather>& shapes,
                                      const std::vector<int>& tails);

// ---- soft_max_large: the peak in each block of 512 columns ------------------

// ggml's Vulkan soft-max takes rows above this many columns in three passes
// over workgroups of 512 columns (ggml-vulkan.cpp, ggml_vk_soft_max).
const int soft_max_one_pass_cols = 16384;
const int soft_max_block = 512;
const int soft_max_offset = 76;  // the case's peak, 1100, is column 76 of its block

// Around the change of method, the case's width, and one past 128 blocks.
std::vector<int> peak_widths();

int peak_blocks(int cols);

int peak_column(int cols, int block);

// One row per block: the case's spread, 0.25 sin(c), and the peak of 100.
std::vector<float> peak_rows(int cols);

std::string peak_label(int cols, int block);

// The case's test: no NaN anywhere and the peak within 1e-4 of 1.
Verdict judge_peak_row(const float* out, int cols, int peak);

// Pass 2 of ggml's three-pass soft-max reduces the partial maxima of the
// workgroups with max(own, other) instead of max(slot, other): only threads
// 2^k - 1 of its 128 reach the result, and thread t holds the workgroups
// t, t + 128, ...
bool pass2_keeps(int block);

// For each width with faults, which placements fail; and whether pass 2's
// reduction explains them all.
std::vector<std::string> peak_notes(const std::vector<int>& widths,
                                    const std::vector<std::vector<bool>>& ok);

// ---- cpy_q8_0_ties: every half from -126.5 to 126.5 at scale 1 -------------

const int q8_block = 32;
const int q8_halves_per_block = q8_block - 1;  // the first value, 127, fixes the scale at 1

std::vector<float> q8_halves();

int q8_blocks_for(int halves);

// Half i goes to block i / 31, place 1 + i % 31.
int q8_place(int i);

std::vector<float> q8_input(const std::vector<float>& halves);

// The quant of element `place` from q8_0 blocks: a 2-byte scale, 32 quants.
int q8_quant(const std::vector<unsigned char>& bytes, int place);

// The case's convention is quantize_row_q8_0_ref's roundf: halves away from zero.
Verdict judge_half(float h, int q);

std::string half_label(float h);

std::vector<std::string> half_notes(const std::vector<float>& halves, const std::vector<int>& q);

// Which quantize_row_q8_0 the CPU back end's features (ggml's names: AVX,
// AVX2, NEON ...) select, and how that rounds halves.
std::string q8_cpu_path(const std::vector<std::string>& features);

// ---- top_k1_negative: k from 1 to 8 on rows of eight ------------------------

const int top_k_cols = 8;

struct TopKRow {
    const char* kind;  // sign and ties, for the notes
    std::vector<float> x;
};

// Six kinds of row, each in its eight rotations.
std::vector<TopKRow> top_k_rows();

std::string top_k_label(int k, const TopKRow& row);

// In no particular order, the k indices must hold the k largest values: with
// ties any of the equal values will do.
Verdict judge_top_k(const TopKRow& row, int k, const int* idx);

// Per kind of row, across all k: only the kinds with faults are named.
std::vector<std::string> top_k_notes(const std::vector<TopKRow>& rows,
                                     const std::vector<std::vector<bool>>& ok);

// The rule line when some members fail: whether every wrong one holds the k
// largest values under their bit patterns read as signed integers. got[k - 1]
// holds k indices per row, empty where the run gave none.
std::vector<std::string> top_k_rule(const std::vector<TopKRow>& rows,
                                    const std::vector<std::vector<int>>& got);

// ---- tri_f16, diag_f16: sizes 1 to 64 --------------------------------------

const int f16_max_size = 64;
const uint16_t f16_one = 0x3c00;

// LOWER_DIAG of a matrix of ones: ones on and below the diagonal, +0 above.
std::vector<uint16_t> tri_expected(int n);

// ggml_diag of a vector of ones: the identity.
std::vector<uint16_t> diag_expected(int n);

// Bit for bit: a -0 is not a 0. The kind is that of the first wrong element.
Verdict judge_f16_matrix(int n, const std::vector<uint16_t>& want, const uint16_t* got);

std::string size_label(int n);

}  // namespace bcheck
