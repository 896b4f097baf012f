#!/usr/bin/env python3
"""Turns the bench's raw numbers into bench/results.md and the plot's data.

Usage: report.py RAW_DIR RESULTS_MD PLOT_DAT
RAW_DIR holds values.tsv (metric, size, program, value per line), one
hyperfine-SIZE.json per file size, machine.txt, and callgrind's and strace's
breakdowns of one kestavon run at each size.
"""
import collections
import json
import os
import re
import statistics
import sys

SIZES = ["1K", "1M", "100M", "1G", "5G"]
SIZE_NAMES = {"1K": "1 KB", "1M": "1 MB", "100M": "100 MB", "1G": "1 GB", "5G": "5 GiB (sparse)"}
SIZE_BYTES = {"1K": 1e3, "1M": 1e6, "100M": 1e8, "1G": 1e9, "5G": 5 * 2**30}
PROGRAMS = ["kestavon", "musl-floor", "glibc-floor", "shuf", "fortune"]
NAMES = {"kestavon": "kestavon", "musl-floor": "musl floor", "glibc-floor": "glibc floor",
         "shuf": "`shuf -n 1`", "fortune": "`fortune`", "static": "static file"}


def load(raw):
    values = collections.defaultdict(list)
    with open(os.path.join(raw, "values.tsv")) as f:
        for line in f:
            metric, size, program, value = line.rstrip("\n").split("\t")
            values[metric, size, program].append(float(value))
    times = {}
    for size in SIZES:
        path = os.path.join(raw, f"hyperfine-{size}.json")
        if os.path.exists(path):
            with open(path) as f:
                for r in json.load(f)["results"]:
                    times[size, r["command"]] = sorted(r["times"])
    machine = {}
    with open(os.path.join(raw, "machine.txt")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            machine[key] = value
    return values, times, machine


def quartiles(xs):
    xs = sorted(xs)
    q = statistics.quantiles(xs, n=4) if len(xs) >= 2 else [xs[0]] * 3
    return q[0], statistics.median(xs), q[2]


def us(seconds):
    v = seconds * 1e6
    return f"{v:,.0f}" if v >= 100 else f"{v:.1f}"


def number(v):
    return f"{v:,.0f}" if v == int(v) else f"{v:,.1f}"


def spread(xs):
    """The median, and the range when the runs differ."""
    m = statistics.median(xs)
    lo, hi = min(xs), max(xs)
    return number(m) if lo == hi else f"{number(m)} ({number(lo)}–{number(hi)})"


def main(raw, out_md, out_dat):
    values, times, machine = load(raw)
    med = lambda metric, size, program: statistics.median(values[metric, size, program])
    have = lambda metric, size, program: (metric, size, program) in values
    md = []
    w = md.append

    w("# Benchmarks: the cost of one request\n")
    w(f"Measured {machine['date']} on {machine['cores']} cores ({machine['cpu']}, Linux "
      f"{machine['kernel']}), all in one run of `make bench`: {machine['hyperfine']}, "
      f"{machine['valgrind']}, {machine['strace']}, {machine['lighttpd']}, {machine['wrk']}. "
      "The script is `bench/run`; the raw numbers stay in `BUILD/bench/raw/`.\n")
    w("A CGI program starts anew for every request, so its cost is the cost of a whole "
      "process. The **floors** are `bench/floor.c` built static against musl and against glibc: "
      "the same six lines in six `write` calls and nothing else, the least a CGI response "
      "can cost with each C library. `shuf -n 1 FILE` and `fortune` (on an `strfile` index of "
      "the same lines, each followed by a `%` line) are the usual alternatives.\n")
    w("The lines files have lines of 20 to 120 bytes, each ended by CR LF, of sizes 10^3, "
      "10^6, 10^8 and 10^9 bytes. The 5 GiB file is sparse: kestavon's seed is the milliseconds "
      "of `CLOCK_BOOTTIME`, so the bench writes real lines (a 1 MiB pattern placed by position) "
      "into the 4 KiB blocks around the byte drawn for every seed of the coming seconds, before "
      "each run, and checks afterwards that no run outlasted them and that no page showed a "
      "byte of a hole. kestavon therefore reads there exactly what it would read in 5 GiB of "
      "real lines. `shuf` and `fortune` are left out at 5 GiB: they would read the holes.\n")

    # --- wall time ---
    w("## Wall time per request (hyperfine)\n")
    w(f"Median of each command's runs, in µs, with the quartiles Q1–Q3 as the noise; "
      f"`hyperfine -N` (no shell); 20 warm-up runs, then {machine['runs_fast']} runs of each "
      f"command at 1 KB, 1 MB and 5 GiB; 3 warm-up runs and {machine['runs_100M']} runs at "
      f"100 MB, {machine['runs_1G']} at 1 GB, where `shuf` reads the whole file on every run. The "
      "commands of one size run one after the other in one hyperfine run.\n")
    w("| File | kestavon | musl floor | glibc floor | `shuf -n 1` | `fortune` | kestavon / musl floor | kestavon / glibc floor |")
    w("|---|---|---|---|---|---|---|---|")
    plot = []
    for size in SIZES:
        cells, row = [], [SIZE_BYTES[size]]
        for p in PROGRAMS:
            t = times.get((size, p))
            if t:
                q1, m, q3 = quartiles(t)
                cells.append(f"{us(m)} ({us(q1)}–{us(q3)})")
                row.append(m * 1e6)
            else:
                cells.append("–")
                row.append(float("nan"))
        k = statistics.median(times[size, "kestavon"])
        musl = statistics.median(times[size, "musl-floor"])
        glibc = statistics.median(times[size, "glibc-floor"])
        w(f"| {SIZE_NAMES[size]} | " + " | ".join(cells) + f" | {k / musl:.2f} | {k / glibc:.2f} |")
        plot.append(row)
    w("")
    with open(out_dat, "w") as f:
        f.write("# bytes " + " ".join(PROGRAMS) + "  (median µs)\n")
        for row in plot:
            f.write(" ".join("NaN" if x != x else f"{x:.3f}" for x in row) + "\n")
    w("![Time per request against file size](results.png)\n")

    # --- counts ---
    w("## Counts that do not depend on the machine\n")
    w(f"Instructions are callgrind's total `Ir` of the whole process, user space only "
      f"({machine['count_runs']} runs of kestavon per size, 3 of each floor); system calls "
      f"are `strace -f -c`'s total, `execve` and `exit_group` included; bytes read are the "
      f"sums of the `read` results on the lines file (`strace -y`; for `fortune` its text and "
      f"its index); peak RSS is `/usr/bin/time`'s maximum resident set ({machine['trace_runs']} "
      "runs of kestavon per size). kestavon's values are medians with their range: the "
      "drawn line differs from run to run, and with it the bytes looked at.\n")
    w("| File | kestavon Ir | musl floor Ir | glibc floor Ir | kestavon / musl floor |")
    w("|---|---|---|---|---|")
    for size in SIZES:
        k = med("instructions", size, "kestavon")
        m = med("instructions", size, "musl-floor")
        w(f"| {SIZE_NAMES[size]} | {spread(values['instructions', size, 'kestavon'])} | "
          f"{spread(values['instructions', size, 'musl-floor'])} | "
          f"{spread(values['instructions', size, 'glibc-floor'])} | {k / m:.2f} |")
    w("")
    for metric, title in (("syscalls", "System calls"), ("bytes_read", "Bytes read from the lines file"),
                          ("peak_rss_kib", "Peak RSS (KiB)")):
        progs = [p for p in PROGRAMS if any(have(metric, s, p) for s in SIZES)]
        w(f"| {title} | " + " | ".join(NAMES[p] for p in progs) + " |")
        w("|---|" + "---|" * len(progs))
        for size in SIZES:
            cells = [spread(values[metric, size, p]) if have(metric, size, p) else "–" for p in progs]
            w(f"| {SIZE_NAMES[size]} | " + " | ".join(cells) + " |")
        w("")

    # --- lighttpd ---
    w("## Under a real server: lighttpd mod_cgi and wrk\n")
    w(f"lighttpd on 127.0.0.1 runs each program as a CGI program (kestavon on the 1 MB lines "
      f"file) and serves the page as a static file; `wrk -t 2` for {machine['wrk_seconds']} s "
      "at 8 and at 64 connections. `bench/status.lua` checks every response: a status 200 "
      "with the page's last line counts as good, anything else as bad.\n")
    w("Each target ran twice at each count of connections, the second round in the reverse "
      "order of targets, each run against a freshly started server (one that has served many "
      "requests forks more slowly); the table gives the mean of the two runs and both runs, "
      "and the responses of both.\n")
    w("| Target | connections | requests/s (the two runs) | / musl floor | good | bad | socket errors |")
    w("|---|---|---|---|---|---|---|")
    total = lambda metric, c, target: sum(values[metric, c, target])
    for target in ("kestavon", "musl-floor", "glibc-floor", "static"):
        for c in ("c8", "c64"):
            runs = values["requests_per_s", c, target]
            rps = statistics.mean(runs)
            floor = statistics.mean(values["requests_per_s", c, "musl-floor"])
            w(f"| {NAMES[target]} | {c[1:]} | {rps:,.0f} ({', '.join(f'{r:,.0f}' for r in runs)}) | "
              f"{rps / floor:.2f} | {total('good_responses', c, target):,.0f} | "
              f"{total('bad_responses', c, target):,.0f} | {total('socket_errors', c, target):,.0f} |")
    drift = max(max(v) / min(v) - 1 for (metric, _, _), v in values.items() if metric == "requests_per_s")
    w(f"\nThe noise: the two runs of one target differ by up to {drift:.0%} here, as the load of "
      "the machine changes between them; the ratios to the floor are no closer than that.\n")

    # --- steps ---
    steps_path = os.path.join(raw, "steps.tsv")
    if os.path.exists(steps_path):
        with open(steps_path) as f:
            steps = [line.rstrip("\n").split("\t") for line in f if line.strip()]
        w("## Where the wall time goes\n")
        w(f"`bench/floor_steps.c` is the musl floor with, step by step, the system calls kestavon "
          f"makes for its work, on the 1 MB file's configuration and lines file. `bench/spawn_timer` "
          f"runs these programs and kestavon by turns, {machine['spawn_rounds']} rounds, so that a "
          "drift in the machine's load falls on all alike (hyperfine runs one command after the "
          "other). Median wall time in µs, Q1–Q3, and the cost of each step.\n")
        w("| Program | adds | median (Q1–Q3) | step's cost | / musl floor |")
        w("|---|---|---|---|---|")
        adds = {"musl-floor": "six writes, nothing else",
                "step1": "the executable's path: `readlink(\"/proc/self/exe\")`",
                "step2": "the configuration: `open`, `fstat`, `read`, `close`",
                "step3": "the lines file: `open` (read-write), 2 × `lseek`, `read` of 4 KiB, `close`",
                "step4": "the fault handlers: `sigaltstack`, 5 × `sigaction` (musl adds a `rt_sigprocmask`)",
                "kestavon": "kestavon itself: the same system calls, and its own code",
                "glibc-floor": "the glibc floor, for comparison"}
        floor = float(steps[0][1])
        previous = None
        for name, m, q1, q3 in steps:
            m = float(m)
            step = "" if previous is None or name == "glibc-floor" else f"{m - previous:+.1f}"
            w(f"| {name.replace('-', ' ')} | {adds.get(name, '')} | {m:.1f} ({float(q1):.1f}–{float(q3):.1f}) | "
              f"{step} | {m / floor:.2f} |")
            if name != "glibc-floor":
                previous = m
        w("")

    # --- goals ---
    w("## The goals\n")
    goals = []

    def goal(text, holds, detail):
        goals.append(holds)
        w(f"- {'**holds**' if holds else '**misses**'}: {text}: {detail}.")

    ratios = {s: statistics.median(times[s, "kestavon"]) / statistics.median(times[s, "musl-floor"])
              for s in SIZES}
    detail = "hyperfine: " + ", ".join(f"{SIZE_NAMES[s]} {r:.2f}" for s, r in ratios.items())
    if os.path.exists(steps_path):
        by = {name: float(m) for name, m, _, _ in steps}
        detail += f"; taking turns (1 MB): {by['kestavon'] / by['musl-floor']:.2f}"
    goal("wall time per request ≤ 1.15 × the musl floor's", all(r <= 1.15 for r in ratios.values()), detail)
    ir = {s: med("instructions", s, "kestavon") / med("instructions", s, "musl-floor") for s in SIZES}
    goal("user-space instructions ≤ 6 × the musl floor's", all(r <= 6 for r in ir.values()),
         ", ".join(f"{SIZE_NAMES[s]} {r:.2f} ×" for s, r in ir.items()))
    most = max(max(values["syscalls", s, "kestavon"]) for s in SIZES)
    goal("≤ 30 system calls", most <= 30, f"at most {most:.0f} in every run at every size")
    rr = {c: statistics.mean(values["requests_per_s", c, "kestavon"]) /
          statistics.mean(values["requests_per_s", c, "musl-floor"]) for c in ("c8", "c64")}
    goal("requests/s under lighttpd ≥ 0.9 × the musl floor's", all(r >= 0.9 for r in rr.values()),
         ", ".join(f"{r:.2f} at {c[1:]} connections" for c, r in rr.items()))
    i1, i5 = med("instructions", "1K", "kestavon"), med("instructions", "5G", "kestavon")
    s1, s5 = med("syscalls", "1K", "kestavon"), med("syscalls", "5G", "kestavon")
    di, ds = (i5 - i1) / i1, (s5 - s1) / s1
    goal("instructions and system calls the same (±1 %) at 1 KB and at 5 GiB",
         abs(di) <= 0.01 and abs(ds) <= 0.01,
         f"medians {i1:,.0f} and {i5:,.0f} instructions ({di:+.1%}), {s1:.0f} and {s5:.0f} "
         f"system calls ({ds:+.1%})")
    rss = {s: med("peak_rss_kib", s, "kestavon") - med("peak_rss_kib", s, "musl-floor") for s in SIZES}
    goal("peak RSS within 1 MiB of the musl floor's", all(abs(d) <= 1024 for d in rss.values()),
         "kestavon minus the floor: " + ", ".join(f"{SIZE_NAMES[s]} {d:+,.0f} KiB" for s, d in rss.items()))
    bad = sum(sum(values["bad_responses", c, t]) + sum(values["socket_errors", c, t])
              for t in ("kestavon", "musl-floor", "glibc-floor", "static") for c in ("c8", "c64"))
    if os.path.exists(steps_path) and not goals[0]:
        extra = by["kestavon"] - by["musl-floor"]
        w(f"\n  Why the wall time misses: kestavon takes {extra:.0f} µs more than the musl floor "
          f"when they take turns. The steps above account for "
          f"{by['step4'] - by['musl-floor']:.0f} µs of it: the executable's path through "
          f"/proc/self/exe {by['step1'] - by['musl-floor']:.0f} µs (a new process's first look into "
          f"/proc builds its entries), the configuration file {by['step2'] - by['step1']:.0f} µs, "
          f"the lines file {by['step3'] - by['step2']:.0f} µs, the fault handlers "
          f"{by['step4'] - by['step3']:.0f} µs; kestavon's own code and pages add "
          f"{by['kestavon'] - by['step4']:.0f} µs. Each of its system calls serves the design (the "
          "program's directory, the two files, the fault handling); the one it could lose is the "
          "rt_sigprocmask that musl's first sigaction adds, about 1 µs. The floor does no work at all.\n")
    w(f"- every response under lighttpd checked: {bad:,.0f} bad responses or socket errors in all.")
    w("")

    # --- where the cost goes ---
    w("## Where kestavon's cost goes (one run, 1 KB file)\n")
    for name, title in (("callgrind-kestavon-1K.txt", "callgrind's instructions by function"),
                        ("strace-kestavon-1K.txt", "strace's system calls")):
        path = os.path.join(raw, name)
        if not os.path.exists(path):
            continue
        with open(path) as f:
            text = f.read()
        if name.startswith("callgrind"):
            lines = text.splitlines()
            start = next((i for i, l in enumerate(lines) if l.startswith("Ir ") and "function" in l), None)
            if start is not None:
                body = [l for l in lines[start + 2:] if l.strip() and not l.startswith("-")][:25]
                text = "\n".join(lines[start:start + 1] + body)
            text = re.sub(r" \[[^\]]*\]$", "", text.replace(os.getcwd() + "/", ""), flags=re.M)
        w(f"{title}:\n")
        w("```\n" + text.strip() + "\n```\n")

    with open(out_md, "w") as f:
        f.write("\n".join(md).rstrip() + "\n")
    print(f"goals: {sum(goals)} of {len(goals)} hold")


if __name__ == "__main__":
    main(*sys.argv[1:])
