#!/usr/bin/env python3
"""Prints the benchmark figures of one or more runs (Google Benchmark JSON):
for each measurement its median and spread, the ratio to its bare
counterpart, and the target that it is held to.

    report.py RUN.json [RUN.json ...]
"""
import json
import sys

# measurement -> (what it is, target on library/bare, or None)
PAIRS = [
    ("RegistryNumber", "writeRegistry, number", 1.05),
    ("RegistryText1KiB", "writeRegistry, 1 KiB text", 1.05),
    ("IsRunningToolClosed", "IsRunning, tool closed", 1.05),
    ("IsRunningToolOpen", "IsRunning, tool open", 1.05),
    ("IsRunningAmong300Windows", "IsRunning, 300 other windows", 1.05),
    ("ExitSigtest", "ExitSigtest, tool closing at once", 1.2),
    ("LoadFree", "LoadLibrary + FreeLibrary (bare: empty DLL)", None),
]
PEERS = [
    ("RegistryNumber", "peer_reg_add", "reg add, one process a value"),
    ("ExitSigtest", "peer_taskkill", "taskkill without /F"),
]
SIZE_TARGET = 64 * 1024
CPU_SHARE_TARGET = 0.05


def load(path):
    with open(path) as f:
        data = json.load(f)
    figures = {}
    for run in data["benchmarks"]:
        family, variant = run["run_name"].split("/")[0:2]
        kind = run.get("aggregate_name", "single")
        entry = figures.setdefault((family, variant), {})
        entry[kind] = run
    return data.get("context", {}), figures


def pick(entry, kind, field="real_time"):
    run = entry.get(kind) or entry.get("single") or entry.get("median")
    return run.get(field) if run else None


def spread(entry):
    cv = entry.get("cv")
    return "±%4.1f%%" % (100 * cv["real_time"]) if cv else "   -  "


def us(value):
    if value is None:
        return "-"
    return "%.1f ms" % (value / 1000) if value >= 10000 else "%.1f us" % value


def report(path):
    context, figures = load(path)
    print("\n%s  (%s)" % (path, context.get("executable", "")))
    print("  %-46s %11s %7s %11s %7s  %s" % ("measurement", "median", "spread", "bare", "ratio", "target"))
    for family, title, target in PAIRS:
        lib, bare = figures.get((family, "library")), figures.get((family, "bare"))
        if not lib or not bare:
            continue
        ratio = pick(lib, "median") / pick(bare, "median")
        verdict = "" if target is None else ("<= %.2f %s" % (target, "met" if ratio <= target else "MISSED"))
        print("  %-46s %11s %7s %11s %7.3f  %s" % (title, us(pick(lib, "median")), spread(lib),
                                                   us(pick(bare, "median")), ratio, verdict))
    for family, variant, title in PEERS:
        peer, lib = figures.get((family, variant)), figures.get((family, "library"))
        if peer and lib:
            ratio = pick(peer, "median") / pick(lib, "median")
            print("  %-46s %11s %7s %11s %7s  the library is %.0fx faster" % (
                title, us(pick(peer, "median")), spread(peer), "", "", ratio))
    cpu = figures.get(("ExitSigtestRefused", "cpu_share"))
    if cpu:
        share = pick(cpu, "median", "cpu_share")
        print("  %-46s %10.2f%% %7s %11s %7s  <= 5%% of a core %s" % (
            "CPU while waiting out a refusing tool", 100 * share, "", "", "",
            "met" if share <= CPU_SHARE_TARGET else "MISSED"))
    load_figures = figures.get(("LoadFree", "library"))
    empty = figures.get(("LoadFree", "bare"))
    if load_figures:
        size = pick(load_figures, "median", "file_bytes")
        empty_size = pick(empty, "median", "file_bytes") if empty else None
        print("  %-46s %8.1f KiB %7s %7.1f KiB %7s  <= 64 KiB %s" % (
            "DLL size on disk (bare: empty DLL)", size / 1024, "", (empty_size or 0) / 1024, "",
            "met" if size <= SIZE_TARGET else "MISSED"))


def main(paths):
    for path in paths:
        report(path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
