"""Unit tests of scripts/ggml-repro's parts that need no device: the judging
(which must word its details as backend_check does), the push-constant
arithmetic, the setups' choices for other devices, the config writer, the
argmax block-size sweep and the fixes' plumbing."""

import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))

from ggml_repro import cases, fixes, ops, opsetups, opvalues, run, setups, sweep, vkfacts  # noqa: E402


def words(*ints):
    return b"".join(struct.pack("<i", v) for v in ints)


def floats_bits(bits):
    return b"".join(struct.pack("<I", b) for b in bits)


def device(subgroup=8, operations=0x1F, full=1, control=1, rte=1):
    return vkfacts.DeviceFacts("test device", subgroup, vkfacts.STAGE_COMPUTE, operations, control,
                               vkfacts.STAGE_COMPUTE if control else 0, full, rte)


def get_rows_output(zero_from=None):
    out = []
    for r in cases.GET_ROWS_INDEX:
        out += [0 if zero_from is not None and c >= zero_from else 10000 * r + c for c in range(1000)]
    return words(*out)


class JudgeTest(unittest.TestCase):
    def test_details_as_backend_check_words_them(self):
        one_hot = [0] * 20000
        one_hot[1100] = 0x3F800000
        neg_nan = [0] * 20000
        neg_nan[1100] = 0xFFC00000
        pos_nan = [0] * 20000
        pos_nan[1100] = 0x7FC00000
        table = [
            ("get_rows_i32", get_rows_output(), (True, "all 4000 elements right")),
            # rows 7, 0, 3, 5 lose columns 512..999: 4 * 488 wrong, row 0's
            # first is 70512
            ("get_rows_i32", get_rows_output(512),
             (False, "1952 of 4000 elements wrong; in row 0, columns 512..999 (out[0][512] = 0, expected 70512)")),
            ("soft_max_large", floats_bits(one_hot), (True, "out[1100] = 1, 0 NaN, sum of the non-NaN outputs = 1")),
            ("soft_max_large", floats_bits(neg_nan), (False, "out[1100] = -nan, 1 NaN, sum of the non-NaN outputs = 0")),
            ("soft_max_large", floats_bits(pos_nan), (False, "out[1100] = nan, 1 NaN, sum of the non-NaN outputs = 0")),
            ("argmax_ties", words(33), (True, "argmax = 33 (ggml leaves ties open)")),
            ("argmax_ties", words(0), (False, "argmax = 0 (ggml leaves ties open)")),
            ("cpy_q8_0_ties", bytes([0x00, 0x3C, 127, 3, 1, 0xFE]), (True, "qs = 127, 3, 1, -2")),
            ("cpy_q8_0_ties", bytes([0x00, 0x3C, 127, 2, 0, 0xFE]), (False, "qs = 127, 2, 0, -2")),
            ("top_k1_negative", words(2), (True, "index = 2")),
            ("top_k1_negative", words(7), (False, "index = 7")),
            # an empty result reads as an unsupported operation
            ("argmax_ties", b"", (True, "not supported")),
        ]
        for name, data, want in table:
            with self.subTest(name=name, want=want):
                self.assertEqual(cases.judge(name, data), want)

    def test_printf_g(self):
        table = [(1.0, "1"), (0.25, "0.25"), (1e-5, "1e-05"), (123456789.0, "1.23457e+08"),
                 (float("inf"), "inf"), (float("-inf"), "-inf"),
                 (struct.unpack("<f", struct.pack("<I", 0xFFC00000))[0], "-nan"),
                 (struct.unpack("<f", struct.pack("<I", 0x7FC00000))[0], "nan")]
        for v, want in table:
            with self.subTest(v=v):
                self.assertEqual(cases.c_g(v), want)

    def test_inputs_match_the_cases(self):
        self.assertEqual(cases.inputs("get_rows_i32")["src0"][7 * 1000 + 512], 70512)
        sm = cases.inputs("soft_max_large")["src0"]
        self.assertEqual((len(sm), sm[0], sm[1100]), (20000, 0, 0x42C80000))  # 0.0, 100.0
        # 0.25 * sin(1) = 0.2103677..., within one float step of the double value
        self.assertAlmostEqual(struct.unpack("<f", struct.pack("<I", sm[1]))[0], 0.21036774, places=7)
        am = cases.inputs("argmax_ties")["src0"]
        self.assertEqual([i for i, w in enumerate(am) if w], [0, 33])
        self.assertEqual(cases.inputs("cpy_q8_0_ties")["src0"][:4], [0x42FE0000, 0x40200000, 0x3F000000, 0xBFC00000])


class PushTest(unittest.TestCase):
    def test_fastdiv_as_init_fastdiv_values(self):
        # L = ceil(log2 d); mp = 2^32 * (2^L - d) / d + 1
        for d, want in [(1, (1, 0)), (32, (1, 5)), (1000, (103079216, 10)), (3, (1431655766, 2))]:
            with self.subTest(d=d):
                self.assertEqual(setups.fastdiv(d), want)

    def test_workgroups_round_up(self):
        self.assertEqual(setups.wg_counts((1000, 4, 1), (1024, 1, 1)), (1, 4, 1))
        self.assertEqual(setups.wg_counts((1025, 4, 3), (512, 2, 1)), (3, 2, 3))


class SetupTest(unittest.TestCase):
    def test_get_rows_dispatch_and_push(self):
        s = setups.setup("get_rows_i32", "3.22.3", device())
        st = s.stages[0]
        # wg_denoms 1024 over 1000 columns, but the shader's 512 need two
        self.assertEqual((st.dispatch, st.kernel_dispatch), ((1, 4, 1), (2, 4, 1)))
        self.assertEqual(len(st.push), 29)
        self.assertEqual(st.push[:9], [8000, 1000, 8, 1, 1, 1, 1000, 8000, 8000])
        self.assertEqual(st.push[17:25], [1000, 4, 1, 1, 1, 1000, 4000, 4000])

    def test_soft_max_three_passes_of_forty_workgroups(self):
        s = setups.setup("soft_max_large", "3.22.3", device())
        self.assertEqual([st.shader for st in s.stages],
                         ["soft_max_large1.comp", "soft_max_large2.comp", "soft_max_large3.comp"])
        for st in s.stages:
            self.assertEqual((st.dispatch, st.spec, st.kernel_dispatch), ((40, 1, 1), [128, 4], None))
        self.assertEqual(dict((n, size) for n, size, _ in s.buffers)["partial_max"], 160)

    def test_argmax_block_is_the_subgroup_size(self):
        for size in (8, 32, 64):
            with self.subTest(size=size):
                self.assertEqual(setups.setup("argmax_ties", "3.22.3", device(subgroup=size)).stages[0].spec, [size])

    def test_top_k_pipeline_follows_the_subgroup_size(self):
        # subgroup 8: topk_f32_3, one workgroup of 8; subgroup 32: the floor is
        # log2 32 = 5, so topk_f32_5, one workgroup of 32 over 8 columns
        for size, spec in [(8, [8, 8, 3]), (32, [32, 32, 5])]:
            with self.subTest(size=size):
                st = setups.setup("top_k1_negative", "3.22.3", device(subgroup=size)).stages[0]
                self.assertEqual((st.spec, st.dispatch, st.full, st.size), (spec, (1, 1, 1), 1, size))
                self.assertEqual(st.push, [8, 8, 1, 1, 1, 1, 1])

    def test_top_k_without_subgroup_size_control_sets_no_size(self):
        st = setups.setup("top_k1_negative", "3.22.3", device(control=0)).stages[0]
        self.assertEqual((st.full, st.size), (1, 0))

    def test_top_k_without_subgroup_arithmetic_is_not_read(self):
        with self.assertRaises(NotImplementedError):
            setups.setup("top_k1_negative", "3.22.3", device(operations=0x1F & ~vkfacts.SUBGROUP_ARITHMETIC))

    def test_copy_push_layout_per_release(self):
        new = setups.setup("cpy_q8_0_ties", "3.22.3", device()).stages[0]
        self.assertEqual(len(new.push), 30)
        self.assertEqual(new.push[22:], [1, 1, 1, 0x050505, 1, 1, 1, 0x050505])
        self.assertIn(("S_TYPE", "float"), new.defines)
        old = setups.setup("cpy_q8_0_ties", "3.18.1", device(rte=1)).stages[0]
        self.assertEqual(len(old.push), 32)
        self.assertEqual(old.push[20:], [1, 5] * 6)
        self.assertIn(("RTE16", "1"), old.defines)
        self.assertNotIn(("RTE16", "1"), setups.setup("cpy_q8_0_ties", "3.18.1", device(rte=0)).stages[0].defines)

    def test_unread_release_is_refused(self):
        with self.assertRaises(NotImplementedError):
            setups.setup("argmax_ties", "9.9.9", device())


