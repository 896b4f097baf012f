#!/usr/bin/env python3
"""Turns the bench's raw numbers into bench/results.md and the plot's data.

Usage: report.py RAW_DIR RESULTS_MD PLOT_DAT
       report.py --goals RAW_DIR   (the CGI goals alone, from bench/cgi_goals)
RAW_DIR holds values.tsv (metric, size, program, value per line),
walltime.tsv (size, batch, program, µs and page faults per run), steps.tsv
(program, µs and page faults per run), machine.txt, and callgrind's and strace's breakdowns of one kestavon
run at each size.
"""
import collections
import os
import re
import statistics
import sys

import fastcgi_report

SIZES = ["1K", "1M", "100M", "1G", "5G"]
SIZE_NAMES = {"1K": "1 KB", "1M": "1 MB", "100M": "100 MB", "1G": "1 GB", "5G": "5 GiB (sparse)"}
SIZE_BYTES = {"1K": 1e3, "1M": 1e6, "100M": 1e8, "1G": 1e9, "5G": 5 * 2**30}
PROGRAMS = ["kestavon", "musl-floor", "nolibc-floor", "glibc-floor", "shuf", "fortune"]
FLOORS = ["musl-floor", "nolibc-floor", "glibc-floor"]
NAMES = {"kestavon": "kestavon", "musl-floor": "musl floor", "nolibc-floor": "no-libc floor",
         "glibc-floor": "glibc floor", "shuf": "`shuf -n 1`", "fortune": "`fortune`",
         "static": "static file"}
# The wall-time goals: kestavon's median at most this many times a floor's,
# at each of GOAL_SIZES (the other sizes are shown beside them).
WALL_GOALS = {"musl-floor": 1.12, "nolibc-floor": 1.20}
GOAL_SIZES = ["1K", "1M", "1G"]
# The page-fault goal: kestavon's mean at most this many more than the musl
# floor's, at each of GOAL_SIZES.
MORE_FAULTS = 1
# What each program of the steps adds to the one before it.
STEP_ADDS = {
    "nolibc-floor": "no C library: six `write` calls and `exit_group`, nothing else",
    "musl-floor": "musl's start-up: six writes through the C library",
    "step1": "the executable's path: `lstat` of the path it was started by (`AT_EXECFN`)",
    "step2": "the configuration: `open`, `read` (into a block of data: a page), `close`",
    "step3": "the lines file: `open` (read-write), `lseek` to its end, `pread` of the 4 KiB page holding the draw, `close`",
    "step4": "the signals: `sigaltstack`, 6 × `rt_sigaction` (4 fault handlers, SIGPIPE and "
             "SIGXFSZ ignored), `rt_sigprocmask` to unblock the fault signals; the fault stack, "
             "64 KiB of data beyond the first page",
    "step5": "the seed and the FastCGI test: `clock_gettime` (the system call, not the vDSO), "
             "`getpeername` of standard input",
    "kestavon": "kestavon itself: the same system calls, and its own code and data",
}
# The system calls each step adds.
STEP_CALLS = {"step1": 1, "step2": 3, "step3": 4, "step4": 8, "step5": 2}


def load_walltime(raw):
    """The runs of walltime.tsv: times[size, program] are all runs, in µs;
    batches[size, program, batch] those of one batch; faults[size, program]
    the page faults of all runs."""
    times, batches = collections.defaultdict(list), collections.defaultdict(list)
    faults = collections.defaultdict(list)
    with open(os.path.join(raw, "walltime.tsv")) as f:
        for line in f:
            size, batch, program, value, taken = line.rstrip("\n").split("\t")
            times[size, program].append(float(value))
            batches[size, program, int(batch)].append(float(value))
            faults[size, program].append(int(taken))
    return times, batches, faults


