"""Writes each case's compute_bench config, runs it, and sets its result
beside backend_check's for the same release."""

import os
import re
import struct
import subprocess

from . import cases as C
from . import setups


class Written:
    """A config on disk and the line numbers a conclusion points at."""

    def __init__(self, path, stage_lines, dispatch_lines, dump_lines):
        self.path = path
        self.stage_lines = stage_lines        # per stage
        self.dispatch_lines = dispatch_lines  # per stage
        self.dump_lines = dump_lines          # by buffer name


def write_words(path, words):
    with open(path, "w") as f:
        for i in range(0, len(words), 8):
            f.write(" ".join("%08x" % (w & 0xFFFFFFFF) for w in words[i:i + 8]) + "\n")


def write_config(path, setup, shader_dir, head, dispatches):
    """The config for setup with the given dispatch per stage."""
    case_dir = os.path.dirname(path)
    lines = ["# " + h for h in head]
    lines.append("")
    for name, size, words in setup.buffers:
        init = "file:%s.hex" % name if words is not None else "zero"
        lines.append("buffer %s %d %s" % (name, size, init))
    stage_lines, dispatch_lines, dump_lines = [], [], {}
    for st, dispatch in zip(setup.stages, dispatches):
        lines.append("")
        lines += ["# " + n for n in st.notes]
        shader = os.path.relpath(os.path.join(shader_dir, st.shader), case_dir)
        lines.append("stage %s %d %d" % (shader, st.full, st.size))
        stage_lines.append(len(lines))
        lines.append("define " + " ".join("%s=%s" % d for d in st.defines))
        if st.spec:
            lines.append("spec " + " ".join(str(v) for v in st.spec))
        lines.append("push " + " ".join("%x" % w for w in st.push))
        lines.append("bind " + " ".join(st.binds))
        lines.append("dispatch %d %d %d" % dispatch)
        dispatch_lines.append(len(lines))
    if setup.notes:
        lines.append("")
        lines += ["# " + n for n in setup.notes]
    lines.append("")
    for d in setup.dumps:
        lines.append("dump " + d)
        dump_lines[d] = len(lines)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return Written(path, stage_lines, dispatch_lines, dump_lines)


def run_config(compute_bench, written, env):
    """{buffer: [words]} of the dumps, or raises RuntimeError with the
    program's message."""
    p = subprocess.run([compute_bench, os.path.basename(written.path)], cwd=os.path.dirname(written.path),
                       env=env, capture_output=True, text=True)
    if p.returncode != 0:
        err = [l for l in p.stderr.splitlines() if not l.startswith("device: ")]
        raise RuntimeError("compute_bench %s failed: %s" % (written.path, " / ".join(err) or "exit %d" % p.returncode))
    dumps = {}
    for line in p.stdout.splitlines():
        tok = line.split()
        if tok:
            dumps[tok[0]] = [int(t, 16) for t in tok[1:]]
    return dumps


def result_bytes(setup, dumps):
    data = b"".join(struct.pack("<I", w) for w in dumps[setup.result])
    return data[:setup.out_bytes]


BLOCK = re.compile(r"^(\w+): .*\n  Vulkan  (ok|DIFFERS) +(.*)$(?:\n  CPU     (ok|DIFFERS) +(.*)$)?", re.M)


def parse_backend_check(text):
    """({case: (ok, detail)} of the Vulkan lines, the same of the CPU lines)."""
    vk, cpu = {}, {}
    for m in BLOCK.finditer(text):
        vk[m.group(1)] = (m.group(2) == "ok", m.group(3))
        if m.group(4):
            cpu[m.group(1)] = (m.group(4) == "ok", m.group(5))
    return vk, cpu


def run_backend_check(backend_check, env):
    """parse_backend_check of backend_check's report on device 0."""
    p = subprocess.run([backend_check, "0"], env=env, capture_output=True, text=True)
    if p.returncode >= 100:
        raise RuntimeError("backend_check failed (exit %d): %s" % (p.returncode, p.stderr.strip().splitlines()[-1:]))
    return parse_backend_check(p.stdout)