class ConfigTest(unittest.TestCase):
    def test_line_numbers_point_at_their_lines(self):
        s = setups.setup("soft_max_large", "3.22.3", device())
        with tempfile.TemporaryDirectory() as d:
            w = run.write_config(os.path.join(d, "repro.txt"), s, os.path.join(d, "shaders"), ["head"],
                                 [st.dispatch for st in s.stages])
            with open(w.path) as f:
                lines = f.read().splitlines()
        for i, st in enumerate(s.stages):
            self.assertEqual(lines[w.stage_lines[i] - 1], "stage shaders/%s 0 0" % st.shader)
            self.assertEqual(lines[w.dispatch_lines[i] - 1], "dispatch 40 1 1")
        self.assertEqual(lines[w.dump_lines["dst"] - 1], "dump dst")
        self.assertIn("push 4e20 0 4e20 1 1 0 0 0 0 0 3f800000 0 3f800000 3f800000 1 1 0", lines)
        self.assertIn("define A_TYPE=float B_TYPE=float D_TYPE=float FLOAT_TYPE=float FLOAT_TYPEV2=vec2", lines)


def f32_words(values):
    return [cases.f32_bits(v) for v in values]


class ConclusionTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def written(self, setup, name="repro.txt", kernel=False):
        dispatches = [(st.kernel_dispatch or st.dispatch) if kernel else st.dispatch for st in setup.stages]
        return run.write_config(os.path.join(self.dir, name), setup, self.dir, ["head"], dispatches)

    def test_branches(self):
        gr = setups.setup("get_rows_i32", "3.22.3", device())
        am = setups.setup("argmax_ties", "3.22.3", device())
        wrong, right = (False, "argmax = 0 (ggml leaves ties open)"), (True, "argmax = 33 (ggml leaves ties open)")
        rows_wrong = (False, "1952 of 4000 elements wrong; ...")
        rows_right = (True, "all 4000 elements right")
        table = [
            # (setup, repro, kernel, backend_check) -> agrees, start of the conclusion
            (am, wrong, None, right, False, "the repro DISAGREES with backend_check"),
            (am, wrong, None, (False, "argmax = 1 (ggml leaves ties open)"), False, "the repro DISAGREES with backend_check"),
            (am, wrong, None, None, False, "backend_check printed no Vulkan line"),
            (am, right, None, right, True, "no fault on this release"),
            (am, wrong, None, wrong, True, "fault in the shader: repro.txt line"),
            (gr, rows_wrong, rows_right, rows_wrong, True, "fault in how the back end dispatches the kernel"),
            (gr, rows_wrong, rows_wrong, rows_wrong, True, "fault in the shader: even with the workgroup counts"),
        ]
        for setup, repro, kernel, bc, agrees, start in table:
            with self.subTest(case=setup.name, repro=repro, kernel=kernel, bc=bc):
                w = self.written(setup)
                kw = self.written(setup, "kernel.txt", True) if kernel is not None else None
                got = run.conclude(setup, repro, kernel, bc, w, kw, self.dir, {})
                self.assertEqual(got[0], agrees)
                self.assertTrue(got[1].startswith(start), got[1])

    def test_dispatch_fault_names_both_lines(self):
        gr = setups.setup("get_rows_i32", "3.22.3", device())
        w, kw = self.written(gr), self.written(gr, "kernel.txt", True)
        rows_wrong = (False, "x")
        text = run.conclude(gr, rows_wrong, (True, "all 4000 elements right"), rows_wrong, w, kw, self.dir, {})[1]
        self.assertIn("repro.txt line %d `dispatch 1 4 1`" % w.dispatch_lines[0], text)
        self.assertIn("kernel.txt line %d `dispatch 2 4 1`" % kw.dispatch_lines[0], text)

    def test_soft_max_witness_finds_the_first_wrong_stage(self):
        s = setups.setup("soft_max_large", "3.22.3", device())
        words = cases.inputs("soft_max_large")
        sound_max = [0.25] * 40
        sound_max[2] = 100.0  # column 1100 lies in block 1100 // 512 = 2
        sound_sum = [400.0] * 40
        inf_sum = list(sound_sum)
        inf_sum[2] = float("inf")
        lost_max = [0.25] * 40
        table = [
            (lost_max, sound_sum, 1),
            (sound_max, inf_sum, 2),
            (sound_max, [0.0] + sound_sum[1:], 2),  # a sum of exp() values holding 1 cannot be 0
            (sound_max, sound_sum, 3),
        ]
        for pm, ps, stage in table:
            with self.subTest(stage=stage):
                dumps = {"partial_max": f32_words(pm), "partial_sum": f32_words(ps)}
                self.assertEqual(s.witness(dumps, words)[0], stage)


class SweepTest(unittest.TestCase):
    def test_tie_winner_follows_the_slots(self):
        # worked through argmax.comp's loop and reduction by hand
        table = [
            # (a, b, block) -> winner
            (0, 33, 8, 0), (0, 33, 64, 0),     # slots 0 and 1 (or 33): slot 0 wins
            (8, 16, 8, 8),                     # both in slot 0: the scan keeps the earlier
            (8, 16, 16, 16), (8, 16, 64, 16),  # slots 8 and 0 (16): slot 0 wins, the later column
            (1, 2, 8, 2),                      # s=2 moves column 2 to slot 0, s=1 keeps it over slot 1
            (3, 5, 8, 5),                      # s=4 moves column 5 to slot 1, s=2 keeps it over slot 3
            (4, 8, 4, 4),                      # one slot
        ]
        for a, b, block, want in table:
            with self.subTest(a=a, b=b, block=block):
                self.assertEqual(sweep.tie_winner(a, b, block), want)

    def test_one_stage_per_block_and_pair(self):
        base = setups.setup("argmax_ties", "3.22.3", device())
        s = sweep.sweep_setup(base)
        self.assertEqual(len(s.stages), len(sweep.BLOCKS) * len(sweep.PAIRS))
        self.assertEqual([st.spec for st in s.stages[:2]], [[8], [8]])
        self.assertEqual(s.stages[3].binds, ["src_8_16", "dst_16_8_16"])
        rows = dict((n, w) for n, _, w in s.buffers)
        self.assertEqual([i for i, w in enumerate(rows["src_8_16"]) if w], [8, 16])
        self.assertIsNone(rows["dst_64_0_33"])
        # the base setup keeps its own spec and bindings
        self.assertEqual((base.stages[0].spec, base.stages[0].binds), ([8], ["src0", "dst"]))


class FixTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def source(self, denoms="{1024, 1, 1}"):
        vk = os.path.join("src", fixes.VULKAN)
        self.write(os.path.join(vk, "ggml-vulkan.cpp"),
                   '    ggml_vk_create_pipeline(device, device->pipeline_get_rows[GGML_TYPE_F32 ], "get_rows_f32", '
                   'x, y, "main", 3, sizeof(z), { 512, 1, 1}, {}, 1);\n'
                   '    ggml_vk_create_pipeline(device, device->pipeline_get_rows[GGML_TYPE_I32], "get_rows_i32", '
                   'x, y, "main", 3, sizeof(z), %s, {}, 1);\n' % denoms)
        self.write(os.path.join(vk, "vulkan-shaders", "a.comp"), "one\ntwo\nthree\n")
        self.write(os.path.join(vk, "vulkan-shaders", "b.comp"), "four\n")
        return os.path.join(self.dir, "src")

    PATCH = ("a header line, as the kept patches have\n\n"
             "--- a/ggml/src/ggml-vulkan/vulkan-shaders/a.comp\n+++ b/ggml/src/ggml-vulkan/vulkan-shaders/a.comp\n"
             "@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n three\n"
             "--- a/ggml/src/ggml-vulkan/vulkan-shaders/b.comp\n+++ b/ggml/src/ggml-vulkan/vulkan-shaders/b.comp\n"
             "@@ -1 +1 @@\n-four\n+FOUR\n")

    def read(self, vk, name):
        with open(os.path.join(vk, "vulkan-shaders", name)) as f:
            return f.read()

    def test_patched_copy_leaves_the_source_alone(self):
        src = self.source()
        patch = self.write("p.patch", self.PATCH)
        # inside a git work tree, as build/ is: the patch must still land in the copy
        subprocess.run(["git", "init", "-q", self.dir], check=True)
        table = [
            ((), "one\nTWO\nthree\n", "FOUR\n"),
            (("a.comp",), "one\ntwo\nthree\n", "FOUR\n"),
        ]
        for leave_out, a, b in table:
            with self.subTest(leave_out=leave_out):
                vk = fixes.patched_copy(src, patch, os.path.join(self.dir, "work", "src"), leave_out)
                self.assertEqual((self.read(vk, "a.comp"), self.read(vk, "b.comp")), (a, b))
        self.assertEqual(self.read(os.path.join(src, fixes.VULKAN), "a.comp"), "one\ntwo\nthree\n")
        self.assertEqual(fixes.changed_files(patch), ["a.comp", "b.comp"])

    def test_a_patch_that_does_not_apply_is_refused(self):
        src = self.source()
        patch = self.write("p.patch", self.PATCH.replace("-two", "-zwei"))
        with self.assertRaises(RuntimeError):
            fixes.patched_copy(src, patch, os.path.join(self.dir, "work"))

    def test_denominators_by_pipeline_name(self):
        cpp = os.path.join(self.source(), fixes.VULKAN, "ggml-vulkan.cpp")
        self.assertEqual(fixes.denominators(cpp, "get_rows_i32"), (1024, 1, 1))
        self.assertEqual(fixes.denominators(cpp, "get_rows_f32"), (512, 1, 1))
        self.assertIsNone(fixes.denominators(cpp, "get_rows_q8_0"))

    def test_redispatch_takes_the_patched_denominators(self):
        released = os.path.join(self.source(), fixes.VULKAN)
        patched = os.path.join(self.dir, "patched")
        os.makedirs(patched)
        with open(os.path.join(released, "ggml-vulkan.cpp")) as f, \
                open(os.path.join(patched, "ggml-vulkan.cpp"), "w") as g:
            g.write(f.read().replace("{1024, 1, 1}", "{ 512, 1, 1}"))
        s = setups.setup("get_rows_i32", "3.22.3", device())
        fixes.redispatch(s, patched, released)
        # 1000 columns over 512: 2 workgroups; rows 4, planes 1 as before
        self.assertEqual(s.stages[0].dispatch, (2, 4, 1))
        # a released source that is not what the setup was read from
        with self.assertRaises(RuntimeError):
            fixes.redispatch(setups.setup("get_rows_i32", "3.22.3", device()), patched, patched)

    def test_sinks_setup_and_expectation(self):
        s = fixes.with_sinks(setups.setup("soft_max_large", "3.22.3", device()), 99.0)
        for st in s.stages:
            self.assertEqual((st.push[16], st.binds[2], len(st.push)), (1, "sinks", 17))
        self.assertIn(("sinks", 4, [0x42C60000]), s.buffers)  # 99.0
        # exp(0) / (exp(0) + exp(-1)) with the sink below the peak; above it
        # the peak's share is exp(-1) / (exp(-1) + 1)
        self.assertAlmostEqual(fixes.sinks_expected(99.0), 0.7310585786, places=9)
        self.assertAlmostEqual(fixes.sinks_expected(101.0), 0.2689414214, places=9)

    def test_judges_of_the_other_conventions(self):
        peak = [0] * 20000
        table = [
            (fixes.judge_even, bytes([0x00, 0x3C, 127, 2, 0, 0xFE]), (True, "qs = 127, 2, 0, -2")),
            (fixes.judge_even, bytes([0x00, 0x3C, 127, 3, 1, 0xFE]), (False, "qs = 127, 3, 1, -2")),
            (fixes.judge_sinks, floats_bits(peak[:1100] + [cases.f32_bits(0.7310586)] + peak[1101:]),
             (True, "out[1100] = 0.731059, 0 NaN, sum of the non-NaN outputs = 0.731059")),
            (fixes.judge_sinks, floats_bits(peak[:1100] + [cases.f32_bits(0.5)] + peak[1101:]),
             (False, "out[1100] = 0.5, 0 NaN, sum of the non-NaN outputs = 0.5")),
        ]
        for judge, data, want in table:
            with self.subTest(want=want):
                self.assertEqual(judge(data), want)

    def test_rows_per_case(self):
        self.assertEqual([r.patch for r in fixes.rows("cpy_q8_0_ties")],
                         ["cpy_q8_0_ties.patch", "cpy_q8_0_ties-to-even.patch"])
        sm = fixes.rows("soft_max_large")
        self.assertEqual([(r.patch, r.want_ok, r.leave_out) for r in sm],
                         [("soft_max_large.patch", True, ()), (None, True, ()),
                          ("soft_max_large.patch", False, ("soft_max_large3.comp",)),
                          ("soft_max_large.patch", True, ())])

    def test_default_release_keeps_a_patch_per_fault(self):
        want = {
            "get_rows_i32.patch": ["ggml-vulkan.cpp"],
            "soft_max_large.patch": ["soft_max_large2.comp", "soft_max_large3.comp"],
            "argmax_ties.patch": ["argmax.comp"],
            "cpy_q8_0_ties.patch": ["copy_to_quant.comp"],
            "cpy_q8_0_ties-to-even.patch": ["copy_to_quant.comp"],
        }
        named = {r.patch for n in cases.NAMES if n != "top_k1_negative" for r in fixes.rows(n) if r.patch}
        self.assertEqual(named, set(want))
        for patch, files in want.items():
            with self.subTest(patch=patch):
                self.assertEqual(fixes.changed_files(os.path.join(fixes.patch_dir("3.22.3"), patch)), files)


class SourceLinesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.src = self.tmp.name
        path = os.path.join(self.src, setups.SHADERS + "argmax.comp")
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            f.write("void main() {\n    if (val > amax) {\n        x;\n        if (tmpmax[col] < tmpmax[col + s]) {\n")

    def tearDown(self):
        self.tmp.cleanup()

    def test_lines_found_and_missing(self):
        s = setups.setup("argmax_ties", "3.22.3", device())
        found, missing = run.cited(s, self.src)
        self.assertEqual(found, [
            "ggml/src/ggml-vulkan/vulkan-shaders/argmax.comp:2 `if (val > amax) {`: "
            "each slot keeps the first of its equal values",
            "ggml/src/ggml-vulkan/vulkan-shaders/argmax.comp:4 `if (tmpmax[col] < tmpmax[col + s]) {`: "
            "the reduction keeps the lower slot on a tie"])
        # the CPU file is not in this tree: said, not skipped
        self.assertEqual(len(missing), 1)
        self.assertTrue(missing[0].startswith("ggml/src/ggml-cpu/vec.h ("), missing[0])
        self.assertIn("not at hand", run.source_lines(s, None))

    def test_argmax_conclusion_tells_the_open_convention(self):
        s = setups.setup("argmax_ties", "3.22.3", device())
        w = run.write_config(os.path.join(self.src, "repro.txt"), s, self.src, ["head"],
                             [st.dispatch for st in s.stages])
        text = run.conclude(s, (False, "argmax = 0 (ggml leaves ties open)"), None,
                            (False, "argmax = 0 (ggml leaves ties open)"), w, None, self.src, {}, self.src)[1]
        self.assertIn("argmax.comp:4 `if (tmpmax[col] < tmpmax[col + s]) {`", text)
        self.assertIn("Convention: ggml leaves the choice among equal maxima open", text)

    def test_q8_conclusion_names_the_cpu_path_that_ran(self):
        s = setups.setup("cpy_q8_0_ties", "3.22.3", device())
        w = run.write_config(os.path.join(self.src, "repro.txt"), s, self.src, ["head"],
                             [st.dispatch for st in s.stages])
        cpu = (False, "qs = 127, 2, 0, -2; CPU back end features: AVX2; quantize_row_q8_0 takes its AVX path")
        text = run.conclude(s, (False, "qs = 127, 2, 0, -2"), None, (False, "qs = 127, 2, 0, -2"), w, None,
                            self.src, {}, self.src, cpu)[1]
        self.assertTrue(text.endswith(". The CPU back end of this run: CPU back end features: AVX2; "
                                      "quantize_row_q8_0 takes its AVX path"), text)

    def test_backend_check_lines_of_both_back_ends(self):
        text = ("argmax_ties: d\n  Vulkan  DIFFERS  argmax = 0 (ggml leaves ties open)\n"
                "  CPU     ok       argmax = 33 (ggml leaves ties open)\n\n"
                "tri_f16: d\n  Vulkan  ok       6 zeros\n\n")
        vk, cpu = run.parse_backend_check(text)
        self.assertEqual(vk, {"argmax_ties": (False, "argmax = 0 (ggml leaves ties open)"),
                              "tri_f16": (True, "6 zeros")})
        self.assertEqual(cpu, {"argmax_ties": (True, "argmax = 33 (ggml leaves ties open)")})


