"""The op cases: faults backend_check --op found in ggml's Vulkan back end,
each run on ggml's own shader through compute_bench with the members of
backend_check's family, stated as backend_check --op states them beside
its own Vulkan lines, and concluded from the members that show the fault
(the witnesses) with ggml's file and line."""

import os
import re
import subprocess

from . import fixes, opsetups, run
from . import opvalues as V

SHADERS = "ggml/src/ggml-vulkan/vulkan-shaders/"
TBO = "tests/test-backend-ops.cpp"


class OpCase:
    def __init__(self, name, op, witness, what, cites, explain, tbo, fix_rule, other="", fix_all=False):
        self.name = name
        self.op = op                  # backend_check --op's name
        self.witness = witness        # release -> the keys of the members that show the fault
        self.what = what              # release -> what the witnesses show, or None: no fault there
        self.cites = cites            # release -> [(path, regex, what)]
        self.explain = explain        # release -> why the cited line gives the witnesses
        self.tbo = tbo                # release -> what test-backend-ops runs instead (recorded in docs/ggml.md)
        self.fix_rule = fix_rule      # what the fix must give
        self.other = other            # the differences that are not the fault
        # the fix must make every member right, not give the CPU's line; the
        # conclusion says per line whether the CPU is wrong the same way
        self.fix_all = fix_all


def _round_cites(release):
    if release == opsetups.OLD:
        return [(SHADERS + "round.comp", r"if \(x >= 0\.0\) \{", "-0 takes the branch of the positives"),
                (SHADERS + "round.comp", r"result = floor\(x \+ 0\.5\);", "x + 0.5 is rounded in f32 before floor"),
                ("ggml/src/ggml-cpu/unary-ops.cpp", r"return roundf\(x\);", "the CPU back end's roundf"),
                (TBO, r"struct test_round : public test_case", "test-backend-ops' inputs: uniform in [-10, 10]")]
    return [(SHADERS + "unary.comp", r"return x >= 0\.0f \? floor\(x \+ 0\.5f\) : ceil\(x - 0\.5f\);",
             "-0 takes the branch of the positives, and x + 0.5 is rounded in f32 before floor"),
            ("ggml/src/ggml-cpu/unary-ops.cpp", r"return roundf\(x\);", "the CPU back end's roundf"),
            (TBO, r"struct test_round : public test_case", "test-backend-ops' inputs: uniform in [-10, 10]")]


def _step_cites(release):
    cpu = ("ggml/src/ggml-cpu/vec.h", r"ggml_vec_step_f32 .*\(x\[i\] > 0\.f\)", "the CPU back end's x > 0")
    tbo = (TBO, r"init_tensor_uniform\(t, -150\.f, 150\.f\);", "test-backend-ops' unary inputs: never exactly 0")
    if release == opsetups.OLD:
        return [(SHADERS + "step.comp", r"x >= 0\.0f \? 1\.0f : 0\.0f", "step(0) = 1"), cpu, tbo]
    return [(SHADERS + "unary.comp", r"return x > 0\.0f \? 1\.0f : 0\.0f;", "step(0) = 0, as the CPU's"), cpu]


def _norm_cites(release):
    return [(SHADERS + "norm.comp", r"const float var = sum\[0\]\.y / p\.\w+ - mean \* mean;",
             "the variance in one pass, E[x²] - E[x]²"),
            ("ggml/src/ggml-cpu/vec.cpp", r"ggml_float ggml_vec_cvar_f32\(",
             "the CPU back end sums (x - mean)² after the mean: two passes"),
            (TBO, r"struct test_norm : public test_case", "test-backend-ops' inputs: uniform in [-1, 1]")]


def _tbo_unary(release):
    if release == opsetups.OLD:
        return (TBO, r"init_tensor_uniform\(t, -150\.f, 150\.f\);", "test-backend-ops' unary inputs: uniform in "
                "[-150, 150], no infinity")
    return (TBO, r"float min = -150\.f;", "test-backend-ops' unary inputs: uniform in [-150, 150], no infinity")


CPU_VEC = "ggml/src/ggml-cpu/vec.h"
GELU_TABLE = (CPU_VEC, r"return 0\.5f\*x\*\(1\.0f \+ tanhf\(SQRT_2_OVER_PI",
              "ggml_gelu_f32, which fills the CPU back end's f16 table: at -inf 0.5·x·(1 + tanhf(-inf)) = -inf·0, "
              "NaN")


