"""The members of backend_check --op's families for the operations whose
faults scripts/ggml-repro reproduces, and their judging, as backend_check
builds and words them (tools/backend_check/op_families.cpp, op_runs.cpp):
the same inputs in the same order, the same worked-out values and the same
verdict lines, so that a repro's lines can be set beside backend_check's."""

import math
import struct

from . import cases as C


def float_of(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


FLT_MAX = float_of(0x7F7FFFFF)
FLT_MIN = float_of(0x00800000)
INF = float("inf")
NAN = float("nan")


def to_f32(x):
    """x rounded to single precision; past its range an infinity."""
    if math.isnan(x) or math.isinf(x):
        return x
    try:
        return C.f32(x)
    except OverflowError:
        return math.copysign(INF, x)


def f16_bits(x):
    """x rounded to half precision, to nearest even; past its range an
    infinity; NaN as 0x7e00 with x's sign."""
    if math.isnan(x):
        return (0x8000 if math.copysign(1.0, x) < 0 else 0) | 0x7E00
    try:
        return struct.unpack("<H", struct.pack("<e", x))[0]
    except OverflowError:
        return 0xFC00 if x < 0 else 0x7C00


def f16_value(h):
    return struct.unpack("<e", struct.pack("<H", h))[0]


def round_to(fmt, x):
    if fmt == "f16":
        return f16_value(f16_bits(x)) if not math.isnan(x) else x
    return to_f32(x)


def edge_values():
    """edge_values(): the unary family's 35 values, in order."""
    return [0.0, -0.0, INF, -INF, NAN,
            float_of(1), -float_of(1), float_of(0x007FFFFF), FLT_MIN, FLT_MAX, -FLT_MAX,
            65504.0, -65504.0, 65519.0, 65520.0, 70000.0, -1.0e5,
            2.0 ** -24, 2.0 ** -25, 2.0 ** -14, 1.00048828125,
            0.5, -0.5, float_of(0x3EFFFFFF), 8388609.0,  # 0.49999997f, 2^23 + 1
            1.5, 2.5, -2.5, 1.0, -1.0, 3.0, -7.25, C.f32(0.1), 100.0, -100.0]


UNARY_ROWS = 67


def cycled_edges():
    """cycled_edges(67): row r holds the values from the r-th on; 35 x 67."""
    e = edge_values()
    return [e[(c + r) % len(e)] for r in range(UNARY_ROWS) for c in range(len(e))]


def show(x):
    """show(): the shortest %g that reads back as the same float."""
    if math.isnan(x):
        return "nan"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    if x == 0.0:
        return "-0" if math.copysign(1.0, x) < 0 else "0"
    is_float = abs(x) <= FLT_MAX and to_f32(x) == x
    for digits in range(1, 18):
        s = "%.*g" % (digits, x)
        back = float(s)
        if (to_f32(back) == to_f32(x)) if is_float else back == x:
            return s
    return "%.17g" % x


class Want:
    """nan_ok: NaN is as right as want, where ggml defines the operation by a
    comparison that a NaN fails (backend_check's NaN rule of comparisons)."""
    def __init__(self, want, alt=NAN, tol=0.0, exact=True, any_zero=False, nan_ok=False):
        self.want, self.alt, self.tol, self.exact, self.any_zero = want, alt, tol, exact, any_zero
        self.nan_ok = nan_ok


def class_of(x):
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "+inf" if x > 0 else "-inf"
    return "a number"


def _within(w, v, got):
    if not w.exact:
        return abs(got - v) <= w.tol
    if v == 0.0 and got == 0.0:
        return w.any_zero or math.copysign(1.0, v) == math.copysign(1.0, got)
    return got == v


def judge_element(fmt, w, got):
    """(ok, kind, shown) as judge_element() gives them."""
    want = round_to(fmt, w.want)
    alt = NAN if math.isnan(w.alt) else round_to(fmt, w.alt)
    finite = lambda v: not math.isnan(v) and not math.isinf(v)
    if w.nan_ok and math.isnan(got):
        return True, "", ""
    if finite(want) and finite(got):
        if _within(w, want, got) or (not math.isnan(alt) and _within(w, alt, got)):
            return True, "", ""
    elif (math.isnan(got) if math.isnan(want) else got == want):
        return True, "", ""
    elif not math.isnan(alt) and got == alt:
        return True, "", ""
    shown = ("expected " + show(want) + ("" if math.isnan(alt) else " or " + show(alt))
             + (" or nan" if w.nan_ok and not math.isnan(want) else "") + ", got " + show(got))
    if not finite(want) or not finite(got):
        return False, "%s where %s is due" % (class_of(got), class_of(want)), shown
    if w.exact and want == 0.0 and got == 0.0:
        return False, "a zero of the wrong sign", shown
    return False, "not bit-exact" if w.exact else "off by more than the tolerance", shown


class Tally:
    """tally() and tally_findings(): the count and the lines under it."""

    def __init__(self):
        self.n = self.ok = self.later = self.later_ok = 0
        self.first_fault = ""
        self.kinds = []  # [name, count, example]

    def add(self, label, ok, kind="", shown=""):
        self.n += 1
        if self.first_fault:
            self.later += 1
            self.later_ok += ok
        if ok:
            self.ok += 1
            return
        if not self.first_fault:
            self.first_fault = label
        for k in self.kinds:
            if k[0] == kind:
                k[1] += 1
                return
        self.kinds.append([kind, 1, label + ": " + shown])

    def findings(self):
        if not self.first_fault:
            return []
        start = "faults start at " + self.first_fault
        if self.later == 0:
            start += ", the last member"
        elif self.later_ok == 0:
            start += "; every later member differs too"
        else:
            start += "; %d of the %d later members are ok" % (self.later_ok, self.later)
        return [start] + ["%s: %d, e.g. %s" % (k[0], k[1], k[2]) for k in self.kinds]


# ---- the unary operations ------------------------------------------------------

def _c_round(x):
    """roundf: halves away from zero, the sign of zero kept."""
    if math.isnan(x) or math.isinf(x):
        return x
    r = math.floor(abs(x) + 0.5) if abs(x) - math.floor(abs(x)) >= 0.5 else math.floor(abs(x))
    return math.copysign(float(r), x)


def ulp_at(fmt, x):
    """ulp_at(): the step of fmt's floats at |x| (subnormals' step below)."""
    emin, mant = (-14, 10) if fmt == "f16" else (-126, 23)
    if x == 0.0:
        return 2.0 ** (emin - mant)
    _, e = math.frexp(abs(x))  # |x| in [2^(e-1), 2^e)
    return 2.0 ** (max(e - 1, emin) - mant)


def _sigmoid(x):
    return 1.0 / (1.0 + math.exp(-x)) if x > -700 else 0.0


def gelu(x):
    """GELU as ggml states it, the tanh form, in double; its limits at the
    infinities."""
    if math.isinf(x):
        return x if x > 0 else 0.0
    c = math.sqrt(2.0 / math.pi)
    return 0.5 * x * (1.0 + math.tanh(c * (x + 0.044715 * x * x * x)))


def silu(x):
    if math.isinf(x):
        return x if x > 0 else 0.0
    return x * _sigmoid(x)


def composite_tol(x, v):
    """The composites' rule: 8 + 2|x| ULP of the result, or 2^-20 absolute."""
    ax = min(abs(x), 100.0) if not (math.isinf(x) or math.isnan(x)) else 0.0
    return max((8.0 + 2.0 * ax) * ulp_at("f32", v), 2.0 ** -20)


COMPOSITES = {"GELU": gelu, "SILU": silu}


def unary_want(op, x, fmt="f32"):
    """unary_want() of ROUND, STEP, GELU and SILU for the stored value x."""
    if op in COMPOSITES:
        v = COMPOSITES[op](x)
        w = Want(v, exact=False)
        if not math.isnan(v) and not math.isinf(v):
            w.tol = composite_tol(x, v)
            if fmt != "f32":
                w.tol = max(w.tol, ulp_at(fmt, v))  # one more rounding, to f16
        return w
    if op == "ROUND":
        w = Want(_c_round(x))
        if not math.isnan(x) and not math.isinf(x) and abs(x - math.trunc(x)) == 0.5:
            w.alt = float(math.trunc(x))  # the other neighbour of a half
        return w
    if op == "STEP":  # x > 0 ? 1 : 0, as ggml's CPU states it: NaN takes 0, or stays NaN
        return Want(1.0 if x > 0 else 0.0, any_zero=True, nan_ok=math.isnan(x))
    raise KeyError(op)


def stored(fmt, values):
    """The values as the input tensor holds them, and its bytes."""
    if fmt == "f16":
        bits = [f16_bits(v) for v in values]
        return [f16_value(h) for h in bits], b"".join(struct.pack("<H", h) for h in bits)
    vals = [to_f32(v) for v in values]
    return vals, b"".join(struct.pack("<f", v) for v in vals)


def decode(fmt, data, n):
    if fmt == "f16":
        return [f16_value(h) for h in struct.unpack("<%dH" % n, data[:2 * n])]
    return list(struct.unpack("<%df" % n, data[:4 * n]))


def unary_members(op, fmt):
    """[(label, key, want)] of the unary family: key is the stored value."""
    xs, _ = stored(fmt, cycled_edges())
    width = len(edge_values())
    return [("x = %s (at %d, %d)" % (show(x), i % width, i // width), x, unary_want(op, x, fmt))
            for i, x in enumerate(xs)]


# ---- NORM ------------------------------------------------------------------------

NORM_EPS = C.f32(1e-6)
NORM_LENGTHS = [1, 31, 32, 33, 511, 512, 513, 1024, 1025, 4096]
OFFSET = "offset (1e4 + the pattern)"
HUGE = "huge (1e30)"


def norm_rows(n):
    """norm_rows_of(n): [(kind, row)] in their order."""
    pat = [float((c * 7) % 13) - 6.0 for c in range(n)]
    pat[0] = 5.0
    rows = [("a pattern", pat), ("zeros", [0.0] * n), ("constant", [3.0] * n),
            (OFFSET, [C.f32(1e4 + p) for p in pat])]
    for scale, kind in ((C.f32(1e30), HUGE), (C.f32(1e-30), "tiny (1e-30)")):
        rows.append((kind, [C.f32(p * scale) for p in pat]))
    return rows


def norm_wants(x, eps=NORM_EPS):
    """norm_wants("NORM"): the two-pass value in double, and the tolerance
    (n + 8)·2^-24·max|x| / sqrt(var + eps)."""
    n = float(len(x))
    mean = 0.0
    for v in x:
        mean += v
    mean /= n
    sq, top = 0.0, 0.0
    for v in x:
        sq += (v - mean) * (v - mean)
        top = max(top, abs(v))
    s = 1.0 / math.sqrt(sq / n + eps)
    scale = top / math.sqrt(sq / n + eps)
    tol = (n + 8.0) * 2.0 ** -24 * scale + 2.0 ** -126
    return [Want((v - mean) * s, tol=tol, exact=False) for v in x]


def norm_members(n):
    """[(label, key, want)] of the rows of length n: key is the row's kind."""
    out = []
    for kind, x in norm_rows(n):
        for i, w in enumerate(norm_wants(x)):
            out.append(("%s, %d long, element %d" % (kind, n, i), kind, w))
    return out


def one_pass_norm(x, eps=NORM_EPS, block=512):
    """norm.comp's value for element 0 of the row, step by step in f32:
    per-slot sums of x and x*x, the tree reduction over the block, then
    var = E[x²] - E[x]²; inversesqrt taken as 1/sqrt correctly rounded,
    where the shader's may be 2 ULP off."""
    f = to_f32
    s = [[0.0, 0.0] for _ in range(block)]
    for i, v in enumerate(x):
        t = s[i % block]
        t[0] = f(t[0] + v)
        t[1] = f(t[1] + f(v * v))
    k = block // 2
    while k:
        for t in range(k):
            s[t][0] = f(s[t][0] + s[t + k][0])
            s[t][1] = f(s[t][1] + s[t + k][1])
        k //= 2
    n = len(x)
    mean = f(s[0][0] / n)
    var = f(f(s[0][1] / n) - f(mean * mean))
    v = f(var + eps)
    inv = f(1.0 / math.sqrt(v)) if v > 0 else (INF if v == 0 else NAN)
    return mean, var, f(f(x[0] - mean) * inv)


# ---- the GLU operations ------------------------------------------------------------

def glu_inputs():
    """glu_inputs(): the activation inputs a, in order."""
    return [0.0, -0.0, INF, -INF, NAN, 1.0, -1.0, 0.5, -2.5, 3.0, 10.0, -10.0, C.f32(88.8), C.f32(-88.8),
            100.0, -100.0, 300.0, 65504.0, -65504.0, 2.0 ** -149, 2.0 ** -24]


def glu_gates():
    """glu_gates(): the gates g, in order; no infinity (0·inf has no value)."""
    return [1.0, -2.5, 0.0, -0.0, NAN, 300.0, C.f32(0.1), 65504.0]


GLU_ROWS = 4
GLU_FORMS = ("fused", "swapped", "split")


def glu_pairs():
    """[(a, g)] of the 4 rows, row-major: pair p = (c + 37 r) mod 168 of row r."""
    a, g = glu_inputs(), glu_gates()
    n = len(a) * len(g)
    return [(a[p // len(g)], g[p % len(g)]) for r in range(GLU_ROWS) for p in ((c + 37 * r) % n for c in range(n))]


GLU_ACTIVATIONS = {"GEGLU": gelu, "SWIGLU": silu}


def glu_want(op, fmt, a, g):
    """glu_want() of GEGLU and SWIGLU: act(a)·g, the activation within the
    composites' rule times |g|, one rounding of the product more."""
    act = GLU_ACTIVATIONS[op](a)
    v = act * g
    if math.isnan(v):
        return Want(NAN, exact=False)
    w = Want(v, exact=False)
    if not math.isinf(v):
        w.tol = composite_tol(a, act) * abs(g) + ulp_at("f32", v)
    if fmt != "f32" and not math.isinf(v):
        w.tol += ulp_at(fmt, v)
    return w


def glu_members(op, fmt):
    """[(label, key, want)] of one form's 672 outputs: key is the stored a."""
    pairs = [(round_to(fmt, a), round_to(fmt, g)) for a, g in glu_pairs()]
    return pairs, [(a, g, glu_want(op, fmt, a, g)) for a, g in pairs]
