"""kestavon-lines' own output: a write to standard output or error that
fails, on a full disk or a closed handle, is exit status 2 with a message,
whatever the command."""

import os
import re
import subprocess
import unittest

from lines_support import TOOL, Folder, as_root, on_a_terminal, raw_controls, tool

FULL = "No space left on device"
CLOSED = "Bad file descriptor"


def run(args, stdout, stderr=subprocess.PIPE, close_stdout=False):
    """Runs the tool with standard output (and error) to the files given;
    returns (status, standard error)."""
    result = subprocess.run([TOOL, *args], stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=stderr, timeout=60,
                            preexec_fn=(lambda: os.close(1)) if close_stdout else None)
    return result.returncode, (result.stderr or b"").decode(errors="replace")


class Output(Folder):
    def commands(self):
        """Each command that writes to standard output, with its usual
        status."""
        clean = self.file("clean", b"one\r\ntwo\r\n", mode=0o666)
        lf = self.file("lf", b"one\ntwo\n", mode=0o666)
        return [
            (["check", clean], 0),
            (["check", lf], 1),
            (["check", "--json", clean], 0),
            (["check", "--json", os.path.join(self.folder, "none")], 2),
            (["odds", clean], 0),
            (["odds", "--json", clean], 0),
            (["pick", clean, "--tick", "1"], 0),
            (["fix", clean], 0),
            (["fix", "--dry-run", lf], 1),
            (["doctor", os.path.join(self.folder, "no-program")], 1),
            (["doctor", "--json", os.path.join(self.folder, "no-program")], 1),
            (["--help"], 0),
            (["check", "--help"], 0),
            (["--version"], 0),
        ]

    def test_a_failed_write_to_standard_output_is_status_2(self):
        for args, usual in self.commands():
            with self.subTest(args=args):
                status, out, _ = tool(*args)
                self.assertEqual(status, usual)
                self.assertTrue(out)  # it writes something that can fail
                with open("/dev/full", "wb") as full:
                    status, err = run(args, full)
                self.assertEqual(status, 2)
                self.assertIn(f"kestavon-lines: standard output: {FULL}\n", err)
                status, err = run(args, subprocess.DEVNULL, close_stdout=True)
                self.assertEqual(status, 2)
                self.assertIn(f"kestavon-lines: standard output: {CLOSED}\n", err)

    def test_a_failed_write_to_standard_error_is_status_2(self):
        missing = os.path.join(self.folder, "none")
        clean = self.file("clean", b"one\r\n")
        with open("/dev/full", "wb") as full:
            # The message cannot be written; the status says it failed.
            self.assertEqual(run(["odds", missing], subprocess.DEVNULL, full)[0], 2)
            self.assertEqual(run(["odds", "--top", "x", clean], subprocess.DEVNULL, full)[0], 2)
            # Nothing written to it, nothing failed.
            self.assertEqual(run(["check", clean], subprocess.DEVNULL, full)[0], 0)

    def test_a_check_acting_as_another_user_that_cannot_write_is_status_2(self):
        if not as_root():
            self.skipTest("acting as another user needs root")
        program = os.path.join(self.folder, "no-program")
        self.assertEqual(tool("doctor", program, "--user", "nobody")[0], 1)
        with open("/dev/full", "wb") as full:
            status, err = run(["doctor", program, "--user", "nobody"], full)
        self.assertEqual(status, 2)
        self.assertIn(f"kestavon-lines: standard output: {FULL}\n", err)

    def test_a_name_with_control_bytes_is_shown_escaped(self):
        # A name reaches the terminal as a user chose it: a directory's name
        # that the kernel gives for a linked file, or the operand itself.
        named = os.path.join(self.folder, "a\x1b]0;title\x07\x1b[2J")
        os.mkdir(named)
        lf = self.file(os.path.join(named, "lf"), b"one\ntwo\n", mode=0o666)
        link = os.path.join(self.folder, "link")
        os.symlink(lf, link)
        self.file(os.path.join(named, ".kl-AAAAAA"), b"stale")
        for args in [["check", lf], ["odds", lf], ["check", os.path.join(named, "none")],
                     ["fix", link], ["fix", "--dry-run", lf],
                     ["odds", "--top", "x\x1b[2J", lf], ["no\x1b[2J"]]:
            with self.subTest(args=args):
                result = subprocess.run([TOOL, *args], stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=60)
                said = result.stdout + result.stderr
                self.assertTrue(said)
                self.assertNotIn(b"\x1b", said)
                self.assertNotIn(b"\x07", said)
                self.assertIn(b"\\x1B", said)

    def test_no_control_byte_reaches_the_terminal_from_a_name_or_a_line(self):
        # C1 controls as UTF-8 (U+009B, CSI) and as 8-bit bytes (0x9B), and
        # C0 ones, in a folder's name, in a temporary file's name of the
        # earlier pattern beside the lines file, and in its lines.
        for name, shown in [(b"utf8\xc2\x9b2J", b"\\xC2\\x9B"), (b"8bit\x9b2J", b"\\x9B"),
                            (b"esc\x1b]0;title\x07", b"\\x1B")]:
            named = os.path.join(os.fsencode(self.folder), name)
            os.mkdir(named)
            lf = os.path.join(named, b"lf")
            with open(lf, "wb") as out:
                out.write(b"one " + name + b"\ntwo \xc2\x9b2J\x9b2J\n")
            stale = os.path.join(named, b"." + name + b".kestavon-lines-AAAAAA")
            for args in [["check", lf], ["check", "--json", lf], ["odds", lf],
                         ["fix", "--dry-run", lf], ["fix", lf], ["check", lf],
                         ["doctor", os.path.join(named, b"kestavon")]]:
                with self.subTest(name=name, args=args):
                    with open(stale, "wb"):
                        pass
                    result = subprocess.run([TOOL, *args], stdin=subprocess.DEVNULL,
                                            capture_output=True, timeout=60)
                    said = result.stdout + result.stderr
                    self.assertEqual(raw_controls(said), [], (args, said))
                    # JSON escapes in its own way.
                    self.assertIn(shown, said.replace(b"\\u009b", b"\\xC2\\x9B"), (args, said))
                    if args[0] == "fix":
                        self.assertIn(b".kestavon-lines-AAAAAA, left by a fix", said)


class Progress(Folder):
    def test_progress_shows_while_it_works_and_ends_before_the_result(self):
        # 100 MB and more show their progress; a file that LF alone ends is
        # one line, which still shows how far the look at it has come.
        lf_only = self.file("lf-only", b"a line that LF alone ends\n" * 4_000_000, mode=0o666)
        crlf = self.file("crlf", b"a line that CR LF ends\r\n" * 4_500_000, mode=0o666)
        for args, shown in [(["check", lf_only], b"checking"), (["check", crlf], b"checking"),
                            (["odds", "--top", "1", lf_only], b"weighing"),
                            (["fix", "--dry-run", lf_only], b"looking at")]:
            with self.subTest(args=args):
                status, got = on_a_terminal(args)
                self.assertIn(status, (0, 1), got[-500:])
                progress = re.compile(rb"\r" + shown + rb" [^:]+: (\d+) %")
                percents = [int(p) for p in progress.findall(got)]
                self.assertTrue(percents and min(percents) < 100, got[:500])
                # The result comes after the line is cleared, on a line of its own.
                cleared = got.rindex(b"\r\x1b[K")
                self.assertIsNone(progress.search(got, cleared))
                self.assertTrue(got[cleared + 4:].startswith(args[-1].encode()), got[-500:])


if __name__ == "__main__":
    unittest.main()