class FamilyTest(unittest.TestCase):
    def test_argmax_family_rows_and_dispatch(self):
        pairs = cases.tie_sets(64, 2)
        self.assertEqual((len(pairs), len(cases.tie_sets(64, 3))), (2016, 41664))  # C(64, 2), C(64, 3)
        self.assertEqual((pairs[0], pairs[-1]), ([0, 1], [62, 63]))
        s = setups.setup("argmax_ties", "3.22.3", device(), src0=cases.tie_words(pairs, 64))
        # more than 512 rows: 512 in x, the rest in y (ggml_vk_op_f32)
        self.assertEqual(s.stages[0].dispatch, (512, 4, 1))
        self.assertEqual(s.stages[0].push[:2], [64, 2016])
        self.assertEqual(s.out_bytes, 4 * 2016)
        self.assertEqual(setups.argmax_dispatch(512), (512, 1, 1))
        self.assertEqual(setups.argmax_dispatch(262145), (512, 512, 2))

    def test_argmax_family_judged_by_the_last_maximum(self):
        row = fixes.rows("argmax_ties")[0]
        what, inputs, judge = fixes.family("argmax_ties", row)
        sets = [cases.tie_sets(64, 2), cases.tie_sets(64, 3)]
        last = [words(*[t[-1] for t in g]) for g in sets]
        first = [words(*[t[0] for t in g]) for g in sets]
        self.assertEqual([judge(i, d) for i, d in enumerate(last)], [(2016, 2016, None), (41664, 41664, None)])
        self.assertEqual(judge(0, first[0]), (0, 2016, "1.0 at columns 0, 1: argmax = 0"))
        self.assertEqual(judge(1, first[1]), (0, 41664, "1.0 at columns 0, 1, 2: argmax = 0"))
        self.assertEqual([kw["src0"] for kw in inputs], [cases.tie_words(g, 64) for g in sets])

    def test_q8_family_blocks_and_both_roundings(self):
        halves = cases.q8_halves()
        self.assertEqual((len(halves), halves[0], halves[-1]), (254, -126.5, 126.5))
        s = setups.setup("cpy_q8_0_ties", "3.22.3", device(), src0=cases.q8_words(halves))
        # 254 halves, 31 to a block behind the 127 that fixes the scale: 9 blocks
        self.assertEqual(s.out_bytes, 9 * 34)
        self.assertEqual(s.stages[0].push[:18], [288, 288, 1, 1, 1, 1, 288, 288, 288, 288, 1, 1, 1, 1, 9, 9, 9, 0])

        def block_bytes(rule):
            data = bytearray(9 * 34)
            for i, h in enumerate(halves):
                p = cases.q8_place(i)
                data[(p // 32) * 34 + 2 + p % 32] = rule(h) & 0xFF
            return bytes(data)
        away_row, even_row = fixes.rows("cpy_q8_0_ties")
        away_judge = fixes.family("cpy_q8_0_ties", away_row)[2]
        even_judge = fixes.family("cpy_q8_0_ties", even_row)[2]
        self.assertEqual(away_judge(0, block_bytes(cases.away))[:2], (254, 254))
        # of the 254 halves the two roundings differ on 128 (-126.5, -124.5, ... and 1.5, ...)
        self.assertEqual(away_judge(0, block_bytes(cases.even)), (126, 254, "-126.5: -126, not -127"))
        self.assertEqual(even_judge(0, block_bytes(cases.even))[:2], (254, 254))
        self.assertEqual((cases.away(2.5), cases.even(2.5), cases.away(-1.5), cases.even(-0.5)), (3, 2, -2, 0))

    def test_families_only_for_fixes_that_must_hold(self):
        sink_rows = [r for r in fixes.rows("soft_max_large") if r.sinks is not None]
        self.assertIsNone(fixes.family("argmax_ties", sink_rows[0]))
        self.assertIsNone(fixes.family("soft_max_large", sink_rows[0]))
        for name in cases.NAMES:
            with self.subTest(name=name):
                self.assertIsNotNone(fixes.family(name, fixes.rows(name)[0]))

    def test_get_rows_family_shapes_in_runs(self):
        shapes = cases.gather_shapes()
        # 1 to 2048 columns of 8 rows, and 1 to 7 rows besides at the five edges
        self.assertEqual(len(shapes), 2048 + 5 * 7)
        self.assertEqual((shapes[0], shapes[511:520], shapes[-1]),
                         ((1, 8), [(512, r) for r in range(1, 9)] + [(513, 1)], (2048, 8)))
        chunks = fixes.gather_chunks()
        self.assertEqual([m for c in chunks for m in c], shapes)
        self.assertTrue(all(sum(c * r for c, r in chunk) <= fixes.GATHER_CHUNK for chunk in chunks))
        s = setups.setup("get_rows_i32", "3.22.3", device(), members=[(1000, 8), (1025, 1)])
        self.assertEqual([st.dispatch for st in s.stages], [(1, 8, 1), (2, 1, 1)])
        st = s.stages[1]
        # src0 1025 x 8 read 2048 apart; index 1 x 1; dst 1025 x 1, contiguous
        self.assertEqual(st.push[:9], [8 * 1025, 1025, 8, 1, 1, 1, 2048, 2048 * 8, 2048 * 8])
        self.assertEqual(st.push[17:25], [1025, 1, 1, 1, 1, 1025, 1025, 1025])
        self.assertEqual(st.binds, ["table", "index", "dst_1025_1"])
        self.assertEqual(dict((n, b) for n, b, _ in s.buffers)["dst_1000_8"], 4 * 8000)
        table = s.buffers[0][2]
        self.assertEqual((table[2048 * 7 + 999], len(table)), (70999, 8 * 2048))

    def test_get_rows_family_judged_per_member(self):
        what, inputs, judge = fixes.family("get_rows_i32", fixes.rows("get_rows_i32")[0])
        members = inputs[0]["members"]

        def out(cols, rows, written):
            # unwritten columns stay zero, as compute_bench's buffers start
            return [10000 * cases.GATHER_ORDER[j] + k if k < written else 0 for j in range(rows) for k in range(cols)]
        right = dict(("dst_%d_%d" % m, out(m[0], m[1], m[0])) for m in members)
        self.assertEqual(judge(0, right), (len(members), len(members), None))
        # one workgroup of 512 per 1024 columns: every member past 512 columns misses its columns from 512 on
        short = dict(("dst_%d_%d" % m, out(m[0], m[1], 512)) for m in members)
        self.assertEqual(judge(0, short), (511 + 8, len(members),
                                           "513 columns, 1 row: 1 of 513 elements wrong (out[0][512] = 0, expected 70512)"))

    def test_soft_max_family_rows_of_the_three_pass_widths(self):
        what, inputs, judge = fixes.family("soft_max_large", fixes.rows("soft_max_large")[0])
        self.assertEqual([kw["cols"] for kw in inputs], [16385, 20000, 66048])
        self.assertIn("the 202 rows", what)  # 33 + 40 + 129 blocks of 512
        # block 2 of the 20000-column rows is the case's own row
        self.assertEqual(inputs[1]["src0"][2 * 20000:3 * 20000], cases.inputs("soft_max_large")["src0"])
        s = setups.setup("soft_max_large", "3.22.3", device(), **inputs[0])
        for st in s.stages:
            self.assertEqual((st.dispatch, st.push[3], st.push[15]), ((33, 33, 1), 33, 33))
        self.assertEqual(dict((n, b) for n, b, _ in s.buffers)["partial_sum"], 4 * 33 * 33)
        self.assertEqual((s.dumps, s.out_bytes), (["dst"], 4 * 16385 * 33))

        def rows(bad=None):
            data = []
            for b in range(33):
                row = [0.0] * 16385
                row[cases.peak_column(16385, b)] = float("nan") if b == bad else 1.0
                data += row
            return struct.pack("<%df" % len(data), *data)
        self.assertEqual(judge(0, rows()), (33, 33, None))
        self.assertEqual(judge(0, rows(2)), (32, 33, "16385 columns, peak in block 2 (column 1100): out[1100] = nan, 1 NaN"))
        # the last block's peak is the row's last column
        self.assertEqual(cases.peak_column(16385, 32), 16384)

    def test_top_k_family_one_pass_per_k(self):
        what, inputs, judge = fixes.family("top_k1_negative", fixes.rows("top_k1_negative")[0])
        self.assertEqual([kw["k"] for kw in inputs], list(range(1, 9)))
        for k, spec in [(1, [8, 8, 3]), (3, [8, 8, 3]), (8, [16, 8, 3])]:
            with self.subTest(k=k):
                st = setups.setup("top_k1_negative", "3.22.3", device(), **inputs[k - 1]).stages[0]
                # eight columns fit one workgroup: one pass, k results per row
                self.assertEqual((st.spec, st.dispatch, st.push), (spec, (1, 48, 1), [8, 8, k, k, 48, 1, 1]))
        rows_x = cases.top_k_rows()
        self.assertEqual((len(rows_x), rows_x[1]), (48, [-5, -0.5, -3, -2, -4, -6, -7, -1]))

        def results(k, key):
            idx = []
            for x in rows_x:
                idx += sorted(range(8), key=lambda c: key(x[c]), reverse=True)[:k]
            return words(*idx)
        as_int = lambda v: struct.unpack("<i", struct.pack("<f", v))[0]
        true = [judge(k - 1, results(k, float)) for k in range(1, 9)]
        self.assertEqual(true, [(48, 48, None)] * 8)
        # the old k = 1 path's order: the 16 rows of all-negative values go wrong
        self.assertEqual(judge(0, results(1, as_int)),
                         (32, 48, "k = 1, row {-1, -5, -0.5, -3, -2, -4, -6, -7}: indices {7}"))
        # an index twice is wrong even when its value is one of the largest
        self.assertEqual(cases.top_k_wrong([7, 5, 1, 7, 2, 5, 7, 3], [0, 0]), "indices {0, 0}")
        self.assertIsNone(cases.top_k_wrong([7, 5, 1, 7, 2, 5, 7, 3], [6, 3]))

    def test_to_even_note_only_when_the_numbers_match(self):
        away_row, even_row = fixes.rows("cpy_q8_0_ties")
        results = [(away_row, (True, "qs = 127, 3, 1, -2"), "p", None),
                   (even_row, (True, "qs = 127, 2, 0, -2"), "p", None)]
        self.assertIn("already rounds halves to even", fixes.to_even_note((False, "qs = 127, 2, 0, -2"), results))
        self.assertIsNone(fixes.to_even_note((True, "qs = 127, 3, 1, -2"), results))


def f32(v):
    return cases.f32(v)


HALF_BELOW = opvalues.float_of(0x3EFFFFFF)  # 0.49999997, the float below 0.5


def shader_round(x):
    """unary.comp's op_round step by step in f32: x >= 0 ? floor(x + 0.5) : ceil(x - 0.5)."""
    return float(math.floor(f32(x + 0.5))) if x >= 0.0 else float(math.ceil(f32(x - 0.5)))


def fixed_round(x):
    """The patched op_round: trunc(x) plus one step away from zero when x - trunc(x) is at least a half."""
    t = math.copysign(float(math.trunc(x)), x)
    return t + math.copysign(1.0, x) if abs(x - t) >= 0.5 else t


def shader_gelu(x):
    """unary.comp's op_gelu (gelu.comp and geglu.comp alike) step by step in
    f32: val = c·x·(1 + a·x·x), then 0.5·x·(2 - 2/(e^(2·val) + 1))."""
    f = opvalues.to_f32
    c, a = f(0.79788456080286535587989211986876), f(0.044715)
    val = f(f(c * x) * f(1.0 + f(f(a * x) * x)))
    e = f(math.exp(f(2.0 * val))) if f(2.0 * val) < 89.0 else float("inf")
    return f(f(0.5 * x) * f(2.0 - f(2.0 / f(e + 1.0))))


def shader_silu(x):
    """unary.comp's op_silu (silu.comp alike) in f32: x / (1 + e^-x)."""
    f = opvalues.to_f32
    e = f(math.exp(-x)) if -x < 89.0 else float("inf")
    return f(x / f(1.0 + e))


class OpValuesTest(unittest.TestCase):
    """backend_check --op's members and wording, as worked out by hand."""

    def test_show_is_the_shortest_float_that_reads_back(self):
        table = [(-0.0, "-0"), (0.0, "0"), (HALF_BELOW, "0.49999997"), (8388609.0, "8388609"),
                 # six digits already read back as 8388610 in f32
                 (8388610.0, "8.38861e+06"), (f32(0.1), "0.1"), (float("nan"), "nan"), (-float("inf"), "-inf"),
                 (opvalues.FLT_MAX, "3.4028235e+38")]
        for x, want in table:
            with self.subTest(x=x):
                self.assertEqual(opvalues.show(x), want)

    def test_unary_members_cycle_the_edges(self):
        e = opvalues.edge_values()
        self.assertEqual(len(e), 35)
        self.assertEqual((opvalues.show(e[1]), e[23], e[24]), ("-0", HALF_BELOW, 8388609.0))
        x = opvalues.cycled_edges()
        self.assertEqual(len(x), 35 * 67)
        self.assertEqual((x[35 * 2 + 0], x[35 * 2 + 34]), (e[2], e[1]))  # row 2 starts at the third value
        labels = [m[0] for m in opvalues.unary_members("ROUND", "f32")]
        self.assertEqual((labels[1], labels[35 * 3 + 20]), ("x = -0 (at 1, 0)", "x = 0.49999997 (at 20, 3)"))
        # in f16, 0.49999997 is stored as 0.5 and 2^23 + 1 as inf
        f16 = [m[1] for m in opvalues.unary_members("ROUND", "f16")]
        self.assertEqual((f16[23], f16[24], f16[13]), (0.5, float("inf"), 65504.0))

    def test_round_and_step_judged_as_the_rule_says(self):
        table = [
            # (op, format, stored x, got) -> verdict
            ("ROUND", "f32", -0.0, 0.0, (False, "a zero of the wrong sign", "expected -0, got 0")),
            ("ROUND", "f32", HALF_BELOW, 1.0, (False, "not bit-exact", "expected 0, got 1")),
            ("ROUND", "f32", 8388609.0, 8388610.0, (False, "not bit-exact", "expected 8388609, got 8.38861e+06")),
            ("ROUND", "f32", 2.5, 2.0, (True, "", "")),    # a half: either neighbour
            ("ROUND", "f32", -2.5, -3.0, (True, "", "")),
            ("ROUND", "f32", 1.5, 1.0, (True, "", "")),
            ("ROUND", "f32", 1.25, 2.0, (False, "not bit-exact", "expected 1, got 2")),
            ("ROUND", "f16", 65504.0, float("inf"), (False, "+inf where a number is due", "expected 65504, got inf")),
            ("STEP", "f32", 0.0, 1.0, (False, "not bit-exact", "expected 0, got 1")),
            ("STEP", "f32", -0.0, 0.0, (True, "", "")),    # a zero of either sign
            # ggml's x > 0 ? 1 : 0 fails on NaN: its 0, or NaN (the NaN rule of comparisons)
            ("STEP", "f32", float("nan"), 0.0, (True, "", "")),
            ("STEP", "f32", float("nan"), float("nan"), (True, "", "")),
            ("STEP", "f32", float("nan"), 1.0, (False, "not bit-exact", "expected 0 or nan, got 1")),
        ]
        for op, fmt, x, got, want in table:
            with self.subTest(op=op, x=x, got=got):
                self.assertEqual(opvalues.judge_element(fmt, opvalues.unary_want(op, x), got), want)

    def test_the_shader_expression_gives_the_witnesses(self):
        # x + 0.5 rounds in f32 before floor: the three members backend_check finds
        self.assertEqual([opvalues.show(shader_round(x)) for x in ops.ROUND_WITNESS], ["0", "1", "8.38861e+06"])
        self.assertEqual(f32(HALF_BELOW + 0.5), 1.0)
        self.assertEqual(f32(8388609.0 + 0.5), 8388610.0)  # a tie in f32, to the even neighbour
        # the patch's expression gives roundf's value on every edge
        for x in opvalues.edge_values():
            if x == x and abs(x) != float("inf"):
                with self.subTest(x=x):
                    self.assertEqual(opvalues.show(fixed_round(x)), opvalues.show(opvalues.unary_want("ROUND", x).want))

    def test_gelu_and_silu_at_minus_inf_in_f32(self):
        inf = float("inf")
        # at -inf val is -inf, e^(2·val) is 0, 2 - 2/1 is 0, and 0.5·x·0 = -inf·0: NaN
        self.assertNotEqual(shader_gelu(-inf), shader_gelu(-inf))
        # -inf / (1 + e^inf) = -inf/inf: NaN
        self.assertNotEqual(shader_silu(-inf), shader_silu(-inf))
        # the largest finite value already gives a zero: 0.5·x is finite there
        self.assertEqual((shader_gelu(-opvalues.FLT_MAX), shader_silu(-opvalues.FLT_MAX)), (0.0, 0.0))
        self.assertEqual((shader_gelu(inf), shader_silu(inf)), (inf, inf))
        # ggml_gelu_f32's tanh form, which fills the CPU's f16 table, is -inf·(1 + tanh(-inf)) = -inf·0 too
        self.assertNotEqual(-inf * (1.0 + math.tanh(-inf)), -inf * (1.0 + math.tanh(-inf)))
        table = [
            # (op, format, stored x, got) -> verdict
            ("GELU", "f32", -inf, float("nan"), (False, "NaN where a number is due", "expected 0, got nan")),
            ("GELU", "f32", -inf, 0.0, (True, "", "")),
            ("GELU", "f32", -inf, -0.0, (True, "", "")),
            ("SILU", "f16", -inf, float("nan"), (False, "NaN where a number is due", "expected 0, got nan")),
            ("GELU", "f32", inf, inf, (True, "", "")),
            ("GELU", "f32", float("nan"), float("nan"), (True, "", "")),
            # the CPU's f16 table at 1 + 2^-11, a tie that f16 takes to 1: f16(GELU(1)) = 0.8413086, 4e-4 off
            # where the rule allows max(10·2^-24, 2^-20)
            ("GELU", "f32", 1.00048828125, opvalues.f16_value(opvalues.f16_bits(opvalues.gelu(1.0))),
             (False, "off by more than the tolerance", "expected 0.8417208, got 0.8413086")),
            # the shader's own value there is within the rule
            ("GELU", "f32", 1.00048828125, shader_gelu(1.00048828125), (True, "", "")),
            ("SILU", "f32", -1.0, shader_silu(-1.0), (True, "", "")),
        ]
        for op, fmt, x, got, want in table:
            with self.subTest(op=op, x=x, got=got):
                self.assertEqual(opvalues.judge_element(fmt, opvalues.unary_want(op, x, fmt), got), want)
        # f16 stores -1e5 and -FLT_MAX as -inf: three -inf members a row there, one in f32
        for fmt, n in (("f32", 67), ("f16", 3 * 67)):
            keys = [m[1] for m in opvalues.unary_members("GELU", fmt)]
            self.assertEqual(keys.count(-inf), n)

    def test_glu_pairs_and_the_geglu_witnesses(self):
        inf, nan = float("inf"), float("nan")
        pairs = opvalues.glu_pairs()
        self.assertEqual(len(pairs), 4 * 21 * 8)
        # row 0 in order; row 1 starts at pair 37: a = inputs[4] (NaN), g = gates[5] (300)
        self.assertEqual((pairs[0], pairs[9]), ((0.0, 1.0), (-0.0, -2.5)))
        a, g = pairs[168]
        self.assertEqual((a != a, g), (True, 300.0))
        # a = -inf meets each of the 8 gates once a row: 28 of the 32 want 0·g, the 4 NaN gates NaN
        for fmt in ("f32", "f16"):
            _, members = opvalues.glu_members("GEGLU", fmt)
            at = [w for ma, _, w in members if ma == -inf]
            self.assertEqual((len(at), sum(1 for w in at if w.want == w.want)), (32, 28))
        self.assertEqual(opvalues.judge_element("f32", opvalues.glu_want("GEGLU", "f32", -inf, 1.0), nan),
                         (False, "NaN where a number is due", "expected 0, got nan"))
        self.assertEqual(opvalues.judge_element("f32", opvalues.glu_want("GEGLU", "f32", -inf, nan), nan)[0], True)
        # the CPU's f32 GEGLU takes 0 for a <= -10 without reading the gate: a number where NaN is due
        self.assertEqual(opvalues.judge_element("f32", opvalues.glu_want("GEGLU", "f32", -inf, nan), 0.0)[1],
                         "a number where NaN is due")
        # GELU(3)·(-2.5) within the composites' rule times |g|
        w = opvalues.glu_want("GEGLU", "f32", 3.0, -2.5)
        self.assertAlmostEqual(w.want, -2.5 * 2.9963627, places=6)
        self.assertTrue(opvalues.judge_element("f32", w, f32(shader_gelu(3.0) * -2.5))[0])

    def test_norm_one_pass_witness(self):
        rows = dict(opvalues.norm_rows(31))
        x = rows[opvalues.OFFSET]
        mean, var, got = opvalues.one_pass_norm(x)
        # the sum of squares near 3.1e9 (f32 steps of 256) leaves E[x²] - E[x]² = 16, not 14.03,
        # so the result is (x0 - mean) / 4 = 1.2580566 up to inversesqrt's 2 ULP (a correctly
        # rounded 1/sqrt(16 + 2^-19) is one step below 1/4)
        self.assertEqual(var, 16.0)
        self.assertEqual(opvalues.show(f32((x[0] - mean) / 4)), "1.2580566")
        self.assertLessEqual(abs(got - f32((x[0] - mean) / 4)), 2 * 2.0 ** -23)
        want = opvalues.norm_wants(x)[0]
        self.assertEqual(opvalues.show(f32(want.want)), "1.3434305")
        self.assertEqual(opvalues.judge_element("f32", want, got)[1], "off by more than the tolerance")
        # rows of 1e30: x*x is inf in f32, and inf - inf NaN
        mean, var, got = opvalues.one_pass_norm(rows[opvalues.HUGE])
        self.assertNotEqual(var, var)

    def test_norm_members_by_length(self):
        # six rows of each length, one graph per length: 6 x (1 + 31 + ... + 4096)
        self.assertEqual(sum(6 * n for n in opvalues.NORM_LENGTHS), 46668)
        labels = [m[0] for m in opvalues.norm_members(31)]
        self.assertEqual((len(labels), labels[3 * 31]), (6 * 31, "offset (1e4 + the pattern), 31 long, element 0"))

    def test_tally_words_its_findings(self):
        table = [
            ([True, True], []),
            ([True, False], ["faults start at m1, the last member", "k: 1, e.g. m1: s1"]),
            ([False, False], ["faults start at m0; every later member differs too", "k: 2, e.g. m0: s0"]),
            ([False, True, False, True], ["faults start at m0; 2 of the 3 later members are ok", "k: 2, e.g. m0: s0"]),
        ]
        for oks, want in table:
            with self.subTest(oks=oks):
                t = opvalues.Tally()
                for i, ok in enumerate(oks):
                    t.add("m%d" % i, ok, "" if ok else "k", "" if ok else "s%d" % i)
                self.assertEqual(t.findings(), want)


class OpSetupTest(unittest.TestCase):
    def test_unary_per_release(self):
        new = opsetups.unary_line("ROUND", "f32", "3.22.3").setup.stages[0]
        self.assertEqual((new.shader, new.dispatch), ("unary.comp", (1, 5, 1)))  # 2345 elements: {512, 5, 1}
        self.assertIn(("OP", "op_round"), new.defines)
        self.assertEqual(new.push[:17], [2345, 35, 67, 1, 1, 1, 35, 2345, 2345, 35, 67, 1, 1, 1, 35, 2345, 2345])
        # fast division by 2345 (L 12) twice and by 35 (L 6): mp = 2^32 (2^L - d) / d + 1
        mp_35 = (1 << 32) * (64 - 35) // 35 + 1
        self.assertEqual(new.push[22:26], [setups.fastdiv(2345)[0], setups.fastdiv(2345)[0], mp_35,
                                           12 | 12 << 8 | 6 << 16])
        old = opsetups.unary_line("STEP", "f16", "3.18.1").setup
        self.assertEqual((old.stages[0].shader, old.stages[0].push, old.stages[0].dispatch),
                         ("step.comp", [2345, 0, 0, 0, 0, 0], (1, 5, 1)))
        self.assertIn(("A_TYPE", "float16_t"), old.stages[0].defines)
        # 2345 halves in 32-bit words
        self.assertEqual(old.buffers[0][1], 4 * 1173)

    def test_glu_per_release_and_form(self):
        fast = setups.fastdiv(672) * 2 + setups.fastdiv(168)
        table = [
            # (release, form) -> push constants, binds
            (("3.22.3", "fused"), [672, 336, 168, 0, 0, 0, 1, 336, 1344, 1344, 1, 336, 1344, 1344,
                                   1, 168, 672, 672, 4, 1, 0] + list(fast), ["src0", "src0", "dst"]),
            (("3.22.3", "split"), [672, 168, 168, 2, 0, 0, 1, 168, 672, 672, 1, 168, 672, 672,
                                   1, 168, 672, 672, 4, 1, 0] + list(fast), ["src0", "src1", "dst"]),
            (("3.18.1", "swapped"), [672, 336, 168, 1, 0, 0], ["src0", "src0", "dst"]),
        ]
        for (release, form), push, binds in table:
            with self.subTest(release=release, form=form):
                line = opsetups.glu_line("GEGLU", "f16", form, release, device())
                st = line.setup.stages[0]
                self.assertEqual((st.shader, st.push, st.binds), ("geglu.comp", push, binds))
                self.assertEqual(st.dispatch, (1, 2, 1))  # 672 elements: {512, 2, 1}
                self.assertEqual((line.title(), line.store), ("op GEGLU f16, " + form, "f16"))
                # 0.9.7's generator always sets RTE16; a config takes the plain variant
                self.assertEqual(("RTE16", "0") in st.defines, release == "3.18.1")
        # fused rows hold [a | g], swapped [g | a]: 168 halves of each a row
        fused = opsetups.glu_line("GEGLU", "f32", "fused", "3.22.3", None).setup.buffers
        swapped = opsetups.glu_line("GEGLU", "f32", "swapped", "3.22.3", None).setup.buffers
        self.assertEqual((len(fused[0][2]), fused[0][2][:168]), (4 * 336, swapped[0][2][168:336]))
        self.assertEqual(cases.f32_bits(1.0), fused[0][2][168])  # the first gate

    def test_norm_one_stage_per_length(self):
        eps = cases.f32_bits(opvalues.NORM_EPS)
        for release, push in [("3.22.3", lambda n: [6 * n, n, 6, 1, 1, 1, n]), ("3.18.1", lambda n: [n, 6, eps])]:
            with self.subTest(release=release):
                s = opsetups.norm_line(release).setup
                self.assertEqual(len(s.stages), 10)
                for n, st in zip(opvalues.NORM_LENGTHS, s.stages):
                    self.assertEqual(st.dispatch, (6, 1, 1))  # a workgroup per row
                    self.assertEqual(st.push[:len(push(n))], push(n))
                    self.assertEqual(st.binds, ["src_%d" % n, "dst_%d" % n])
                if release == "3.22.3":
                    self.assertEqual(s.stages[0].push[18], eps)  # param1

    def test_parse_op_report(self):
        text = "\n".join([
            "Vulkan device 0: x",
            "",
            "op STEP f32: 2 of 4 ok",
            "  faults start at a; 1 of the 3 later members are ok",
            "  k: 2, e.g. a: s",
            "  rule: r",
            "  CPU: 3 of 4 ok",
            "    faults start at b, the last member",
            "    k: 1, e.g. b: s",
            "  note: n",
            "op STEP f16: 4 of 4 ok",
            "  rule: r",
        ])
        got = ops.parse_op_report(text)
        vk = ["op STEP f32: 2 of 4 ok", "faults start at a; 1 of the 3 later members are ok", "k: 2, e.g. a: s"]
        cpu = ["CPU: 3 of 4 ok", "faults start at b, the last member", "k: 1, e.g. b: s"]
        self.assertEqual(got["op STEP f32"], (vk, cpu))
        self.assertEqual(got["op STEP f16"], (["op STEP f16: 4 of 4 ok"], []))
        # the fix's target: the CPU line as a Vulkan line; none printed means every member right
        f32_line = opsetups.unary_line("STEP", "f32", "3.22.3")
        self.assertEqual(ops.cpu_lines(got, f32_line)[0], "op STEP f32: 3 of 4 ok")
        self.assertEqual(ops.cpu_lines(got, opsetups.unary_line("STEP", "f16", "3.22.3")),
                         ["op STEP f16: 2345 of 2345 ok"])

    def test_witnesses_and_the_rest(self):
        case = ops.BY_NAME["op_step"]
        rows = [("x = 0", 0.0, False, "not bit-exact", "expected 0, got 1"), ("x = -0", -0.0, True, "", ""),
                ("x = nan", float("nan"), False, "a number where NaN is due", "s")]
        self.assertEqual([r[0] for r in ops.by_witness(case, "3.18.1", rows)], ["x = 0", "x = -0"])
        self.assertEqual(ops.other_kinds(case, "3.18.1", rows), {"a number where NaN is due": 1})
        # -0 is a key of its own
        self.assertFalse(ops.same_key(0.0, -0.0))
        self.assertIsNone(case.what("3.22.3"))

    def test_cpu_sides_tell_vulkan_alone_from_shared(self):
        nan_kind = "NaN where a number is due"
        vk = lambda t, n: ["%s: %d of 2345 ok" % (t, 2345 - n), "faults start at x = -inf (at 3, 0); ...",
                           "%s: %d, e.g. x = -inf (at 3, 0): expected 0, got nan" % (nan_kind, n)]
        bc = {"op GELU f32": (vk("op GELU f32", 67), ["CPU: 1675 of 2345 ok", "faults start at x = 1.0004883",
                                                      "off by more than the tolerance: 670, e.g. x = 1"]),
              "op GELU f16": (vk("op GELU f16", 201), ["CPU: 2144 of 2345 ok", "faults start at x = -inf",
                                                       nan_kind + ": 201, e.g. x = -inf (at 3, 0): s"])}
        self.assertEqual(ops.kind_counts(bc["op GELU f16"][1]), {nan_kind: 201})
        case = ops.BY_NAME["op_gelu"]
        results = []
        for fmt in ("f32", "f16"):
            rows = [("x = -inf (at 3, 0)", -float("inf"), False, nan_kind, "expected 0, got nan"),
                    ("x = 1", 1.0, True, "", "")]
            results.append((opsetups.unary_line("GELU", fmt, "3.22.3"), rows, None, True))
        self.assertEqual(ops.cpu_sides(case, "3.22.3", results, bc),
                         [("f32", (nan_kind, 67), False), ("f16", (nan_kind, 201), True)])

    def test_kept_patches_per_release(self):
        want = {("3.22.3", "op_round"): ["unary.comp"], ("3.22.3", "op_norm"): ["norm.comp"],
                ("3.18.1", "op_round"): ["round.comp"], ("3.18.1", "op_step"): ["step.comp"],
                ("3.18.1", "op_norm"): ["norm.comp"],
                ("3.22.3", "op_gelu"): ["unary.comp"], ("3.22.3", "op_silu"): ["unary.comp"],
                ("3.22.3", "op_geglu"): ["geglu.comp"], ("3.18.1", "op_gelu"): ["gelu.comp"],
                ("3.18.1", "op_silu"): ["silu.comp"], ("3.18.1", "op_geglu"): ["geglu.comp"]}
        for (release, name), files in want.items():
            with self.subTest(release=release, name=name):
                self.assertEqual(fixes.changed_files(os.path.join(fixes.patch_dir(release), name + ".patch")), files)
        self.assertFalse(os.path.exists(os.path.join(fixes.patch_dir("3.22.3"), "op_step.patch")))


class UsageTest(unittest.TestCase):
    """Usage errors end before anything is provisioned or run: status 2 and
    one line on standard error."""

    def test_usage_errors(self):
        script = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "ggml-repro")
        table = [
            (["nosuchcase"], "ggml-repro: unknown case nosuchcase (cases: get_rows_i32 soft_max_large "
                             "argmax_ties cpy_q8_0_ties top_k1_negative op_round op_step op_norm op_gelu op_geglu "
                             "op_silu)"),
            (["--bogus"], "ggml-repro: unrecognized arguments: --bogus (usage: scripts/ggml-repro [--release R] "
                          "[--out DIR] [--compute-bench P] [--backend-check P] [--fix] [--ops] [case...])"),
        ]
        for args, line in table:
            with self.subTest(args=args):
                p = subprocess.run([sys.executable, script] + args, capture_output=True, text=True)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (2, "", line + "\n"))


class FetchSourceTest(unittest.TestCase):
    """scripts/fetch-ggml-source refuses what it cannot check before
    fetching anything."""

    def test_refusals(self):
        root = os.path.join(os.path.dirname(__file__), "..", "..")
        script = os.path.join(root, "scripts", "fetch-ggml-source")
        table = [
            (["9.9.9"], "fetch-ggml-source: unknown release '9.9.9' (not in scripts/ggml-releases.txt)"),
            (["0.29.0"], "fetch-ggml-source: unknown release '0.29.0' (not in scripts/ggml-releases.txt)"),
            (["3.22.3", "3.22.1"], "fetch-ggml-source: usage: scripts/fetch-ggml-source [<release>]"),
        ]
        for args, line in table:
            with self.subTest(args=args):
                p = subprocess.run([script] + args, capture_output=True, text=True)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (1, "", line + "\n"))
                if len(args) == 1:
                    self.assertFalse(os.path.exists(os.path.join(root, ".deps", "ggml-src-" + args[0])))


if __name__ == "__main__":
    unittest.main()
