"""The manual pages kestavon(8) and kestavon-lines(1): free of warnings for mandoc and for groff
through man, and covering what a user needs."""

import os
import re
import subprocess
import unittest

import checks
import machine

PAGE = os.path.join(machine.SOURCE_ROOT, "doc", "kestavon.8")
TOOL_PAGE = os.path.join(machine.SOURCE_ROOT, "doc", "kestavon-lines.1")
SUBCOMMANDS = ("check", "fix", "odds", "pick", "doctor")


def run(*command, env=None):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=60, env=env)


class ManPage(unittest.TestCase):
    def test_mandoc_finds_nothing_to_warn_about(self):
        for page in (PAGE, TOOL_PAGE):
            result = run("mandoc", "-T", "lint", "-W", "warning", page)
            self.assertEqual((result.returncode, result.stdout + result.stderr), (0, b""), page)

    def test_man_renders_each_page_without_warnings_with_what_it_must_show(self):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        pages = [
            # Its subsections are indented: a heading may be.
            (PAGE, " *", ("NAME", "SYNOPSIS", "DESCRIPTION", "Configuration", "Output", "FILES",
                          "EXIT STATUS", "DIAGNOSTICS"),
             [r"Runtime error 2 at 00401160", re.escape(checks.BANNER.decode())]),
            (TOOL_PAGE, "", ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES", "SEE ALSO"),
             [rf"(?m)^ +kestavon-lines {command}" for command in SUBCOMMANDS] +
             [rf"(?m)^ +{command} " for command in SUBCOMMANDS]),
        ]
        for page, indent, headings, shown in pages:
            with self.subTest(page):
                result = run("man", "--warnings", "-l", "-Tutf8", page, env=env)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                text = re.sub(r".\x08", "", result.stdout.decode())  # bold and underline by overstrike
                for heading in headings:
                    self.assertRegex(text, rf"(?m)^{indent}{heading}$")
                for pattern in shown:
                    self.assertRegex(text, pattern)

    def test_the_tool_page_names_every_subcommand_and_option_the_tool_has(self):
        # The tool's own list of subcommands and each one's usage line, held
        # against the page as man shows it.
        tool = os.path.join(os.environ["KESTAVON_BUILD"], "kestavon-lines")
        listed = run(tool, "--help").stdout.decode()
        commands = [line.split()[0] for line in listed.splitlines()
                    if line.startswith("  ") and not line.startswith("   ")]
        self.assertEqual(sorted(commands), sorted(SUBCOMMANDS))
        env = dict(os.environ, LC_ALL="C.UTF-8")
        page = re.sub(r".\x08", "", run("man", "-l", "-Tutf8", TOOL_PAGE, env=env).stdout.decode())
        # The synopsis's forms, each on one line however man wraps them.
        synopsis = " ".join(page[page.index("SYNOPSIS") + 8:page.index("DESCRIPTION")].split())
        forms = {form.split()[0] if form.split() else "": form
                 for form in synopsis.split("kestavon-lines ")}
        for command in commands:
            usage = run(tool, command, "--help").stdout.decode().splitlines()[0]
            for option in re.findall(r"--[a-z-]+", usage):
                with self.subTest(command=command, option=option):
                    self.assertRegex(forms.get(command, ""), rf"{option}(?![a-z-])")
        self.assertIn("--version", synopsis)


if __name__ == "__main__":
    machine.main(("mandoc", "mandoc"), ("man", "man-db"))
