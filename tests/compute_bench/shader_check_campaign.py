#!/usr/bin/env python3
"""Fuzz campaign for compute_bench's shader checks, with the Khronos
validation layer on.

Seeds are the configs with stages in the test tables (the string literals of
the end-to-end tests' sources), the examples, and EXTRA_SEEDS for the test
shaders whose configs the tests assemble from parts. Each tried config is a seed with
a few random mutations (another test shader, other specialisation values,
push words, bound buffers, buffer sizes, subgroup flags, dispatch counts,
numbers past their field, lines dropped or repeated). Every run must either be refused by a shader check ("stage <i>
(<path>): ..." and status 1) with the layer silent, or leave the layer's log
empty; a config with a number past its field must be a bad line. A sample of the refused configs then runs again on the build without
the checks, where the layer must report something: a refusal the layer would
not report is a valid config refused.

    tests/compute_bench/shader_check_campaign.py [--build build] [--count 600]
        [--sample 1000] [--seed 1] [--jobs 4] [--keep DIR]

Prints the counts and exits 1 on any fault; faulty configs are kept in the
work directory (--keep, or a fresh one under /tmp) for a closer look.
"""
import argparse
import concurrent.futures
import glob
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The end-to-end tests' sources, one per area, and their runner.
TEST_SOURCES = sorted(glob.glob(os.path.join(ROOT, "tests/compute_bench/*.cpp")))
LAYER_SETTINGS = os.path.join(ROOT, "tests/compute_bench/vk_layer_settings.txt")
FIXTURES = os.path.join(ROOT, "tests/compute_bench/fixtures")
CHECK_LINE = re.compile(r"^stage \d+ \(.*\): ")
# The layer's markers, as the test runner looks for them.
MARKERS = ("Validation Error", "Validation Warning", "Validation Performance Warning", "VUID-", "SYNC-HAZARD",
           "UNASSIGNED-")
# Matrices, strided arrays and structs in push blocks, zero-initialised
# workgroup memory, 16-bit subgroup operations, arrays emptied by
# specialisation, fixed arrays larger than their buffer, features outside the
# fixed set.
EXTRA_SEEDS = [
    "buffer o 32 zero\nstage @SHADERS@/push_mat.spv 0 0\npush 3f800000 40000000 40400000 0 40800000 40a00000 "
    "40c00000\nbind o\ndispatch 1 1 1\ndump o\n",
    "buffer o 32 zero\nstage @SHADERS@/push_mat_rows.spv 0 0\npush 3f800000 40800000 0 0 40000000 40a00000 0 0 "
    "40400000 40c00000\nbind o\ndispatch 1 1 1\ndump o\n",
    "buffer o 32 zero\nstage @SHADERS@/push_array.spv 0 0\npush 1 2 3 0 4 5 6\nbind o\ndispatch 1 1 1\ndump o\n",
    "buffer o 32 zero\nstage @SHADERS@/push_struct.spv 0 0\npush 1 0 0 0 2 3 4 0 5 0 0 0 6 7 8\nbind o\n"
    "dispatch 1 1 1\ndump o\n",
    "buffer o 16 zero\nstage @SHADERS@/zero_init.spv 0 0\nbind o\ndispatch 1 1 1\ndump o\n",
    "buffer o 16 zero\nstage @SHADERS@/subgroup_f16.spv 0 0\nbind o\ndispatch 1 1 1\ndump o\n",
    "buffer o 16 zero\nstage @SHADERS@/spec_array.spv 0 0\nspec 2\nbind o\ndispatch 1 1 1\ndump o\n",
    "buffer o 16 zero\nstage @SHADERS@/fixed12.spv 0 0\nbind o\ndispatch 1 1 1\ndump o\n",
    "buffer b 16 zero\nstage @SHADERS@/fixed_n.spv 0 0\nspec 6\nbind b\ndispatch 1 1 1\ndump b\n",
    "buffer o 16 zero\nstage @SHADERS@/wg_spec.spv 0 0\nspec 0 1 1\nbind o\ndispatch 1 1 1\ndump o\n",
    "buffer o 16 zero\nstage @SHADERS@/push8.spv 0 0\npush 04030201\nbind o\ndispatch 1 1 1\ndump o\n",
    "buffer o 16 zero\nstage @SHADERS@/push16.spv 0 0\npush 00070006\nbind o\ndispatch 1 1 1\ndump o\n",
    "buffer o 16 zero\nstage @SHADERS@/memory_model.spv 0 0\npush 2\nbind o\ndispatch 1 1 1\ndump o\n",
    "buffer o 16 zero\nstage @SHADERS@/atomic64.spv 0 0\nbind o\ndispatch 1 1 1\ndump o\n",
    "buffer o 16 zero\nstage @SHADERS@/float64.spv 0 0\npush 2\nbind o\ndispatch 1 1 1\ndump o\n",
]
# Numbers one past a 32-bit field, or far past: each makes its line bad.
PAST_WIDTH = ["4294967296", "0x100000000", "0x1ffffffff", "99999999999", "-4294967296", "ffffffffffffffffffff"]
INTERESTING = [0, 1, 2, 3, 4, 7, 8, 12, 16, 24, 32, 64, 100, 255, 256, 257, 512, 1023, 1024, 1025, 2048, 4096,
               8191, 8192, 8193, 65536, 0xffffffff]


