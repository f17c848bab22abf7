"""The release's shaders with a fix applied: per case a small patch kept in
fixes/<release>/, applied to a copy of the release's Vulkan back-end source
(shaders and ggml-vulkan.cpp, from scripts/fetch-ggml-source), then the
case's config run again on the patched shaders and, where the patch changes
how the back end dispatches, with the dispatch read from the patched
back-end source. The provisioned trees are only read."""

import math
import os
import re
import shutil
import struct
import subprocess

from . import cases as C
from . import run

HERE = os.path.dirname(os.path.abspath(__file__))
VULKAN = os.path.join("ggml", "src", "ggml-vulkan")

SOFT_MAX_SINK = 99.0


def patch_dir(release):
    return os.path.join(HERE, "fixes", release)


class Row:
    """One run of a fix: which patch (None: the release as it is), the
    files of the patch left out, the input, the convention it is judged
    by and the verdict it must give."""

    def __init__(self, label, patch, judge, expected, want_ok=True, leave_out=(), sinks=None):
        self.label = label
        self.patch = patch
        self.judge = judge            # bytes -> (ok, detail)
        self.expected = expected
        self.want_ok = want_ok
        self.leave_out = leave_out    # shader file names kept as released
        self.sinks = sinks


def judge_even(data):
    """q8_0 with halves rounded to even, as the SIMD quantisers do:
    2.5 -> 2, 0.5 -> 0, -1.5 -> -2."""
    if len(data) < 6:
        return True, "not supported"
    qs = list(struct.unpack("<4b", data[2:6]))
    return qs == [127, 2, 0, -2], "qs = %d, %d, %d, %d" % tuple(qs)


def sinks_expected(sink):
    """out[peak] of the case's row with one attention sink, as ggml's CPU
    soft-max defines it: exp(100 - M) / (sum exp(x - M) + exp(sink - M)),
    M = max(100, sink); the 19999 other terms are below 20000 * e^-99.7."""
    m = max(100.0, sink)
    return math.exp(100.0 - m) / (math.exp(100.0 - m) + math.exp(sink - m))


