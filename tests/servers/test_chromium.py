"""The example page with kestavon's fragment, served by Apache with
Server-Side Includes, in a real browser: headless Chromium."""

import os
import pathlib
import shutil
import subprocess
import tempfile

import harness

BROWSER_SECONDS = 120
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def run_browser(*arguments):
    """Runs headless Chromium with a profile of its own; its standard output.
    The whole process group ends when the run does, or after a time bound."""
    profile = tempfile.mkdtemp(prefix="kestavon-chromium-")
    command = [harness.find_program("chromium"), "--headless", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--disable-quic", "--disable-dev-shm-usage", f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    browser = subprocess.Popen(command + list(arguments), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
    try:
        output, errors = browser.communicate(timeout=BROWSER_SECONDS)
    finally:
        try:
            os.killpg(browser.pid, 9)
        except ProcessLookupError:
            pass
        browser.wait()
        shutil.rmtree(profile, ignore_errors=True)
    if browser.returncode != 0:
        raise AssertionError(f"chromium exited with {browser.returncode}: {errors.decode(errors='replace')}")
    return output


class ChromiumSsiPage(harness.ServerTestCase):
    server_class = harness.Apache
    pages = {"index.shtml": pathlib.Path(harness.EXAMPLES, "index.shtml").read_bytes()}

    def test_page_shows_the_banner_and_a_line_of_the_file(self):
        dom = run_browser("--dump-dom", self.server.url("/index.shtml")).decode()
        tip = harness.TextOf.of(dom, "tip")
        head = harness.TextOf.of(self.site.head.decode())
        self.assertTrue(tip.startswith(head + " Kestavon v0.1 ..."), tip)
        shown = [harness.TextOf.of(line.decode()) for line in self.site.lines]
        chosen = tip[len(head + " Kestavon v0.1 ..."):]
        self.assertIn(chosen, shown, dom)
        self.assertNotIn("Content-type", dom)

    def test_screenshot_of_the_page(self):
        os.makedirs(harness.ARTEFACTS, exist_ok=True)
        path = os.path.join(harness.ARTEFACTS, "chromium-index-shtml.png")
        if os.path.exists(path):
            os.unlink(path)
        run_browser(f"--screenshot={path}", "--window-size=800,400", "--hide-scrollbars",
                    self.server.url("/index.shtml"))
        with open(path, "rb") as image:
            self.assertEqual(image.read(len(PNG_SIGNATURE)), PNG_SIGNATURE)
        print(f"screenshot: {path}")


if __name__ == "__main__":
    harness.main(("apache2", "apache2"), ("chromium", "chromium"))
