"""kestavon-lines pick: the line the shipped binary shows, for the reading
of its millisecond counter (CLOCK_BOOTTIME, low 32 bits) during its run."""

import os
import subprocess
import time
import unittest

from lines_support import TOOL, Folder, cgi_directory, on_a_terminal, page_line, picks, tool


def milliseconds():
    return int(time.clock_gettime(time.CLOCK_BOOTTIME) * 1000) & 0xFFFFFFFF


class Pick(Folder):
    def test_agrees_with_the_program_for_the_ticks_of_its_runs(self):
        # 200 lines of different lengths: neighbouring ticks draw bytes about
        # 3 % of the file apart, so a run's few ticks allow a few lines only.
        data = b"".join(b"line %d " % i + b"x" * (i % 37) + b"\r\n" for i in range(200))
        path = self.file("lines", data, mode=0o666)
        # A run on a loaded machine may take long enough for its ticks to
        # allow many lines; the runs that allow few are what tells, and ten
        # of them must come.
        telling = 0
        with cgi_directory(path) as run:
            for _ in range(200):
                before = milliseconds()
                status, output = run()
                after = milliseconds()
                self.assertEqual(status, 0)
                if after < before:  # the counter wrapped: try again
                    continue
                allowed = set(picks(path, f"{before}-{after}").values())
                self.assertIn(page_line(output), allowed)
                if len(allowed) <= 10:
                    telling += 1
                    if telling == 10:
                        break
        self.assertEqual(telling, 10)

    def test_shows_the_page_text_cut_at_251_bytes(self):
        path = self.file("lines", b"y" * 300 + b"\r\n")
        self.assertEqual(picks(path, "17-17"), {17: b"y" * 251})

    def test_single_ticks_and_ranges_agree(self):
        path = self.file("lines", b"".join(b"%d\r\n" % i for i in range(50)))
        status, out, _ = tool("pick", path, "--tick", "900", "--tick", "5-7")
        self.assertEqual(status, 0)
        ranged = {**picks(path, "5-7"), **picks(path, "900-900")}
        self.assertEqual(out, "".join(f"{t}\t{ranged[t].decode()}\n" for t in (900, 5, 6, 7)))

    def test_a_terminal_gets_the_text_escaped_a_pipe_or_a_file_its_bytes(self):
        for text, shown in [
                (b"esc \x1b]0;title\x07\x1b[2J", b"esc \\x1B]0;title\\x07\\x1B[2J"),
                (b"utf8 \xc2\x9b2J caf\xc3\xa9", b"utf8 \\xC2\\x9B2J caf\xc3\xa9"),
                (b"8bit \x9b2J caf\xe9", b"8bit \\x9B2J caf\xe9"),
                (b"tab\there \x7f", b"tab\\x09here \\x7F")]:
            with self.subTest(text=text):
                path = self.file("lines", text + b"\r\n")
                args = ["pick", path, "--tick", "7"]
                piped = subprocess.run([TOOL, *args], capture_output=True, timeout=60)
                self.assertEqual((piped.returncode, piped.stdout), (0, b"7\t" + text + b"\n"))
                with open(os.path.join(self.folder, "out"), "w+b") as out:
                    self.assertEqual(subprocess.run([TOOL, *args], stdout=out, timeout=60).returncode, 0)
                    out.seek(0)
                    self.assertEqual(out.read(), b"7\t" + text + b"\n")
                # The terminal ends the line with CR LF of its own.
                self.assertEqual(on_a_terminal(args), (0, b"7\t" + shown + b"\r\n"))

    def test_says_how_the_program_stops(self):
        missing = os.path.join(self.folder, "none")
        status, out, err = tool("pick", missing, "--tick", "1")
        self.assertEqual((status, out), (2, ""))
        self.assertRegex(err, rf"^kestavon-lines: pick: {missing}: at tick 1 the program stops with "
                              r"status 2: Runtime error 2 at [0-9A-F]{8} \(.*\) TID=\d+\.\n$")
        empty = self.file("empty", b"")
        self.assertIn("status 100", tool("pick", empty, "--tick", "1")[2])
        for wrong in ("x", "5-3", "4294967296"):
            self.assertEqual(tool("pick", empty, "--tick", wrong)[0], 2)


if __name__ == "__main__":
    unittest.main()