def c_literals(text):
    """Every run of adjacent C++ string literals, joined and unescaped."""
    out = []
    for m in re.finditer(r'"(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")*', text):
        parts = re.findall(r'"((?:[^"\\\n]|\\.)*)"', m.group(0))
        s = "".join(parts)
        s = s.replace("\\n", "\n").replace("\\t", "\t").replace('\\"', '"').replace("\\\\", "\\")
        out.append(s)
    return out


def seeds(build):
    text = ""
    for path in TEST_SOURCES:
        with open(path) as f:
            text += f.read() + "\n"
    def whole(s):  # complete configs only, not pieces joined at run time
        return "stage @SHADERS@/" in s and "@DIR@" not in s and "\\x" not in s and all(
            len(l.split()) >= 4 for l in s.split("\n") if l.split()[:1] == ["stage"])
    configs = [s for s in c_literals(text) if whole(s)]
    found = []
    for name in ("vector_add", "two_stage", "subgroup_sum"):
        with open(os.path.join(build, "examples", name + ".txt")) as f:
            found.append(f.read().replace("stage ", "stage @EXAMPLES@/").replace("file:", "file:@EXAMPLES@/"))
    return sorted(set(configs)) + found + EXTRA_SEEDS


def shaders(build):
    out = []
    for d, tag in ((os.path.join(build, "tests/compute_bench/shaders"), "@SHADERS@"),
                   (os.path.join(build, "examples"), "@EXAMPLES@")):
        out += [tag + "/" + n for n in sorted(os.listdir(d)) if n.endswith(".spv")]
    return out


def mutate(config, rng, shader_list):
    lines = config.split("\n")
    for _ in range(rng.randint(1, 3)):
        stage_at = [i for i, l in enumerate(lines) if l.split()[:1] == ["stage"]]
        if not stage_at:
            break
        at = rng.choice(stage_at)
        end = next((i for i in range(at + 1, len(lines)) if lines[i].split()[:1] == ["stage"]), len(lines))
        kind = rng.randrange(12)
        tok = lines[at].split()
        if kind == 0:  # another shader
            tok[1] = rng.choice(shader_list)
            lines[at] = " ".join(tok)
        elif kind == 1:  # subgroup flags
            tok[2] = rng.choice(["0", "1"])
            tok[3] = str(rng.choice([0, 0, 4, 8, 8, 16, 32]))
            lines[at] = " ".join(tok[:4])
        elif kind == 2:  # specialisation values
            vals = [str(rng.choice(INTERESTING)) for _ in range(rng.randint(1, 4))]
            lines.insert(at + 1, "spec " + " ".join(vals))
        elif kind == 3:  # push words, up to what the longest push block reads
            lines.insert(at + 1, "push" + "".join(" %x" % rng.randrange(16) for _ in range(rng.randint(0, 16))))
        elif kind == 4:  # bound buffers: the declared names, fewer or more
            names = [l.split()[1] for l in lines if l.split()[:1] == ["buffer"]]
            if names:
                lines.insert(end, "bind" + "".join(" " + rng.choice(names) for _ in range(rng.randint(0, 4))))
        elif kind == 5:  # a small dispatch
            lines.insert(end, "dispatch %d %d %d" % (rng.randint(0, 3), rng.randint(1, 2), 1))
        elif kind == 6:  # drop a line of the stage
            if end - at > 1:
                del lines[rng.randrange(at + 1, end)]
        elif kind == 7:  # drop the stage's spec, push or bind lines
            word = rng.choice(["spec", "push", "bind"])
            lines[at + 1:end] = [l for l in lines[at + 1:end] if l.split()[:1] != [word]]
        elif kind == 9:  # a buffer's size, often smaller than a fixed block
            buf = [i for i, l in enumerate(lines) if l.split()[:1] == ["buffer"] and len(l.split()) >= 4]
            if buf:
                i = rng.choice(buf)
                tok = lines[i].split()
                tok[2] = str(rng.choice([4, 16, 20, 24, 32, 48, 64]))
                lines[i] = " ".join(tok)
        elif kind == 10:  # a number past its field
            word = rng.choice(["spec", "push", "dispatch", "stage"])
            # Decimal fields read bare hexadecimal as no number (0).
            decimal = [n for n in PAST_WIDTH if not n.startswith("f")]
            if word == "stage":
                lines[at] = " ".join(tok[:3] + [rng.choice(decimal).lstrip("-")])
            elif word == "dispatch":
                lines.insert(end, "dispatch 1 %s 1" % rng.choice(decimal))
            else:
                lines.insert(at + 1, "%s 1 %s" % (word, rng.choice(PAST_WIDTH)))
        else:  # the stage again, as a further stage
            lines += lines[at:end]
    return "\n".join(lines) + "\n"