def _gelu_cites(release):
    if release == opsetups.OLD:
        shader = (SHADERS + "gelu.comp", r"data_d\[i\] = D_TYPE\(0\.5f\*xi\*\(2\.0f - 2\.0f / \(exp\(2 \* val\)",
                  "at x = -inf, val = -inf and exp(2·val) = 0, so 2 - 2/(0 + 1) = 0 and 0.5·x·0 = -inf·0 = NaN")
    else:
        shader = (SHADERS + "unary.comp", r"return 0\.5f\*x\*\(2\.0f - 2\.0f / \(exp\(2\.0f \* val\)",
                  "at x = -inf, val = -inf and exp(2·val) = 0, so 2 - 2/(0 + 1) = 0 and 0.5·x·0 = -inf·0 = NaN")
    return [shader,
            (CPU_VEC, r"if \(x\[i\] <= -10\.0f\) \{",
             "the CPU back end's f32 GELU (GGML_GELU_FP16) takes 0 from -10 down, so its f32 line is right there"),
            GELU_TABLE, _tbo_unary(release)]


def _geglu_cites(release):
    return [(SHADERS + "geglu.comp", r"return 0\.5f\*a\*\(2\.0f - 2\.0f / \(exp\(2 \* val\) \+ 1\)\) \* b;",
             "at a = -inf, exp(2·val) = 0, so 0.5·a·(2 - 2/(0 + 1)) = -inf·0 = NaN, whatever the gate"),
            (CPU_VEC, r"inline static void ggml_vec_geglu_f32\(",
             "the CPU back end's f32 GEGLU (GGML_GELU_FP16) takes 0 where x <= -10, three lines on, so its f32 lines "
             "are right there"),
            (CPU_VEC, r"y\[i\] = GGML_CPU_FP32_TO_FP16\(GGML_CPU_FP16_TO_FP32\(ggml_table_gelu_f16\[i16\[i\]\]\) "
                      r"\* v\);",
             "its f16 GEGLU reads the f16 table, NaN at -inf"),
            GELU_TABLE,
            (TBO, r"struct test_glu : public test_case", "test-backend-ops' GLU inputs: uniform in [-150, 150] "
             "(its initialize_tensors), no infinity")]


def _silu_cites(release):
    if release == opsetups.OLD:
        shader = (SHADERS + "silu.comp", r"data_d\[i\] = D_TYPE\(xi / \(1\.0f \+ exp\(-xi\)\)\);",
                  "at x = -inf, exp(-x) = inf, so x / (1 + inf) = -inf/inf = NaN")
    else:
        shader = (SHADERS + "unary.comp", r"return x / \(1\.0f \+ exp\(-x\)\);",
                  "at x = -inf, exp(-x) = inf, so x / (1 + inf) = -inf/inf = NaN")
    return [shader,
            (CPU_VEC, r"inline static __m256 ggml_v_silu\(", "the CPU back end's AVX2 SiLU: x / (1 + e^-x), the same "
             "-inf/inf (its AVX-512, NEON and SVE forms divide the same way)"),
            (CPU_VEC, r"return x/\(1\.0f \+ expf\(-x\)\);", "ggml_silu_f32, the CPU's scalar tail and f16 path: the "
             "same -inf/inf"),
            _tbo_unary(release)]


GELU_GUARD = ("a guard that gives the limit 0 at -inf before the product -inf·0; every other member as before "
              "(NaN stays NaN)")


# test-backend-ops built from each release's source (as scripts/ggml-history
# builds it), run with -o <OP> -b Vulkan0 on llvmpipe: all its cases pass.
TBO_PASSED = {"3.18.1": {"ROUND": "10/10", "STEP": "4/4", "NORM": "10/10"},
              "3.22.3": {"ROUND": "14/14", "STEP": "8/8", "NORM": "61/61"}}

ROUND_WITNESS = [-0.0, V.float_of(0x3EFFFFFF), 8388609.0]

