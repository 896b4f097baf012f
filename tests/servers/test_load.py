"""kestavon under lighttpd over 64 connections at once for 30 seconds, while
another process rewrites the lines file every few milliseconds, in one of two
modes (and as a FastCGI application under nginx, kept-alive, over 256
connections for 60 seconds, in the second):
- renames: mostly a new file renamed over the old one, at times the same
  file truncated and refilled in place. Every response must be the fragment
  with line 5 one of the lines ever written, or (a run that found the file
  shorter than the size it took) the fragment cut after the page head, with
  the report in lighttpd's breakage log;
- fix: each generation saved with LF ends alone, as an editor on Linux
  writes it, and renamed over the old file, then repaired by `kestavon-lines
  fix`, so that the file is by turns an LF and a CR LF version. Every
  response must be the fragment with line 5 a line of a CR LF version, or
  the one glued line of an LF version: never a mix, and never cut.
The counts go to the test's output. Every report of a cut page is in the
server's log.

Each generation of the lines file is under one page (4 KiB) with short lines,
so a run reads it in one system call, and an in-place refill becomes visible
at once. A refill is never longer than what it replaces: a run keeps the size
it took, so a file that grew under it would be read only up to that size.
"""

import http.client
import multiprocessing
import os
import re
import subprocess
import threading
import time
import unittest

import checks
import clients
import fastcgi_servers
import machine
import processes
import servers
import sites

CONNECTIONS = 64
SECONDS = 30.0
FASTCGI_CONNECTIONS = 256
FASTCGI_SECONDS = 60.0
MAX_REQUESTS_PER_CONNECTION = 100000
REWRITE_PAUSE = 0.003  # seconds between rewrites
IN_PLACE_EVERY = 8  # every 8th rewrite truncates and refills the file in place
MAX_GENERATIONS = 1000000
SHOWN = re.compile(rb" \.\.\.gen (\d+) line (\d+) x*")
GLUED = re.compile(rb" \.\.\.gen (\d+) line 0 x*gen ")  # an LF version's one line
TOOL = os.environ.get("KESTAVON_LINES")


def generation_lines(generation):
    """The lines of one generation of the lines file, without CR LF."""
    count = 20 + generation % 17
    return [b"gen %d line %d %s" % (generation, k, b"x" * ((generation * 7 + k * 13) % 40))
            for k in range(count)]


def generation_bytes(generation, at_most=None):
    """The file of one generation; with at_most, only its first lines that fit."""
    data = b""
    for line in generation_lines(generation):
        if at_most is not None and data and len(data) + len(line) + 2 > at_most:
            break
        data += line + checks.CRLF
    return data


def replace(path, data):
    """Renames a new file of data over path, owned by the server's user."""
    new = path + ".new"
    with open(new, "wb") as out:
        out.write(data)
    os.chmod(new, 0o644)
    if os.geteuid() == 0:
        _, uid, gid = machine.server_user()
        os.chown(new, uid, gid)  # the program opens it for reading and writing
    os.replace(new, path)


def rewrite(path, stop, counts):
    """Rewrites the lines file at path until stop is set; leaves in counts
    the last generation written, the rewrites and the in-place ones."""
    generation = 0
    in_place = 0
    while not stop.is_set() and generation < MAX_GENERATIONS:
        generation += 1
        counts[0] = generation  # before any run can find its lines
        if generation % IN_PLACE_EVERY == 0:
            # The same file, emptied and refilled by one write each, no longer
            # than it was.
            fd = os.open(path, os.O_RDWR)
            try:
                data = generation_bytes(generation, at_most=os.fstat(fd).st_size)
                os.ftruncate(fd, 0)
                os.pwrite(fd, data, 0)
            finally:
                os.close(fd)
            in_place += 1
        else:
            replace(path, generation_bytes(generation))
        counts[1], counts[2] = generation, in_place
        time.sleep(REWRITE_PAUSE)


def rewrite_by_fix(path, stop, counts):
    """Saves each generation with LF ends and repairs it with kestavon-lines
    fix until stop is set, each generation whole; leaves in counts the last
    generation repaired, the repairs and the fixes that did not exit 0."""
    generation = 0
    failed = 0
    while not stop.is_set() and generation < MAX_GENERATIONS:
        generation += 1
        counts[0] = generation
        replace(path, b"".join(line + b"\n" for line in generation_lines(generation)))
        fixed = subprocess.run([TOOL, "fix", path], stdin=subprocess.DEVNULL, capture_output=True)
        failed += fixed.returncode != 0
        counts[1], counts[2], counts[3] = generation, generation, failed
        time.sleep(REWRITE_PAUSE)