MISSING_BINDING = re.compile(r"^stage (\d+) \(.*\): uses set 0 binding (\d+) but the stage binds")


def only_array_length(config_text, err):
    """True when the refusal is a binding with no buffer whose variable the
    module reads only through OpArrayLength. The layer's use analysis misses
    that instruction, but the variable is statically used (the SPIR-V 1.4+
    entry point lists it) and a run reads lengths from a descriptor that is
    not there: invalid, not a valid config refused."""
    m = next((MISSING_BINDING.match(l) for l in err.split("\n") if MISSING_BINDING.match(l)), None)
    if not m:
        return False
    stage, binding = int(m.group(1)), m.group(2)
    stages = [l.split() for l in config_text.split("\n") if l.split()[:1] == ["stage"]]
    dis = subprocess.run(["spirv-dis", "--raw-id", stages[stage - 1][1]], capture_output=True, text=True).stdout
    var = next((v for v, b in re.findall(r"OpDecorate (%\d+) Binding (\d+)", dis) if b == binding), None)
    if var is None:
        return False
    uses = [l for l in dis.split("\n") if re.search(var + r"\b", l) and not re.search(
        r"OpDecorate|OpName|OpEntryPoint|" + var + r" = OpVariable", l)]
    return bool(uses) and all("OpArrayLength" in l for l in uses)


WORKGROUP_ZERO = re.compile(r"^stage \d+ \(.*\): workgroup size \d+ \d+ \d+: [xyz] is 0$", re.M)
PUSH_PAST = re.compile(r"^stage (\d+) \(.*\): the push-constant block is read up to byte (\d+) but the stage pushes "
                       r"(\d+) bytes$", re.M)


def push_members_start_inside(config_text, err):
    """True when the refusal is a push block read past the pushed bytes
    whose members all start inside them: the layer checks where a member
    starts, not where it ends, so a matrix or array that runs past the end
    goes unreported. The bytes past the end are still read."""
    m = PUSH_PAST.search(err)
    if not m:
        return False
    stage, pushed = int(m.group(1)), int(m.group(3))
    stages = [l.split() for l in config_text.split("\n") if l.split()[:1] == ["stage"]]
    dis = subprocess.run(["spirv-dis", "--raw-id", stages[stage - 1][1]], capture_output=True, text=True).stdout
    ptr = re.search(r"OpTypePointer PushConstant (%\d+)", dis)
    if not ptr:
        return False
    offsets = [int(o) for o in re.findall(r"OpMemberDecorate " + ptr.group(1) + r" \d+ Offset (\d+)", dis)]
    return bool(offsets) and max(offsets) < pushed


def layer_blind(config_text, err):
    """Why the layer says nothing about a refused config that is invalid
    all the same, or None."""
    if only_array_length(config_text, err):
        return "binding read only by OpArrayLength"
    if WORKGROUP_ZERO.search(err):
        # No invocations make no workgroup; llvmpipe runs some anyway.
        return "workgroup size 0"
    if push_members_start_inside(config_text, err):
        return "push member ends past the pushed bytes"
    return None


