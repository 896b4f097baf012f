"""The FastCGI section of bench/results.md, from what bench/fastcgi left in
the raw folder: the fastcgi-* values of values.tsv and fastcgi-machine.txt.
report.py calls section(values, raw) and adds its lines; it returns no
lines when bench/fastcgi did not run."""

import os
import statistics

SERVERS = {"lighttpd": "lighttpd", "nginx": "nginx"}
TARGETS = {"cgi": "CGI kestavon", "fastcgi": "FastCGI kestavon",
           "unconfined": "FastCGI kestavon unconfined", "floor": "FastCGI floor"}
HOW = {
    "lighttpd": {"cgi": "mod_cgi", "fastcgi": "mod_fastcgi, bin-path",
                 "unconfined": "mod_fastcgi, bin-path, KESTAVON_NO_SANDBOX=1",
                 "floor": "mod_fastcgi, bin-path"},
    "nginx": {"cgi": "fcgiwrap -c 16", "fastcgi": "spawn-fcgi, fastcgi_keep_conn on",
              "unconfined": "spawn-fcgi, fastcgi_keep_conn on, KESTAVON_NO_SANDBOX=1",
              "floor": "spawn-fcgi, fastcgi_keep_conn on"},
}
CONNECTIONS = (1, 8, 64)
# The goals: FastCGI kestavon at least this many times CGI kestavon under
# lighttpd at 8 connections, and this share of the floor everywhere; p99 at
# most this many times p50 at 64 connections; at most this many system calls
# per request on a kept-alive connection; the confinement's cost at most
# this share of the unconfined responder's kept-alive requests/s.
OVER_CGI = 5.0
OF_FLOOR = 0.9
STALL = 10.0
MOST_CALLS = 10
CONFINEMENT_COST = 0.02