def judge_sinks(data):
    ok, detail = C.judge("soft_max_large", data)
    if detail == "not supported":
        return True, detail
    out = struct.unpack("<%df" % (len(data) // 4), data)
    peak = out[C.SOFT_MAX_PEAK]
    fine = not any(math.isnan(v) for v in out) and abs(peak - sinks_expected(SOFT_MAX_SINK)) < C.f32(1e-4)
    return fine, detail


def rows(name):
    """The runs that show the case's fix, in print order."""
    same = lambda data: C.judge(name, data)
    if name == "cpy_q8_0_ties":
        return [
            Row("away from zero", "cpy_q8_0_ties.patch", same,
                "qs[1..3] = 3, 1, -2 (qs[0] = 127; quantize_row_q8_0_ref's roundf)"),
            Row("to even", "cpy_q8_0_ties-to-even.patch", judge_even,
                "qs[1..3] = 2, 0, -2 (qs[0] = 127; the SIMD quantisers)"),
        ]
    out = [Row("patched", name + ".patch", same, C.EXPECTED[name])]
    if name == "soft_max_large":
        want = "out[1100] = %.6g (within 1e-4), no NaN" % sinks_expected(SOFT_MAX_SINK)
        out += [
            Row("sink unpatched", None, judge_sinks, want, sinks=SOFT_MAX_SINK),
            Row("sink pass 2 alone", name + ".patch", judge_sinks, want, want_ok=False,
                leave_out=("soft_max_large3.comp",), sinks=SOFT_MAX_SINK),
            Row("sink patched", name + ".patch", judge_sinks, want, sinks=SOFT_MAX_SINK),
        ]
    return out


GATHER_CHUNK = 2 ** 21  # result words per config: the family's 16.8 million in about 9 runs


def gather_chunks():
    """The get_rows family's members in runs of at most GATHER_CHUNK
    result words, in backend_check's order."""
    chunks, cur, words = [], [], 0
    for cols, rows in C.gather_shapes():
        if cur and words + cols * rows > GATHER_CHUNK:
            chunks.append(cur)
            cur, words = [], 0
        cur.append((cols, rows))
        words += cols * rows
    return chunks + [cur]


def signed(w):
    return w - (1 << 32) if w & 0x80000000 else w


def family(name, row):
    """The case's family for a fix that must give the case's result:
    (what it holds, [setup arguments of each run], judge), judge taking a
    run's index and result (its output bytes, or its dumps for a setup of
    many outputs) to (ok, n, the first wrong member); None when no family
    is set up for the case."""
    if not row.want_ok or row.sinks is not None:
        return None
    if name == "argmax_ties":
        sets = [C.tie_sets(64, 2), C.tie_sets(64, 3)]

        def judge(i, data):
            ok, first = 0, None
            got = struct.unpack("<%di" % len(sets[i]), data[:4 * len(sets[i])])
            for t, g in zip(sets[i], got):
                if g == t[-1]:
                    ok += 1
                elif first is None:
                    first = "1.0 at columns %s: argmax = %d" % (", ".join(str(c) for c in t), g)
            return ok, len(sets[i]), first
        what = ("backend_check's family: the %d pairs and %d three-way ties of 64 columns, each to its last maximum"
                % (len(sets[0]), len(sets[1])))
        return what, [{"src0": C.tie_words(g, 64)} for g in sets], judge
    if name == "cpy_q8_0_ties":
        to_even = row.patch.endswith("-to-even.patch")
        rule = C.even if to_even else C.away
        halves = C.q8_halves()

        def judge(i, data):
            ok, first = 0, None
            for j, h in enumerate(halves):
                q = C.q8_quant(data, C.q8_place(j))
                if q == rule(h):
                    ok += 1
                elif first is None:
                    first = "%.1f: %d, not %d" % (h, q, rule(h))
            return ok, len(halves), first
        what = ("backend_check's family: the %d halves from %.1f to %.1f at scale 1, %s"
                % (len(halves), halves[0], halves[-1], "to even" if to_even else "away from zero"))
        return what, [{"src0": C.q8_words(halves)}], judge
    if name == "get_rows_i32":
        chunks = gather_chunks()

        def judge(i, dumps):
            ok, first = 0, None
            for cols, rows in chunks[i]:
                out = [signed(w) for w in dumps["dst_%d_%d" % (cols, rows)]]
                shown = C.gather_wrong(cols, rows, out)
                if shown is None:
                    ok += 1
                elif first is None:
                    first = "%s: %s" % (C.gather_label(cols, rows), shown)
            return ok, len(chunks[i]), first
        shapes = C.gather_shapes()
        what = ("backend_check's family: the %d shapes of 1 to %d columns, 8 gathered rows and 1 to 7 at %s"
                % (len(shapes), C.GATHER_MAX_COLS, ", ".join(str(c) for c in C.GATHER_EDGES)))
        return what, [{"members": m} for m in chunks], judge
    if name == "soft_max_large":
        # the narrower widths go to soft_max.comp, which the patch leaves as released
        widths = [w for w in C.PEAK_WIDTHS if w > C.SOFT_MAX_ONE_PASS_COLS]

        def judge(i, data):
            cols = widths[i]
            out = struct.unpack("<%df" % (len(data) // 4), data)
            ok, first = 0, None
            for b in range(C.peak_blocks(cols)):
                peak = C.peak_column(cols, b)
                shown = C.peak_wrong(out[b * cols:(b + 1) * cols], peak)
                if shown is None:
                    ok += 1
                elif first is None:
                    first = "%d columns, peak in block %d (column %d): %s" % (cols, b, peak, shown)
            return ok, C.peak_blocks(cols), first
        what = ("backend_check's family at the widths that take the three passes: the %d rows of %s columns, "
                "the peak in each block of 512 (%s go to soft_max.comp, which the patch leaves alone)"
                % (sum(C.peak_blocks(w) for w in widths), ", ".join(str(w) for w in widths),
                   " and ".join(str(w) for w in C.PEAK_WIDTHS if w not in widths)))
        return what, [{"cols": w, "src0": C.peak_words(w)} for w in widths], judge
    if name == "top_k1_negative":
        rows_x = C.top_k_rows()
        src0 = [C.f32_bits(v) for x in rows_x for v in x]

        def judge(i, data):
            k = i + 1
            got = struct.unpack("<%di" % (k * len(rows_x)), data[:4 * k * len(rows_x)])
            ok, first = 0, None
            for r, x in enumerate(rows_x):
                shown = C.top_k_wrong(x, list(got[r * k:(r + 1) * k]))
                if shown is None:
                    ok += 1
                elif first is None:
                    first = "%s: %s" % (C.top_k_label(k, x), shown)
            return ok, len(rows_x), first
        what = ("backend_check's family: k = 1 to %d on the %d rows (%d kinds of eight in each rotation), "
                "each to its k largest values" % (C.TOP_K_MAX, len(rows_x), len(C.TOP_K_BASES)))
        return what, [{"k": k, "src0": src0} for k in range(1, C.TOP_K_MAX + 1)], judge
    return None


def run_family(name, row, build_family, vk, released_vk, work, compute_bench, env, head, patched=True):
    """(what, ok, n, first wrong, config path) of the fix on the case's
    family (patched False: of the release's shaders, judged as the fix
    must be), or None when it has none."""
    fam = family(name, row)
    if fam is None:
        return None
    what, inputs, judge = fam
    ok, n, first, path = 0, 0, None, None
    for i, kwargs in enumerate(inputs):
        setup = build_family(kwargs)
        redispatch(setup, vk, released_vk)
        fdir = os.path.join(work, "family-%d" % (i + 1))
        os.makedirs(fdir, exist_ok=True)
        for bname, _, bwords in setup.buffers:
            if bwords is not None:
                run.write_words(os.path.join(fdir, bname + ".hex"), bwords)
        written = run.write_config(os.path.join(fdir, "family.txt"), setup, os.path.join(vk, "vulkan-shaders"),
                                   head + ["%s on %s" % (row.patch if patched else "no patch", what)],
                                   [st.dispatch for st in setup.stages])
        dumps = run.run_config(compute_bench, written, env)
        # judged run by run: the get_rows family's dumps are too large to keep
        r_ok, r_n, r_first = judge(i, dumps if setup.result is None else run.result_bytes(setup, dumps))
        ok, n, first = ok + r_ok, n + r_n, first or r_first
        path = path or written.path
    return what, ok, n, first, path


def source(root, release):
    """The release's source tree, fetched by scripts/fetch-ggml-source when
    missing; raises RuntimeError."""
    p = subprocess.run([os.path.join(root, "scripts", "fetch-ggml-source"), release],
                       cwd=root, stdout=subprocess.PIPE, text=True)
    if p.returncode != 0:
        raise RuntimeError("scripts/fetch-ggml-source %s failed" % release)
    return os.path.join(root, p.stdout.strip().splitlines()[-1])


def patched_copy(src, patch, dest, leave_out=()):
    """dest/ggml/src/ggml-vulkan: a fresh copy of the source's, with the
    patch applied and the files of leave_out as released. Returns the
    directory; raises RuntimeError when the patch does not apply."""
    shutil.rmtree(dest, ignore_errors=True)
    vk = os.path.join(dest, VULKAN)
    shutil.copytree(os.path.join(src, VULKAN), vk)
    if patch is not None:
        env = dict(os.environ)
        # a plain patch of dest even when dest lies inside a git work tree
        env["GIT_CEILING_DIRECTORIES"] = os.path.dirname(os.path.abspath(dest))
        p = subprocess.run(["git", "apply", "-p1", patch], cwd=dest, env=env, capture_output=True, text=True)
        if p.returncode != 0:
            raise RuntimeError("%s does not apply to %s: %s" % (patch, src, p.stderr.strip().replace("\n", " / ")))
    for f in leave_out:
        shutil.copyfile(os.path.join(src, VULKAN, "vulkan-shaders", f), os.path.join(vk, "vulkan-shaders", f))
    return vk


def denominators(backend_cpp, pipeline):
    """The workgroup denominators ggml_vk_load_shaders gives the pipeline
    named so, read from ggml-vulkan.cpp, or None."""
    with open(backend_cpp) as f:
        for line in f:
            if "ggml_vk_create_pipeline" in line and '"%s"' % pipeline in line:
                m = re.search(r'"%s".*?\{\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*\}' % re.escape(pipeline), line)
                if m:
                    return tuple(int(v) for v in m.groups())
    return None


def with_sinks(setup, sink):
    """The setup with one attention sink: has_sinks 1 and the sink bound
    where the back end binds src2."""
    for st in setup.stages:
        st.push = st.push[:16] + [1]
        st.binds = st.binds[:2] + ["sinks"] + st.binds[3:]
    setup.buffers = setup.buffers + [("sinks", 4, [C.f32_bits(sink)])]
    return setup


def redispatch(setup, vk, released_vk):
    """Stages whose dispatch the back end derives from its pipeline's
    denominators take them from the patched ggml-vulkan.cpp. Raises
    RuntimeError when the released source does not hold the setup's."""
    for st in setup.stages:
        if st.wg_denoms is None:
            continue
        released = denominators(os.path.join(released_vk, "ggml-vulkan.cpp"), st.pipeline)
        if released != tuple(st.wg_denoms):
            raise RuntimeError("ggml-vulkan.cpp gives %s the denominators %s, not %s as the setup was read"
                               % (st.pipeline, released, tuple(st.wg_denoms)))
        patched = denominators(os.path.join(vk, "ggml-vulkan.cpp"), st.pipeline)
        st.dispatch = tuple(-(-e // d) for e, d in zip(st.elements, patched))
        st.wg_denoms = patched


def run_rows(name, release, build_setup, src, case_dir, compute_bench, env, head, build_family=None):
    """Runs each row; returns [(row, (ok, detail), config path, family
    result or None)]."""
    out = []
    released_vk = os.path.join(src, VULKAN)
    for i, row in enumerate(rows(name)):
        work = os.path.join(case_dir, "fix-%d" % (i + 1))
        patch = os.path.join(patch_dir(release), row.patch) if row.patch else None
        vk = patched_copy(src, patch, os.path.join(work, "src"), row.leave_out)
        setup = build_setup()
        if row.sinks is not None:
            setup = with_sinks(setup, row.sinks)
        redispatch(setup, vk, released_vk)
        for bname, _, words in setup.buffers:
            if words is not None:
                run.write_words(os.path.join(work, bname + ".hex"), words)
        written = run.write_config(os.path.join(work, "fixed.txt"), setup, os.path.join(vk, "vulkan-shaders"),
                                   head + ["%s: %s%s" % (row.label, row.patch or "no patch",
                                                         ", leaving out " + ", ".join(row.leave_out)
                                                         if row.leave_out else "")],
                                   [st.dispatch for st in setup.stages])
        dumps = run.run_config(compute_bench, written, env)
        fam = None
        if build_family is not None:
            fam = run_family(name, row, build_family, vk, released_vk, work, compute_bench, env, head)
        out.append((row, row.judge(run.result_bytes(setup, dumps)), written.path, fam))
    return out


def changed_files(patch):
    """The files a patch changes, by base name."""
    with open(patch) as f:
        return [os.path.basename(l.split()[1]) for l in f if l.startswith("+++ ")]


def to_even_note(repro, results):
    """Why the to-even patch gives the unpatched numbers, when it does."""
    evens = [d for row, (ok, d), _, _ in results if row.patch and row.patch.endswith("-to-even.patch")]
    if not evens or repro[1] != evens[0]:
        return None
    return ("to even gives the unpatched numbers because this device's round() already rounds halves to even "
            "(GLSL leaves their direction to the implementation); roundEven() makes that the shader's rule on "
            "every device, where round() may round them away from zero on another")


def report(name, release, build_setup, src, case_dir, compute_bench, env, head, repro, build_family=None):
    """Prints the fix's lines for a case with a fault; returns True when
    every run gives the verdict it must."""
    pdir = patch_dir(release)
    want_rows = rows(name)
    missing = [p for p in dict.fromkeys(r.patch for r in want_rows if r.patch)
               if not os.path.isfile(os.path.join(pdir, p))]
    if missing:
        print("  fix            none kept for node-llama-cpp %s (%s)" % (release, ", ".join(missing)))
        return False
    for patch in dict.fromkeys(r.patch for r in want_rows if r.patch):
        print("  fix            %s: %s" % (run.rel(os.path.join(pdir, patch)),
                                            ", ".join(changed_files(os.path.join(pdir, patch)))))
    try:
        results = run_rows(name, release, build_setup, src, case_dir, compute_bench, env, head, build_family)
    except (RuntimeError, KeyError, OSError) as e:
        print("  fix            did not run: %s" % e)
        return False
    verdict = lambda ok: "ok" if ok else "DIFFERS"
    print("    %-18s %-8s %s" % ("unpatched", verdict(repro[0]), repro[1]))
    if build_family is not None and family(name, want_rows[0]) is not None:
        # the family as released, to set beside backend_check --family
        released_vk = os.path.join(src, VULKAN)
        try:
            what, f_ok, f_n, first, f_path = run_family(name, want_rows[0], build_family, released_vk, released_vk,
                                                        os.path.join(case_dir, "unpatched"), compute_bench, env, head,
                                                        patched=False)
        except (RuntimeError, KeyError, OSError) as e:
            print("      family       did not run: %s" % e)
            return False
        print("    %-18s %-8s %d of %d ok%s   (%s)" % ("  family", verdict(f_ok == f_n), f_ok, f_n,
                                                    "; first wrong: " + first if first else "", run.rel(f_path)))
    holds = True
    for i, (row, (ok, detail), path, fam) in enumerate(results):
        if row.sinks is not None and (i == 0 or results[i - 1][0].sinks is None):
            print("    with an attention sink of %g (has_sinks 1; with pass 2 fixed alone it must differ):" % row.sinks)
        mark = "" if ok == row.want_ok else "   <- NOT as it must be"
        print("    %-18s %-8s %s   (%s)%s" % (row.label, verdict(ok), detail, run.rel(path), mark))
        holds = holds and ok == row.want_ok
        if fam is not None:
            what, f_ok, f_n, first, f_path = fam
            print("    %-18s %-8s %d of %d ok; %s%s   (%s)%s"
                  % ("  family", verdict(f_ok == f_n), f_ok, f_n, what,
                     "; first wrong: " + first if first else "", run.rel(f_path),
                     "" if f_ok == f_n else "   <- NOT as it must be"))
            holds = holds and f_ok == f_n
        if i + 1 == len(results) or results[i + 1][0].expected != row.expected:
            print("    %-18s %-8s %s" % ("expected", "", row.expected))
    note = to_even_note(repro, results)
    if note:
        print("    %s" % note)
    return holds


def report_released(name, src, case_dir, compute_bench, env, head, build_family):
    """For a case without a fault: its family on the release's shaders,
    judged as a fix would be. Prints the line; True when every member holds
    or the case has no family."""
    fam_row = rows(name)[0]
    if family(name, fam_row) is None:
        return True
    released_vk = os.path.join(src, VULKAN)
    try:
        what, ok, n, first, path = run_family(name, fam_row, build_family, released_vk, released_vk,
                                              os.path.join(case_dir, "released"), compute_bench, env, head,
                                              patched=False)
    except (RuntimeError, KeyError, OSError, NotImplementedError) as e:
        print("    %-18s did not run: %s" % ("family", e))
        return False
    print("    %-18s %-8s %d of %d ok; %s%s   (%s)%s"
          % ("family", "ok" if ok == n else "DIFFERS", ok, n, what, "; first wrong: " + first if first else "",
             run.rel(path), "" if ok == n else "   <- NOT as it must be"))
    return ok == n