def run(program, config_path, cwd, log):
    env = dict(os.environ)
    env.update({"RMS_DEVICE": "llvmpipe", "VK_INSTANCE_LAYERS": "VK_LAYER_KHRONOS_validation",
                "VK_LAYER_SETTINGS_PATH": os.path.join(cwd, "layer.txt")})
    for k in ("RMS_BENCH", "RMS_WARMUP", "VK_LOADER_LAYERS_ENABLE"):
        env.pop(k, None)
    # Work that runs for minutes (the timeout tests' endless grid) is not
    # what the campaign is about: it ends with the limit's message.
    env.setdefault("RMS_TIMEOUT", "60")
    with open(LAYER_SETTINGS) as f:
        settings = [l for l in f.read().split("\n") if ".log_filename" not in l]
    with open(os.path.join(cwd, "layer.txt"), "w") as f:
        f.write("\n".join(settings) + "\nkhronos_validation.log_filename = %s\n" % log)
    if os.path.exists(log):
        os.remove(log)
    try:
        p = subprocess.run([program, config_path], cwd=cwd, env=env, capture_output=True, timeout=120)
        status, err = p.returncode, p.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        status, err = "timeout", ""
    text = open(log, errors="replace").read() if os.path.exists(log) else ""
    return status, err, any(m in text for m in MARKERS)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--count", type=int, default=600)
    ap.add_argument("--sample", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--keep")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    checked = os.path.join(build, "compute_bench")
    unchecked = os.path.join(build, "tests/compute_bench/compute_bench_unchecked")
    work = a.keep or tempfile.mkdtemp(prefix="shader_check_campaign.")
    os.makedirs(os.path.join(work, "bin"), exist_ok=True)
    # Copies, so that a rebuild during the campaign cannot change or hide them.
    checked = shutil.copy(checked, os.path.join(work, "bin"))
    unchecked = shutil.copy(unchecked, os.path.join(work, "bin"))
    subst = {"@SHADERS@": os.path.join(build, "tests/compute_bench/shaders"),
             "@EXAMPLES@": os.path.join(build, "examples"), "@FIXTURES@": FIXTURES}

    rng = random.Random(a.seed)
    base = seeds(build)
    shader_list = shaders(build)
    cases = []
    for i in range(a.count):
        text = mutate(rng.choice(base), rng, shader_list)
        for k, v in subst.items():
            text = text.replace(k, v)
        d = os.path.join(work, "c%05d" % i)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "run.txt"), "w") as f:
            f.write(text)
        cases.append(d)

    def first(d):
        return d, run(checked, "run.txt", d, os.path.join(d, "checked.log"))

    refused, clean, faults, first_err, past_width = [], 0, [], {}, 0
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for d, (status, err, reported) in pool.map(first, cases):
            first_err[d] = err
            lines = err.split("\n")
            head = lines[1] if lines[0].startswith("device: ") and len(lines) >= 2 else lines[0]
            is_refusal = status == 1 and CHECK_LINE.match(head) is not None and "): warning: " not in head
            with open(os.path.join(d, "run.txt")) as f:
                text = f.read()
            wide = [l for l in text.split("\n") if any(n in l.split()[1:] for n in PAST_WIDTH)]
            if wide:
                past_width += 1
                if status != 1 or not err.startswith("bad line: "):
                    faults.append((d, "a number past its field was not a bad line"))
                continue
            if reported:
                faults.append((d, "the layer reported on the checked run"))
            elif is_refusal:
                refused.append(d)
            elif status == "timeout" or (isinstance(status, int) and status < 0):
                faults.append((d, "ended by %s" % status))
            else:
                clean += 1

    sample = rng.sample(refused, min(a.sample, len(refused)))

    def second(d):
        return d, run(unchecked, "run.txt", d, os.path.join(d, "unchecked.log"))

    # Without the checks a config may stop first at another of its errors
    # (a bad initialiser, a subgroup size the device cannot honour), before
    # the driver sees the stage: no verdict either way.
    valid, other_error, confirmed, blind = [], 0, 0, {}
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for d, (status, err, reported) in pool.map(second, sample):
            own = [l for l in err.split("\n")[1:] if l and not l.startswith("src/vulkan/")]
            with open(os.path.join(d, "run.txt")) as f:
                text = f.read()
            if reported:
                confirmed += 1
            elif status == 1 and own:
                other_error += 1
            elif layer_blind(text, first_err[d]):
                why = layer_blind(text, first_err[d])
                blind[why] = blind.get(why, 0) + 1
            else:
                valid.append(d)

    print("configs tried %d: refused %d, run clean %d, numbers past their field %d (bad lines), "
          "layer reports without refusal or crashes %d" % (len(cases), len(refused), clean, past_width, len(faults)))
    print("refused ones run without the checks %d: layer reported %d, stopped first at another error %d, "
          "layer blind but still invalid %d (%s), refused-but-valid %d" %
          (len(sample), confirmed, other_error, sum(blind.values()),
           ", ".join("%s %d" % kv for kv in sorted(blind.items())) or "none", len(valid)))
    for d, why in faults:
        print("fault: %s: %s" % (d, why))
    for d in valid:
        print("refused but valid: %s" % d)
    bad = faults or valid
    if not bad and not a.keep:
        shutil.rmtree(work)
    elif bad:
        print("configs kept in %s" % work)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
