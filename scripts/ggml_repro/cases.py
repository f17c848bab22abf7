"""backend_check's five cases whose Vulkan verdict can differ: the same input
and the same judging, down to the wording of the detail line
(tools/backend_check/cases.cpp)."""

import ctypes
import itertools
import math
import struct

NAMES = ["get_rows_i32", "soft_max_large", "argmax_ties", "cpy_q8_0_ties", "top_k1_negative"]


def f32_bits(v):
    return struct.unpack("<I", struct.pack("<f", v))[0]


def f32(v):
    """v rounded to single precision, as a C float holds it."""
    return struct.unpack("<f", struct.pack("<f", v))[0]


def _libm_sinf():
    # backend_check's input uses std::sin on a float, which is glibc's sinf;
    # a double sine rounded to float can differ from it in the last bit.
    libm = ctypes.CDLL("libm.so.6")
    libm.sinf.restype = ctypes.c_float
    libm.sinf.argtypes = [ctypes.c_float]
    return libm.sinf


GET_ROWS_INDEX = [7, 0, 3, 5]
GET_ROWS_COLS = 1000
SOFT_MAX_COLS = 20000
SOFT_MAX_PEAK = 1100
TOP_K_ROW = [-1.0, -5.0, -0.5, -3.0, -2.0, -4.0, -6.0, -7.0]


def inputs(name):
    """The case's input tensors as lists of 32-bit words, by ggml's role."""
    if name == "get_rows_i32":
        table = [10000 * r + c for r in range(8) for c in range(GET_ROWS_COLS)]
        return {"src0": table, "src1": list(GET_ROWS_INDEX)}
    if name == "soft_max_large":
        sinf = _libm_sinf()
        x = [0.0] * SOFT_MAX_COLS
        for i in range(1, SOFT_MAX_COLS):
            x[i] = f32(0.25 * sinf(float(i)))
        x[SOFT_MAX_PEAK] = 100.0
        return {"src0": [f32_bits(v) for v in x]}
    if name == "argmax_ties":
        x = [0.0] * 64
        x[0] = x[33] = 1.0
        return {"src0": [f32_bits(v) for v in x]}
    if name == "cpy_q8_0_ties":
        x = [0.0] * 32
        x[0], x[1], x[2], x[3] = 127.0, 2.5, 0.5, -1.5
        return {"src0": [f32_bits(v) for v in x]}
    if name == "top_k1_negative":
        return {"src0": [f32_bits(v) for v in TOP_K_ROW]}
    raise KeyError(name)


EXPECTED = {
    "get_rows_i32": "all 4000 elements right",
    "soft_max_large": "out[1100] = 1 (within 1e-4), no NaN",
    "argmax_ties": "argmax = 33 (ggml leaves ties open)",
    "cpy_q8_0_ties": "qs[1..3] = 3, 1, -2 (qs[0] = 127)",
    "top_k1_negative": "index = 2",
}


def c_g(v):
    """printf's %g of a double, as glibc writes it (NaN keeps its sign)."""
    if math.isnan(v):
        return "-nan" if math.copysign(1.0, v) < 0 else "nan"
    return "%g" % v


