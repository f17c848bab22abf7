// The graph runner: one operation's graph built, filled and computed on one
// ggml back end, and its output tensor's bytes handed back.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

struct ggml_backend;
struct ggml_context;
struct ggml_tensor;

namespace bcheck {

using Bytes = std::vector<unsigned char>;
using Builder = std::function<ggml_tensor*(ggml_context*)>;
using Filler = std::function<void()>;

// Typed copy of raw output bytes; a trailing partial element is dropped.
template <typename T>
std::vector<T> as(const Bytes& bytes)
{
    std::vector<T> v(bytes.size() / sizeof(T));
    if (!v.empty())
        std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
}

// What one graph run gives back. bytes empty and error empty: the back end
// does not support the operation. error set: allocation or computation
// failed, which is a wrong result, not a missing operation.
struct Outcome {
    Bytes bytes;
    std::string error;
};

// Builds the graph in a fresh context (build returns its output), and only
// when the back end supports the output's operation allocates it, fills
// the inputs, computes and reads the output back.
Outcome compute(ggml_backend* backend, const Builder& build, const Filler& fill);

// compute for one shape of a family: an exception fails that shape alone.
Outcome run_shape(ggml_backend* backend, const Builder& build, const Filler& fill);

}  // namespace bcheck