def cited(setup, src):
    """(found, missing): per cite of the setup, "path:line `text`: what"
    from the release's source tree, or the path and pattern not found."""
    found, missing = [], []
    for path, pattern, what in setup.cites:
        hit = None
        try:
            with open(os.path.join(src, path)) as f:
                for n, line in enumerate(f, 1):
                    if re.search(pattern, line):
                        hit = "%s:%d `%s`: %s" % (path, n, line.strip(), what)
                        break
        except (OSError, TypeError):
            pass
        if hit:
            found.append(hit)
        else:
            missing.append("%s (%s)" % (path, what))
    return found, missing


def source_lines(setup, src):
    """The sentence naming the back end's lines, for a conclusion."""
    if src is None:
        return ". ggml's source of this release is not at hand (scripts/fetch-ggml-source), so no line is named"
    found, missing = cited(setup, src)
    text = ""
    if found:
        text += ". In ggml's source (%s): %s" % (rel(src), "; ".join(found))
    if missing:
        text += ". Not found in this release's source: %s" % "; ".join(missing)
    return text


def missing_checks(setup, shader_dir):
    """The geometry lines the setup was read with that the release's shaders lack."""
    missing = []
    for name, text in setup.checks:
        try:
            with open(os.path.join(shader_dir, name)) as f:
                if text not in f.read():
                    missing.append("%s lacks `%s`" % (name, text))
        except OSError:
            missing.append("%s is missing" % name)
    return missing


def explanations(setup, shader_dir):
    out = []
    for name, text, what in setup.explain:
        try:
            with open(os.path.join(shader_dir, name)) as f:
                lines = f.read().split("\n")
        except OSError:
            continue
        at = [n for n, line in enumerate(lines, 1) if text in line]
        if at:
            out.append("%s line %d `%s`: %s" % (name, at[0], text, what))
    return out


def rel(path):
    return os.path.relpath(path)


def conclude(setup, repro, kernel, bc, written, kwritten, shader_dir, dumps, src=None, cpu=None):
    """(agrees, conclusion); src: the release's source tree, whose lines a
    fault's conclusion names; cpu: backend_check's CPU line of the case."""
    ok, detail = repro
    if bc is None:
        return False, "backend_check printed no Vulkan line for this case; nothing to compare with"
    bc_ok, bc_detail = bc
    if (ok, detail) != (bc_ok, bc_detail):
        return False, ("the repro DISAGREES with backend_check: it gives %s `%s`, backend_check %s `%s`; "
                       "no conclusion is drawn" % ("ok" if ok else "DIFFERS", detail,
                                                   "ok" if bc_ok else "DIFFERS", bc_detail))
    if ok:
        return True, ("no fault on this release: the kernel with the back end's setup gives the expected result, "
                      "as backend_check does")
    base = os.path.basename
    if kernel is not None:
        k_ok, k_detail = kernel
        what = "; ".join(
            "%s line %d `dispatch %d %d %d` (%s) against %s line %d `dispatch %d %d %d` (%s)"
            % (base(written.path), written.dispatch_lines[i], *st.dispatch, st.dispatch_reason,
               base(kwritten.path), kwritten.dispatch_lines[i], *st.kernel_dispatch, st.kernel_reason)
            for i, st in enumerate(setup.stages)
            if st.kernel_dispatch is not None and st.kernel_dispatch != st.dispatch)
        if k_ok:
            return True, ("fault in how the back end dispatches the kernel: with the back end's workgroup counts "
                          "the kernel reproduces the wrong result, with the counts the shader needs it gives "
                          "`%s`. What differs: %s" % (k_detail, what)) + source_lines(setup, src)
        return True, ("fault in the shader: even with the workgroup counts the shader needs the kernel gives "
                      "`%s` (the back end's counts differ as well: %s)" % (k_detail, what)) + source_lines(setup, src)
    stage_at = len(setup.stages) - 1
    where = ""
    if setup.witness is not None:
        n, why = setup.witness(dumps, C.inputs(setup.name))
        stage_at = n - 1
        where = "; stage %d goes wrong first: %s" % (n, why)
    st = setup.stages[stage_at]
    text = ("fault in the shader: %s line %d `stage .../%s`, run with the back end's definitions, specialisation "
            "constants, push constants and workgroup counts (which cover the tensor as the shader's indexing "
            "expects), writes `%s` (line %d `dump %s`)%s"
            % (base(written.path), written.stage_lines[stage_at], st.shader, detail,
               written.dump_lines[setup.result], setup.result, where))
    ex = explanations(setup, shader_dir)
    if ex:
        text += ". In the shader sources, " + "; ".join(ex)
    text += source_lines(setup, src)
    if setup.convention:
        text += ". Convention: " + setup.convention
    if cpu is not None and "; CPU back end features: " in cpu[1]:
        text += ". The CPU back end of this run: " + cpu[1].split("; ", 1)[1]
    return True, text


