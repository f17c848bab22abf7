"""How ggml's Vulkan back end runs each case's graph, as read from the
back-end source of each release (ggml/src/ggml-vulkan/ggml-vulkan.cpp and
its headers, and vulkan-shaders/vulkan-shaders-gen.cpp for the definitions):
the pipeline, the shader and its preprocessor definitions, the
specialisation constants, the push-constant block and the workgroup counts
for these tensor shapes.

For the five cases the back-end code paths are the same in every release
listed in READ, except where a Setup notes the release: node-llama-cpp
3.18.1 (ggml 0.9.7) lays the fast-division values of the unary push block
out in pairs and compiles copy_to_quant.comp without S_TYPE, with an RTE16
variant; later ones pack them and patch 16-bit round-to-even into the
SPIR-V instead.

Each Setup also carries `checks`: text that the release's shader sources
must contain for the setup to hold (the local sizes and the lines a
conclusion quotes). A provisioned source that lacks one is reported, never
papered over.
"""

import struct

from . import cases as C

# Releases (node-llama-cpp versions) whose back-end source this file was
# read from, with the ggml version each carries.
READ = {
    "3.18.1": "0.9.7",
    "3.20.0": "0.19.0",
    "3.21.1": "0.23.0",
    "3.22.1": "0.25.1",
    "3.22.2": "0.27.0",
    "3.22.3": "0.29.0",
}

# node-llama-cpp 3.18.1 is the only one read whose unary push block keeps
# (mp, L) pairs and whose copy shader has no S_TYPE.
OLD_UNARY = {"3.18.1"}


# Paths in the release's source tree (scripts/fetch-ggml-source).
VK_CPP = "ggml/src/ggml-vulkan/ggml-vulkan.cpp"
SHADERS = "ggml/src/ggml-vulkan/vulkan-shaders/"
CPU_VEC = "ggml/src/ggml-cpu/vec.h"
CPU_X86 = "ggml/src/ggml-cpu/arch/x86/quants.c"
CPU_ARM = "ggml/src/ggml-cpu/arch/arm/quants.c"
QUANTS = "ggml/src/ggml-quants.c"

ARGMAX_CONVENTION = ("ggml leaves the choice among equal maxima open (the CPU back end keeps the last, this "
                     "shader the lowest thread slot, other back ends other rules), so either tied column is "
                     "defensible, as either rounding of q8_0's halves is; the case holds the shader to the CPU's "
                     "convention, and what the shader gives changes with the subgroup size (the sweep below)")

def ceil_div(a, b):
    return (a + b - 1) // b