def load(raw):
    values = collections.defaultdict(list)
    with open(os.path.join(raw, "values.tsv")) as f:
        for line in f:
            metric, size, program, value = line.rstrip("\n").split("\t")
            values[metric, size, program].append(float(value))
    times, batches, faults = load_walltime(raw)
    machine = {}
    with open(os.path.join(raw, "machine.txt")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            machine[key] = value
    return values, times, batches, faults, machine


def quartiles(xs):
    xs = sorted(xs)
    q = statistics.quantiles(xs, n=4) if len(xs) >= 2 else [xs[0]] * 3
    return q[0], statistics.median(xs), q[2]


def us(v):
    return f"{v:,.0f}" if v >= 100 else f"{v:.1f}"


def number(v):
    return f"{v:,.0f}" if v == int(v) else f"{v:,.1f}"


def spread(xs):
    """The median, and the range when the runs differ."""
    m = statistics.median(xs)
    lo, hi = min(xs), max(xs)
    return number(m) if lo == hi else f"{number(m)} ({number(lo)}–{number(hi)})"


def ratios_by_batch(times, batches, size, floor):
    """kestavon's median over the floor's: of all runs, and the lowest and
    highest of the batches'."""
    overall = statistics.median(times[size, "kestavon"]) / statistics.median(times[size, floor])
    each = [statistics.median(batches[size, "kestavon", b]) / statistics.median(batches[size, floor, b])
            for (s, p, b) in batches if s == size and p == "kestavon"]
    return overall, min(each), max(each)


def against(r, limit):
    """A ratio to two places, or to three where two would round it onto its goal's limit."""
    return f"{r:.3f}" if f"{r:.2f}" == f"{limit:.2f}" and r != limit else f"{r:.2f}"


def ratio_text(r):
    overall, lo, hi = r
    return f"{overall:.2f} ({lo:.2f}–{hi:.2f})"


def cgi_goals(times, batches, faults, goal, steps_by=None):
    """States the CGI run's goals of wall time and page faults at GOAL_SIZES,
    each held or missed, through goal(text, holds, detail); steps_by gives
    the steps' run's medians, where there was one."""
    sizes = [s for s in SIZES if (s, "kestavon") in times]
    held_at = "at " + ", ".join(SIZE_NAMES[s] for s in GOAL_SIZES)
    for floor, most in WALL_GOALS.items():
        ratios = {s: ratios_by_batch(times, batches, s, floor) for s in sizes}
        worst = max(ratios[s][0] for s in GOAL_SIZES)
        goal(f"wall time per request ≤ {most:.2f} × the {NAMES[floor]}'s {held_at}",
             worst <= most,
             "taking turns, all runs (the batches' range): " +
             ", ".join(f"{SIZE_NAMES[s]} {ratio_text(r)}" for s, r in ratios.items()) +
             ("" if steps_by is None else
              f"; in the steps' run (1 MB): {steps_by['kestavon'] / steps_by[floor]:.2f}") +
             ("" if worst <= most else f"; missed by up to {worst / most - 1:.1%}"))
    more = {s: statistics.mean(faults[s, "kestavon"]) - statistics.mean(faults[s, "musl-floor"])
            for s in sizes}
    goal(f"page faults ≤ {MORE_FAULTS} more than the musl floor's {held_at}",
         all(more[s] <= MORE_FAULTS for s in GOAL_SIZES),
         "kestavon's mean minus the floor's: " +
         ", ".join(f"{SIZE_NAMES[s]} {d:+.2f}" for s, d in more.items()))


def goals_only(raw):
    """Prints the CGI goals of a bench/cgi_goals run as Markdown."""
    times, batches, faults = load_walltime(raw)
    held = []

    def goal(text, holds, detail):
        held.append(holds)
        print(f"- {'**holds**' if holds else '**misses**'}: {text}: {detail}.")

    cgi_goals(times, batches, faults, goal)
    print()
    print("| File | kestavon µs (Q1–Q3) | musl floor µs | no-libc floor µs | kestavon page faults "
          "| musl floor | no-libc floor |")
    print("|---|---|---|---|---|---|---|")
    for s in GOAL_SIZES:
        cells = []
        for p in ("kestavon", "musl-floor", "nolibc-floor"):
            q1, m, q3 = quartiles(times[s, p])
            cells.append(f"{us(m)} ({us(q1)}–{us(q3)})")
        cells += [f"{statistics.mean(faults[s, p]):.2f}" for p in ("kestavon", "musl-floor", "nolibc-floor")]
        print(f"| {SIZE_NAMES[s]} | " + " | ".join(cells) + " |")
    runs = len(times[GOAL_SIZES[0], "kestavon"])
    print(f"\n{runs} runs of each program per size; goals: {sum(held)} of {len(held)} hold")


def main(raw, out_md, out_dat):
    values, times, batches, faults, machine = load(raw)
    med = lambda metric, size, program: statistics.median(values[metric, size, program])
    have = lambda metric, size, program: (metric, size, program) in values
    md = []
    w = md.append

    w("# Benchmarks: the cost of one request\n")
    w(f"Measured {machine['date']} on {machine['cores']} cores ({machine['cpu']}, Linux "
      f"{machine['kernel']}), all in one run of `make bench` on commit "
      f"{machine.get('commit', 'unknown')}: "
      f"{machine['valgrind']}, {machine['strace']}, {machine['lighttpd']}, {machine['wrk']}. "
      "The script is `bench/run`; the raw numbers stay in `BUILD/bench/raw/`.\n")
    w("A CGI program starts anew for every request, so its cost is the cost of a whole "
      "process. The **floors** write the same six lines in six `write` calls and nothing else: "
      "`bench/floor.c` (with `STEP` 0) built static against musl, linked as kestavon is "
      f"(`{machine.get('link', '')}`), and against glibc, the least a CGI response "
      "can cost with each C library, and `bench/floor_nolibc.c`, the **no-libc floor**, a "
      "static program of raw system calls with no C library at all, the least it can cost. "
      "`shuf -n 1 FILE` and `fortune` (on an `strfile` index of the same lines, each followed "
      "by a `%` line) are the usual alternatives.\n")
    w("The lines files have lines of 20 to 120 bytes, each ended by CR LF, of sizes 10^3, "
      "10^6, 10^8 and 10^9 bytes. The 5 GiB file is sparse: kestavon's seed is the milliseconds "
      "of `CLOCK_BOOTTIME`, so the bench writes real lines (a 1 MiB pattern placed by position) "
      "into the 4 KiB blocks around the byte drawn for every seed of the coming seconds, before "
      "each run, and checks afterwards that no run outlasted them and that no page showed a "
      "byte of a hole. kestavon therefore reads there exactly what it would read in 5 GiB of "
      "real lines. `shuf` and `fortune` are left out at 5 GiB: they would read the holes.\n")

    # --- wall time ---
    w("## Wall time per request (the programs taking turns)\n")
    every = lambda p, size: int(machine.get(f"every_{p}_{size}", "1"))
    slow = "; ".join(f"{SIZE_NAMES[size]}: `shuf` in 1 of {every('shuf', size)} rounds, "
                     f"`fortune` in 1 of {every('fortune', size)}" for size in SIZES if size != "5G")
    w(f"`bench/spawn_timer` runs every program of one file size once per round, starting one "
      f"program further on each round, so that a drift in the machine's load falls on all "
      f"alike; {machine['spawn_batches']} batches of {machine['spawn_rounds']} rounds per size, "
      f"each after {machine['warmup_rounds']} rounds of warm-up. Wall time is from before "
      f"`posix_spawn` to the end of `wait4`, standard output to /dev/null, in µs: the median "
      f"of all runs, with the quartiles Q1–Q3 as the noise. `shuf` and `fortune` run in fewer "
      f"rounds, spread over each batch ({slow}). The ratios are kestavon's median over the "
      f"floor's, with the lowest and highest of the {machine['spawn_batches']} batches' ratios.\n")
    w("| File | " + " | ".join(NAMES[p] for p in PROGRAMS) +
      " | kestavon / musl floor | kestavon / no-libc floor | kestavon / glibc floor |")
    w("|---|" + "---|" * (len(PROGRAMS) + 3))
    plot = []
    for size in SIZES:
        cells, row = [], [SIZE_BYTES[size]]
        for p in PROGRAMS:
            t = times.get((size, p))
            if t:
                q1, m, q3 = quartiles(t)
                cells.append(f"{us(m)} ({us(q1)}–{us(q3)})")
                row.append(m)
            else:
                cells.append("–")
                row.append(float("nan"))
        ratios = [ratio_text(ratios_by_batch(times, batches, size, floor)) for floor in FLOORS]
        w(f"| {SIZE_NAMES[size]} | " + " | ".join(cells + ratios) + " |")
        plot.append(row)
    w("")
    with open(out_dat, "w") as f:
        f.write("# bytes " + " ".join(PROGRAMS) + "  (median µs)\n")
        for row in plot:
            f.write(" ".join("NaN" if x != x else f"{x:.3f}" for x in row) + "\n")
    w("![Time per request against file size](results.png)\n")

    w("Page faults per run, in the same runs: the mean of the child's minor and major faults as "
      "`wait4` gives them (they include the few that `posix_spawn`'s child takes before the "
      "exec, the same for every program), and kestavon's more than each floor's.\n")
    w("| File | " + " | ".join(NAMES[p] for p in PROGRAMS) +
      " | kestavon − musl floor | kestavon − no-libc floor |")
    w("|---|" + "---|" * (len(PROGRAMS) + 2))
    mean_faults = lambda size, p: statistics.mean(faults[size, p])
    for size in SIZES:
        cells = [f"{mean_faults(size, p):.2f}" if faults.get((size, p)) else "–" for p in PROGRAMS]
        cells += [f"{mean_faults(size, 'kestavon') - mean_faults(size, floor):+.2f}"
                  for floor in ("musl-floor", "nolibc-floor")]
        w(f"| {SIZE_NAMES[size]} | " + " | ".join(cells) + " |")
    w("")

    # --- counts ---
    w("## Counts that do not depend on the machine\n")
    w(f"Instructions are callgrind's total `Ir` of the whole process, user space only "
      f"({machine['count_runs']} runs of kestavon per size, 3 of each floor); system calls "
      f"are `strace -f -c`'s total, which counts `execve` but not `exit_group` (it never "
      f"returns, and strace counts a call when it returns); bytes read are the "
      f"sums of the `read` results on the lines file (`strace -y`; for `fortune` its text and "
      f"its index); peak RSS is the program's own high-water mark, `VmHWM` of "
      f"/proc/PID/status read by `bench/spawn_timer --peak-rss` while the program is stopped "
      f"at its exit ({machine['trace_runs']} runs of kestavon per size, 3 of each other "
      "program): it counts the program's own pages only, not the spawner's from before the "
      "exec, as `getrusage` and `/usr/bin/time` do. kestavon's values are medians with their "
      "range: the drawn line differs from run to run, and with it the bytes looked at.\n")
    w("| File | kestavon Ir | " + " | ".join(f"{NAMES[p]} Ir" for p in FLOORS) + " | kestavon / musl floor |")
    w("|---|" + "---|" * (len(FLOORS) + 2))
    for size in SIZES:
        k = med("instructions", size, "kestavon")
        m = med("instructions", size, "musl-floor")
        w(f"| {SIZE_NAMES[size]} | " + " | ".join(spread(values['instructions', size, p])
                                                  for p in ["kestavon"] + FLOORS) + f" | {k / m:.2f} |")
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

    # --- kestavon-lines ---
    if have("lines_tool_seconds", "1G", "check"):
        w("## kestavon-lines on the 1 GB file\n")
        w("`kestavon-lines check` and `kestavon-lines fix --dry-run` (a whole pass that writes "
          "nothing) on the 1 GB lines file, from the page cache; median of 5 runs (hyperfine). "
          "The goal: at most 2 s.\n")
        w("| Command | seconds |")
        w("|---|---|")
        for command in ("check", "fix"):
            if have("lines_tool_seconds", "1G", command):
                name = "check" if command == "check" else "fix --dry-run"
                w(f"| `{name}` | {med('lines_tool_seconds', '1G', command):.2f} |")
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
    targets = ("kestavon", "musl-floor", "nolibc-floor", "glibc-floor", "static")
    for target in targets:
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
    steps = collections.defaultdict(list)  # program: the µs of its runs, in the spawner's order
    step_faults = collections.defaultdict(list)
    with open(os.path.join(raw, "steps.tsv")) as f:
        for line in f:
            name, value, taken = line.rstrip("\n").split("\t")
            steps[name].append(float(value))
            step_faults[name].append(int(taken))
    by = {name: statistics.median(t) for name, t in steps.items()}
    fby = {name: statistics.mean(t) for name, t in step_faults.items()}
    fault_cost = by["fault"] - by["musl-floor"]
    untouched_cost = by["untouched"] - by["musl-floor"]
    w("## Where the wall time goes\n")
    w(f"`bench/floor.c` built with `STEP` 1 to 5 is the musl floor with, step by step, the system "
      f"calls kestavon makes for its work, linked as it is, on the 1 MB file's configuration and "
      f"lines file: step 5 makes exactly kestavon's calls, in its order. `bench/spawn_timer` "
      f"runs these programs, the two floors, the musl floor with one more page of data written "
      f"(`TOUCH_PAGES=1`: what a page fault costs) and kestavon by turns, "
      f"{len(steps['kestavon']):,} rounds. Median wall time in µs, Q1–Q3, what each step "
      "adds to the median of the one before it, and the mean page faults.\n")
    w("| Program | adds | median (Q1–Q3) | step's cost | / musl floor | page faults | step's faults |")
    w("|---|---|---|---|---|---|---|")
    previous = None
    for name in STEP_ADDS:
        if name not in steps:
            continue
        q1, m, q3 = quartiles(steps[name])
        step = "" if previous is None else f"{m - previous[0]:+.1f}"
        more = "" if previous is None else f"{fby[name] - previous[1]:+.2f}"
        w(f"| {NAMES.get(name, name)} | {STEP_ADDS[name]} | {m:.1f} ({q1:.1f}–{q3:.1f}) | "
          f"{step} | {m / by['musl-floor']:.2f} | {fby[name]:.2f} | {more} |")
        previous = m, fby[name]
    q1, m, q3 = quartiles(steps["fault"])
    w(f"| one page fault | the musl floor writing one more page of its data | "
      f"{m:.1f} ({q1:.1f}–{q3:.1f}) | {fault_cost:+.1f} | {m / by['musl-floor']:.2f} | "
      f"{fby['fault']:.2f} | {fby['fault'] - fby['musl-floor']:+.2f} |")
    q1, m, q3 = quartiles(steps["untouched"])
    w(f"| data never touched | the musl floor with 64 KiB of data beyond its first page that it "
      f"never touches (kestavon's fault stack, path buffers and FastCGI tables are such data) | "
      f"{m:.1f} ({q1:.1f}–{q3:.1f}) | {untouched_cost:+.1f} | {m / by['musl-floor']:.2f} | "
      f"{fby['untouched']:.2f} | {fby['untouched'] - fby['musl-floor']:+.2f} |")
    w("")
    # What each call costs: a step's cost, less its page faults' share, over its calls.
    per_call = []
    previous = "musl-floor"
    for name in STEP_CALLS:
        if name not in by:
            continue
        calls_cost = by[name] - by[previous] - (fby[name] - fby[previous]) * fault_cost
        n = STEP_CALLS[name]
        per_call.append(f"{STEP_ADDS[name].split(':')[0]} {calls_cost / n:.1f} µs a call "
                        f"({n} call{'s' if n != 1 else ''})")
        previous = name
    w(f"What each costs, measured here: a page fault {fault_cost:.1f} µs (the one-page floor over "
      f"the musl floor); data beyond the first page that the run never touches, which the kernel "
      f"maps at the exec and unmaps at the exit, {untouched_cost:+.1f} µs"
      f"{' (no more than the noise)' if abs(untouched_cost) < fault_cost / 2 else ''}; a system call, its step's cost less its page faults' share, over its "
      "calls: " + "; ".join(per_call) + f". kestavon over step 5, the same calls: "
      f"{by['kestavon'] - by['step5']:+.1f} µs and {fby['kestavon'] - fby['step5']:+.2f} page "
      "faults: its own code and data.\n")

    # --- goals ---
    w("## The goals\n")
    goals = []

    def goal(text, holds, detail):
        goals.append(holds)
        w(f"- {'**holds**' if holds else '**misses**'}: {text}: {detail}.")

    cgi_goals(times, batches, faults, goal, by)
    ir = {s: med("instructions", s, "kestavon") / med("instructions", s, "musl-floor") for s in SIZES}
    goal("user-space instructions ≤ 6 × the musl floor's", all(r <= 6 for r in ir.values()),
         ", ".join(f"{SIZE_NAMES[s]} {r:.2f} ×" for s, r in ir.items()))
    most = max(max(values["syscalls", s, "kestavon"]) for s in SIZES)
    goal("≤ 30 system calls", most <= 30, f"at most {most:.0f} in every run at every size")
    rr = {c: statistics.mean(values["requests_per_s", c, "kestavon"]) /
          statistics.mean(values["requests_per_s", c, "musl-floor"]) for c in ("c8", "c64")}
    goal("requests/s under lighttpd ≥ 0.9 × the musl floor's", all(r >= 0.9 for r in rr.values()),
         ", ".join(f"{against(r, 0.9)} at {c[1:]} connections" for c, r in rr.items()))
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
              for t in targets for c in ("c8", "c64"))
    if not all(goals[:len(WALL_GOALS)]):
        extra = by["kestavon"] - by["musl-floor"]
        named = [n for n in STEP_ADDS if n.startswith("step") and n in by]
        costs, previous = [], "musl-floor"
        for n in named + ["kestavon"]:
            costs.append(f"{STEP_ADDS[n].split(':')[0]} {by[n] - by[previous]:+.0f} µs "
                         f"({fby[n] - fby[previous]:+.2f} faults)")
            previous = n
        w(f"\n  Where the gap lies: in the steps' run kestavon takes {extra:.0f} µs more than the "
          f"musl floor, and the musl floor {by['musl-floor'] - by['nolibc-floor']:.0f} µs more than "
          f"the no-libc floor. Each step's share: " + "; ".join(costs) + ". Step 5 makes "
          f"kestavon's very calls and costs {by['step5'] / by['musl-floor']:.2f} × the musl floor: "
          "the rest of the gap is those calls, each kept for what it serves (see the system call "
          "test's list).\n")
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

    # --- FastCGI (bench/fastcgi) ---
    md.extend(fastcgi_report.section(values, raw))

    with open(out_md, "w") as f:
        f.write("\n".join(md).rstrip() + "\n")
    print(f"goals: {sum(goals)} of {len(goals)} hold")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--goals"]:
        goals_only(*sys.argv[2:])
    else:
        main(*sys.argv[1:])
