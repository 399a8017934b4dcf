"""The evaluation benchmark: nailscope over a folder of generated photos with
truth masks, on 1, 2, 4, 8 and all workers, and the sweep's cost per frame
against the 2040-call form; every ratio is measured in this one run. Prints
a Markdown table (docs/benchmarks.md holds one) and the targets.

usage: eval_bench.py BUILD WORK [--frames N] [--jobs LIST] [--baseline NAILSCOPE]
  BUILD  a release build with eval_frames and nailscope (scripts/run-eval-bench)
  WORK   folder for the photos and the runs' output (made if missing)
  --baseline  another nailscope (an earlier version's) run on the same
         folder with --truth --sweep and with --out-each, for the ratio to it
"""
import argparse
import filecmp
import json
import os
import platform
import resource
import shutil
import subprocess
import sys
import time


def run(command, **kwargs):
    """(wall seconds, CPU seconds of the child, completed process)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          stdin=subprocess.DEVNULL, **kwargs)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if done.returncode != 0:
        sys.exit(f"eval_bench: {' '.join(command)} exited {done.returncode}:\n{done.stderr}")
    return wall, cpu, done


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("work")
    parser.add_argument("--frames", type=int, default=200)
    parser.add_argument("--jobs", default="1,2,4,8")
    parser.add_argument("--baseline")
    args = parser.parse_args()
    if not 1 <= args.frames <= 10000:
        sys.exit("eval_bench: --frames takes 1..10000")
    try:
        jobs = [int(j) for j in args.jobs.split(",")]
    except ValueError:
        sys.exit(f"eval_bench: --jobs {args.jobs}: expected numbers separated by commas")
    cpus = len(os.sched_getaffinity(0))
    jobs = sorted(set([j for j in jobs if 1 <= j <= cpus] + [1, cpus]))

    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work)
    nailscope = os.path.join(build, "examples/nailscope/nailscope")
    frames_tool = os.path.join(build, "bench/eval_frames")
    sample = os.path.join(build, "sample")
    model, groups = os.path.join(sample, "demo-model.bin"), os.path.join(sample, "groups.txt")
    photos, truth = os.path.join(work, "photos"), os.path.join(work, "truth")
    stamp = os.path.join(work, f".made-{args.frames}")
    if not os.path.exists(stamp):
        shutil.rmtree(work, ignore_errors=True)
        run([frames_tool, "make", work, str(args.frames)])
        open(stamp, "w").close()

    base = [nailscope, "--model", model, "--groups", groups, "--frame", photos, "--quiet"]
    results = {}

    def measure(name, extra, j, program=None):
        out = os.path.join(work, "out", f"{name}-{j}")
        shutil.rmtree(out, ignore_errors=True)
        if program is None:
            command = base + extra + ["--jobs", str(j), "--out", out, "--json"]
        else:
            command = [program] + base[1:-1] + extra + ["--out", out, "--json"]
        wall, cpu, done = run(command)
        summary = json.loads(done.stdout.strip().splitlines()[-1])["summary"]
        if summary["frames"] != args.frames or summary["failed"] != 0:
            sys.exit(f"eval_bench: {name} --jobs {j}: {summary}")
        results[(name, j)] = (args.frames / wall, cpu / wall, summary, out, cpu / args.frames * 1000)
        return results[(name, j)]

    truth_args = ["--truth", truth]
    sweep_args = truth_args + ["--sweep"]
    for j in jobs:
        measure("sweep", sweep_args, j)
    measure("truth", truth_args, 1)
    measure("truth", truth_args, cpus)
    for j in (1, cpus):
        measure("plain", [], j)
        measure("each", ["--out-each"], j)
        measure("each0", ["--out-each", "--png-level", "0"], j)
    if args.baseline:
        measure("baseline-sweep", sweep_args, 1, args.baseline)
        measure("baseline-each", ["--out-each"], 1, args.baseline)
    # Every worker count gives the same table.
    first = os.path.join(results[("sweep", 1)][3], "sweep.csv")
    for j in jobs:
        if not filecmp.cmp(first, os.path.join(results[("sweep", j)][3], "sweep.csv"), shallow=False):
            sys.exit(f"eval_bench: sweep.csv of --jobs {j} differs from --jobs 1")

    _, _, done = run([frames_tool, "sweep", work, model, groups, str(min(args.frames, 50))])
    figures = dict(zip(done.stdout.split()[0::2], done.stdout.split()[1::2]))
    grid_ms, calls_ms = float(figures["grid_ms"]), float(figures["calls_ms"])

    # From Python: nailpipe.Sweep against the 2040 select_109 calls it
    # replaces, on the sample frame's masks (a truth without a band of the hand).
    python_code = f"""
import time, numpy as np, nailpipe
model = open({os.path.join(sample, 'demo-model.bin')!r}, 'rb').read()
frame = open({os.path.join(sample, 'frame.nv12')!r}, 'rb').read()
table = nailpipe.load_groups({groups!r})
with nailpipe.Session(model, (320, 320), (160, 160)) as session:
    mask, confidence = session.frame(frame, 1280, 720, 1344)
truth = mask.copy(); truth[:, 520:760] = 0
full = np.full(mask.shape, 255, np.uint8)
sweep = nailpipe.Sweep(table, 1280, 720)
start = time.perf_counter()
for _ in range(20): sweep.add(mask, confidence, truth)
fast = (time.perf_counter() - start) / 20 * 1000
start = time.perf_counter()
for _ in range(2):
    for m in range(1, 9):
        nailpipe.select_109(truth, full, table, m, 255)
        for t in range(1, 256): nailpipe.select_109(mask, confidence, table, m, t)
