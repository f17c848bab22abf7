"""How ggml's Vulkan back end runs the graphs of backend_check --op's
families for ROUND, STEP and NORM, as read from the back-end source of the
two releases --op was run on (ggml-vulkan.cpp, ggml-vulkan-push-constants.h,
vulkan-shaders-gen.cpp), and for GELU, SILU and GEGLU as well: one Line per type the family fills, each a
setups.Setup of one config, with the members judged as backend_check
judges them.

node-llama-cpp 3.18.1 (ggml 0.9.7) runs ROUND and STEP with shaders of
their own (round.comp, step.comp) on the flat vk_op_push_constants
{KX = elements, KY, param1..4}, and NORM's rows by KX as well; 3.22.3
(ggml 0.29.0) runs every unary operation through unary.comp with an OP
definition, and both through the strided vk_op_unary_push_constants.
"""

import struct

from . import opvalues as V
from . import setups as S

# Releases whose back-end source these setups were read from.
READ = {"3.18.1": "0.9.7", "3.22.3": "0.29.0"}
OLD = "3.18.1"

UNARY_DENOMS = (512, 1, 1)  # CREATE_UNARY's wg_denoms, both releases


class Line:
    """One of backend_check's lines for an operation and a type: the config
    that runs its graph and the members it judges."""

    def __init__(self, op, fmt, setup, outputs, members, rule_key, store=None):
        self.op = op
        self.fmt = fmt                # "f32" or "f16"; "f32, fused" and so on for the GLU forms
        self.store = store or fmt     # the tensors' type
        self.setup = setup
        self.outputs = outputs        # [(buffer, elements)] holding the members' results, in order
        self.members = members        # [(label, key, Want)]
        self.rule_key = rule_key

    def dirname(self):
        return self.fmt.replace(", ", "_")

    def title(self):
        return "op %s %s" % (self.op, self.fmt)

    def judge(self, dumps):
        """(Tally, [(label, key, ok, kind, shown)]) of the dumps."""
        got = []
        size = 2 if self.store == "f16" else 4
        for buf, n in self.outputs:
            data = b"".join(struct.pack("<I", w) for w in dumps[buf])
            if len(data) < n * size:
                raise RuntimeError("the dump of %s holds %d bytes, not the %d of its %d results"
                                   % (buf, len(data), n * size, n))
            got += V.decode(self.store, data, n)
        t, rows = V.Tally(), []
        for (label, key, w), g in zip(self.members, got):
            ok, kind, shown = V.judge_element(self.store, w, g)
            t.add(label if not ok else "", ok, kind, shown)
            rows.append((label, key, ok, kind, shown))
        return t, rows


