"""kestavon-lines fix: each defect repaired so that check is clean and the
program's own page still shows every line; the file replaced in one step,
its mode and owner kept, and left alone when it needs nothing or cannot be
replaced."""

import os
import shutil
import subprocess
import threading
import unittest

from lines_support import (TOOL, Folder, as_root, nobody, page_line, picks, require,
                           run_in_cgi_directory, texts, tool)

# name, bytes: each defect that fix repairs, alone and together.
DEFECTS = [
    ("lf-alone", b"first\nsecond\nthird\n"),
    ("cr-alone", b"first\rsecond\rthird"),
    ("byte-order-mark", b"\xef\xbb\xbffirst\r\nsecond\r\n"),
    ("empty-lines", b"\r\nfirst\r\n\r\n  \r\nsecond\r\n"),
    ("no-final-end", b"first\r\nsecond"),
    ("all-at-once", b"\xef\xbb\xbfa\nbb\r\n\rccc\r\r\n\ndddd"),
]
TICKS = "0-3000"  # small ticks reach every line of a small file


class Fix(Folder):
    def test_each_defect_is_repaired_and_every_line_still_shown(self):
        for name, data in DEFECTS:
            with self.subTest(name):
                path = self.file(name, data)
                status, out, err = tool("fix", path)
                self.assertEqual((status, err), (0, ""), out)
                self.assertEqual(tool("check", path)[0], 0, tool("check", path)[1])
                repaired = self.read(path)
                self.assertEqual(texts(repaired), texts(data))
                self.assertEqual(repaired, b"".join(t + b"\r\n" for t in texts(data)))
                # The program's code path, pick, reaches each line.
                self.assertEqual(set(picks(path, TICKS).values()), set(texts(data)))
        # And the shipped binary under a CGI directory shows one of them.
        status, output = run_in_cgi_directory(path)
        self.assertEqual(status, 0, output)
        self.assertIn(page_line(output), texts(DEFECTS[-1][1]))

    def test_equal_odds_gives_every_line_the_same_chance(self):
        path = self.file("lines", b"a\nabcd\nab\r\n" + b"w" * 40 + b"\n")
        self.assertEqual(tool("fix", "--equal-odds", path)[0], 0)
        status, out, _ = tool("check", path)
        self.assertEqual(status, 0, out)
        self.assertIn("ratio 1.00", out)
        _, odds, _ = tool("odds", path)
        chances = {line.split(" %")[0].split(": ")[1] for line in odds.splitlines()[1:]}
        self.assertEqual(chances, {"25.00"})
        # HTML shows no trailing spaces: the texts are the old ones.
        shown = {text.rstrip(b" ") for text in picks(path, TICKS).values()}
        self.assertEqual(shown, {b"a", b"abcd", b"ab", b"w" * 40})

    def test_keep_empty_keeps_the_empty_lines(self):
        path = self.file("lines", b"a\n\nb\n")
        self.assertEqual(tool("fix", "--keep-empty", path)[0], 1)  # the empty line remains
        self.assertEqual(self.read(path), b"a\r\n\r\nb\r\n")

    def test_keeps_the_mode_and_the_owner(self):
        path = self.file("lines", b"a\nb\n", mode=0o640)
        if as_root():
            os.chown(path, nobody().pw_uid, nobody().pw_gid)
        before = os.stat(path)
        self.assertEqual(tool("fix", path)[0], 0)
        after = os.stat(path)
        self.assertNotEqual(after.st_ino, before.st_ino)
        self.assertEqual((after.st_mode, after.st_uid, after.st_gid),
                         (before.st_mode, before.st_uid, before.st_gid))
        self.assertEqual(sorted(os.listdir(self.folder)), ["lines"])  # no temporary file left

    def test_a_link_stays_and_its_file_is_repaired(self):
        path = self.file("lines", b"a\nb\n")
        link = os.path.join(self.folder, "link")
        os.symlink("lines", link)
        self.assertEqual(tool("fix", link)[0], 0)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(self.read(path), b"a\r\nb\r\n")

    def test_a_file_that_needs_nothing_keeps_its_inode(self):
        path = self.file("lines", b"one\r\ntwo\r\n")
        inode = os.stat(path).st_ino
        status, out, _ = tool("fix", path)
        self.assertEqual((status, out), (0, f"{path}: nothing to repair; left as it is\n"))
        self.assertEqual(os.stat(path).st_ino, inode)

    def test_dry_run_says_what_would_change_and_writes_nothing(self):
        data = b"\xef\xbb\xbfa\nb\r\n\r\nc"
        path = self.file("lines", data)
        inode = os.stat(path).st_ino
        status, out, _ = tool("fix", "--dry-run", path)
        self.assertEqual(status, 1)
        self.assertEqual(out, f"{path}: would remove the byte order mark, make 1 LF-alone end CR LF, "
                              "drop 1 empty line, end the last line with CR LF; 3 lines, 9 bytes; "
                              "nothing written\n")
        self.assertEqual((self.read(path), os.stat(path).st_ino), (data, inode))

    def test_what_cannot_be_replaced_is_left_untouched(self):
        """A directory that cannot take the temporary file, a file that cannot
        be written, an empty file and one of empty lines alone: status 2."""
        as_other = as_root()  # root may write anything: the tool then runs as nobody
        locked = os.path.join(self.folder, "locked")
        os.mkdir(locked)
        in_locked = os.path.join(locked, "lines")
        with open(in_locked, "wb") as out:
            out.write(b"a\nb\n")
        read_only = self.file("read-only", b"a\nb\n", mode=0o444)
        if as_other:
            for path in (locked, in_locked, read_only):
                os.chown(path, nobody().pw_uid, nobody().pw_gid)
        os.chmod(in_locked, 0o666)
        os.chmod(locked, 0o555)
        for path, cause in ((in_locked, "cannot make a temporary file in"),
                            (read_only, "cannot be written (Permission denied); left as it is"),
                            (self.file("empty", b""), "empty file: nothing to repair"),
                            (self.file("blank", b"\r\n \n"), "every line is empty")):
            with self.subTest(path):
                before = self.read(path), os.stat(path).st_ino
                status, out, err = tool("fix", path, as_nobody=as_other)
                self.assertEqual((status, out), (2, ""))
                self.assertIn(cause, err)
                self.assertEqual(len(err.splitlines()), 1)
                self.assertEqual((self.read(path), os.stat(path).st_ino), before)
        self.assertEqual(os.listdir(locked), ["lines"])

    def test_a_repaired_file_it_cannot_read_again_is_said(self):
        strace = shutil.which("strace")
        require(self, strace, "strace is missing")
        path = self.file("lf", b"a\nb\n")
        # The file's second open, after the replacement, fails. A build with
        # the sanitizers looks for leaks without ptrace only.
        options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        result = subprocess.run(
            [strace, "-qq", "-o", "/dev/null", "-P", os.path.realpath(path), "-e", "trace=openat",
             "-e", "inject=openat:error=EACCES:when=2", TOOL, "fix", path],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
            env=dict(os.environ, ASAN_OPTIONS=options))
        self.assertEqual(result.stdout.decode(), f"{path}: made 2 LF-alone ends CR LF; 2 lines, 6 bytes\n")
        self.assertEqual(result.stderr.decode(), f"kestavon-lines: fix: {path}: repaired, but it cannot "
                                                 "be read again to check it (Permission denied)\n")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(self.read(path), b"a\r\nb\r\n")

    def test_a_reader_sees_the_old_file_or_the_new_never_a_mix(self):
        line = b"a line of the lines file, ended by LF alone\n"
        old = line * (10_000_000 // len(line))
        path = self.file("lines", old)
        new = old.replace(b"\n", b"\r\n")
        seen = {"old": 0, "new": 0, "other": 0}
        done = threading.Event()

        def read_in_a_loop():
            while True:
                finished = done.is_set()
                data = self.read(path)
                seen["old" if data == old else "new" if data == new else "other"] += 1
                if finished:
                    return

        reader = threading.Thread(target=read_in_a_loop)
        reader.start()
        while seen["old"] == 0:
            pass
        status = tool("fix", path)[0]
        done.set()
        reader.join()
        self.assertEqual(status, 0)
        self.assertEqual(seen["other"], 0, seen)
        self.assertGreater(seen["new"], 0, seen)


if __name__ == "__main__":
    unittest.main()