CASES = [
    OpCase("op_round", "ROUND",
           witness=lambda r: ROUND_WITNESS,
           what=lambda r: "-0 gives +0, 0.49999997 gives 1, 2^23 + 1 gives 2^23 + 2",
           cites=_round_cites,
           explain=lambda r: ("-0 >= 0 holds, so -0 takes floor(-0 + 0.5) = +0; 0.49999997 + 0.5 is 0.99999997, "
                              "which f32 rounds to 1; 2^23 + 1 + 0.5 is a tie in f32 and goes to the even 2^23 + 2. "
                              "roundf keeps the sign and rounds the exact value"),
           tbo=lambda r: "test-backend-ops misses it: it runs ROUND on values uniform in [-10, 10], no -0, no value "
                         "just below a half, nothing past 2^23 (-o ROUND -b Vulkan0 on llvmpipe: %s passed, "
                         "docs/ggml.md)" % TBO_PASSED[r]["ROUND"],
           fix_rule="every member right: trunc(x), plus one step away from zero when the dropped part is at "
                    "least a half (roundf exactly, the sign of zero kept)"),
    OpCase("op_step", "STEP",
           witness=lambda r: [0.0, -0.0],
           what=lambda r: "step(0) = 1 and step(-0) = 1" if r == opsetups.OLD else None,
           cites=_step_cites,
           explain=lambda r: ("x >= 0 holds for both zeros, where ggml's CPU and later releases take x > 0"
                              if r == opsetups.OLD else ""),
           tbo=lambda r: "test-backend-ops misses it: it runs STEP on values uniform in [-150, 150], never exactly 0 "
                         "(-o STEP -b Vulkan0 on llvmpipe: %s passed, docs/ggml.md)" % TBO_PASSED[r]["STEP"],
           fix_rule="every zero gives 0; NaN gives 0, as on the CPU back end, which the rule takes: ggml defines "
                    "STEP by a comparison that a NaN fails",
           other="ggml defines STEP by a comparison that a NaN fails, so NaN may give NaN or 0"),
    OpCase("op_norm", "NORM",
           witness=lambda r: [V.OFFSET, V.HUGE],
           what=lambda r: "rows offset by 1e4 lose their variance (1.2580566 for 1.3434305 at 31 columns); "
                          "rows of 1e30 give NaN",
           cites=_norm_cites,
           explain=lambda r: ("On the offset row of 31 the f32 sum of squares is near 3.1e9, where f32's step is 256, "
                              "and E[x²] - E[x]² cancels to 16 where the variance is 14.03; on 1e30 rows x*x is inf "
                              "and inf - inf is NaN"),
           tbo=lambda r: "test-backend-ops misses it: it runs NORM on values uniform in [-1, 1], no offset, nothing "
                         "near f32's range (-o NORM -b Vulkan0 on llvmpipe: %s passed, docs/ggml.md)"
                         % TBO_PASSED[r]["NORM"],
           fix_rule="the offset rows right and no NaN; the 1e30 rows give 0, as on the CPU back end "
                    "((x - mean)² passes f32's range there too)"),
]
CASES += [
    OpCase("op_gelu", "GELU",
           witness=lambda r: [-V.INF],
           what=lambda r: "-inf gives NaN where GELU's limit is 0",
           cites=_gelu_cites,
           explain=lambda r: ("The tanh form, written as 2 - 2/(e^(2·val) + 1), is 0 at -inf and multiplies 0.5·x = "
                              "-inf. The CPU back end's f32 GELU takes 0 from -10 down; its f16 GELU reads a table "
                              "filled by the CPU's own tanh form, NaN at -inf. f16 stores -1e5 and -FLT_MAX as -inf "
                              "too, hence three witnesses a row there"),
           tbo=lambda r: "test-backend-ops misses it: its GELU inputs are uniform in [-150, 150], no infinity (read "
                         "from its source, docs/ggml.md)",
           fix_rule="every member right: " + GELU_GUARD, fix_all=True),
    OpCase("op_geglu", "GEGLU",
           witness=lambda r: [-V.INF],
           what=lambda r: "a = -inf gives NaN where GEGLU's limit is 0·g",
           cites=_geglu_cites,
           explain=lambda r: ("geglu.comp computes GELU's tanh form as gelu.comp does, then times the gate: 0.5·a·0 "
                              "at a = -inf is NaN for every gate, 7 numbers of the 8 gates × 4 rows = 28 in each "
                              "form. The CPU back end's f32 GEGLU takes 0 from -10 down (and there never reads the "
                              "gate, so a NaN gate gives 0 too); its f16 GEGLU reads the table, NaN at -inf"),
           tbo=lambda r: "test-backend-ops misses it: its GLU inputs are uniform in [-150, 150], no infinity (read "
                         "from its source, docs/ggml.md)",
           fix_rule="every member right: " + GELU_GUARD + ", times the gate", fix_all=True),
    OpCase("op_silu", "SILU",
           witness=lambda r: [-V.INF],
           what=lambda r: "-inf gives NaN where SiLU's limit is 0, on the CPU back end as well",
           cites=_silu_cites,
           explain=lambda r: ("x / (1 + e^-x) at -inf is -inf/inf. The CPU back end computes the same quotient "
                              "and gives the same NaN: a fault of both back ends, not of the Vulkan shader alone"),
           tbo=lambda r: "test-backend-ops cannot see it: it compares Vulkan with the CPU back end, which is wrong the "
                         "same way, and its inputs are uniform in [-150, 150] besides (read from its source, "
                         "docs/ggml.md)",
           fix_rule="every member right: a guard that gives the limit 0 at -inf before the quotient -inf/inf; the "
                    "CPU back end needs the same guard", fix_all=True),
]
NAMES = [c.name for c in CASES]
BY_NAME = dict((c.name, c) for c in CASES)


