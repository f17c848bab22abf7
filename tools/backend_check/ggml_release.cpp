/*
 * Compiles each wrapper either to the real ggml call or to a stub, depending on the RMS_GGML_HAS_*
 * definitions, so that callers need no #ifdef of their own.
 */
#include "backend_check/ggml_release.h"

#include <ggml.h>

namespace bcheck {

bool has_op_tri()
{
#ifdef RMS_GGML_HAS_OP_TRI
    return true;
#else
    return false;
#endif
}

bool has_op_top_k()
{
#ifdef RMS_GGML_HAS_OP_TOP_K
    return true;
#else
    return false;
#endif
}

ggml_tensor* tri_lower_diag(ggml_context* ctx, ggml_tensor* in)
{
#ifdef RMS_GGML_HAS_OP_TRI
    // A same-type, same-shape node, so the result is n x n f16 like its input.
    ggml_tensor* node = ggml_dup_tensor(ctx, in);
    node->op = GGML_OP_TRI;
    node->op_params[0] = 2;  // LOWER_DIAG
    node->src[0] = in;
    return node;
#else
    (void)ctx;
    (void)in;
    return nullptr;
#endif
}

ggml_tensor* top_k(ggml_context* ctx, ggml_tensor* in, int k)
{
#ifdef RMS_GGML_HAS_OP_TOP_K
    return ggml_top_k(ctx, in, k);
#else
    (void)ctx;
    (void)in;
    (void)k;
    return nullptr;
#endif
}

void set_abort_callback(void (*callback)(const char* message))
{
#ifdef RMS_GGML_HAS_ABORT_CALLBACK
    // Without the definition nothing is installed, and ggml aborts without calling on_ggml_abort.
    ggml_set_abort_callback(callback);
#else
    (void)callback;
#endif
}

}  // namespace bcheck
