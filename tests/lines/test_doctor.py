"""kestavon-lines doctor: a table of broken installations, each with its
finding, and a sound one with none; as nobody when the tests run as root."""

import os
import shutil
import unittest

from lines_support import CRLF, PROGRAM, Folder, as_root, nobody, tool

HEAD = b'<FONT SIZE="2">Thought for the day:'


class Doctor(Folder):
    def install(self, configuration=None, lines=b"one\r\ntwo\r\n", lines_mode=0o666, cfg_mode=0o644,
                head=HEAD):
        """A CGI directory with the program, its pelko.cfg (unless False is
        given for it; by default the lines file's path and `head`) and a
        lines file."""
        cgi = os.path.join(self.folder, "cgi-bin")
        os.mkdir(cgi, 0o755)
        program = os.path.join(cgi, "kestavon")
        shutil.copy(PROGRAM, program)
        lines_path = self.file("lines.txt", lines, mode=lines_mode)
        if configuration is None:
            configuration = os.fsencode(lines_path) + CRLF + head + CRLF
        if configuration is not False:
            cfg = os.path.join(cgi, "pelko.cfg")
            with open(cfg, "wb") as out:
                out.write(configuration)
            os.chmod(cfg, cfg_mode)
        return program, lines_path

    def doctor(self, program, as_user):
        return tool("doctor", program, *(["--user", "nobody"] if as_user else []))

    def check_cases(self, as_user):
        # The user the checks act as: nobody when root drops to it.
        other = as_user and as_root()
        cases = [
            ("no pelko.cfg", dict(configuration=False),
             "pelko.cfg: cannot be found (No such file or directory)"),
            ("empty line 1", dict(configuration=b"\r\n" + HEAD + b"\r\n"), "line 1 is empty"),
            ("relative path", dict(configuration=b"../lines.txt\r\n" + HEAD + b"\r\n"),
             "is a relative path"),
            ("LF-alone lines file", dict(lines=b"first\nsecond\n"),
             "lines.txt:1: byte 5: LF alone ends no line for the program"),
            ("unclosed tag", dict(head=b'<FONT SIZE="2"'), "line 2 leaves a tag open"),
        ]
        if other or not as_root():
            cases += [
                ("unreadable pelko.cfg", dict(cfg_mode=0o600 if other else 0o200),
                 "pelko.cfg: cannot be read by"),
                ("read-only lines file", dict(lines_mode=0o644 if other else 0o444),
                 "lines.txt: the lines file cannot be written by"),
            ]
        for name, setup, finding in cases:
            with self.subTest(name=name, as_user=as_user):
                self.tearDown()
                self.setUp()
                program, _ = self.install(**setup)
                if other:
                    for root, _, names in os.walk(self.folder):
                        for entry in names:
                            os.chown(os.path.join(root, entry), 0, 0)
                status, out, err = self.doctor(program, as_user)
                self.assertEqual((status, err), (1, ""), out)
                self.assertIn(finding, out)
                self.assertRegex(out, r"(?m)^  mend: ")
                self.assertRegex(out, r"(?m)^doctor: \d+ errors?, \d+ warnings?$")

    def test_broken_installations(self):
        self.check_cases(as_user=False)

    @unittest.skipUnless(as_root(), "acting as another user needs root")
    def test_broken_installations_as_nobody(self):
        self.check_cases(as_user=True)

    def test_a_sound_installation(self):
        for as_user in (False, True) if as_root() else (False,):
            with self.subTest(as_user=as_user):
                self.tearDown()
                self.setUp()
                program, _ = self.install()
                status, out, err = self.doctor(program, as_user)
                self.assertEqual((status, err), (0, ""), out)
                self.assertNotRegex(out, r"(?m)^(error|warning):")
                user = "nobody" if as_user else "root" if as_root() else None
                if user:
                    self.assertIn(f"ran {program} as {user} from /: status 0", out)
                self.assertIn("  | " + HEAD.decode(), out)
                self.assertTrue(out.endswith("doctor: the installation is sound\n"))

    def test_the_run_of_the_program_shows_its_stop(self):
        program, _ = self.install(lines=b"")
        status, out, _ = self.doctor(program, False)
        self.assertEqual(status, 1)
        self.assertIn("empty file: the program stops with status 100", out)
        self.assertIn("from /: status 100", out)
        self.assertRegex(out, r"standard error: Runtime error 100 at ")

    def test_the_program_gets_no_handle_but_its_three(self):
        # A program that names every handle from 3 to 9 it holds: the shell
        # keeps the script itself on a higher one.
        program, _ = self.install()
        with open(program, "w") as script:
            script.write("#!/bin/sh\nfor fd in 3 4 5 6 7 8 9; do\n"
                         "  if [ -e /proc/self/fd/$fd ]; then echo \"handle $fd\"; fi\n"
                         "done\necho handles told\n")
        status, out, _ = self.doctor(program, False)
        self.assertIn("from /: status 0\n  | handles told\n", out)
        self.assertNotIn("handle ", out.replace("handles told", ""))

    def test_a_missing_program_and_a_missing_user(self):
        status, out, _ = tool("doctor", os.path.join(self.folder, "kestavon"))
        self.assertEqual(status, 1)
        self.assertIn("the program cannot be found", out)
        status, _, err = tool("doctor", "--user", "no-such-user-here")
        self.assertEqual(status, 2)
        self.assertEqual(err, "kestavon-lines: doctor: no user no-such-user-here\n")


if __name__ == "__main__":
    unittest.main()