# ---- backend_check --op ----------------------------------------------------------

def parse_op_report(text):
    """{"op NAME TYPES": (Vulkan lines, CPU lines)}: each side's count line
    and the findings under it, without the rule and the notes."""
    out, vk, cpu, side = {}, None, None, None
    for line in text.splitlines():
        m = re.match(r"^(op \S+ [^:]+): \d+ of \d+ ok$", line)
        if m:
            vk, cpu = [line], []
            out[m.group(1)] = (vk, cpu)
            side = vk
        elif side is None or not line.startswith("  "):
            side = None
        elif line.startswith("  CPU: "):
            cpu.append(line[2:])
            side = cpu
        elif side is cpu and line.startswith("    "):
            cpu.append(line[4:])
        elif side is vk and not line.startswith(("  rule: ", "  note: ")):
            vk.append(line[2:])
    return out


def run_op_report(backend_check, op, env):
    p = subprocess.run([backend_check, "--op", op, "0"], env=env, capture_output=True, text=True)
    if p.returncode >= 100 or ("op %s " % op) not in p.stdout:
        raise RuntimeError("backend_check --op %s failed (exit %d): %s"
                           % (op, p.returncode, (p.stderr.strip().splitlines() or [""])[-1]))
    return parse_op_report(p.stdout)


# ---- one line's run --------------------------------------------------------------

def run_line(line, shader_dir, line_dir, compute_bench, env, head, tag="repro"):
    """(lines as backend_check words them, judged rows, config path)."""
    os.makedirs(line_dir, exist_ok=True)
    for bname, _, words in line.setup.buffers:
        if words is not None:
            run.write_words(os.path.join(line_dir, bname + ".hex"), words)
    written = run.write_config(os.path.join(line_dir, tag + ".txt"), line.setup, shader_dir, head,
                               [st.dispatch for st in line.setup.stages])
    tally, rows = line.judge(run.run_config(compute_bench, written, env))
    return ["%s: %d of %d ok" % (line.title(), tally.ok, tally.n)] + tally.findings(), rows, written


def same_key(a, b):
    if isinstance(a, float) and isinstance(b, float):
        return V.show(a) == V.show(b)  # -0 apart from +0, NaN as NaN
    return a == b


def by_witness(case, release, rows):
    """Per witness key present: its first wrong member, or its first member
    when none is wrong, as (label, key, ok, kind, shown)."""
    out = []
    for key in case.witness(release):
        of_key = [r for r in rows if same_key(r[1], key)]
        if of_key:
            out.append(([r for r in of_key if not r[2]] or of_key)[0])
    return out


def other_kinds(case, release, rows):
    """{kind: count} of the wrong members outside the witnesses."""
    kinds = {}
    for _, key, ok, kind, _ in rows:
        if not ok and not any(same_key(key, w) for w in case.witness(release)):
            kinds[kind] = kinds.get(kind, 0) + 1
    return kinds


# ---- a case's block ----------------------------------------------------------------

class Cited:
    """What run.source_lines reads: the cites of a case on a release."""

    def __init__(self, cites):
        self.cites = cites


