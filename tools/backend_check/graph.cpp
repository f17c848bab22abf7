/*
 * Runs one graph on one back end. compute builds the operation in a metadata-only context, gives
 * up early with an empty Outcome when the back end does not support the output's operation, and
 * otherwise allocates the graph on the back end's default buffer type, fills the inputs, computes
 * and copies the output back. run_shape turns every exception except std::bad_function_call into
 * the Outcome's error, so a single shape can fail without ending the run.
 */
#include "backend_check/graph.h"

#include "backend_check/case_families.h"
#include "backend_check/ggml_faults.h"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml-cpp.h>
#include <ggml.h>

namespace bcheck {

namespace {

// Inputs are written only into allocated tensors, outputs read only from a
// finished computation.
void allocate_and_run(ggml_backend* backend, ggml_cgraph* graph, ggml_tensor* out,
                      const Filler& fill, Outcome& run)
{
    // Owned by this call, so the output is copied before the allocator and its buffers are freed.
    const ggml_gallocr_ptr alloc(ggml_gallocr_new(ggml_backend_get_default_buffer_type(backend)));
    if (!ggml_gallocr_alloc_graph(alloc.get(), graph)) {
        run.error = "graph allocation failed";
        return;
    }
    // The filler runs only after allocation, since the tensors have no memory before it;
    // provoke_fault then sits exactly where computation begins.
    fill();
    provoke_fault();
    const ggml_status status = ggml_backend_graph_compute(backend, graph);
    if (status != GGML_STATUS_SUCCESS) {
        run.error = fmt("graph computation failed: status %d", (int)status);
        return;
    }
    // The whole output tensor is copied, and run.bytes is filled only on success.
    run.bytes.resize(ggml_nbytes(out));
    ggml_backend_tensor_get(out, run.bytes.data(), 0, run.bytes.size());
}

}  // namespace

Outcome compute(ggml_backend* backend, const Builder& build, const Filler& fill)
{
    // With no_alloc the context holds tensor metadata only, room for 64 tensors and one graph;
    // data lives in the back end's buffers.
    const ggml_init_params params = {
        /*.mem_size   =*/64 * ggml_tensor_overhead() + ggml_graph_overhead(),
        /*.mem_buffer =*/nullptr,
        /*.no_alloc   =*/true,
    };
    // owned, so that an exception from ggml leaks neither
    const ggml_context_ptr ctx(ggml_init(params));
    ggml_tensor* out = build(ctx.get());
    ggml_set_output(out);

    Outcome run;
    // An unsupported operation returns with bytes and error both empty; nothing is allocated and
    // the filler never runs.
    if (!ggml_backend_supports_op(backend, out))
        return run;

    ggml_cgraph* graph = ggml_new_graph(ctx.get());
    ggml_build_forward_expand(graph, out);
    allocate_and_run(backend, graph, out, fill, run);
    return run;
}

Outcome run_shape(ggml_backend* backend, const Builder& build, const Filler& fill)
{
    try {
        return compute(backend, build, fill);
    } catch (const std::bad_function_call&) {
        throw;  // an empty builder or filler is the program's own fault
    } catch (const GgmlAborted& e) {
        Outcome run;
        run.error = e.what();
        return run;
    } catch (...) {
        Outcome run;
        run.error = "ggml threw: " + thrown_text();
        return run;
    }
}

}  // namespace bcheck
