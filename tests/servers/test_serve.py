"""tools/serve, as `make serve` runs it: the URLs it prints answer, and an
interrupt stops every server and removes its site."""

import os
import re
import signal
import socket
import subprocess
import sys
import unittest

import harness

SERVE = os.path.join(harness.SOURCE_ROOT, "tools", "serve")
URL = re.compile(r"(http://127\.0\.0\.1:(\d+)(/\S*))")
SITE = re.compile(r"site: (\S+)")


class Serve(unittest.TestCase):
    def test_urls_answer_and_an_interrupt_stops_it(self):
        port = harness.free_port()
        serve = subprocess.Popen([sys.executable, SERVE, "--program", harness.PROGRAM, "--port", str(port),
                                  "--seconds", "120"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        try:
            lines = []
            for _ in range(20):  # the banner is a few lines, ended by the site line
                line = serve.stdout.readline()
                lines.append(line)
                if not line or SITE.search(line):
                    break
            printed = "".join(lines)
            urls = URL.findall(printed)
            self.assertEqual([path for _, _, path in urls],
                             ["/cgi-bin/kestavon", "/index.shtml", "/cgi-bin/kestavon"], printed)
            site = SITE.search(printed).group(1)
            head, lines = harness.example_head(), harness.example_lines()
            for url, url_port, path in urls:
                body = harness.http_get(int(url_port), path).body
                if path.endswith(".shtml"):
                    self.assertIn(harness.BANNER, body, url)
                    self.assertNotIn(b"Content-type", body, url)
                else:
                    self.assertIsNone(harness.fragment_fault(body, head, lines), url)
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
    harness.main(("lighttpd", "lighttpd"), ("apache2", "apache2"))