def words_of(data):
    data = data + b"\0" * (-len(data) % 4)
    return list(struct.unpack("<%dI" % (len(data) // 4), data))


def unary_push_new(ne, rows, nelem, param1=0.0):
    """vk_op_unary_push_constants for a contiguous [ne, rows] tensor to one
    like it: vk_op_unary_push_constants_init, then init_pushconst_fastdiv."""
    shape = [ne, rows, 1, 1]
    nb = S.contiguous_nb(shape)
    mp012, l012 = S.fastdiv(ne * rows)  # ne02*ne01*ne00
    mp01, l01 = S.fastdiv(ne * rows)    # ne01*ne00
    mp0, l0 = S.fastdiv(ne)             # ne00
    ls = l012 | (l01 << 8) | (l0 << 16)  # pack_fastdiv_L
    fast = [mp012, mp01, mp0, ls]
    return ([nelem] + shape + nb + shape + nb + [0] + [S._f(param1), 0, 0, 0] + fast + fast)


def elements_dispatch(ne, denoms):
    """ggml_vk_op_f32's 512 x 512 x Z split of ne, over the denominators."""
    if ne > 262144:
        el = (512, 512, S.ceil_div(ne, 262144))
    elif ne > 512:
        el = (512, S.ceil_div(ne, 512), 1)
    else:
        el = (ne, 1, 1)
    return el, S.wg_counts(el, denoms)


def unary_stage(op, fmt, release, ne, rows):
    n = ne * rows
    a_type = "float16_t" if fmt == "f16" else "float"
    el, dispatch = elements_dispatch(n, UNARY_DENOMS)
    name = "%s_%s" % (op.lower(), fmt)
    if release == OLD:
        shader = op.lower() + ".comp"
        defines = [("A_TYPE", a_type), ("D_TYPE", a_type)]
        push = [n, 0, 0, 0, 0, 0]
        gen = 'string_to_spv("%s", "%s", {A_TYPE %s, D_TYPE %s})' % (name, shader, a_type, a_type)
        pushed = "vk_op_push_constants from ggml_vk_unary: KX = nelements = %d, KY 0, param1..4 0.0" % n
    else:
        shader = "unary.comp"
        defines = [("A_TYPE", a_type), ("D_TYPE", a_type), ("OP", "op_" + op.lower())]
        push = unary_push_new(ne, rows, n)
        gen = 'string_to_spv("%s", "unary.comp", {A_TYPE %s, D_TYPE %s, OP op_%s})' % (name, a_type, a_type,
                                                                                      op.lower())
        pushed = ("vk_op_unary_push_constants_init(src0, dst) from ggml_vk_unary: ne %d; src0 and dst ne %d %d 1 1, "
                  "nb 1 %d %d %d; misalign 0; param1..4 0.0; fast division by %d, %d, %d" % (n, ne, rows, ne, n, n,
                                                                                           n, n, ne))
    notes = ["pipeline: ggml_vk_op_get_pipeline(GGML_OP_UNARY) takes pipeline_%s[%d] for %s"
             % (op.lower(), fmt == "f16", fmt),
             "defines: vulkan-shaders-gen.cpp, " + gen,
             "spec: none (CREATE_UNARY: {}, wg_denoms {512, 1, 1})",
             "push: " + pushed,
             "bind: src0, dst",
             "dispatch: ggml_vk_op_f32 elements {%d, %d, %d} for %d elements, over wg_denoms {512, 1, 1}" % (el + (n,))]
    return S.Stage(shader, defines, [], push, ["src0", "dst"], dispatch, pipeline=name, notes=notes,
                   elements=el, wg_denoms=UNARY_DENOMS)


def unary_line(op, fmt, release):
    width, rows = len(V.edge_values()), V.UNARY_ROWS
    n = width * rows
    _, data = V.stored(fmt, V.cycled_edges())
    stage = unary_stage(op, fmt, release, width, rows)
    size = 2 if fmt == "f16" else 4
    dst_bytes = (n * size + 3) // 4 * 4
    setup = S.Setup("op_" + op.lower(), [stage], [("src0", len(words_of(data)) * 4, words_of(data)),
                                                  ("dst", dst_bytes, None)],
                    ["dst"], "dst", n * size,
                    checks=[(stage.shader, "layout(local_size_x = 512, local_size_y = 1, local_size_z = 1) in;")])
    return Line(op, fmt, setup, [("dst", n)], V.unary_members(op, fmt), op)


NORM_DENOMS = (1, 1, 1)  # pipeline_norm_f32's wg_denoms, both releases


def norm_stage(release, n, rows):
    el, dispatch = elements_dispatch(rows, NORM_DENOMS)
    if release == OLD:
        push = [n, rows, S._f(V.NORM_EPS), 0, 0, 0]
        pushed = "vk_op_push_constants from ggml_vk_norm: KX = ne00 = %d, KY = ne01 = %d, param1 = eps 1e-6" % (n, rows)
        base = [("FLOAT_TYPE", "float"), ("FLOAT_TYPE_VEC2", "vec2")]
    else:
        push = unary_push_new(n, rows, n * rows, V.NORM_EPS)
        pushed = ("vk_op_unary_push_constants_init(src0, dst) from ggml_vk_norm: ne %d; ne %d %d 1 1, nb 1 %d %d %d; "
                  "param1 = eps 1e-6" % (n * rows, n, rows, n, n * rows, n * rows))
        base = [("FLOAT_TYPE", "float"), ("FLOAT_TYPEV2", "vec2")]
    src, dst = "src_%d" % n, "dst_%d" % n
    notes = ["%d rows of %d: %s" % (rows, n, pushed),
             "dispatch: ggml_vk_op_f32 elements {nrows, 1, 1} = {%d, 1, 1} (nrows <= 512), wg_denoms {1, 1, 1}" % rows]
    return S.Stage("norm.comp", base + [("A_TYPE", "float"), ("D_TYPE", "float")], [], push, [src, dst], dispatch,
                   pipeline="norm_f32", notes=notes, elements=el, wg_denoms=NORM_DENOMS)


def norm_line(release):
    stages, buffers, outputs, members = [], [], [], []
    for n in V.NORM_LENGTHS:
        rows = V.norm_rows(n)
        x = [v for _, r in rows for v in r]
        st = norm_stage(release, n, len(rows))
        if not stages:
            st.notes = ["pipeline: ggml_vk_op_get_pipeline(GGML_OP_NORM) takes pipeline_norm_f32",
                        "defines: vulkan-shaders-gen.cpp, string_to_spv(\"norm_f32\", \"norm.comp\", "
                        "merge_maps(base_dict, {A_TYPE float, D_TYPE float}))",
                        "spec: none (ggml_vk_load_shaders: {}, wg_denoms {1, 1, 1}); one graph per row length",
                        "bind: src0, dst"] + st.notes
        stages.append(st)
        buffers += [("src_%d" % n, 4 * len(x), [V.C.f32_bits(v) for v in x]), ("dst_%d" % n, 4 * len(x), None)]
        outputs.append(("dst_%d" % n, len(x)))
        members += V.norm_members(n)
    setup = S.Setup("op_norm", stages, buffers, [b for b, _ in outputs], None, 0,
                    checks=[("norm.comp", "#define BLOCK_SIZE 512")])
    return Line("NORM", "f32", setup, outputs, members, "NORM")


GLU_DENOMS = (512, 1, 1)  # CREATE_GLU's wg_denoms, both releases


def glu_push(release, form, n, rows):
    """vk_op_glu_push_constants from ggml_vk_glu for [n, rows] outputs: 0.9.7
    has N, ne00, ne20, mode, alpha, limit; 0.29.0 adds the strides in
    elements, ne21, ne22, misalign_offsets and the fast division by dst's
    shape (init_pushconst_fastdiv, each L in a word of its own)."""
    ne00 = n if form == "split" else 2 * n
    mode = {"fused": 0, "swapped": 1, "split": 2}[form]
    head = [n * rows, ne00, n, mode, S._f(0.0), S._f(0.0)]
    if release == OLD:
        return head
    src0 = [1, ne00, ne00 * rows, ne00 * rows]
    dst = [1, n, n * rows, n * rows]
    src1 = dst if form == "split" else src0
    fast = []
    for d in (n * rows, n * rows, n):
        fast += list(S.fastdiv(d))
    return head + src0 + src1 + dst + [rows, 1, 0] + fast


def glu_stage(op, fmt, form, release, dev, n, rows):
    a_type = "float16_t" if fmt == "f16" else "float"
    shader = op.lower() + ".comp"
    defines = [("A_TYPE", a_type), ("D_TYPE", a_type)]
    name = "%s_%s" % (op.lower(), fmt)
    gen = 'string_to_spv("%s", "%s", {A_TYPE %s, D_TYPE %s})' % (name, shader, a_type, a_type)
    if release == OLD:
        # The _rte variant only adds RoundingModeRTE for 16-bit floats, which
        # a config cannot ask of the device; RTE16 0 is the plain variant.
        defines.append(("RTE16", "0"))
        rte = bool(dev is not None and dev.float_controls_rte_fp16)
        gen = ('string_to_spv("%s%s", "%s", {A_TYPE %s, D_TYPE %s, RTE16 %d}); CREATE_GLU takes the _rte variant '
               'where the device has shaderRoundingModeRTEFloat16%s'
               % (name, "_rte" if rte else "", shader, a_type, a_type, rte,
                  ", which sets RoundingModeRTE for 16-bit floats; a config cannot, so RTE16 0 here: only the "
                  "rounding of f16 results may differ, within the one f16 ULP the rule allows" if rte else ""))
    el, dispatch = elements_dispatch(n * rows, GLU_DENOMS)
    push = glu_push(release, form, n, rows)
    binds = ["src0", "src1" if form == "split" else "src0", "dst"]
    notes = ["pipeline: ggml_vk_op_get_pipeline(GGML_OP_GLU) takes pipeline_%s[%d] for %s"
             % (op.lower(), fmt == "f16", fmt),
             "defines: vulkan-shaders-gen.cpp, " + gen,
             "spec: none (CREATE_GLU: {}, wg_denoms {512, 1, 1})",
             "push: vk_op_glu_push_constants from ggml_vk_glu: N %d, ne00 %d, ne20 %d, mode %d (%s), alpha 0, "
             "limit 0%s" % (n * rows, push[1], n, push[3], form,
                            "" if release == OLD else "; strides in elements, ne21 %d, ne22 1, misalign 0, "
                            "fast division by %d, %d, %d" % (rows, n * rows, n * rows, n)),
             "bind: src0, %s, dst (ggml_vk_op_f32: an empty src1 binds src0)" % binds[1],
             "dispatch: ggml_vk_op_f32 elements {%d, %d, %d} for %d elements, over wg_denoms {512, 1, 1}"
             % (el + (n * rows,))]
    return S.Stage(shader, defines, [], push, binds, dispatch, pipeline=name, notes=notes, elements=el,
                   wg_denoms=GLU_DENOMS)


def glu_line(op, fmt, form, release, dev):
    """A form of backend_check's GLU family: 4 rows of the 168 (a, g) pairs,
    fused ([a | g] per row), swapped ([g | a]) or split (a and g apart)."""
    pairs, members = V.glu_members(op, fmt)
    n, rows = len(V.glu_inputs()) * len(V.glu_gates()), V.GLU_ROWS
    a = [p[0] for p in pairs]
    g = [p[1] for p in pairs]
    if form == "split":
        srcs = [("src0", a), ("src1", g)]
    else:
        first, second = (a, g) if form == "fused" else (g, a)
        x = []
        for r in range(rows):
            x += first[r * n:(r + 1) * n] + second[r * n:(r + 1) * n]
        srcs = [("src0", x)]
    size = 2 if fmt == "f16" else 4
    buffers = []
    for bname, vals in srcs:
        _, data = V.stored(fmt, vals)
        buffers.append((bname, len(words_of(data)) * 4, words_of(data)))
    buffers.append(("dst", (n * rows * size + 3) // 4 * 4, None))
    stage = glu_stage(op, fmt, form, release, dev, n, rows)
    setup = S.Setup("op_" + op.lower(), [stage], buffers, ["dst"], "dst", n * rows * size,
                    checks=[("glu_head.glsl", "layout(local_size_x = 512, local_size_y = 1, local_size_z = 1) in;")])
    labelled = [("a = %s, g = %s (%s)" % (V.show(pa), V.show(pg), form), pa, w) for pa, pg, w in members]
    return Line(op, "%s, %s" % (fmt, form), setup, [("dst", n * rows)], labelled, op, store=fmt)
