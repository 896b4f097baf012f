"""The example page with kestavon's fragment, served with Server-Side
Includes by Apache running the program as a CGI program, and by nginx
passing it to the program as a FastCGI application, in a real browser:
headless Chromium."""

import os
import pathlib

import cases
import checks
import clients
import fastcgi_servers
import machine
import servers

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class ChromiumSsiPage(cases.ServerTestCase):
    server_class = servers.Apache
    screenshot = "chromium-index-shtml.png"
    pages = {"index.shtml": pathlib.Path(machine.EXAMPLES, "index.shtml").read_bytes()}

    def test_page_shows_the_banner_and_a_line_of_the_file(self):
        dom = clients.run_browser("--dump-dom", self.server.url("/index.shtml")).decode()
        tip = checks.TextOf.of(dom, "tip")
        head = checks.TextOf.of(self.site.head.decode())
        self.assertTrue(tip.startswith(head + " Kestavon v0.1 ..."), tip)
        shown = [checks.TextOf.of(line.decode()) for line in self.site.lines]
        chosen = tip[len(head + " Kestavon v0.1 ..."):]
        self.assertIn(chosen, shown, dom)
        self.assertNotIn("Content-type", dom)

    def test_screenshot_of_the_page(self):
        os.makedirs(machine.ARTEFACTS, exist_ok=True)
        path = os.path.join(machine.ARTEFACTS, self.screenshot)
        if os.path.exists(path):
            os.unlink(path)
        clients.run_browser(f"--screenshot={path}", "--window-size=800,400", "--hide-scrollbars",
                    self.server.url("/index.shtml"))
        with open(path, "rb") as image:
            self.assertEqual(image.read(len(PNG_SIGNATURE)), PNG_SIGNATURE)
        print(f"screenshot: {path}")


class ChromiumNginxFastCgiPage(ChromiumSsiPage):
    server_class = fastcgi_servers.NginxFastCgiKeptAlive
    screenshot = "chromium-nginx-fastcgi-index-shtml.png"


if __name__ == "__main__":
    machine.main(("apache2", "apache2"), ("nginx", "nginx"), ("spawn-fcgi", "spawn-fcgi"),
                 ("chromium", "chromium"))