def lines_for(case, release, bc, dev=None):
    """The Lines of the types backend_check --op ran for the operation."""
    out = []
    for fmt in ("f32", "f16"):
        if case.op in V.GLU_ACTIVATIONS:
            out += [opsetups.glu_line(case.op, fmt, form, release, dev) for form in V.GLU_FORMS
                    if "op %s %s, %s" % (case.op, fmt, form) in bc]
            continue
        if "op %s %s" % (case.op, fmt) not in bc:
            continue
        if case.op == "NORM":
            out.append(opsetups.norm_line(release))
        else:
            out.append(opsetups.unary_line(case.op, fmt, release))
    return out


def print_block(tag, lines):
    print("  %-14s %s" % (tag, lines[0]))
    for l in lines[1:]:
        print("  %-14s   %s" % ("", l))


def shown(row):
    label, _, ok, _, what = row
    return "%s: %s" % (label, what if not ok else "right")


def run_lines(case, release, lines, bc, dev_head, shader_dir, case_dir, compute_bench, env):
    """Runs and prints each line beside backend_check's; returns [(line,
    rows, written, agrees)]; raises RuntimeError when a config fails."""
    out = []
    for line in lines:
        got, rows, written = run_line(line, shader_dir, os.path.join(case_dir, line.dirname()), compute_bench, env,
                                      dev_head)
        want = bc[line.title()][0]
        print("  config         %s" % run.rel(written.path))
        print_block("repro", got)
        print_block("backend_check", want)
        out.append((line, rows, written, got == want and not run.missing_checks(line.setup, shader_dir)))
    return out


def kind_counts(lines):
    """{kind: count} of a side's findings lines."""
    out = {}
    for l in lines:
        m = re.match(r"^(.+): (\d+), e\.g\. ", l)
        if m:
            out[m.group(1)] = int(m.group(2))
    return out


def cpu_sides(case, release, results, bc):
    """[(type, (kind, count), the CPU the same)] per line whose witnesses are
    wrong: the kind of the witnesses' fault and its count on Vulkan, and
    whether backend_check's CPU line has that kind as often."""
    out = []
    for line, rows, _, _ in results:
        kinds = [row[3] for row in by_witness(case, release, rows) if not row[2]]
        if not kinds:
            continue
        vk, cpu = bc[line.title()]
        n = kind_counts(vk).get(kinds[0], 0)
        out.append((line.fmt, (kinds[0], n), kind_counts(cpu).get(kinds[0]) == n))
    return out


def conclude(case, release, results, src, bc):
    """(agrees, conclusion) of a case's run lines."""
    if not all(r[3] for r in results):
        return False, ("the repro DISAGREES with backend_check --op (or the release's shaders are not those the "
                       "setup was read with); no conclusion is drawn")
    wit = [(line, row) for line, rows, _, _ in results for row in by_witness(case, release, rows)]
    fault = any(not row[2] for _, row in wit)
    named = "; ".join("%s %s" % (line.fmt, shown(row)) for line, row in wit)
    others = {}
    for _, rows, _, _ in results:
        for k, n in other_kinds(case, release, rows).items():
            others[k] = others.get(k, 0) + n
    cpu_kinds = [l for t, (vk, cpu) in bc.items() for l in cpu]
    shared = [k for k in others if any(l.startswith(k + ":") for l in cpu_kinds)]
    line, _, written, _ = results[0]
    sides = cpu_sides(case, release, results, bc) if case.fix_all else []
    if fault:
        text = ("%s: %s line %d `stage .../%s`, run with the back end's definitions, push constants "
                "and workgroup counts, gives the members backend_check --op gives: %s (%s). %s"
                % ("fault of both back ends, shown on the shader" if sides and all(same for _, _, same in sides)
                   else "fault in the shader", os.path.basename(written.path), written.stage_lines[0],
                   line.setup.stages[0].shader, case.what(release), named, case.explain(release)))
    else:
        text = "no fault on this release: the members that would show it are right (%s)" % named
    if fault and sides:
        said = ["%s %s" % (fmt, ("`%s` %d times, as on Vulkan: wrong the same way" % (kind, n)) if same else
                           ("no `%s`: right there, so the fault is Vulkan's alone" % kind))
                for fmt, (kind, n), same in sides]
        text += ". backend_check's CPU lines at the witnesses: " + "; ".join(said)
    text += run.source_lines(Cited(case.cites(release)), src)
    if others:
        text += (". Besides: %s, %s" % (", ".join("%s: %d" % kv for kv in others.items()),
                                        case.other or "not explained here")
                 + ("" if len(shared) == len(others) else " (NOT in backend_check's CPU line)"))
    if fault:
        text += ". " + case.tbo(release)
    return True, text


