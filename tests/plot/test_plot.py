#!/usr/bin/env python3
"""compute_bench plot against fixed documents (tests/plot/fixtures/).

    test_plot.py errors  <compute_bench>   the arguments and files it refuses
    test_plot.py figures <compute_bench>   the figures it draws (exit 77, a
                                           skip for ctest, without matplotlib)

compute_bench_plot is the copy beside <compute_bench>, as the program finds
it. The expected texts come from the fixtures' figures: medians of their pass
times, rates as count / median, the intervals by the rank rule of
compute_bench(1), the verdicts by compare's rules.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
DEVICE = "llvmpipe (LLVM 15.0.6, 256 bits)"
COMPUTE_BENCH = None
PLOT = None


def fixture(name):
    return os.path.join(FIXTURES, name)


def run(argv, cwd=None):
    return subprocess.run(argv, capture_output=True, text=True, cwd=cwd)


def plot(*args, cwd=None):
    return run([PLOT] + list(args), cwd=cwd)


def svg_texts(path):
    """Every text of the figure as (text, drawn upright); with svg.fonttype
    none each line of a text is one <text> element."""
    texts = []
    for el in ET.parse(path).iter("{http://www.w3.org/2000/svg}text"):
        texts.append(("".join(el.itertext()), "rotate(-90" not in (el.get("transform") or "")))
    return texts


class TempDir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plot_test.")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write_doc(self, name, doc):
        with open(self.path(name), "w") as f:
            json.dump(doc, f)
        return self.path(name)

    def derived(self, name, change):
        """A fixture changed by `change(doc)`, written to the temporary dir."""
        with open(fixture(name)) as f:
            doc = json.load(f)
        change(doc)
        return self.write_doc(name, doc)


class Errors(TempDir):
    """Wrong arguments: status 2 and the usage; a file that cannot be drawn:
    status 1 and one line. Nothing is written either way."""

    def check(self, args, status, first_line, cwd=None):
        r = plot(*args, cwd=cwd)
        self.assertEqual(r.returncode, status, "%s\n%s" % (args, r.stderr))
        self.assertEqual(r.stdout, "", args)
        lines = r.stderr.splitlines()
        self.assertTrue(lines and lines[0].startswith(first_line), "%s: %r" % (args, r.stderr))
        if status == 1:
            self.assertEqual(len(lines), 1, "%s: %r" % (args, r.stderr))
        self.assertEqual(os.listdir(self.dir), [f for f in os.listdir(self.dir) if f.endswith(".json")])

    def test_usage(self):
        one = fixture("one_axis.json")
        usage = "usage: compute_bench plot <run.json>"
        for args in ([], ["--frobnicate", one], [one, "-o"], [one, "--by"], [one, one],
                     ["--compare", one], ["--compare", one, one, "--rate"], ["--compare", one, one, "--by", "WG"]):
            with self.subTest(args=args):
                self.check(args, 2, usage)
        for name in ("x.pdf", "x", "svg"):
            with self.subTest(output=name):
                self.check([one, "-o", self.path(name)], 2, "plot: -o %s: the name must end in .svg or .png"
                           % self.path(name))

    def test_help(self):
        r = plot("--help")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("usage: compute_bench plot <run.json>"), r.stdout)
        self.assertIn("compute_bench(1)", r.stdout)

    def test_files_that_are_no_result(self):
        not_json = self.path("not_json.json")
        with open(not_json, "w") as f:
            f.write('{"schema": 1, "points": [')
        cases = [
            ("missing.json", None, "plot: cannot open %s" % self.path("missing.json")),
            ("not_json.json", None, "plot: %s: not JSON" % not_json),
            ("list.json", [1, 2], "not a compute_bench result (no schema)"),
            ("schema2.json", {"schema": 2, "tool": "compute_bench", "points": []},
             "schema 2 is not the schema 1 this program reads"),
            ("other.json", {"schema": 1, "tool": "backend_check", "points": []},
             'a result of "backend_check", not of compute_bench'),
            ("nopoints.json", {"schema": 1, "tool": "compute_bench"}, "no points array"),
            ("nostatus.json", {"schema": 1, "points": [{"axes": {}}]}, "point 1: needs an axes object and a status"),
            ("badtimes.json", {"schema": 1, "points": [{"axes": {}, "status": "ok", "timing": {"times": [1, -2]}}]},
             "point 1: times is not a list of µs"),
            # refused, wrong and untimed points: nothing to draw
            ("untimed.json", {"schema": 1, "points": [
                {"axes": {"WG": 64}, "status": "refused", "reason": "too large"},
                {"axes": {"WG": 32}, "status": "wrong", "reason": "expect c: differs"},
                {"axes": {"WG": 16}, "status": "ok"}]}, "no timed point"),
        ]
        for name, doc, message in cases:
            with self.subTest(name=name):
                path = self.path(name)
                if doc is not None:
                    self.write_doc(name, doc)
                self.check([path], 1, message if message.startswith("plot: ") else "plot: %s: %s" % (path, message))

    def test_options_the_document_cannot_honour(self):
        self.check([fixture("one_axis.json"), "--by", "EPT", "-o", self.path("x.svg")], 1,
                   "plot: --by EPT: no axis EPT in %s (its axes: WG)" % fixture("one_axis.json"))
        # three_axes.json declares no work
        self.check([fixture("three_axes.json"), "--rate", "-o", self.path("x.svg")], 1,
                   "plot: %s: --rate needs bytes, flops or elements" % fixture("three_axes.json"))

    def test_compare_needs_compute_bench_beside_it(self):
        alone = self.path("compute_bench_plot")
        shutil.copy(PLOT, alone)
        r = run([alone, "--compare", fixture("compare_base.json"), fixture("compare_new.json"),
                 "-o", self.path("x.svg")])
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr, "plot: --compare takes its verdicts from compute_bench, not found at %s\n"
                         % self.path("compute_bench"))

    def test_compute_bench_without_the_plot_program(self):
        alone = self.path("compute_bench")
        shutil.copy(COMPUTE_BENCH, alone)
        r = run([alone, "plot", fixture("one_axis.json")])
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr, "plot: cannot run %s: No such file or directory\n"
                         % os.path.join(os.path.realpath(self.dir), "compute_bench_plot"))

    def test_compute_bench_passes_the_arguments_on(self):
        r = run([COMPUTE_BENCH, "plot", "--help"])
        self.assertEqual((r.returncode, r.stdout), (0, plot("--help").stdout))
        r = run([COMPUTE_BENCH, "plot", "--frobnicate"])
        self.assertEqual(r.returncode, 2)
        self.assertTrue(r.stderr.startswith("usage: compute_bench plot"), r.stderr)


class Figures(TempDir):
    def draw(self, args, name="out.svg"):
        out = self.path(name)
        r = plot(*(args + ["-o", out]))
        self.assertEqual(r.returncode, 0, "%s\n%s" % (args, r.stderr))
        self.assertEqual(r.stdout, out + "\n")
        return r, svg_texts(out)

    def assertTexts(self, texts, upright=(), rotated=(), anywhere=(), absent=()):
        """Each string is one whole text of the figure, upright or rotated
        (a y axis label); `absent` strings are in no text at all."""
        for s in upright:
            self.assertIn((s, True), texts)
        for s in rotated:
            self.assertIn((s, False), texts)
        plain = [t for t, _ in texts]
        for s in anywhere:
            self.assertTrue(any(s in t for t in plain), "%r not in %r" % (s, plain))
        for s in absent:
            self.assertFalse(any(s in t for t in plain), "%r in %r" % (s, plain))

    def test_each_kind_of_plot(self):
        time = "median µs per pass"
        cases = [
            # one axis: medians, the fastest, the points that have no time
            ([fixture("one_axis.json")],
             dict(upright=["tune_vector_add.txt: median µs per pass by WG", DEVICE, "WG", "512",
                           "fastest: WG=128 (median 6.500 us)"],
                  rotated=[time, "wrong", "refused"], absent=["peak"])),
            # the rate: 12288 bytes / 6.5 µs, and peak's copy figure
            ([fixture("one_axis.json"), "--rate"],
             dict(upright=[DEVICE, "highest rate: WG=128 (1.890 GB/s)", "peak copy 4.087 GB/s"],
                  rotated=["GB/s at the median (bytes per pass)"], absent=["fastest"])),
            # two axes: the heat map, WG down and EPT across
            ([fixture("two_axes.json")],
             dict(upright=["reduce.txt: median µs per pass by WG and EPT", DEVICE, "EPT", "20.000", "15.250",
                           "11.000", "9.750", "refused", "framed: fastest: WG=128 EPT=4 (median 9.750 us)"],
                  rotated=["WG", time])),
            ([fixture("two_axes.json"), "--by", "WG"],
             dict(upright=["reduce.txt: median µs per pass by EPT and WG", "WG", "12.500"], rotated=["EPT"])),
            # 4194304 bytes / 9.75 µs, no peak in this document
            ([fixture("two_axes.json"), "--rate"],
             dict(upright=["430.185", "framed: highest rate: WG=128 EPT=4 (430.185 GB/s)"],
                  rotated=["GB/s at the median (bytes per pass)"], absent=["peak"])),
            # three axes: a panel per TILE, EPT across, a line per WG
            ([fixture("three_axes.json")],
             dict(upright=["tile.txt: median µs per pass by EPT, one line per WG", DEVICE, "TILE=1", "TILE=2",
                           "EPT", "WG=64", "WG=128"],
                  rotated=[time, "refused"], anywhere=["fastest: TILE=2 WG=128 EPT=4 (median 3.000 us)"])),
            ([fixture("three_axes.json"), "--by", "WG"],
             dict(upright=["tile.txt: median µs per pass by WG, one line per EPT", "TILE=1", "WG", "EPT=1",
                           "EPT=4"])),
            ([fixture("three_axes.json"), "--by", "TILE"],
             dict(upright=["tile.txt: median µs per pass by TILE, one line per EPT", "WG=64", "WG=128", "TILE"])),
            # one point: the histogram of its 12 passes, ranks 3 and 10
            ([fixture("single.json")],
             dict(upright=["spin.txt: the passes of one point", DEVICE, "µs per pass", "12 passes",
                           "median 5.550 µs", "95 % interval 5.200 to 5.900 µs"], rotated=["passes"])),
            # 11100 bytes over the median and the interval's ends
            ([fixture("single.json"), "--rate"],
             dict(upright=["GB/s per pass", "median 2.000 GB/s", "95 % interval 1.881 to 2.135 GB/s"])),
        ]
        for args, expected in cases:
            with self.subTest(args=args[1:], fixture=os.path.basename(args[0])):
                r, texts = self.draw(args)
                self.assertEqual(r.stderr, "")
                self.assertTexts(texts, **expected)

    def test_dropped_point_is_never_the_fastest(self):
        # WG=128 (6.5 µs) marked as raced out: WG=64 (8.2 µs) is the fastest.
        def drop(doc):
            doc["points"][2]["dropped"] = True
        r, texts = self.draw([self.derived("one_axis.json", drop)])
        self.assertEqual(r.stderr, "")
        self.assertTexts(texts, upright=["fastest: WG=64 (median 8.200 us)"], absent=["fastest: WG=128"])

    def test_interval_without_auto_mode(self):
        # A fixed pass count writes no ci: the interval comes from the ranks.
        def drop_ci(doc):
            del doc["points"][0]["timing"]["ci"]
        r, texts = self.draw([self.derived("single.json", drop_ci)])
        self.assertTexts(texts, upright=["95 % interval 5.200 to 5.900 µs"])

    def test_histogram_leaves_the_tails_out(self):
        # 200 passes: the 2 lowest and 2 highest (1 % each side) are cut,
        # and only the two held-up passes lie outside the range kept.
        def long_tail(doc):
            t = doc["points"][0]["timing"]
            t["times"] = [5.0] * 50 + [6.0] * 148 + [1000.0, 2000.0]
            t["median"] = 6.0
            del t["ci"]
        r, texts = self.draw([self.derived("single.json", long_tail)])
        self.assertTexts(texts, upright=["200 passes (2 outside 5.000 to 6.000 µs not shown)", "median 6.000 µs"])

    def test_one_point_without_pass_times(self):
        def drop_times(doc):
            del doc["points"][0]["timing"]["times"]
        path = self.derived("single.json", drop_times)
        r, texts = self.draw([path])
        self.assertEqual(r.stderr, "plot: %s: no pass times in the document; drawing the median alone\n" % path)
        self.assertTexts(texts, upright=["spin.txt: one point, no pass times", DEVICE, "median 5.550 µs"],
                         absent=["interval"])

    def test_compare(self):
        r, texts = self.draw(["--compare", fixture("compare_base.json"), fixture("compare_new.json")])
        self.assertEqual(r.stderr, "")
        # N=64 and N=128 swap 6 passes around 10.25 and 20.25 µs; N=256 is
        # 5.0 in both; N=512 has 3 passes. One run per side: ratios only.
        self.assertTexts(texts, upright=[DEVICE, "N=64", "1.976", "0.506", "1.000", "unsure (one run per side)",
                                         "not compared: N=1024 (new refused)"],
                         absent=["slower"],
                         rotated=["new / base median µs per pass (below 1: faster)"],
                         anywhere=["compare_base.json → compare_new.json"])

    def test_output_files(self):
        # Without -o: <run>.svg beside the run, <new>_vs_<base>.svg for two.
        for name, source in (("run.json", "one_axis.json"), ("base.json", "compare_base.json"),
                             ("new.json", "compare_new.json")):
            shutil.copy(fixture(source), self.path(name))
        for args, out in ((["run.json"], "run.svg"), (["--compare", "base.json", "new.json"], "new_vs_base.svg")):
            with self.subTest(args=args):
                r = plot(*args, cwd=self.dir)
                self.assertEqual((r.returncode, r.stdout), (0, out + "\n"), r.stderr)
                self.assertIn((DEVICE, True), svg_texts(self.path(out)))
        r = plot(fixture("two_axes.json"), "-o", self.path("x.png"))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("x.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        r = plot(fixture("two_axes.json"), "-o", self.path("no/such/dir.svg"))
        self.assertEqual((r.returncode, r.stdout), (1, ""))
        self.assertEqual(r.stderr, "plot: cannot write %s: No such file or directory\n" % self.path("no/such/dir.svg"))

    def test_through_compute_bench(self):
        out = self.path("x.svg")
        r = run([COMPUTE_BENCH, "plot", fixture("two_axes.json"), "--by", "WG", "-o", out])
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, out + "\n", ""))
        self.assertIn(("9.750", True), svg_texts(out))


def main():
    global COMPUTE_BENCH, PLOT
    if len(sys.argv) != 3 or sys.argv[1] not in ("errors", "figures"):
        sys.exit(__doc__)
    COMPUTE_BENCH = os.path.abspath(sys.argv[2])
    PLOT = os.path.join(os.path.dirname(COMPUTE_BENCH), "compute_bench_plot")
    case = Errors if sys.argv[1] == "errors" else Figures
    if case is Figures:
        # The interpreter of the program's first line must have matplotlib.
        with open(PLOT) as f:
            interpreter = f.readline()[2:].split()
        if run(interpreter + ["-c", "import matplotlib"]).returncode != 0:
            print("skipped: python3-matplotlib is not installed for %s (scripts/setup installs it)"
                  % " ".join(interpreter))
            sys.exit(77)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)


if __name__ == "__main__":
    main()