def header(name, release, ggml_version, dev):
    """The comment lines every config of the case starts with."""
    return ["%s on node-llama-cpp %s (ggml %s), written by scripts/ggml-repro" % (name, release, ggml_version),
            "device: " + dev.summary(),
            "what ggml's Vulkan back end runs for this graph, as read from that release's back-end source;",
            "compute_bench compiles the same sources and definitions without optimisation passes, where ggml's",
            "build runs glslc -O (string_to_spv_func): the same kernel, not necessarily the same SPIR-V words"]


def run_case(name, release, ggml_version, dev, shader_dir, out_dir, compute_bench, env, bc, src=None, cpu=None):
    """Prints the case's block but its closing empty line; returns (agrees
    with backend_check, the setup and the repro's (ok, detail), or None and
    None when it did not run)."""
    print("%s (node-llama-cpp %s, ggml %s)" % (name, release, ggml_version))
    try:
        setup = setups.setup(name, release, dev)
    except NotImplementedError as e:
        print("  no repro: %s" % e)
        print("  conclusion: none; the repro cannot be checked against backend_check")
        return False, None, None
    case_dir = os.path.join(out_dir, name)
    os.makedirs(case_dir, exist_ok=True)
    for bname, _, words in setup.buffers:
        if words is not None:
            write_words(os.path.join(case_dir, bname + ".hex"), words)
    head = header(name, release, ggml_version, dev)
    written = write_config(os.path.join(case_dir, "repro.txt"), setup, shader_dir, head,
                           [st.dispatch for st in setup.stages])
    kwritten = None
    if any(st.kernel_dispatch is not None and st.kernel_dispatch != st.dispatch for st in setup.stages):
        khead = head[:2] + ["the kernel alone: repro.txt with the workgroup counts the shader's own indexing needs"]
        kwritten = write_config(os.path.join(case_dir, "kernel.txt"), setup, shader_dir, khead,
                                [st.kernel_dispatch or st.dispatch for st in setup.stages])
    missing = missing_checks(setup, shader_dir)
    try:
        dumps = run_config(compute_bench, written, env)
        repro = C.judge(name, result_bytes(setup, dumps))
        kernel = None
        if kwritten is not None:
            kernel = C.judge(name, result_bytes(setup, run_config(compute_bench, kwritten, env)))
    except (RuntimeError, KeyError) as e:
        print("  repro: %s" % e)
        print("  conclusion: none; the repro did not run")
        return False, None, None
    verdict = lambda ok: "ok" if ok else "DIFFERS"
    print("  config         %s" % rel(written.path))
    print("  repro          %-8s %s" % (verdict(repro[0]), repro[1]))
    if kernel is not None:
        print("  kernel alone   %-8s %s   (%s)" % (verdict(kernel[0]), kernel[1], rel(kwritten.path)))
    if bc is not None:
        print("  backend_check  %-8s %s" % (verdict(bc[0]), bc[1]))
    print("  expected                %s" % C.EXPECTED[name])
    agrees, text = conclude(setup, repro, kernel, bc, written, kwritten, shader_dir, dumps, src, cpu)
    if missing:
        agrees = False
        text += (". But the release's shader sources differ from those this setup was read with (%s), "
                 "so the setup may not be the back end's" % "; ".join(missing))
    print("  agreement: %s" % ("the repro gives backend_check's result" if agrees else "NO"))
    print("  conclusion: %s" % text)
    return agrees, setup, repro
