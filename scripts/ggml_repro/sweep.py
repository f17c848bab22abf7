"""argmax.comp over a sweep of its block size: the back end sets BLOCK_SIZE
(the spec constant, also the local size) to the device's subgroup size, and
the winner of a tie depends on it. One config, a stage per block size and
row of ties, so one compute_bench run covers the sweep."""

import copy
import os

from . import cases as C
from . import run, setups

BLOCKS = (8, 16, 32, 64)
# the case's own row, and a pair that shares a slot up to a block of 8
PAIRS = ((0, 33), (8, 16))


def tie_row(a, b):
    x = [0.0] * 64
    x[a] = x[b] = 1.0
    return [C.f32_bits(v) for v in x]


def sweep_setup(base):
    """The argmax setup with a stage per (block size, pair)."""
    st0 = base.stages[0]
    buffers, stages, dumps = [], [], []
    for a, b in PAIRS:
        buffers.append(("src_%d_%d" % (a, b), 4 * 64, tie_row(a, b)))
    for blk in BLOCKS:
        for a, b in PAIRS:
            dst = "dst_%d_%d_%d" % (blk, a, b)
            buffers.append((dst, 16, None))
            dumps.append(dst)
            st = copy.copy(st0)
            st.spec = [blk]
            st.binds = ["src_%d_%d" % (a, b), dst]
            st.notes = ["BLOCK_SIZE %d, 1.0 at columns %d and %d" % (blk, a, b)]
            stages.append(st)
    return setups.Setup(base.name, stages, buffers, dumps, dumps[0], 4)


def run_sweep(base, shader_dir, path, compute_bench, env, head):
    """{(a, b): [argmax for each of BLOCKS]} and the config's path; raises
    RuntimeError when compute_bench fails."""
    s = sweep_setup(base)
    for bname, _, words in s.buffers:
        if words is not None:
            run.write_words(os.path.join(os.path.dirname(path), bname + ".hex"), words)
    written = run.write_config(path, s, shader_dir, head, [st.dispatch for st in s.stages])
    dumps = run.run_config(compute_bench, written, env)
    out = {}
    for a, b in PAIRS:
        # the dump's first word is the argmax, a signed int
        out[(a, b)] = [dumps["dst_%d_%d_%d" % (blk, a, b)][0] for blk in BLOCKS]
    return out, written.path


def tie_winner(a, b, block):
    """The column argmax.comp returns for 1.0 at columns a < b of a row of
    zeros, read from the shader: an invocation scans columns col,
    col + block, ... and keeps the first of equal values; the reduction pairs
    slot col with col + s for s = block/2 .. 1 and keeps the lower slot on a
    tie, so the final slot 0 prefers, bit by bit from the lowest, the slot
    with a 0."""
    sa, sb = a % block, b % block
    if sa == sb:
        return a
    low = (sa ^ sb) & -(sa ^ sb)
    return a if sa & low == 0 else b


def format_line(pair, values):
    return "columns %d, %d: %s" % (pair[0], pair[1],
                                   ", ".join("%d at %d" % (v, blk) for v, blk in zip(values, BLOCKS)))


def report(base, shader_dir, case_dir, compute_bench, env, head, label="block sizes", want=None):
    """Prints the sweep's lines; returns True when every result is the one
    want(a, b, block) gives (default: the shader's order, tie_winner)."""
    want = want or tie_winner
    name = "sweep.txt" if label == "block sizes" else "sweep-%s.txt" % label.split()[0]
    try:
        got, path = run_sweep(base, shader_dir, os.path.join(case_dir, name), compute_bench, env,
                              head + ["argmax.comp with BLOCK_SIZE %s, two equal maxima per row"
                                      % ", ".join(str(b) for b in BLOCKS)])
    except RuntimeError as e:
        print("  %-14s did not run: %s" % (label, e))
        return False
    fine = all(v == want(a, b, blk) for (a, b), vals in got.items() for v, blk in zip(vals, BLOCKS))
    print("  %-14s argmax.comp with BLOCK_SIZE %s (the back end passes the subgroup size, %d here), in %s"
          % (label, ", ".join(str(b) for b in BLOCKS), base.stages[0].spec[0], run.rel(path)))
    for pair in PAIRS:
        print("    %s" % format_line(pair, got[pair]))
    if not fine:
        print("    NOT the winners %s" % ("the shader's order predicts" if want is tie_winner
                                          else "expected"))
    else:
        print("    %s" % ("as the shader's order predicts" if want is tie_winner
                          else "the last maximum at every block size"))
    return fine