def run_case(case, release, ggml_version, dev, shader_dir, out_dir, compute_bench, env, bc, src):
    """Prints the case's block but its closing empty line; returns (agrees
    with backend_check, the run lines or None, whether it shows a fault)."""
    print("%s (node-llama-cpp %s, ggml %s)" % (case.name, release, ggml_version))
    if release not in opsetups.READ:
        print("  no repro: the back-end source of node-llama-cpp %s has not been read for the op cases (read: %s)"
              % (release, ", ".join(opsetups.READ)))
        print("  conclusion: none; the repro cannot be checked against backend_check --op")
        return False, None, False
    lines = lines_for(case, release, bc, dev)
    if not lines:
        print("  no repro: backend_check --op %s printed no f32 or f16 line" % case.op)
        print("  conclusion: none; nothing to compare with")
        return False, None, False
    head = run.header(case.name, release, ggml_version, dev)
    try:
        results = run_lines(case, release, lines, bc, head, shader_dir, os.path.join(out_dir, case.name),
                            compute_bench, env)
    except (RuntimeError, KeyError) as e:
        print("  repro: %s" % e)
        print("  conclusion: none; the repro did not run")
        return False, None, False
    for line, rows, _, _ in results:
        print("  %-14s %s" % ("witnesses " + line.fmt,
                              "; ".join(shown(r) for r in by_witness(case, release, rows))))
    agrees, text = conclude(case, release, results, src, bc)
    print("  agreement: %s" % ("the repro gives backend_check's result" if agrees else "NO"))
    print("  conclusion: %s" % text)
    fault = any(not r[2] for _, rows, _, _ in results for r in by_witness(case, release, rows))
    return agrees, results, fault


# ---- the fix -------------------------------------------------------------------------

def all_right(line):
    return ["%s: %d of %d ok" % (line.title(), len(line.members), len(line.members))]


def cpu_lines(bc, line):
    """backend_check's CPU line for the operation and type, worded as a
    Vulkan line: what a fix that makes the shader agree with ggml's CPU back
    end gives. No CPU line: the CPU is right on every member."""
    cpu = bc[line.title()][1]
    if not cpu:
        return all_right(line)
    return [line.title() + ": " + cpu[0][len("CPU: "):]] + cpu[1:]


def report_fix(case, release, results, src, case_dir, compute_bench, env, head, bc):
    """Prints the fix's lines; True when the patched shader gives, on every
    member of the family, what ggml's CPU back end gives: backend_check's
    CPU line, word for word."""
    patch = os.path.join(fixes.patch_dir(release), case.name + ".patch")
    if not os.path.isfile(patch):
        print("  fix            none kept for node-llama-cpp %s (%s)" % (release, os.path.basename(patch)))
        return False
    print("  fix            %s: %s" % (run.rel(patch), ", ".join(fixes.changed_files(patch))))
    try:
        vk = fixes.patched_copy(src, patch, os.path.join(case_dir, "fix", "src"))
        holds = True
        for line, rows, _, _ in results:
            got, fixed_rows, written = run_line(line, os.path.join(vk, "vulkan-shaders"),
                                                os.path.join(case_dir, "fix", line.dirname()), compute_bench, env,
                                                head + ["with " + os.path.basename(patch)], tag="fixed")
            ok = got == (all_right(line) if case.fix_all else cpu_lines(bc, line))
            holds = holds and ok
            print_block("  patched", got)
            print("    %-12s   %s   (%s)%s" % ("", "witnesses: " + "; ".join(
                shown(r) for r in by_witness(case, release, fixed_rows)), run.rel(written.path),
                "" if ok else "   <- NOT as it must be"))
    except (RuntimeError, KeyError, OSError) as e:
        print("  fix            did not run: %s" % e)
        return False
    print("    %-12s   %s" % ("must give", ("" if case.fix_all else "backend_check's CPU line, word for word: ")
                                + case.fix_rule))
    return holds
