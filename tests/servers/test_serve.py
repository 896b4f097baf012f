"""tools/serve, as `make serve` runs it: the URLs it prints answer, and an
interrupt stops every server and removes its site."""

import os
import re
import signal
import socket
import subprocess
import sys
import unittest

import checks
import clients
import machine
import ports
import servers

SERVE = os.path.join(machine.SOURCE_ROOT, "tools", "serve")
URL = re.compile(r"(http://127\.0\.0\.1:(\d+)(/\S*))")
SITE = re.compile(r"site: (\S+)")


# What serve says when a port it was given was taken before its server could
# listen there: another test's or program's, the start is tried again.
PORT_TAKEN = re.compile(r"serve: (port \d+ of 127\.0\.0\.1 is taken|\S+ did not start on 127\.0\.0\.1:)")


def start_serve():
    """tools/serve on two free ports, and what it printed up to its site
    line (or its end); started again on other ports while it finds one taken."""
    for attempt in range(servers.START_ATTEMPTS):
        port = ports.free_port(2)  # lighttpd's, and Apache's after it
        serve = subprocess.Popen([sys.executable, SERVE, "--program", machine.PROGRAM, "--port", str(port),
                                  "--seconds", "120"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        lines = []
        for _ in range(20):  # the banner is a few lines, ended by the site line
            line = serve.stdout.readline()
            lines.append(line)
            if not line or SITE.search(line):
                break
        printed = "".join(lines)
        if SITE.search(printed) or not PORT_TAKEN.search(printed) or attempt + 1 == servers.START_ATTEMPTS:
            return serve, printed
        serve.communicate(timeout=60)


class Serve(unittest.TestCase):
    def test_urls_answer_and_an_interrupt_stops_it(self):
        serve, printed = start_serve()
        try:
            urls = URL.findall(printed)
            self.assertEqual([path for _, _, path in urls],
                             ["/cgi-bin/kestavon", "/index.shtml", "/cgi-bin/kestavon"], printed)
            site = SITE.search(printed).group(1)
            head, lines = checks.example_head(), checks.example_lines()
            for url, url_port, path in urls:
                body = clients.http_get(int(url_port), path).body
                if path.endswith(".shtml"):
                    self.assertIn(checks.BANNER, body, url)
                    self.assertNotIn(b"Content-type", body, url)
                else:
                    self.assertIsNone(checks.fragment_fault(body, head, lines), url)
            serve.send_signal(signal.SIGINT)
            rest, _ = serve.communicate(timeout=60)
        finally:
            if serve.poll() is None:
                serve.kill()
                serve.wait()
        self.assertEqual(serve.returncode, 0, printed + rest)
        self.assertIn("stopped", rest)
        self.assertFalse(os.path.exists(site))
        for _, url_port, _ in urls:
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", int(url_port)), timeout=5).close()


if __name__ == "__main__":
    machine.main(("lighttpd", "lighttpd"), ("apache2", "apache2"))