def _ints(data):
    return list(struct.unpack("<%di" % (len(data) // 4), data[:len(data) // 4 * 4]))


def _floats(data):
    return list(struct.unpack("<%df" % (len(data) // 4), data[:len(data) // 4 * 4]))


def judge(name, data):
    """(ok, detail) for the output tensor's bytes, as backend_check judges."""
    if name == "get_rows_i32":
        out = _ints(data)
        total = 4 * GET_ROWS_COLS
        if len(out) < total:
            return True, "not supported"
        wrong, first, last = 0, -1, -1
        for j in range(4):
            for k in range(GET_ROWS_COLS):
                if out[j * GET_ROWS_COLS + k] != 10000 * GET_ROWS_INDEX[j] + k:
                    wrong += 1
                    if first < 0:
                        first = k
                    if j == 0:
                        last = k
        if wrong:
            return False, ("%d of %d elements wrong; in row 0, columns %d..%d (out[0][%d] = %d, expected %d)"
                           % (wrong, total, first, last, first, out[first],
                              10000 * GET_ROWS_INDEX[0] + first))
        return True, "all %d elements right" % total
    if name == "soft_max_large":
        out = _floats(data)
        if len(out) <= SOFT_MAX_PEAK:
            return True, "not supported"
        nan, total = 0, 0.0
        for v in out:
            if math.isnan(v):
                nan += 1
            else:
                total += v  # one by one in double, as backend_check adds
        peak = out[SOFT_MAX_PEAK]
        detail = "out[%d] = %s, %d NaN, sum of the non-NaN outputs = %s" % (SOFT_MAX_PEAK, c_g(peak), nan, c_g(total))
        return nan == 0 and abs(peak - 1.0) < f32(1e-4), detail
    if name == "argmax_ties":
        out = _ints(data)
        if not out:
            return True, "not supported"
        return out[0] == 33, "argmax = %d (ggml leaves ties open)" % out[0]
    if name == "cpy_q8_0_ties":
        if len(data) < 6:
            return True, "not supported"
        qs = list(struct.unpack("<4b", data[2:6]))
        return qs[1:] == [3, 1, -2], "qs = %d, %d, %d, %d" % tuple(qs)
    if name == "top_k1_negative":
        out = _ints(data)
        if not out:
            return True, "not supported"
        return out[0] == 2, "index = %d" % out[0]
    raise KeyError(name)


# The case families of backend_check --family that a fix is checked on
# (tools/backend_check/case_families.cpp): the same members, the same order.

def tie_sets(cols, way):
    """Every set of `way` columns out of `cols`, in lexicographic order."""
    return [list(t) for t in itertools.combinations(range(cols), way)]


def tie_words(sets, cols):
    x = []
    for t in sets:
        row = [0.0] * cols
        for c in t:
            row[c] = 1.0
        x += row
    return [f32_bits(v) for v in x]


Q8_BLOCK = 32
Q8_PER_BLOCK = Q8_BLOCK - 1  # the first value, 127, fixes the scale at 1


def q8_halves():
    return [i + 0.5 for i in range(-127, 127)]


def q8_place(i):
    return (i // Q8_PER_BLOCK) * Q8_BLOCK + 1 + i % Q8_PER_BLOCK


def q8_words(halves):
    blocks = -(-len(halves) // Q8_PER_BLOCK)
    x = [0.0] * (blocks * Q8_BLOCK)
    for b in range(blocks):
        x[b * Q8_BLOCK] = 127.0
    for i, h in enumerate(halves):
        x[q8_place(i)] = h
    return [f32_bits(v) for v in x]


def q8_quant(data, place):
    return struct.unpack("<b", data[(place // Q8_BLOCK) * (2 + Q8_BLOCK) + 2 + place % Q8_BLOCK:][:1])[0]


GATHER_ORDER = [7, 0, 3, 5, 1, 6, 2, 4]
GATHER_TABLE_ROWS = 8
GATHER_MAX_COLS = 2048
GATHER_EDGES = (512, 513, 1024, 1025, 2048)


def gather_shapes():
    """(columns, gathered rows) of each member: 1 to 2048 columns of 8
    rows, and 1 to 7 rows too at the edges of the 512- and 1024-column
    blocks."""
    return [(cols, rows) for cols in range(1, GATHER_MAX_COLS + 1)
            for rows in range(1 if cols in GATHER_EDGES else GATHER_TABLE_ROWS, GATHER_TABLE_ROWS + 1)]


def gather_label(cols, rows):
    return "%d column%s, %d row%s" % (cols, "" if cols == 1 else "s", rows, "" if rows == 1 else "s")


def gather_wrong(cols, rows, out):
    """None when result row j is table row GATHER_ORDER[j], else what the
    first wrong element shows."""
    wrong, first = 0, None
    for j in range(rows):
        for k in range(cols):
            want = 10000 * GATHER_ORDER[j] + k
            if out[j * cols + k] != want:
                wrong += 1
                if first is None:
                    first = (j, k, out[j * cols + k], want)
    if not wrong:
        return None
    return "%d of %d elements wrong (out[%d][%d] = %d, expected %d)" % ((wrong, rows * cols) + first)


SOFT_MAX_BLOCK = 512
SOFT_MAX_ONE_PASS_COLS = 16384
PEAK_WIDTHS = (16383, 16384, 16385, 20000, 66048)


def peak_blocks(cols):
    return -(-cols // SOFT_MAX_BLOCK)


def peak_column(cols, block):
    """The peak of the row for that block, at the case's place in it
    (1100 is column 76 of block 2)."""
    return min(block * SOFT_MAX_BLOCK + SOFT_MAX_PEAK % SOFT_MAX_BLOCK, cols - 1)


def peak_words(cols):
    """A row per block of 512 columns: the case's spread, 0.25 sin(c), and
    the peak of 100 in that block."""
    sinf = _libm_sinf()
    spread = [0.0] + [f32(0.25 * sinf(float(c))) for c in range(1, cols)]
    words = []
    for b in range(peak_blocks(cols)):
        x = list(spread)
        x[peak_column(cols, b)] = 100.0
        words += [f32_bits(v) for v in x]
    return words


def peak_wrong(out, peak):
    """None when the row has no NaN and its peak is within 1e-4 of 1, else
    what it shows."""
    nan = sum(1 for v in out if math.isnan(v))
    if nan == 0 and abs(out[peak] - 1.0) < f32(1e-4):
        return None
    return "out[%d] = %s, %d NaN" % (peak, c_g(out[peak]), nan)


TOP_K_BASES = [
    ("all negative, no ties", [-1, -5, -0.5, -3, -2, -4, -6, -7]),
    ("all negative, ties", [-2, -5, -1, -3, -1, -4, -1, -7]),
    ("all positive, no ties", [1, 5, 0.5, 3, 2, 4, 6, 7]),
    ("all positive, ties", [7, 5, 1, 7, 2, 5, 7, 3]),
    ("mixed signs, no ties", [-1, 5, -0.5, 3, -2, 4, -6, 7]),
    ("mixed signs, ties", [-1, 2, -1, 2, 0, -3, 2, -1]),
]
TOP_K_MAX = 8


def top_k_rows():
    """Each kind of row in its eight rotations: row r holds x[(c + r) % 8]."""
    return [[x[(c + r) % 8] for c in range(8)] for _, x in TOP_K_BASES for r in range(8)]


def top_k_wrong(x, idx):
    """None when the k indices, in any order, hold the k largest values
    (any of equal ones will do), else what they show."""
    shown = "indices {%s}" % ", ".join(str(i) for i in idx)
    if any(i < 0 or i >= len(x) for i in idx) or len(set(idx)) != len(idx):
        return shown
    got = sorted((x[i] for i in idx), reverse=True)
    return None if got == sorted(x, reverse=True)[:len(idx)] else shown


def top_k_label(k, x):
    return "k = %d, row {%s}" % (k, ", ".join("%g" % v for v in x))


def away(h):
    """roundf: halves away from zero."""
    return int(math.copysign(math.floor(abs(h) + 0.5), h))


def even(h):
    """Halves to even, as Python's round does."""
    return int(round(h))
