"""The orvik_ras package's translate_many against the bare slot-35 loop (the same addresses in
the same emulator, as bench/batch.cpp measures it) and against the tool's stream mode
(`orvik-ras translate --json --input`, whole process), timed in one run in rotating order.
Medians of BENCH_REPETITIONS (default 5). Appends its section to ORVIK_BENCH_RESULTS.
Usage: python_package.py BUILD_DIR"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1]
sys.path.insert(0, os.path.join(build, "python"))
import numpy as np  # noqa: E402

import orvik_ras  # noqa: E402

TOOL = os.path.join(build, "tools", "orvik-ras")
REPETITIONS = int(os.environ.get("BENCH_REPETITIONS", "5"))
IN_PROCESS, WHOLE = 65536, 1_000_000


def addresses_inside_memory(session, count, seed):
    """Random line addresses that translate (the map's memory, never its holes)."""
    rng = np.random.default_rng(seed)
    out = np.empty(0, np.uint64)
    while len(out) < count:
        candidates = rng.integers(0, 1 << 36, size=count, dtype=np.uint64) & ~np.uint64(63)
        ok = session.translate_many(candidates)["status"] == 0
        out = np.concatenate([out, candidates[ok]])
    return out[:count]


def timed(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def main():
    rows = []
    for driver, session in (("image", orvik_ras.Session()), ("linked", orvik_ras.Session(linked=True))):
        if driver == "image" and session.boot()["driver"] == "linked":
            continue
        small = addresses_inside_memory(session, IN_PROCESS, 17)
        large = addresses_inside_memory(session, WHOLE, 23)
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write("\n".join(hex(int(a)) for a in large) + "\n")
            lines = f.name
        flag = ["--linked"] if driver == "linked" else ["--image", session.boot()["driver"]]
        stream = [TOOL, *flag, "translate", "--json", "--input", lines]
        contenders = {
            "bare": lambda: session._bare_translate_loop(small),
            "many": lambda: session.translate_many(small),
            "many, 1,000,000": lambda: session.translate_many(large),
            "tool stream": lambda: subprocess.run(stream, stdout=subprocess.DEVNULL, check=True),
        }
        times = {k: [] for k in contenders}
        ratios = []
        for r in range(REPETITIONS):
            names = list(contenders)
            names = names[r % len(names):] + names[:r % len(names)]
            took = {k: timed(contenders[k]) for k in names}
            for k, t in took.items():
                times[k].append(t)
            ratios.append(took["bare"] / took["many"])
        os.unlink(lines)
        median = {k: statistics.median(v) for k, v in times.items()}
        bare = IN_PROCESS / median["bare"]
        many = IN_PROCESS / median["many"]
        many_large = WHOLE / median["many, 1,000,000"]
        stream_rate = WHOLE / median["tool stream"]
        share = statistics.median(ratios)
        rows.append(f"| bare slot-35 loop, {IN_PROCESS} addresses | {driver} | {bare:.3g} | 1 | |")
        rows.append(f"| `translate_many`, {IN_PROCESS} addresses | {driver} | {many:.3g} | {share:.2f} | "
                    f">= 0.90 of the bare loop: {'met' if share >= 0.9 else 'NOT met'} |")
        rows.append(f"| `translate_many`, {WHOLE:,} addresses | {driver} | {many_large:.3g} | | |")
        rows.append(f"| tool stream `translate --json --input`, {WHOLE:,} addresses | {driver} | {stream_rate:.3g} | | "
                    f"`translate_many` {many_large / stream_rate:.1f}x: "
                    f"{'met' if many_large >= 1.5 * stream_rate else 'NOT met'} (>= 1.5x) |")
    section = ["### Python package (translate_many, default platform, random addresses inside memory)", "",
               "| path | driver | records/s | / bare loop | target |", "|---|---|---:|---:|---|", *rows, "",
               f"In process: the same addresses and emulator for the bare loop and translate_many; the tool "
               f"stream is whole process (boot included), output to /dev/null; {REPETITIONS} repetitions "
               f"in rotating order, medians (the bare-loop share is the median of per-repetition ratios).", ""]
    print("\n".join(section))
    results = os.environ.get("ORVIK_BENCH_RESULTS")
    if results:
        with open(results, "a") as f:
            f.write("\n".join(section) + "\n")


if __name__ == "__main__":
    main()