calls = (time.perf_counter() - start) / 2 * 1000
print(fast, calls)
"""
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    _, _, done = run(["/usr/bin/python3", "-c", python_code], env=env)
    python_grid_ms, python_calls_ms = (float(v) for v in done.stdout.split())

    one = results[("sweep", 1)][0]
    lines = [f"| run | workers | frames/s | vs 1 worker | CPU/wall | CPU ms per frame |",
             "|---|---:|---:|---:|---:|---:|"]
    for (name, j), (fps, load, _, _, cpu_ms) in sorted(results.items(), key=lambda r: (r[0][0], r[0][1])):
        title = {"sweep": "`--truth --sweep`", "truth": "`--truth`", "plain": "no truth",
                 "each": "`--out-each`", "each0": "`--out-each --png-level 0`", "baseline-sweep": "baseline `--truth --sweep`",
                 "baseline-each": "baseline `--out-each`"}[name]
        if name.startswith("baseline"):
            continue
        ref = results[(name, 1)][0]
        lines.append(f"| {title} | {j}{' (all)' if j == cpus else ''} | {fps:.1f} | {fps / ref:.2f}x | {load:.2f} "
                     f"| {cpu_ms:.1f} |")
    for name in ("baseline-sweep", "baseline-each"):
        if (name, 1) in results:
            fps, load, cpu_ms = results[(name, 1)][0], results[(name, 1)][1], results[(name, 1)][4]
            mine = results[(name.split("-")[1], 1)][0]
            lines.append(f"| the baseline's `{'--truth --sweep' if name.endswith('sweep') else '--out-each'}` | 1 "
                         f"(one core) | {fps:.1f} | this one on 1 worker: {mine / fps:.2f}x | {load:.2f} "
                         f"| {cpu_ms:.1f} |")
    lines.append("")
    lines.append("| sweep of one 1280x720 frame, all 2040 settings | ms per frame | ratio |")
    lines.append("|---|---:|---:|")
    lines.append(f"| one pass per margin (nailscope, nailpipe.sweep) | {grid_ms:.3f} | 1 |")
    lines.append(f"| 2040 + 8 `nail_select_109` calls | {calls_ms:.3f} | {calls_ms / grid_ms:.1f}x |")
    lines.append(f"| Python: `nailpipe.Sweep.add` (with its `select_109` at the run's setting) | "
                 f"{python_grid_ms:.3f} | {python_grid_ms / grid_ms:.1f}x |")
    lines.append(f"| Python: 2040 + 8 `nailpipe.select_109` calls | {python_calls_ms:.3f} | "
                 f"{python_calls_ms / grid_ms:.1f}x |")
    each_ratio = results[("plain", cpus)][0] / results[("each", cpus)][0]
    each_ratio_1 = results[("plain", 1)][0] / results[("each", 1)][0]
    each0_ratio = results[("plain", cpus)][0] / results[("each0", cpus)][0]
    each0_ratio_1 = results[("plain", 1)][0] / results[("each0", 1)][0]
    eight = results.get(("sweep", 8))
    lines.append("")
    lines.append("| target | measured | met |")
    lines.append("|---|---|---|")
    lines.append(f"| sweep at most 2 ms per frame, every cell exact | {grid_ms:.3f} ms, "
                 f"{figures['cells_equal']} cells equal over {figures['frames']} frames | "
                 f"{'yes' if grid_ms <= 2 else 'no'} |")
    if eight:
        r = eight[0] / one
        lines.append(f"| `--truth --sweep` on 8 workers at least 6x 1 worker | {r:.2f}x | "
                     f"{'yes' if r >= 6 else 'no'} |")
    if ("baseline-sweep", 1) in results:
        r = results[("sweep", cpus)][0] / results[("baseline-sweep", 1)][0]
        lines.append(f"| `--truth --sweep` on all {cpus} CPUs at least 10x the baseline's single-core run | "
                     f"{r:.2f}x | {'yes' if r >= 10 else 'no'} |")
    lines.append(f"| `--out-each` at most 2x the run without it | {each_ratio_1:.2f}x on 1 worker, "
                 f"{each_ratio:.2f}x on {cpus}; with `--png-level 0` {each0_ratio_1:.2f}x and {each0_ratio:.2f}x | "
                 f"{'yes' if max(each_ratio, each_ratio_1) <= 2 else 'no'} |")
    sizes = [os.path.getsize(os.path.join(results[("each", 1)][3], "000", n))
             for n in ("mask.png", "confidence.png", "overlay.png")]
    sizes0 = [os.path.getsize(os.path.join(results[("each0", 1)][3], "000", n))
              for n in ("mask.png", "confidence.png", "overlay.png")]
    with open("/proc/loadavg") as f:
        load_average = f.read().split()[0]
    print(f"machine: {platform.processor() or platform.machine()}, {cpus} CPUs usable, load average "
          f"{load_average} at the end; "
          f"{args.frames} photos 1280x720; pictures of frame 000 at --png-level 1: "
          f"{sizes[0]} + {sizes[1]} + {sizes[2]} bytes (at level 0: {sizes0[0]} + {sizes0[1]} + {sizes0[2]})")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