def section(values, raw):
    if not any(metric.startswith("fastcgi-") for metric, _, _ in values):
        return []
    machine = {}
    path = os.path.join(raw, "fastcgi-machine.txt")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                machine[key] = value

    def runs(metric, server, c, target):
        return values.get((f"fastcgi-{metric}", f"{server}-c{c}", target), [])

    def mean(metric, server, c, target):
        found = runs(metric, server, c, target)
        return statistics.mean(found) if found else float("nan")

    md = []
    w = md.append
    w("## FastCGI: kestavon as a responder, under lighttpd and nginx\n")
    w(f"`bench/fastcgi` serves the page four ways under each server, on the 1 MB lines file: "
      f"kestavon as a CGI program, kestavon as a FastCGI application, confined as it serves "
      f"and unconfined (`KESTAVON_NO_SANDBOX=1`), and the **FastCGI floor** "
      f"(`bench/fastcgi_floor.c`, static with musl), a responder of one process and epoll that "
      f"does the same file work per request (the configuration opened, read and closed; the lines "
      f"file opened, its size taken, one 4 KiB block read, closed) and answers with the floors' "
      f"page, the least such a responder can cost. `wrk -t 2` (one thread at one connection) for "
      f"{machine.get('seconds', '?')} s at 1, 8 and 64 connections, each run against a freshly "
      f"started server and helper, the targets taking turns in {machine.get('rounds', '?')} rounds, "
      f"every second one in the reverse order; the table gives the mean of the runs, each run, "
      f"the latencies wrk's 50th and 99th percentiles (mean of the runs) and the responses of all; "
      f"`bench/status.lua` checks each. "
      f"{machine.get('lighttpd', 'lighttpd')}, {machine.get('nginx', 'nginx')}, fcgiwrap "
      f"{machine.get('fcgiwrap', '?')}, spawn-fcgi {machine.get('spawn_fcgi', '?')}.\n")
    w("| Server | target | how | connections | requests/s (the runs) | p50 ms | p99 ms | / floor | good | bad | socket errors |")
    w("|---|---|---|---|---|---|---|---|---|---|---|")
    for server in SERVERS:
        for target in TARGETS:
            for c in CONNECTIONS:
                rps = runs("requests_per_s", server, c, target)
                if not rps:
                    continue
                floor = mean("requests_per_s", server, c, "floor")
                w(f"| {server} | {TARGETS[target]} | {HOW[server][target]} | {c} | "
                  f"{statistics.mean(rps):,.0f} ({', '.join(f'{r:,.0f}' for r in rps)}) | "
                  f"{mean('p50_ms', server, c, target):.3f} | {mean('p99_ms', server, c, target):.3f} | "
                  f"{statistics.mean(rps) / floor:.2f} | {sum(runs('good', server, c, target)):,.0f} | "
                  f"{sum(runs('bad', server, c, target)):,.0f} | "
                  f"{sum(runs('socket_errors', server, c, target)):,.0f} |")
    drift = max((max(v) / min(v) - 1 for (metric, _, _), v in values.items()
                 if metric == "fastcgi-requests_per_s" and min(v) > 0), default=0)
    w(f"\nThe noise: the runs of one target differ by up to {drift:.0%} here; a ratio to the "
      "floor is no closer than that.\n")

    w("### The FastCGI goals\n")

    def goal(text, holds, detail):
        w(f"- {'**holds**' if holds else '**misses**'}: {text}: {detail}.")

    over = mean("requests_per_s", "lighttpd", 8, "fastcgi") / mean("requests_per_s", "lighttpd", 8, "cgi")
    goal(f"FastCGI kestavon ≥ {OVER_CGI:g} × CGI kestavon under lighttpd at 8 connections", over >= OVER_CGI,
         f"{over:.2f} ×")
    shares = {(s, c): mean("requests_per_s", s, c, "fastcgi") / mean("requests_per_s", s, c, "floor")
              for s in SERVERS for c in CONNECTIONS}
    goal(f"FastCGI kestavon ≥ {OF_FLOOR:g} × the FastCGI floor at every concurrency",
         all(r >= OF_FLOOR for r in shares.values()),
         ", ".join(f"{s} at {c}: {r:.2f}" for (s, c), r in shares.items()))
    stalls = {s: mean("p99_ms", s, 64, "fastcgi") / mean("p50_ms", s, 64, "fastcgi") for s in SERVERS}
    goal(f"no stall at 64 connections, nginx's kept alive (p99 ≤ {STALL:g} × p50)",
         all(r <= STALL for r in stalls.values()),
         ", ".join(f"{s} p99 / p50 = {r:.1f}" for s, r in stalls.items()))
    confined = values.get(("fastcgi-ns_per_request", "direct-kept", "fastcgi"), [])
    unconfined = values.get(("fastcgi-ns_per_request", "direct-kept", "unconfined"), [])
    if confined and unconfined:
        ns = statistics.median(confined), statistics.median(unconfined)
        cost = 1 - ns[1] / ns[0]
        goal(f"the confinement costs ≤ {CONFINEMENT_COST:.0%} of the kept-alive requests/s "
             f"(`bench/fastcgi_confinement.py`: the responder's own CPU time per request on one "
             f"kept-alive connection, confined and unconfined in {len(confined)} turns each, "
             f"medians)", cost <= CONFINEMENT_COST,
             f"{ns[0]:,.0f} ns against {ns[1]:,.0f} ns, {1e9 / ns[0]:,.0f} against "
             f"{1e9 / ns[1]:,.0f} requests/s on one processor, a cost of {cost:.1%}; under nginx, "
             f"the table's rates at 1, 8 and 64 connections: " +
             ", ".join(f"{mean('requests_per_s', 'nginx', c, 'fastcgi') / mean('requests_per_s', 'nginx', c, 'unconfined'):.2f}"
                       for c in CONNECTIONS) + " × unconfined")
    calls = {t: values.get(("fastcgi-syscalls_per_request", "nginx-c1", t), [float("nan")])[0]
             for t in ("fastcgi", "floor")}
    goal(f"≤ {MOST_CALLS} system calls per request on a kept-alive connection (strace -c on the "
         f"responder under nginx, one connection, {machine.get('strace_seconds', '?')} s)",
         round(calls["fastcgi"], 1) <= MOST_CALLS,  # the trace's cut ends add a fraction
         f"kestavon {calls['fastcgi']:.2f}, the floor {calls['floor']:.2f}")
    rates = {n: values.get(("fastcgi-workers_requests_per_s", f"workers-{n}", "fastcgi"), [])
             for n in (1, 2, 4, 8)}
    rates = {n: statistics.median(v) for n, v in rates.items() if v}
    if 1 in rates:
        goal("workers: N answer ≥ 0.8 × N × what one does (bench/fastcgi_load, 64 kept "
             "connections, medians of the turns)",
             all(rates[n] >= 0.8 * n * rates[1] for n in rates),
             ", ".join(f"{n}: {r:,.0f}/s ({r / rates[1]:.2f} ×)" for n, r in rates.items()))
    pressure = {case: values.get((f"fastcgi-{metric}", case, "fastcgi"), [None])[0]
                for metric, case in (("burst_lost", "unix-4000"), ("burst_lost", "tcp-4000"),
                                     ("trickle_probe_ms", "trickle-1024"),
                                     ("trickle_probe_ms", "trickle-4096"),
                                     ("stop_answered", "stop-96"), ("stop_exit_ms", "stop-96"))}
    if pressure["unix-4000"] is not None:
        goal("a burst of 4,000 connections loses nothing (Unix, TCP)",
             pressure["unix-4000"] == 0 and pressure["tcp-4000"] == 0,
             f"lost: {pressure['unix-4000']:.0f}, {pressure['tcp-4000']:.0f}")
        goal("a probe among 1,024 and 4,096 trickling connections is answered within 1 s",
             max(pressure["trickle-1024"], pressure["trickle-4096"]) <= 1000,
             f"slowest probe: {pressure['trickle-1024']:.1f} ms, {pressure['trickle-4096']:.1f} ms")
        goal("SIGTERM with 96 whole requests waiting: 96 answered, the end within 5 s",
             pressure["stop-96"] == 96 and values[("fastcgi-stop_exit_ms", "stop-96", "fastcgi")][0] <= 5000,
             f"{pressure['stop-96']:.0f} answered, the end {values[('fastcgi-stop_exit_ms', 'stop-96', 'fastcgi')][0]:.0f} ms on")
    bad = sum(sum(v) for (metric, _, _), v in values.items()
              if metric in ("fastcgi-bad", "fastcgi-socket_errors"))
    w(f"- every response checked: {bad:,.0f} bad responses or socket errors in all.")
    path = os.path.join(raw, "strace-fastcgi-fastcgi.txt")
    if os.path.exists(path):
        with open(path) as f:
            w("\nstrace's count of kestavon's system calls over those requests:\n")
            w("```\n" + f.read().strip() + "\n```")
    w("")
    return md