class LoadWhileTheLinesFileChanges(unittest.TestCase):
    def test_every_response_is_a_page_or_a_page_cut_after_the_head(self):
        tally, reports, counts = self.load(rewrite)
        self.assertGreater(counts[2], 0, "no rewrite in place")

    def test_fix_replaces_the_file_in_one_step(self):
        self.assert_fix_replaces_the_file_in_one_step(servers.Lighttpd, CONNECTIONS, SECONDS)

    def test_fix_replaces_the_file_in_one_step_under_fastcgi(self):
        # nginx keeps its connections to the program, so that no request
        # waits behind another's connection.
        self.assert_fix_replaces_the_file_in_one_step(fastcgi_servers.NginxFastCgiKeptAlive,
                                                      FASTCGI_CONNECTIONS, FASTCGI_SECONDS)

    def assert_fix_replaces_the_file_in_one_step(self, server_class, connections, seconds):
        if not TOOL:
            self.fail("KESTAVON_LINES names no kestavon-lines to run")
        tally, reports, counts = self.load(rewrite_by_fix, server_class, connections, seconds)
        self.assertEqual((tally["cut after the head"], len(reports)), (0, 0))
        self.assertEqual(counts[3], 0, "a fix did not exit 0")
        self.assertGreater(counts[2], 0, "no fix")
        # The file was by turns each version.
        self.assertGreater(tally["page of an LF version"], 0)

    def load(self, rewriter_of, server_class=servers.Lighttpd, connections=CONNECTIONS, seconds=SECONDS):
        """Runs the load over server_class while rewriter_of rewrites the
        lines file; checks every response and returns the tally, the reports
        and the counts."""
        with sites.Site(lines=generation_bytes(0)) as site, server_class(site) as server:
            head = site.head
            tally = {"page": 0, "page of an LF version": 0, "cut after the head": 0, "other": 0}
            others = []
            lock = threading.Lock()
            deadline = time.monotonic() + seconds

            def judge(response):
                if response.status != 200:
                    return f"status {response.status}"
                if response.body == head + checks.CRLF:
                    return "cut after the head"
                parts = response.body.split(checks.CRLF)
                shown = SHOWN.fullmatch(parts[2]) if len(parts) > 2 else None
                glued = GLUED.match(parts[2]) if len(parts) > 2 and shown is None else None
                if glued is not None and rewriter_of is rewrite_by_fix:
                    generation = int(glued.group(1))
                    expected = b"".join(generation_lines(generation))
                    if generation > counts[0]:
                        return f"line 5 is no line ever written: {response.body!r}"
                    fault = checks.fragment_fault(response.body, head, [expected])
                    return fault or "page of an LF version"
                if shown is None:
                    return f"line 5 is no line ever written: {response.body!r}"
                generation, k = int(shown.group(1)), int(shown.group(2))
                lines = generation_lines(generation)
                if generation > counts[0] or k >= len(lines):
                    return f"line 5 is no line ever written: {response.body!r}"
                fault = checks.fragment_fault(response.body, head, [lines[k]])
                return fault or "page"

            def client():
                # One kept-alive HTTP/1.1 connection (the servers send each
                # response chunked), opened again only when the server ends it.
                connection = http.client.HTTPConnection("127.0.0.1", server.port,
                                                        timeout=clients.REQUEST_SECONDS)
                for _ in range(MAX_REQUESTS_PER_CONNECTION):
                    if time.monotonic() > deadline:
                        break
                    try:
                        connection.request("GET", "/cgi-bin/kestavon")
                        reply = connection.getresponse()
                        headers = {name.lower(): value for name, value in reply.getheaders()}
                        outcome = judge(clients.Response(reply.status, headers, reply.read()))
                    except (OSError, http.client.HTTPException) as error:
                        outcome = f"request failed: {error!r}"
                        connection.close()
                    with lock:
                        if outcome in tally:
                            tally[outcome] += 1
                        else:
                            tally["other"] += 1
                            if len(others) < 10:
                                others.append(outcome)
                connection.close()

            stop = multiprocessing.Event()
            counts = multiprocessing.Array("l", 4)
            rewriter = multiprocessing.Process(target=rewriter_of,
                                               args=(site.lines_path, stop, counts))
            rewriter.start()
            try:
                threads = [threading.Thread(target=client) for _ in range(connections)]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join(timeout=seconds + 2 * clients.REQUEST_SECONDS)
            finally:
                stop.set()
                rewriter.join(timeout=processes.STOP_SECONDS)
                if rewriter.is_alive():
                    rewriter.terminate()
                    rewriter.join(timeout=processes.STOP_SECONDS)

            # Each cut page's report, as the server writes it to its log a
            # moment after the response.
            reports = []
            for _ in range(50):
                if os.path.exists(server.report_log):
                    with open(server.report_log, "rb") as log:
                        reports = checks.REPORT.findall(log.read())
                if len(reports) >= tally["cut after the head"]:
                    break
                time.sleep(0.1)
            codes = sorted(set(code.decode() for code in reports))
            requests = sum(tally.values())
            kind = "in place" if rewriter_of is rewrite else "by fix"
            print(f"{server.name}: {requests} requests over {connections} connections in {seconds:.0f} s: "
                  f"{tally['page']} pages, {tally['page of an LF version']} of an LF version, "
                  f"{tally['cut after the head']} cut after the head "
                  f"({len(reports)} reports, codes {codes}), {tally['other']} other; "
                  f"{counts[1]} rewrites of the lines file, {counts[2]} of them {kind}", flush=True)

            self.assertFalse(any(thread.is_alive() for thread in threads), "a client hung")
            self.assertEqual(tally["other"], 0, "\n".join(others))
            self.assertGreater(tally["page"], 0)
            self.assertEqual(len(reports), tally["cut after the head"], server.log_tail())
            self.assertLessEqual(set(codes), {"100"})
            if rewriter_of is rewrite_by_fix:
                # The last generation was repaired whole before the rewriter stopped.
                with open(site.lines_path, "rb") as last:
                    self.assertEqual(last.read(), generation_bytes(counts[1]))
            return tally, reports, list(counts)


if __name__ == "__main__":
    machine.main(("lighttpd", "lighttpd"), ("nginx", "nginx"), ("spawn-fcgi", "spawn-fcgi"))
