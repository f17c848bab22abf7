// What differs between ggml releases. Releases differ in what their headers
// define: a case whose operation the ggml at hand lacks reports "not
// supported" rather than failing the build, and the abort callback is
// installed where ggml has one. Only ggml_release.cpp reads the build's
// RMS_GGML_HAS_* definitions, so a build without them differs in that file
// alone.
#pragma once

struct ggml_context;
struct ggml_tensor;

namespace bcheck {

bool has_op_tri();    // GGML_OP_TRI
bool has_op_top_k();  // GGML_OP_TOP_K; before it, ggml_top_k was a view of a full argsort

// LOWER_DIAG of `in`, the node built by hand, so that it does not depend on
// ggml_tri() existing; only the operation number has to match the library.
// Null without GGML_OP_TRI.
ggml_tensor* tri_lower_diag(ggml_context* ctx, ggml_tensor* in);

// ggml_top_k; null without GGML_OP_TOP_K.
ggml_tensor* top_k(ggml_context* ctx, ggml_tensor* in, int k);

// ggml_set_abort_callback where this ggml has it; otherwise nothing.
void set_abort_callback(void (*callback)(const char* message));

}  // namespace bcheck
