"""The manual page kestavon(8): free of warnings for mandoc and for groff
through man, and covering what a user needs."""

import os
import re
import subprocess
import unittest

import harness

PAGE = os.path.join(harness.SOURCE_ROOT, "doc", "kestavon.8")
TOOL_PAGE = os.path.join(harness.SOURCE_ROOT, "doc", "kestavon-lines.1")


def run(*command, env=None):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=60, env=env)


class ManPage(unittest.TestCase):
    def test_mandoc_finds_nothing_to_warn_about(self):
        for page in (PAGE, TOOL_PAGE):
            result = run("mandoc", "-T", "lint", "-W", "warning", page)
            self.assertEqual((result.returncode, result.stdout + result.stderr), (0, b""), page)

    def test_man_renders_it_without_warnings_with_every_section(self):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        result = run("man", "--warnings", "-l", "-Tutf8", PAGE, env=env)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        text = re.sub(r".\x08", "", result.stdout.decode())  # bold and underline by overstrike
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "Configuration", "Output", "FILES",
                        "EXIT STATUS", "DIAGNOSTICS"):
            self.assertRegex(text, rf"(?m)^ *{heading}$")
        self.assertIn("Runtime error 2 at 00401160", text)
        self.assertIn(harness.BANNER.decode(), text)

    def test_the_tools_page_renders_without_warnings_with_every_subcommand(self):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        result = run("man", "--warnings", "-l", "-Tutf8", TOOL_PAGE, env=env)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        text = re.sub(r".\x08", "", result.stdout.decode())
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES", "SEE ALSO"):
            self.assertRegex(text, rf"(?m)^{heading}$")
        for command in ("check", "fix", "odds", "pick", "doctor"):
            self.assertRegex(text, rf"(?m)^ +kestavon-lines {command}")
            self.assertRegex(text, rf"(?m)^ +{command} ")


if __name__ == "__main__":
    harness.main(("mandoc", "mandoc"), ("man", "man-db"))
