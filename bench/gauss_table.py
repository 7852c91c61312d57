#!/usr/bin/env python3
"""Turns gauss_bench JSON output into a table: the filter beside OpenCV, per size and kernel.

Per benchmark it takes the median over the repetitions of one run, so that every
ratio compares numbers measured under the same conditions: the filter against
OpenCV, and the filter's vector FMAs per ns against those of independent FMA
chains (BM_FmaPeak).
"""
import json
import statistics
import sys
from collections import defaultdict


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    times = defaultdict(list)
    counters = defaultdict(lambda: defaultdict(list))
    labels = {}
    for r in runs:
        if r.get("run_type") != "iteration":
            continue
        name = r["run_name"]
        times[name].append(r["real_time"])
        for key in ("pct_of_peak", "buffer_bytes", "vfma_per_ns", "peak_vfma_per_ns"):
            if key in r:
                counters[name][key].append(r[key])
        labels[name] = r.get("label", "")

    def med(values):
        return statistics.median(values) if values else float("nan")

    peak = med(counters["BM_FmaPeak"]["vfma_per_ns"])
    print(f"FMA peak: {peak:.2f} vector FMAs/ns ({labels.get('BM_FmaPeak', '')})")
    print("| plane | k | filter ms | OpenCV ms | ratio | % of FMA peak | work buffer bytes |")
    print("|---|---|---|---|---|---|---|")
    for name in sorted(n for n in times if n.startswith("BM_Gauss/")):
        parts = dict(p.split(":") for p in name.split("/")[1:] if ":" in p)
        ours = med(times[name])
        cv_name = name.replace("BM_Gauss/", "BM_OpenCV/")
        theirs = med(times.get(cv_name, []))
        ratio = theirs / ours if cv_name in times else float("nan")
        pct = 100.0 * med(counters[name]["vfma_per_ns"]) / peak
        print(f"| {parts['w']}x{parts['h']} | {parts['k']} | {ours:.1f} | {theirs:.1f} | {ratio:.1f} | "
              f"{pct:.0f} | {int(med(counters[name]['buffer_bytes']))} |")


if __name__ == "__main__":
    main(sys.argv[1])