def fastdiv(d):
    """init_fastdiv_values: (mp, L) for dividing by d."""
    L = 0
    while L < 32 and (1 << L) < d:
        L += 1
    mp = ((1 << 32) * ((1 << L) - d) // d + 1) & 0xFFFFFFFF
    return mp, L


def wg_counts(elements, wg_denoms):
    """ggml_vk_dispatch_pipeline: workgroups = CEIL_DIV(elements, wg_denoms)."""
    return tuple(ceil_div(e, d) for e, d in zip(elements, wg_denoms))


class Stage:
    def __init__(self, shader, defines, spec, push, binds, dispatch, full=0, size=0,
                 pipeline="", notes=(), kernel_dispatch=None, kernel_reason="", dispatch_reason="",
                 elements=None, wg_denoms=None):
        self.shader = shader          # file name in the release's shader sources
        # vulkan-shaders-gen.cpp keeps them in a std::map, so glslc gets them
        # sorted by name
        self.defines = sorted(defines)
        self.spec = spec
        self.push = push              # 32-bit words
        self.binds = binds
        self.dispatch = dispatch      # what the back end dispatches
        self.full = full
        self.size = size
        self.pipeline = pipeline
        self.notes = list(notes)      # where each value comes from
        # What the shader's own indexing needs for these shapes, when that is
        # not what the back end dispatches.
        self.kernel_dispatch = kernel_dispatch
        self.kernel_reason = kernel_reason
        self.dispatch_reason = dispatch_reason
        # ggml_vk_dispatch_pipeline's inputs, where the dispatch is read from
        # the pipeline's workgroup denominators: a patched back end can change them
        self.elements = elements
        self.wg_denoms = wg_denoms


class Setup:
    def __init__(self, name, stages, buffers, dumps, result, out_bytes, notes=(), checks=(), explain=(),
                 witness=None, cites=(), convention=None):
        self.name = name
        self.stages = stages
        self.buffers = buffers        # [(name, bytes, words or None)]
        self.dumps = dumps
        self.result = result          # the buffer holding the output tensor
        self.out_bytes = out_bytes    # ggml_nbytes of the output tensor
        self.notes = list(notes)      # what the config cannot express, and why it does not matter
        self.checks = list(checks)    # (shader file, text it must contain)
        # (shader file, line, what it does): said of a fault in the shader,
        # only when the release's shader has that line
        self.explain = list(explain)
        # (path in the release's source tree, regular expression, what the
        # line does): the back-end lines a conclusion names by file and line
        self.cites = list(cites)
        # said of a result that breaks a convention ggml itself leaves open
        self.convention = convention
        # dumps -> the stage where a multi-stage result first goes wrong
        self.witness = witness


def _f(v):
    return C.f32_bits(v)


def binary_push(ne0, nb0, ne1, nb1, ne2, nb2, ne):
    """vk_op_binary_push_constants: ne, then ne/nb of src0, src1, dst (in
    elements), misalign_offsets, param1, param2, param3."""
    return [ne] + ne0 + nb0 + ne1 + nb1 + ne2 + nb2 + [0, _f(0.0), _f(0.0), 0]


def contiguous_nb(ne, blck=1):
    """Strides in elements of a contiguous tensor, as ggml_nb / type size
    (a quantised row's stride counts blocks)."""
    nb = [1, ne[0] // blck]
    nb.append(nb[1] * ne[1])
    nb.append(nb[2] * ne[2])
    return nb


GET_ROWS_DEFINES = [("A_TYPE", "uint"), ("B_TYPE", "int"), ("D_TYPE", "uint"), ("TEMP_TYPE", "uint")]


def get_rows_family(members):
    """A stage per (columns, gathered rows) member, each writing its own
    dst_<columns>_<rows>. The members share one table of 8 rows laid out
    2048 columns apart (nb01 = 2048) where each has its own contiguous one:
    the shader reads it at i01*nb01 + i00, so the values read are alike, and
    the dispatch, which is what a fix changes, still follows the member's
    own column count."""
    stride = C.GATHER_MAX_COLS
    rows8 = C.GATHER_TABLE_ROWS
    table = [10000 * r + c for r in range(rows8) for c in range(stride)]
    buffers = [("table", 4 * len(table), table), ("index", 4 * rows8, list(C.GATHER_ORDER))]
    stages, dumps = [], []
    for cols, rows in members:
        ne0, ne1, ne2 = [cols, rows8, 1, 1], [rows, 1, 1, 1], [cols, rows, 1, 1]
        nb0 = [1, stride, stride * rows8, stride * rows8]
        push = binary_push(ne0, nb0, ne1, contiguous_nb(ne1), ne2, contiguous_nb(ne2), ne=cols * rows8)
        elements, wg_denoms = (cols, rows, 1), (1024, 1, 1)
        dst = "dst_%d_%d" % (cols, rows)
        buffers.append((dst, 4 * cols * rows, None))
        dumps.append(dst)
        stages.append(Stage("get_rows.comp", GET_ROWS_DEFINES, [], push, ["table", "index", dst],
                            wg_counts(elements, wg_denoms), pipeline="get_rows_i32",
                            notes=["%s: elements {%d, %d, 1}" % (C.gather_label(cols, rows), cols, rows)],
                            elements=elements, wg_denoms=wg_denoms))
    return Setup("get_rows_i32", stages, buffers, dumps, None, 0,
                 notes=["the members share one table, rows 2048 columns apart (nb01 = 2048), where ggml "
                        "gives each a contiguous one: the values the shader reads are the same"])


def get_rows_i32(release, dev, members=None):
    if members is not None:
        return get_rows_family(members)
    ne0, ne1 = [1000, 8, 1, 1], [4, 1, 1, 1]
    ne2 = [1000, 4, 1, 1]
    push = binary_push(ne0, contiguous_nb(ne0), ne1, contiguous_nb(ne1), ne2, contiguous_nb(ne2),
                       ne=8000)
    wg_denoms = (1024, 1, 1)
    elements = (ne0[0], ne1[0], ne1[1] * ne1[2])
    local_x = 512
    stage = Stage(
        "get_rows.comp", GET_ROWS_DEFINES, [], push, ["src0", "src1", "dst"], wg_counts(elements, wg_denoms),
        pipeline="get_rows_i32",
        notes=[
            "pipeline: ggml_vk_op_get_pipeline(GGML_OP_GET_ROWS) takes pipeline_get_rows[GGML_TYPE_I32] for an i32 table",
            "defines: vulkan-shaders-gen.cpp, string_to_spv(\"get_rows_i32\", \"get_rows.comp\", {TEMP_TYPE uint, A_TYPE uint, B_TYPE int, D_TYPE uint})",
            "spec: none (ggml_vk_load_shaders creates get_rows_i32 with {} and wg_denoms {1024, 1, 1})",
            "push: vk_op_binary_push_constants from ggml_vk_get_rows: ne = nelements(src0) = 8000; src0 ne 1000 8 1 1, nb 1 1000 8000 8000;",
            "      src1 ne 4 1 1 1, nb 1 4 4 4; dst ne 1000 4 1 1, nb 1 1000 4000 4000 (strides in elements);",
            "      misalign_offsets 0 (ggml-alloc places every tensor at the buffer type's alignment); param1 0.0, param2 0.0, param3 0",
            "bind: src0, src1, dst (ggml_vk_op_f32 with src1)",
            "dispatch: ggml_vk_op_f32 elements {ne00, ne10, ne11*ne12} = {1000, 4, 1}; ggml_vk_dispatch_pipeline divides by wg_denoms {1024, 1, 1} = 1 4 1",
        ],
        kernel_dispatch=(ceil_div(ne0[0], local_x), elements[1], elements[2]),
        kernel_reason=("get_rows.comp declares local_size_x = %d and writes column gl_GlobalInvocationID.x only, "
                       "so ne00 = %d columns take CEIL_DIV(%d, %d) = %d workgroups in x"
                       % (local_x, ne0[0], ne0[0], local_x, ceil_div(ne0[0], local_x))),
        dispatch_reason=("ggml_vk_load_shaders gives get_rows_i32 wg_denoms {%d, 1, 1}, so "
                         "ggml_vk_dispatch_pipeline makes CEIL_DIV(%d, %d) = %d workgroup in x"
                         % (wg_denoms[0], ne0[0], wg_denoms[0], ceil_div(ne0[0], wg_denoms[0]))),
        elements=elements, wg_denoms=wg_denoms)
    words = C.inputs("get_rows_i32")
    return Setup("get_rows_i32", [stage],
                 [("src0", 4 * 8000, words["src0"]), ("src1", 16, words["src1"]), ("dst", 4 * 4000, None)],
                 ["dst"], "dst", 4 * 4000,
                 checks=[("get_rows.comp", "layout(local_size_x = 512, local_size_y = 1, local_size_z = 1) in;"),
                         ("get_rows.comp", "const uint i00 = gl_GlobalInvocationID.x;")],
                 cites=[(VK_CPP, r'ggml_vk_create_pipeline\(.*"get_rows_i32"',
                         "the dispatch denominator {1024, 1, 1} of get_rows_i32"),
                        (SHADERS + "get_rows.comp", r"layout\(local_size_x = 512,",
                         "the shader's workgroup of 512 invocations, one column each")])


def soft_max_witness(dumps, words):
    """Which stage of the large soft-max first goes wrong, from its partial
    results: stage 1 leaves each block's maximum, stage 2 each block's sum
    of exp(x - row maximum), which cannot exceed the block's width."""
    xs = [struct.unpack("<f", struct.pack("<I", w))[0] for w in words["src0"]]
    row_max = max(xs)
    pm = [struct.unpack("<f", struct.pack("<I", w))[0] for w in dumps["partial_max"]]
    ps = [struct.unpack("<f", struct.pack("<I", w))[0] for w in dumps["partial_sum"]]
    if max(pm) != row_max:
        return 1, "partial_max holds %s at most, not the row maximum %s" % (C.c_g(max(pm)), C.c_g(row_max))
    bad = [i for i, v in enumerate(ps) if not (0.0 < v <= 512.0)]
    if bad:
        i = bad[0]
        return 2, ("partial_max[%d] = %s is the row maximum, yet partial_sum[%d] = %s: a sum of at most 512 "
                   "values exp(x - max) <= 1 cannot be that, so stage 2 subtracted a maximum below %s"
                   % (pm.index(row_max), C.c_g(row_max), i, C.c_g(ps[i]), C.c_g(row_max)))
    return 3, "partial_max and partial_sum are sound, so stage 3 goes wrong"


def soft_max_large(release, dev, cols=None, src0=None):
    """The case's row, or the rows of `cols` columns in src0 (32-bit words)."""
    words = src0 if src0 is not None else C.inputs("soft_max_large")["src0"]
    ncols = cols or C.SOFT_MAX_COLS
    nrows = len(words) // ncols
    block, iters = 128, 4
    num_wgs = ceil_div(ncols, block * iters)
    one = _f(1.0)
    # KX, KY (0: no mask), ne00, ne01, ne02, ne12, ne13, nb11, nb12, nb13,
    # scale, max_bias, m0, m1, n_head_log2, nrows_x, has_sinks
    push = [ncols, 0, ncols, nrows, 1, 0, 0, 0, 0, 0, one, _f(0.0), one, one, 1, nrows, 0]
    defines = [("A_TYPE", "float"), ("B_TYPE", "float"), ("D_TYPE", "float"),
               ("FLOAT_TYPE", "float"), ("FLOAT_TYPEV2", "vec2")]
    binds = ["src0", "src0", "src0", "dst", "partial_max", "partial_sum"]
    stages = []
    for n in (1, 2, 3):
        notes = []
        if n == 1:
            notes = [
                "pipelines: ggml_vk_soft_max runs ncols > 16384 as soft_max_large1/2/3_f32, in that order, with a barrier between",
                "defines: vulkan-shaders-gen.cpp, string_to_spv(\"soft_max_largeN_f32\", ..., merge_maps(base_dict, {A_TYPE float, B_TYPE float, D_TYPE float})),",
                "         base_dict = {FLOAT_TYPE float, FLOAT_TYPEV2 vec2}",
                "spec: {128, 4} = BLOCK_SIZE (also the local size), num_iters (ggml_vk_load_shaders)",
                "push: vk_op_soft_max_push_constants from ggml_vk_soft_max: KX = ncols = %d, KY = 0 (no mask), ne00 %d, ne01 %d, ne02 1,"
                % (ncols, ncols, nrows),
                "      ne12 ne13 nb11 nb12 nb13 0, scale 1.0, max_bias 0.0, m0 = m1 = 2^0 = 1.0, n_head_log2 = 1 (one head), nrows_x %d, has_sinks 0"
                % nrows,
                "bind: {src0, src0 (no mask), src0 (no sinks), dst, prealloc_x, prealloc_y}; prealloc_x and _y bound with",
                "      num_wgs * nrows_x * 4 = %d bytes: partial maxima and partial sums" % (4 * num_wgs * nrows),
                "dispatch: elements {num_wgs, nrows_x, 1} = {CEIL_DIV(%d, 128*4), %d, 1} = {%d, %d, 1}, wg_denoms {1, 1, 1}"
                % (ncols, nrows, num_wgs, nrows),
            ]
        stages.append(Stage("soft_max_large%d.comp" % n, defines, [block, iters], push, binds,
                            wg_counts((num_wgs, nrows, 1), (1, 1, 1)), pipeline="soft_max_large%d_f32" % n,
                            notes=notes))
    # a family's rows are judged by their output alone
    dumps = ["dst", "partial_max", "partial_sum"] if src0 is None else ["dst"]
    return Setup("soft_max_large", stages,
                 [("src0", 4 * ncols * nrows, words), ("dst", 4 * ncols * nrows, None),
                  ("partial_max", 4 * num_wgs * nrows, None), ("partial_sum", 4 * num_wgs * nrows, None)],
                 dumps, "dst", 4 * ncols * nrows,
                 notes=["the back end creates these pipelines with robust buffer access off (VK_EXT_pipeline_robustness); "
                        "compute_bench keeps the device's; every access here is in bounds, so that cannot change the result"],
                 checks=[("soft_max_large_common.glsl", "layout(local_size_x_id = 0, local_size_y = 1, local_size_z = 1) in;"),
                         ("soft_max_large1.comp", "data_m[rowx * gl_NumWorkGroups.x + gl_WorkGroupID.x] = max_val;"),
                         ("soft_max_large2.comp", "data_s[rowx * gl_NumWorkGroups.x + gl_WorkGroupID.x] = sum;")],
                 explain=[("soft_max_large2.comp", "vals[tid] = max(max_val, vals[tid + s]);",
                           "its tree reduction of the partial maxima combines each thread's own max_val with "
                           "vals[tid + s] instead of vals[tid], so partial maxima drop out of the row maximum "
                           "(of 128 slots only 0, 1, 3, 7, 15, 31, 63 and 127 reach slot 0; the peak's block 2 "
                           "does not); exp(x - max) then overflows to inf, and soft_max_large3.comp's "
                           "inf * (1/inf = 0) is NaN"),
                          ("soft_max_large3.comp", "vals[tid] = max(max_val, vals[tid + s]);",
                           "the same line is in pass 3, whose maximum feeds only the attention-sinks term "
                           "exp(sink - max): fixing pass 2 alone makes that term use another maximum than "
                           "pass 2's sums, so both lines need the fix")],
                 cites=[(SHADERS + "soft_max_large2.comp", r"vals\[tid\] = max\(max_val, vals\[tid \+ s\]\);",
                         "pass 2's reduction of the partial maxima"),
                        (SHADERS + "soft_max_large3.comp", r"vals\[tid\] = max\(max_val, vals\[tid \+ s\]\);",
                         "pass 3's, whose maximum feeds the attention-sinks term")],
                 witness=soft_max_witness)


def argmax_dispatch(nr):
    """ggml_vk_op_f32's elements for argmax over nr rows (wg_denoms {1, 1, 1})."""
    if nr > 262144:
        return (512, 512, ceil_div(nr, 262144))
    if nr > 512:
        return (512, ceil_div(nr, 512), 1)
    return (nr, 1, 1)


def argmax_ties(release, dev, src0=None):
    """The case's row, or the rows of 64 columns in src0 (32-bit words)."""
    words = src0 if src0 is not None else C.inputs("argmax_ties")["src0"]
    kx, ky = 64, len(words) // 64
    stage = Stage(
        "argmax.comp",
        [("A_TYPE", "float"), ("D_TYPE", "int"), ("FLOAT_TYPE", "float"), ("FLOAT_TYPEV2", "vec2")],
        [dev.subgroup_size], [kx, ky, _f(0.0), _f(0.0), _f(0.0), _f(0.0)], ["src0", "dst"],
        wg_counts(argmax_dispatch(ky), (1, 1, 1)), pipeline="argmax_f32",
        notes=[
            "pipeline: pipeline_argmax_f32 (ggml_vk_op_get_pipeline, GGML_OP_ARGMAX)",
            "defines: vulkan-shaders-gen.cpp, string_to_spv(\"argmax_f32\", \"argmax.comp\", merge_maps(base_dict, {A_TYPE float, D_TYPE int})),",
            "         base_dict = {FLOAT_TYPE float, FLOAT_TYPEV2 vec2}",
            "spec: {device->subgroup_size} = %d: BLOCK_SIZE, also the local size (ggml_vk_load_shaders; subgroupSize of this device)"
            % dev.subgroup_size,
            "push: vk_op_push_constants from ggml_vk_argmax: KX = ne00 = 64, KY = ne01 = 1, param1..4 = 0.0",
            "bind: src0, dst",
            "dispatch: ggml_vk_op_f32 elements {nrows, 1, 1} = {1, 1, 1} for nrows <= 512, wg_denoms {1, 1, 1}",
        ])
    return Setup("argmax_ties", [stage], [("src0", 4 * kx * ky, words), ("dst", 4 * max(ky, 4), None)],
                 ["dst"], "dst", 4 * ky,
                 checks=[("argmax.comp", "layout(local_size_x_id = 0, local_size_y = 1, local_size_z = 1) in;")],
                 convention=ARGMAX_CONVENTION,
                 cites=[(SHADERS + "argmax.comp", r"if \(val > amax\) \{",
                         "each slot keeps the first of its equal values"),
                        (SHADERS + "argmax.comp", r"if \(tmpmax\[col\] < tmpmax\[col \+ s\]\) \{",
                         "the reduction keeps the lower slot on a tie"),
                        (CPU_VEC, r"if \(max == x\[i\]\) \{ idx = i; \}",
                         "ggml_vec_argmax_f32 keeps the last maximum: the CPU back end's convention")],
                 explain=[("argmax.comp", "if (tmpmax[col] < tmpmax[col + s]) {",
                           "columns are dealt to the BLOCK_SIZE invocations modulo BLOCK_SIZE (the spec constant, "
                           "which the back end sets to the subgroup size); each invocation keeps the first of "
                           "equal values it sees (val > amax) and the tree reduction keeps the lower slot on a tie "
                           "(tmpmax[col] < tmpmax[col + s]), so of two equal maxima the earlier wins when they "
                           "share a slot (columns equal modulo BLOCK_SIZE), and otherwise the one whose slot has "
                           "a 0 in the lowest bit where the two slots differ, earlier or later: the result "
                           "depends on the block size, as the sweep shows")])


def cpy_q8_0_ties(release, dev, src0=None):
    """The case's block, or the whole blocks of src0 (32-bit words)."""
    words = src0 if src0 is not None else C.inputs("cpy_q8_0_ties")["src0"]
    ne = len(words)
    nblk = ne // 32
    qk, block_bytes = 32, 34
    # vk_op_unary_push_constants_init(src0, dst, ne): src0 f32 [32,1,1,1],
    # dst q8_0 [32,1,1,1]; strides in elements (blocks for q8_0)
    head = [ne, ne, 1, 1, 1, 1, ne, ne, ne, ne, 1, 1, 1, 1, nblk, nblk, nblk, 0]
    mp, L = fastdiv(ne)  # ne02*ne01*ne00, ne01*ne00 and ne00 are all ne, for src0 and dst alike
    if release in OLD_UNARY:
        push = head + [_f(0.0), _f(0.0)] + [mp, L] * 6
        layout = "param1 param2, then (mp, L) pairs for %d, %d, %d of src0 and dst: mp %d, L %d" % (ne, ne, ne, mp, L)
        defines = [("D_TYPE", "float"), ("DATA_A_Q8_0", "1"), ("FLOAT_TYPE", "float")]
        gen = "string_to_spv(\"cpy_f32_q8_0\", \"copy_to_quant.comp\", {DATA_A_Q8_0 1, D_TYPE float, FLOAT_TYPE float})"
        if dev.float_controls_rte_fp16:
            defines.append(("RTE16", "1"))
            gen = ("string_to_spv(\"cpy_f32_q8_0_rte\", ..., {DATA_A_Q8_0 1, D_TYPE float, FLOAT_TYPE float, RTE16 1}); "
                   "the _rte variant because the device has shaderRoundingModeRTEFloat16")
    else:
        Ls = L | (L << 8) | (L << 16)
        push = head + [_f(0.0)] * 4 + [mp, mp, mp, Ls, mp, mp, mp, Ls]
        layout = ("param1..4, then ne0_012mp ne0_01mp ne0_0mp ne0_Ls, ne1_...: mp %d for %d, L %d packed as bytes = 0x%x"
                  % (mp, ne, L, Ls))
        defines = [("D_TYPE", "float"), ("DATA_A_Q8_0", "1"), ("FLOAT_TYPE", "float"), ("S_TYPE", "float")]
        gen = "string_to_spv(\"cpy_f32_q8_0\", \"copy_to_quant.comp\", {DATA_A_Q8_0 1, S_TYPE float, D_TYPE float, FLOAT_TYPE float})"
    wg_denoms = (32, 1, 1)
    elements = (ceil_div(ne, qk), 1, 1)
    stage = Stage(
        "copy_to_quant.comp", defines, [], push, ["src0", "dst"], wg_counts(elements, wg_denoms),
        pipeline="cpy_f32_q8_0",
        notes=[
            "pipeline: ggml_vk_get_cpy_pipeline takes pipeline_cpy_f32_quant[GGML_TYPE_Q8_0] for f32 -> q8_0",
            "defines: vulkan-shaders-gen.cpp, " + gen,
            "spec: none (ggml_vk_load_shaders: {}, wg_denoms {32, 1, 1})",
            "push: vk_op_unary_push_constants from ggml_vk_cpy (vk_op_unary_push_constants_init, init_pushconst_fastdiv):",
            "      ne 32; src0 ne 32 1 1 1, nb 1 32 32 32; dst ne 32 1 1 1, nb 1 1 1 1 (one 34-byte block); misalign_offsets 0;",
            "      " + layout,
            "bind: src0, dst",
            "dispatch: ggml_vk_op_f32 (GGML_OP_CPY to a quantised type) elements {CEIL_DIV(32, 32), 1, 1} = {1, 1, 1}, wg_denoms {32, 1, 1}",
        ])
    notes = []
    if release not in OLD_UNARY:
        notes.append("the back end patches RoundingModeRTE for 16-bit floats into the SPIR-V where the device has "
                     "shaderRoundingModeRTEFloat16; a config cannot; the one 16-bit value here, the scale d = 127/127 = 1.0, "
                     "is exact either way")
    return Setup("cpy_q8_0_ties", [stage], [("src0", 4 * ne, words), ("dst", (block_bytes * nblk + 3) // 4 * 4, None)],
                 ["dst"], "dst", block_bytes * nblk, notes=notes,
                 cites=[(SHADERS + "copy_to_quant.comp", r"qs\[j\] = int8_t\(round\(x0\)\)",
                         "the shader's round(), halves as the implementation likes"),
                        (CPU_X86, r"_mm256_round_ps\( *v0, *_MM_ROUND_NEAREST *\)",
                         "quantize_row_q8_0's AVX path: halves to even"),
                        (CPU_ARM, r"vcvtnq_s32_f32\(v\)", "its NEON path: halves to even"),
                        (QUANTS, r"y\[i\]\.qs\[j\] = roundf\(x0\)",
                         "quantize_row_q8_0_ref, the scalar fallback: halves away from zero")],
                 checks=[("copy_to_quant.comp", "layout(local_size_x = 32, local_size_y = 1, local_size_z = 1) in;")],
                 explain=[("copy_to_quant.comp", "data_q[dst_idx].qs[j] = int8_t(round(x0));",
                           "it quantises with GLSL's round(), which leaves the direction of exact halves to the "
                           "implementation (llvmpipe: to even). The case judges by quantize_row_q8_0_ref, whose "
                           "roundf rounds them away from zero; but ggml's CPU back end does not use it for this "
                           "copy: ggml_compute_forward_dup_to_q calls the CPU type traits' from_float, "
                           "quantize_row_q8_0, whose SIMD paths (x86 AVX and AVX2, ARM NEON) round halves to "
                           "even, and only a build without them falls back to the reference. Either convention "
                           "is defensible; round() gives neither on every device")])


NUM_TOPK_PIPELINES = 11


def top_k1_negative(release, dev, k=1, src0=None):
    """The case's row with k = 1, or the rows of eight in src0 (32-bit
    words) with the k given."""
    words = src0 if src0 is not None else C.inputs("top_k1_negative")["src0"]
    ncols = 8
    nrows = len(words) // ncols
    # ggml_vk_topk: the tournament path when pipeline_topk_f32[k_min] exists
    k_min = max(k.bit_length(), dev.subgroup_size_log2)  # (uint32_t)log2f(k) + 1 for k >= 1
    nary = (dev.subgroup_arithmetic and dev.subgroup_require_full_support and dev.subgroup_shuffle
            and dev.subgroup_ballot)
    if not nary:
        raise NotImplementedError("this device lacks the subgroup operations of topk_nary_search.comp; "
                                  "the back end would take topk_argsort.comp, which no setup here was read for")
    num = ncols
    max_p = min(max(NUM_TOPK_PIPELINES - 3, k.bit_length() + 1), NUM_TOPK_PIPELINES - 1)
    min_p = max(k.bit_length(), dev.subgroup_size_log2)
    idx = min(max((num - 1).bit_length(), 0), max_p)  # ceil(log2(num))
    idx = max(idx, min_p)
    if num > (1 << idx):
        idx = next(i for i in range(idx, NUM_TOPK_PIPELINES) if num <= (1 << i))
    block = 1 << idx
    num_dst = (num // block) * k + min(k, num % block)
    if num_dst != k:
        raise NotImplementedError("more than one top-k pass")
    push = [ncols, num, num_dst, k, nrows, 1, 1]
    # the case's notes are written for its one row and k = 1
    case = src0 is None
    size = dev.subgroup_size if dev.subgroup_size_control else 0
    full = 1 if dev.subgroup_require_full_support else 0
    stage = Stage(
        "topk_nary_search.comp", [("A_TYPE", "float")],
        [block, dev.subgroup_size, dev.subgroup_size_log2], push, ["src0", "dst"],
        wg_counts((num, nrows, 1), (block, 1, 1)), full=full, size=size, pipeline="topk_f32_%d" % idx,
        notes=["k = %d on %d rows of eight: topk_f32_%d, ncols_output %d, elements {8, %d, 1}"
               % (k, nrows, idx, num_dst, nrows)] if not case else [
            "pipeline: ggml_vk_topk: k_min_pipeline = max(log2(k) + 1, subgroup_size_log2) = %d exists, so the tournament path;"
            % k_min,
            "          pipeline_idx = ceil(log2(8)) = 3 clamped to [%d, %d] -> topk_f32_%d, which ggml_vk_load_shaders builds from"
            % (min_p, max_p, idx),
            "          topk_nary_search.comp because the device has subgroup arithmetic, shuffle, ballot and full subgroups",
            "defines: vulkan-shaders-gen.cpp, string_to_spv(\"topk_nary_search_f32\", \"topk_nary_search.comp\", {A_TYPE float})",
            "stage: require_full_subgroups = true, required_subgroup_size = device->subgroup_size (%d)" % dev.subgroup_size,
            "spec: {BLOCK_SIZE = 1 << %d, device->subgroup_size, device->subgroup_size_log2} (BLOCK_SIZE is also the local size)" % idx,
            "push: vk_op_topk_push_constants: orig_ncols 8, ncols_input 8, ncols_output = (8 / %d) * 1 + min(1, 8 %% %d) = %d, k 1,"
            % (block, block, num_dst),
            "      nrows 1, first_pass 1 (input is src0), last_pass 1 (ncols_output == k: output is dst)",
            "bind: src0, dst",
            "dispatch: elements {ncols_input, nrows, 1} = {8, 1, 1}, wg_denoms {%d, 1, 1}" % block,
        ])
    return Setup("top_k1_negative", [stage], [("src0", 4 * ncols * nrows, words), ("dst", 4 * max(k * nrows, 4), None)],
                 ["dst"], "dst", 4 * k * nrows,
                 notes=["the back end creates the pipeline with robust buffer access off (VK_EXT_pipeline_robustness); "
                        "compute_bench keeps the device's; every access here is in bounds, so that cannot change the result"],
                 checks=[("topk_nary_search.comp", "layout(local_size_x_id = 0, local_size_y = 1, local_size_z = 1) in;")],
                 cites=[(SHADERS + "topk_nary_search.comp", r"b\.x < p\.orig_ncols && b\.y > a\.y",
                         "the k = 1 path compares the bit patterns as signed integers")],
                 explain=[("topk_nary_search.comp", "b.x < p.orig_ncols && b.y > a.y",
                           "its k = 1 path compares the values' float bit patterns as signed integers, an order that "
                           "is reversed for negative values, so the most negative value wins")])


BUILDERS = {
    "get_rows_i32": get_rows_i32,
    "soft_max_large": soft_max_large,
    "argmax_ties": argmax_ties,
    "cpy_q8_0_ties": cpy_q8_0_ties,
    "top_k1_negative": top_k1_negative,
}


def setup(name, release, dev, **inputs):
    if release not in READ:
        raise NotImplementedError("the back-end source of node-llama-cpp %s has not been read for these cases "
                                  "(read: %s)" % (release, ", ".join(READ)))
    return BUILDERS[name](release, dev, **inputs)
