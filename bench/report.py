#!/usr/bin/env python3
"""Prints the benchmark figures of one or more runs (Google Benchmark JSON):
for each measurement the library's median and spread, its bare
counterpart's, their ratio, and the target that it is held to.

Paired measurements time each library call beside its bare counterpart and
carry the per-call medians as counters; over repetitions the median of those
is shown. Spread is the interquartile range over the median.

    report.py RUN.json [RUN.json ...]
"""
import json
import sys

PAIRS = [  # (family, what it is, target on library/bare or None)
    ("RegistryNumber", "writeRegistry, number", 1.05),
    ("RegistryText1KiB", "writeRegistry, 1 KiB text", 1.05),
    ("IsRunningToolClosed", "IsRunning, tool closed", 1.05),
    ("IsRunningToolOpen", "IsRunning, tool open", 1.05),
    ("IsRunningAmong300Windows", "IsRunning, tool open, 300 other windows", 1.05),
    ("ExitSigtest", "ExitSigtest, tool closing at once", 1.05),
    ("ExitSigtestSelfEnding", "ExitSigtest, tool ending with its main window", None),
    ("LoadFree", "LoadLibrary + FreeLibrary (bare: empty DLL)", None),
]
PEERS = [  # (family of the library's figure, peer variant, what it is)
    ("RegistryNumber", "peer_reg_add", "reg add, one process a value"),
    ("ExitSigtest", "peer_taskkill", "taskkill without /F"),
]
CHECKS = [  # (variant of CheckCost, what it is): each check ExitSigtest makes of a window
    ("owner", "GetWindow(GW_OWNER), another program's window"),
    ("process", "GetWindowThreadProcessId, the same"),
    ("style", "GetWindowLongPtrA(GWL_STYLE), the same"),
    ("extended_style", "GetWindowLongPtrA(GWL_EXSTYLE), the same"),
    ("size", "GetWindowRect, the same"),
    ("clock", "GetTickCount64"),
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
        figures.setdefault((family, variant), {})[kind] = run
    return data.get("context", {}), figures


def value(entry, field):
    run = entry.get("median") or entry.get("single")
    return run.get(field) if run else None


def us(x):
    if x is None:
        return "-"
    return "%.2f ms" % (x / 1000) if x >= 10000 else "%.1f us" % x


def pct(x):
    return "±%.0f%%" % (50 * x) if x is not None else "-"  # half the IQR, either side


def report(path):
    context, figures = load(path)
    print("\n%s  (%s)" % (path, context.get("executable", "")))
    print("  %-44s %10s %6s %10s %6s %7s  %s" % (
        "measurement", "library", "spread", "bare", "spread", "ratio", "target"))
    library_us = {}
    for family, title, target in PAIRS:
        entry = figures.get((family, "paired"))
        if not entry:
            continue
        lib, bare, ratio = (value(entry, k) for k in ("library_us", "bare_us", "ratio"))
        library_us[family] = lib
        # What the rule waits by design is held apart from what it costs in
        # calls: the library against the bare sequence plus the grace.
        grace = value(entry, "grace_us") or 0
        if grace:
            ratio = lib / (bare + grace)
            title += " (bare + grace)"
        verdict = "" if target is None else "<= %.2f %s" % (target, "met" if ratio <= target else "MISSED")
        print("  %-44s %10s %6s %10s %6s %7.3f  %s" % (
            title, us(lib), pct(value(entry, "library_spread")), us(bare + grace),
            pct(value(entry, "bare_spread")), ratio, verdict))
        if family.startswith("ExitSigtest"):
            print("  %-44s %10s %6s %10s   by design; the rest, %s over the bare calls" % (
                "  of which the owner's grace", us(grace), "", "", us(lib - bare - grace)))
    for family, variant, title in PEERS:
        entry = figures.get((family, variant))
        if entry and library_us.get(family):
            peer = value(entry, "real_time")
            cv = entry.get("cv", {}).get("real_time")
            print("  %-44s %10s %6s %10s %6s %7s  the library is %.0fx faster" % (
                title, us(peer), "±%.0f%%" % (100 * cv) if cv else "-", "", "", "",
                peer / library_us[family]))
    for variant, title in CHECKS:
        entry = figures.get(("CheckCost", variant))
        if entry:
            print("  %-44s %10s  a call" % (title, us(value(entry, "real_time"))))
    cpu = figures.get(("ExitSigtestRefused", "cpu_share"))
    if cpu:
        share = value(cpu, "cpu_share")
        print("  %-44s %9.2f%% %6s %10s %6s %7s  <= 5%% of a core %s" % (
            "CPU while waiting out a refusing tool", 100 * share, "", "", "", "",
            "met" if share <= CPU_SHARE_TARGET else "MISSED"))
    load_entry = figures.get(("LoadFree", "paired"))
    if load_entry:
        size, empty = value(load_entry, "library_bytes"), value(load_entry, "bare_bytes")
        print("  %-44s %6.1f KiB %6s %6.1f KiB %6s %7s  <= 64 KiB %s" % (
            "DLL size on disk (bare: empty DLL)", size / 1024, "", empty / 1024, "", "",
            "met" if size <= SIZE_TARGET else "MISSED"))


def main(paths):
    for path in paths:
        report(path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
