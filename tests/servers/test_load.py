"""kestavon under lighttpd over 64 connections at once for 30 seconds, while
another process rewrites the lines file every few milliseconds: mostly a new
file renamed over the old one, at times the same file truncated and refilled
in place. Every response must be the fragment with line 5 one of the lines
ever written, or (a run that found the file shorter than the size it took)
the fragment cut after the page head, with the report in lighttpd's
breakage log. The counts go to the test's output.

Each generation of the lines file is under one page (4 KiB) with short lines,
so a run reads it in one system call, and an in-place refill becomes visible
at once. A refill is never longer than what it replaces: a run keeps the size
it took, so a file that grew under it would be read only up to that size.
"""

import http.client
import multiprocessing
import os
import re
import threading
import time
import unittest

import harness

CONNECTIONS = 64
SECONDS = 30.0
MAX_REQUESTS_PER_CONNECTION = 100000
REWRITE_PAUSE = 0.003  # seconds between rewrites
IN_PLACE_EVERY = 8  # every 8th rewrite truncates and refills the file in place
MAX_GENERATIONS = 1000000
SHOWN = re.compile(rb" \.\.\.gen (\d+) line (\d+) x*")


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
        data += line + harness.CRLF
    return data


def rewrite(path, stop, counts):
    """Rewrites the lines file at path until stop is set; leaves in counts
    the last generation written, the rewrites and the in-place ones."""
    if os.geteuid() == 0:
        _, uid, gid = harness.server_user()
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
            new = path + ".new"
            with open(new, "wb") as out:
                out.write(generation_bytes(generation))
            os.chmod(new, 0o644)
            if os.geteuid() == 0:
                os.chown(new, uid, gid)  # the program opens it for reading and writing
            os.replace(new, path)
        counts[1], counts[2] = generation, in_place
        time.sleep(REWRITE_PAUSE)


class LoadWhileTheLinesFileChanges(unittest.TestCase):
    def test_every_response_is_a_page_or_a_page_cut_after_the_head(self):
        with harness.Site(lines=generation_bytes(0)) as site, harness.Lighttpd(site) as server:
            head = site.head
            tally = {"page": 0, "cut after the head": 0, "other": 0}
            others = []
            lock = threading.Lock()
            deadline = time.monotonic() + SECONDS

            def judge(response):
                if response.status != 200:
                    return f"status {response.status}"
                if response.body == head + harness.CRLF:
                    return "cut after the head"
                parts = response.body.split(harness.CRLF)
                shown = SHOWN.fullmatch(parts[2]) if len(parts) > 2 else None
                if shown is None:
                    return f"line 5 is no line ever written: {response.body!r}"
                generation, k = int(shown.group(1)), int(shown.group(2))
                lines = generation_lines(generation)
                if generation > counts[0] or k >= len(lines):
                    return f"line 5 is no line ever written: {response.body!r}"
                fault = harness.fragment_fault(response.body, head, [lines[k]])
                return fault or "page"

            def client():
                # One kept-alive HTTP/1.1 connection (lighttpd sends each
                # response chunked), opened again only when the server ends it.
                connection = http.client.HTTPConnection("127.0.0.1", server.port,
                                                        timeout=harness.REQUEST_SECONDS)
                for _ in range(MAX_REQUESTS_PER_CONNECTION):
                    if time.monotonic() > deadline:
                        break
                    try:
                        connection.request("GET", "/cgi-bin/kestavon")
                        reply = connection.getresponse()
                        headers = {name.lower(): value for name, value in reply.getheaders()}
                        outcome = judge(harness.Response(reply.status, headers, reply.read()))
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
            counts = multiprocessing.Array("l", 3)
            rewriter = multiprocessing.Process(target=rewrite, args=(site.lines_path, stop, counts))
            rewriter.start()
            try:
                clients = [threading.Thread(target=client) for _ in range(CONNECTIONS)]
                for thread in clients:
                    thread.start()
                for thread in clients:
                    thread.join(timeout=SECONDS + 2 * harness.REQUEST_SECONDS)
            finally:
                stop.set()
                rewriter.join(timeout=harness.STOP_SECONDS)
                if rewriter.is_alive():
                    rewriter.terminate()
                    rewriter.join(timeout=harness.STOP_SECONDS)

            # Each cut page's report, as lighttpd writes it to its log a
            # moment after the response.
            reports = []
            for _ in range(50):
                if os.path.exists(server.breakage_log):
                    with open(server.breakage_log, "rb") as log:
                        reports = harness.REPORT_LINE.findall(log.read())
                if len(reports) >= tally["cut after the head"]:
                    break
                time.sleep(0.1)
            codes = sorted(set(code.decode() for code in reports))
            requests = sum(tally.values())
            print(f"{requests} requests over {CONNECTIONS} connections in {SECONDS:.0f} s: "
                  f"{tally['page']} pages, {tally['cut after the head']} cut after the head "
                  f"({len(reports)} reports, codes {codes}), {tally['other']} other; "
                  f"{counts[1]} rewrites of the lines file, {counts[2]} of them in place", flush=True)

            self.assertFalse(any(thread.is_alive() for thread in clients), "a client hung")
            self.assertEqual(tally["other"], 0, "\n".join(others))
            self.assertGreater(tally["page"], 0)
            self.assertGreater(counts[2], 0, "no rewrite in place")
            self.assertEqual(len(reports), tally["cut after the head"], server.log_tail())
            self.assertLessEqual(set(codes), {"100"})


if __name__ == "__main__":
    harness.main(("lighttpd", "lighttpd"))
