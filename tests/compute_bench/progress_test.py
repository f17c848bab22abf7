#!/usr/bin/env python3
"""The progress line under a real terminal (a tmux pane) and its absence in
a pipe and with RMS_NO_PROGRESS=1: compute_bench's, backend_check's (--family
and --op) and the shell scripts'.

progress_test.py <compute_bench> <test shader dir> [<backend_check>]

Every byte the program writes to the pane is logged (pipe-pane), so a line
drawn and erased is still seen; the pane's final screen shows what a user
is left with."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

PROGRAM, SHADERS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
BACKEND_CHECK = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# About two seconds of passes on llvmpipe: long enough for several draws.
SWEEP = f"""axis N 2097152 1048576 524288
buffer x 8388608 series:f32:0:1
buffer y 8388608 fill:f32:2
stage {SHADERS}/axpy.spv 0 0
push 0x3f800000 $N
bind x y
dispatch 32768 1 1
"""
# A sanitizer build's program leaves its Vulkan objects to exit by design;
# a small quarantine keeps the driver's per-pass blocks from piling up.
ASAN = "detect_leaks=0:quarantine_size_mb=16:thread_local_quarantine_size_kb=64"
TIMED = {"RMS_DEVICE": "llvmpipe", "RMS_BENCH": "60", "RMS_WARMUP": "2",
         "ASAN_OPTIONS": ASAN}
PROGRESS = re.compile(rb"\r\[[0-3]/3\] N=(2097152|1048576|524288): [0-9]+ passes, "
                      rb"([0-9]+ s|[0-9]+ min [0-9]{2} s|\?) left\x1b\[K")
ERASE = b"\r\x1b[K"

failures = []


def check(ok, what, detail=b""):
    if not ok:
        failures.append(what)
        sys.stderr.write(f"FAIL: {what}\n{detail!r}\n")


def in_pane(workdir, command, env, name):
    """Runs `command` in a fresh tmux server's pane; returns every byte it
    wrote and the final screen."""
    socket = f"progress-{os.getpid()}-{name}"
    log = os.path.join(workdir, name + ".log")
    go = os.path.join(workdir, name + ".go")
    setenv = " ".join(f"{k}={v}" for k, v in env.items())
    # The command waits until the log is attached, so that no byte is lost.
    script = (f"while [ ! -e {go} ]; do sleep 0.05; done; cd {workdir} && "
              f"env {setenv} {command}; echo EXIT:$?; sleep 600")
    tmux = ["tmux", "-L", socket, "-f", "/dev/null"]
    subprocess.run(tmux + ["new-session", "-d", "-s", "t", "-x", "150", "-y", "40", script],
                   check=True)
    try:
        subprocess.run(tmux + ["pipe-pane", "-t", "t", "-o", f"cat >> {log}"], check=True)
        open(go, "w").close()
        deadline = time.monotonic() + 120
        data = b""
        while time.monotonic() < deadline:
            time.sleep(0.2)
            data = open(log, "rb").read() if os.path.exists(log) else b""
            if b"EXIT:" in data:
                break
        time.sleep(0.2)
        screen = subprocess.run(tmux + ["capture-pane", "-p", "-t", "t"], check=True,
                                capture_output=True).stdout
        return open(log, "rb").read(), screen
    finally:
        subprocess.run(tmux + ["kill-server"], check=False)


def main():
    if shutil.which("tmux") is None:
        sys.stderr.write("tmux is missing: scripts/setup installs it\n")
        return 1
    work = tempfile.mkdtemp(prefix="progress_test.")
    with open(os.path.join(work, "sweep.txt"), "w") as f:
        f.write(SWEEP)

    # On a terminal: the line is drawn, updated, and erased before the table.
    data, screen = in_pane(work, f"{PROGRAM} sweep.txt", TIMED, "tty")
    check(b"EXIT:0" in data, "the timed sweep ends with status 0", data)
    draws = PROGRESS.findall(data)
    check(len(draws) >= 2, "the progress line is drawn and updated", data)
    last_draw = max(m.end() for m in PROGRESS.finditer(data)) if draws else 0
    table = data.find(b"status  median_us")
    check(table > last_draw, "the table comes after the last progress line", data)
    check(data.rfind(ERASE, last_draw, table if table >= 0 else len(data)) >= 0,
          "the line is erased before the table", data)
    check(b"passes," not in screen and b"[0/3]" not in screen,
          "no progress text is left on the screen", screen)
    check(re.search(rb"fastest: N=[0-9]+ \(median", screen) is not None,
          "the table is on the screen", screen)

    # An untimed sweep: the point that runs, no passes; erased before each
    # point's heading.
    untimed = {k: v for k, v in TIMED.items() if k != "RMS_BENCH"}
    data, screen = in_pane(work, f"{PROGRAM} sweep.txt", untimed, "untimed")
    check(b"EXIT:0" in data, "the untimed sweep ends with status 0", data)
    drawn = re.findall(rb"\r\[([0-2])/3\] N=[0-9]+, ([0-9]+ s|\?) left\x1b\[K", data)
    check(len(drawn) == 3, "one line per point of the untimed sweep", data)
    check(data.count(ERASE + b"# N=") == 2, "erased before the later points' headings", data)
    check(b" left" not in screen, "no progress text left after the untimed sweep", screen)

    # RMS_NO_PROGRESS=1 on a terminal: nothing of it.
    data, _ = in_pane(work, f"{PROGRAM} sweep.txt", dict(TIMED, RMS_NO_PROGRESS="1"), "off")
    check(b"EXIT:0" in data, "the sweep with RMS_NO_PROGRESS=1 ends with status 0", data)
    check(b"passes," not in data and b"\x1b[K" not in data,
          "RMS_NO_PROGRESS=1 draws nothing", data)

    # Standard error a pipe: the device line alone.
    r = subprocess.run([PROGRAM, "sweep.txt"], cwd=work, env=dict(os.environ, **TIMED),
                       capture_output=True)
    check(r.returncode == 0, "the sweep in a pipe ends with status 0", r.stderr)
    check(re.fullmatch(rb"device: [^\n\r]*\n", r.stderr) is not None,
          "nothing but the device line in a pipe", r.stderr)

    # The shell scripts' line (scripts/progress.sh, as scripts/ggml-history
    # sources it): steps on the line, a message that stays, then the output.
    steps = (f". {ROOT}/scripts/progress.sh; PROGRESS_NAME=t; steps_all=3; step one; "
             "steps_done=1; step two; say kept; steps_done=2; step three; clear_line; "
             "echo TABLE")
    data, screen = in_pane(work, f"sh -c '{steps}'", {}, "sh")
    check(re.search(rb"\r\[0/3\] one, \? left\x1b\[K\r\[1/3\] two, [0-9]+ s left\x1b\[K"
                    rb"\r\x1b\[Kt: kept\r\n\r\[2/3\] three, [0-9]+ s left\x1b\[K"
                    rb"\r\x1b\[KTABLE", data) is not None, "the script's steps on one line", data)
    check(b"t: kept" in screen and b"TABLE" in screen and b" left" not in screen,
          "the script leaves its message and output, not the line", screen)
    r = subprocess.run(["sh", "-c", steps], capture_output=True)
    check(r.stderr == b"t: one\nt: two\nt: kept\nt: three\n" and r.stdout == b"TABLE\n",
          "the script's steps as lines in a pipe", r.stderr)

    if BACKEND_CHECK:
        # Every family has its line, [done/all], and the report is intact.
        env = {"GGML_VK_VISIBLE_DEVICES": "0", "ASAN_OPTIONS": ASAN}
        cases = subprocess.run([BACKEND_CHECK, "--list"], capture_output=True,
                               check=True).stdout.split()
        data, _ = in_pane(work, f"{BACKEND_CHECK} --family all 0 > families.txt", env, "bcheck")
        for i, name in enumerate(cases):
            check(re.search(rb"\r\[%d/%d\] family %s \(Vulkan\), ([0-9]+ s|[0-9]+ min "
                            rb"[0-9]{2} s|\?) left\x1b\[K" % (i, len(cases), re.escape(name)),
                            data) is not None, f"backend_check shows family {name!r}", data)
        check(re.search(rb"\r\x1b\[KEXIT:[0-9]+\s*$", data) is not None,
              "backend_check erases its line at the end", data)
        r = subprocess.run([BACKEND_CHECK, "--family", "all", "0"],
                           env=dict(os.environ, **env), capture_output=True)
        check(b"\x1b[K" not in r.stderr and b"family" not in r.stderr,
              "backend_check draws nothing in a pipe", r.stderr)
        with open(os.path.join(work, "families.txt"), "rb") as f:
            check(f.read() == r.stdout, "backend_check's report is the same on a terminal")

        # --op: the count of pieces done of all and the one running longest
        # (MUL_MAT runs a piece per type of a in worker processes), or with
        # one job the operation itself, [0/1]; erased before the report.
        op_line = rb"\r\[([0-9]+)/([0-9]+)\] op (MUL_MAT(:[a-z0-9_]+)?), ([0-9]+ s|[0-9]+ min [0-9]{2} s|\?) left\x1b\[K"
        r = subprocess.run([BACKEND_CHECK, "--op", "MUL_MAT", "0"],
                           env=dict(os.environ, **env), capture_output=True)
        check(b"\x1b[K" not in r.stderr and b" op " not in r.stderr,
              "backend_check --op draws nothing in a pipe", r.stderr)
        for jobs, name in (("3", b"MUL_MAT:"), ("1", b"MUL_MAT,")):
            data, _ = in_pane(work, f"{BACKEND_CHECK} --op MUL_MAT 0 > ops{jobs}.txt",
                              dict(env, RMS_OP_JOBS=jobs), "ops" + jobs)
            draws = re.findall(op_line, data)
            check(len(draws) >= 1 and all(int(d[0]) < int(d[1]) for d in draws),
                  f"backend_check --op shows its line with {jobs} job(s)", data)
            check(re.search(rb"\] op " + re.escape(name), data) is not None,
                  f"the line names {name!r} with {jobs} job(s)", data)
            check(jobs != "1" or all(d[1] == b"1" for d in draws), "one operation of one", data)
            check(re.search(rb"\r\x1b\[KEXIT:[0-9]+\s*$", data) is not None,
                  f"backend_check --op erases its line at the end ({jobs} job(s))", data)
            with open(os.path.join(work, f"ops{jobs}.txt"), "rb") as f:
                check(f.read() == r.stdout,
                      f"backend_check --op's report is the same on a terminal ({jobs} job(s))")

    if failures:
        sys.stderr.write(f"kept {work}\n")
        return 1
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
