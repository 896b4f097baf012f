"""kestavon-lines check: a table of small files with their findings and
exit status, and the JSON report of two of them."""

import json
import os
import re
import subprocess
import unittest

import machine
from lines_support import LINES, TOOL, Folder, tool

LONG = b"x" * 250

# name, bytes, status, findings as (line, byte, words of the message); line 0
# for the whole file.
CASES = [
    ("clean", b"one\r\ntwo\r\n", 0, []),
    ("lf-alone", b"first\nsecond\nthird\n\r\nlast\r\n", 1,
     [(1, 5, 'LF alone ends no line for the program (3 in this line): "first", "second" and '
             '"third" show as one line "firstsecondthird"')]),
    ("cr-alone", b"a\r\nb\rc\r\n", 1, [(2, 4, "CR alone ends no line")]),
    # With no CR LF at all, the whole file is one line that every page shows.
    ("no-cr-lf", b"first\nsecond\nthird\n", 1,
     [(1, 5, 'no CR LF in the whole file: LF alone ends no line for the program, so it sees one '
             'line of 19 bytes, and every page shows its first 16 bytes of text: "first", '
             '"second" and "third" show as one line "firstsecondthird"')]),
    ("cr-only", b"a" * 300 + b"\rb\r", 1,
     [(1, 300, "no CR LF in the whole file: CR alone ends no line for the program, so it sees "
               "one line of 303 bytes, and every page shows its first 251 bytes of text")]),
    ("markup", b"ok\r\n<!-- left open\r\nand <B>bold\r\n", 1,
     [(2, 4, "markup that breaks the page when this line is shown: it opens a comment (<!--) "
             "that nothing closes: the rest of the page is inside it and does not show"),
      (3, 24, "markup left open when this line is shown: it leaves <b> open: the rest of the "
              "page is inside it")]),
    ("long", b"y" + LONG + b"zTAIL\r\n", 1,
     [(1, 251, 'text of 256 bytes; the page shows its first 251 and cuts here: ...'
               '"xxxxxxxxxxxxxxxxxxxxxxxx" | "zTAIL"')]),
    ("broken-character", LONG + "é".encode() + b"\r\n", 1,
     [(1, 251, "text of 252 bytes"), (1, 251, "the page's cut falls inside a UTF-8 character")]),
    ("empty-line", b"a\r\n\r\nb\r\n", 1, [(2, 3, 'empty line: its page shows " ..." alone')]),
    ("byte-order-mark", b"\xef\xbb\xbfa\r\n", 1, [(1, 0, "UTF-8 byte order mark")]),
    ("control", b"a\x00b\r\nc\x1a\r\nd\x07\r\n", 1,
     [(1, 1, "NUL byte"), (2, 6, "Ctrl-Z byte"), (3, 10, 'control byte "\\x07"')]),
    ("empty-file", b"", 1, [(0, 0, "empty file: the program stops with status 100")]),
    ("no-final-end", b"a\r\nb", 1, [(2, 4, "the last line has no CR LF: harmless, but a writer")]),
    ("utf-8", "café €\r\n".encode(), 0, []),
    ("windows-1252", b"caf\xe9\r\nna\xefve \x80\r\n", 1,
     [(1, 3, "byte \\xE9 is not UTF-8: the page's charset decides how such bytes show; "
             "kestavon-lines fix --from CHARSET makes a file written in another charset UTF-8"),
      (2, 8, "byte \\xEF is not UTF-8 (2 in this line)")]),
    # A wide text's bytes are no characters: the encoding is its one finding.
    ("utf-16", "\ufeffone\r\ntwo\r\n".encode("utf-16-le"), 1,
     [(0, 0, "UTF-16LE text (its byte order mark says so): the program reads bytes, so each page "
             "shows NUL bytes between the letters, and the lines are not the file's; fix leaves it "
             "alone until it is UTF-8; convert it: iconv -f UTF-16 -t UTF-8 '{path}' > "
             "'{path}.utf-8', or in place, its owner and mode kept: kestavon-lines fix --from "
             "UTF-16 '{path}'")]),
    ("utf-32", "one\r\ntwo\r\n".encode("utf-32-be"), 1,
     [(0, 0, "UTF-32BE text (by where its NUL bytes fall)")]),
]
# The lines of a report that are no finding.
SUMMARY = re.compile(r": (the program shows|odds: |clean$|\d+ findings?; )")


class Check(Folder):
    def test_each_file_gives_its_findings_and_status(self):
        for name, data, status, findings in CASES:
            with self.subTest(name):
                path = self.file(name, data)
                got, out, err = tool("check", path)
                self.assertEqual((got, err), (status, ""), out)
                listed = [line for line in out.splitlines()
                          if not SUMMARY.match(line.removeprefix(path))]
                self.assertEqual(len(listed), len(findings), out)
                for line, offset, words in findings:
                    where = f"{path}:{line}: byte {offset}: " if line else f"{path}: "
                    self.assertIn(where + words.replace("{path}", path), out)
                summary = f"{len(findings)} finding" + ("s" if len(findings) > 1 else "")
                self.assertIn(f"{path}: clean" if status == 0 else f"{path}: {summary};", out)

    def test_each_line_judged_as_its_page_takes_it(self):
        # Each line of the table between two plain ones: an error or a
        # warning of line 2, at its first <, as its page shows it.
        kinds = {"ok": [], "warning": ["open-element"], "error": ["breaking-markup"]}
        for line, level in LINES:
            with self.subTest(line=line):
                path = self.file("lines.txt", b"before\r\n" + line + b"\r\nafter\r\n")
                status, out, _ = tool("check", "--json", path)
                findings = json.loads(out)["files"][0]["findings"]
                markup = [finding for finding in findings
                          if finding["kind"] in ("open-element", "breaking-markup")]
                self.assertEqual([finding["kind"] for finding in markup], kinds[level], out)
                self.assertEqual(status, 0 if level == "ok" else 1, out)
                for finding in markup:
                    self.assertEqual((finding["line"], finding["offset"], finding["repaired_by_fix"],
                                      finding["breaks_page"]),
                                     (2, 8 + line.index(b"<"), False, level == "error"))

    def test_the_shipped_example_is_clean(self):
        example = os.path.join(machine.EXAMPLES, "lines.txt")
        status, out, err = tool("check", example)
        self.assertEqual((status, err), (0, ""), out)
        self.assertTrue(out.endswith(f"{example}: clean\n"), out)

    def test_tells_the_odds(self):
        path = self.file("odds", b"ab\r\nabcdef\r\nabc\r\n")  # 4, 8 and 5 of 17 bytes
        _, out, _ = tool("check", path)
        self.assertIn(f"{path}: the program shows one of 3 lines", out)
        self.assertIn(f"{path}: odds: 3 lines; the least chance 23.53 % (line 1), the greatest "
                      "47.06 % (line 2), ratio 2.00", out)

    def test_odds_json_has_the_members_of_the_text(self):
        long = b"a line longer than the forty bytes that the listing shows"
        path = self.file("odds", b"ab\r\n" + long + b"\r\nesc \x1b[2J\r\nabc\r\nxy\r\n")
        for top in ([], ["--top", "2"]):
            with self.subTest(top=top):
                status, text, err = tool("odds", path, *top)
                self.assertEqual((status, err), (0, ""))
                status, out, err = tool("odds", "--json", path, *top)
                self.assertEqual((status, err), (0, ""))
                report = json.loads(out)
                self.assertEqual((report["file"], report["status"], report["lines"], report["size"]),
                                 (path, 0, 5, 82))
                odds = report["odds"]
                self.assertTrue(text.startswith(
                    f"{path}: 5 lines; the least chance {odds['least_percent']:.2f} % (line "
                    f"{odds['least_line']}), the greatest {odds['greatest_percent']:.2f} % (line "
                    f"{odds['greatest_line']}), ratio {odds['ratio']:.2f}; each line's chance, "
                    "greatest first:\n"), text)
                listed = re.findall(r'(?m)^line (\d+): ([\d.]+) % \((\d+) bytes\) "(.*?)"(\.\.\.)?$', text)
                self.assertEqual(len(listed), 2 if top else 5)
                self.assertEqual(len(report["chances"]), len(listed))
                for chance, (line, percent, size, shown, cut) in zip(report["chances"], listed):
                    self.assertEqual((chance["line"], f"{chance['percent']:.2f}", chance["bytes"]),
                                     (int(line), percent, int(size)))
                    # The JSON gives the text itself, the listing its start, escaped.
                    self.assertEqual(chance["text"][:40].replace("\x1b", "\\x1B"), shown)
                    self.assertEqual(bool(cut), len(chance["text"]) > 40)
                self.assertEqual(report["chances"][0]["text"], long.decode())
        missing = os.path.join(self.folder, "none")
        status, out, err = tool("odds", "--json", missing)
        self.assertEqual(status, 2)
        report = json.loads(out)
        self.assertEqual(report, {"file": missing, "error": f"{missing}: No such file or directory",
                                  "status": 2})
        self.assertEqual(err, f"kestavon-lines: odds: {report['error']}\n")

    def test_json_holds_the_findings_and_the_odds(self):
        lf = self.file("lf", b"first\nsecond\r\nthird\r\n")
        empty = self.file("empty", b"")
        status, out, _ = tool("check", "--json", lf, empty)
        self.assertEqual(status, 1)
        report = json.loads(out)
        for entry in report["files"]:
            for finding in entry["findings"]:
                self.assertTrue(finding.pop("message"))
        # The chances as computed, not rounded for the eye.
        odds = report["files"][0]["odds"]
        self.assertAlmostEqual(odds.pop("least_percent"), 100 / 3, places=9)
        self.assertAlmostEqual(odds.pop("greatest_percent"), 200 / 3, places=9)
        self.assertEqual(report, {"status": 1, "files": [
            {"file": lf, "size": 21, "lines": 2, "status": 1, "counts": {"lf-alone": 1},
             "findings": [{"kind": "lf-alone", "line": 1, "offset": 5, "repaired_by_fix": True,
                           "breaks_page": False}],
             "odds": {"least_line": 2, "greatest_line": 1, "ratio": 2.0}},
            {"file": empty, "size": 0, "lines": 0, "status": 1, "counts": {"empty-file": 1},
             "findings": [{"kind": "empty-file", "line": 0, "offset": 0, "repaired_by_fix": False,
                           "breaks_page": True}]},
        ]})

    def test_json_of_bytes_that_are_not_utf8(self):
        # A name and a line's text that are not UTF-8 give U+FFFD in their
        # place, and the report stays JSON.
        path = os.path.join(os.fsencode(self.folder), b"caf\xe9")
        with open(path, "wb") as out:
            out.write(b"\xff\nb\r\n")
        status, out, _ = tool("check", "--json", os.fsdecode(path))
        self.assertEqual(status, 1)
        report = json.loads(out)
        self.assertEqual(report["files"][0]["file"], self.folder + "/caf\ufffd")
        # In byte order: the byte that is not UTF-8, then the LF alone after it.
        findings = report["files"][0]["findings"]
        self.assertEqual([finding["kind"] for finding in findings], ["not-utf-8", "lf-alone"])
        message = findings[1]["message"]
        self.assertIn('"\ufffd" and "b" show as one line', message)

    def test_standard_input(self):
        clean = self.file("clean", b"one\r\n")
        for args, given, status, said in [
            (["check", "-"], b"a\nb\r\n", 1, 'standard input:1: byte 1: LF alone ends no line'),
            (["check", clean, "-"], b"", 1, "standard input: empty file"),
            (["odds", "-"], b"a\r\nbb\r\n", 0, 'line 2: 57.14 % (4 bytes) "bb"'),
            (["odds", "--", "-"], b"a\r\n", 0, 'line 1: 100.00 % (3 bytes) "a"'),
            # Standard input has no name to convert in place.
            (["check", "-"], "\ufeffa\r\n".encode("utf-16-le"), 1,
             "fix leaves it alone until it is UTF-8; convert it: iconv -f UTF-16 -t UTF-8\n"),
        ]:
            with self.subTest(args=args):
                got = tool(*args, input=given)
                self.assertEqual(got[0], status, got)
                self.assertIn(said, got[1])
        status, out, _ = tool("check", "--json", "-", input=b"one\r\n")
        self.assertEqual((status, json.loads(out)["files"][0]["file"]), (0, "-"))
        # A standard input that cannot be read, whatever its kind, is status 2.
        for path, flags in [(self.folder, os.O_RDONLY), (os.devnull, os.O_WRONLY)]:
            given = os.open(path, flags)
            try:
                result = subprocess.run([TOOL, "check", "-"], stdin=given, capture_output=True,
                                        timeout=60)
            finally:
                os.close(given)
            self.assertEqual(result.returncode, 2, path)
            self.assertIn(b"kestavon-lines: check: standard input: ", result.stderr)

    def test_json_names_a_wide_encoding(self):
        path = self.file("wide", "\ufeffone\r\n".encode("utf-16-be"))
        status, out, _ = tool("check", "--json", path)
        self.assertEqual(status, 1)
        entry = json.loads(out)["files"][0]
        self.assertEqual(entry["encoding"], {"name": "UTF-16BE", "byte_order_mark": True,
                                             "convert_from": "UTF-16"})
        self.assertEqual(entry["counts"], {"wide-encoding": 1})
        self.assertIn(f"kestavon-lines fix --from UTF-16 '{path}'",
                      entry["findings"][0]["message"])

    def test_a_file_it_cannot_check(self):
        status, out, err = tool("check", os.path.join(self.folder, "none"))
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err, f"kestavon-lines: check: {self.folder}/none: No such file or directory\n")
        # In JSON too, each file has its status, beside the others'.
        clean = self.file("clean", b"one\r\n")
        status, out, _ = tool("check", "--json", os.path.join(self.folder, "none"), clean)
        self.assertEqual(status, 2)
        report = json.loads(out)
        self.assertEqual(report["status"], 2)
        self.assertEqual(report["files"][0], {"file": os.path.join(self.folder, "none"),
                                              "error": "No such file or directory", "status": 2})
        self.assertEqual(report["files"][1]["status"], 0)
        status, out, _ = tool("check", self.folder)
        self.assertEqual(status, 1)
        self.assertIn(f"{self.folder}: not a regular file (a directory): the program stops with "
                      "status 21", out)

    def test_usage(self):
        self.assertEqual(tool("check")[0], 2)
        self.assertEqual(tool("check", "--bogus", "x")[0], 2)
        status, out, _ = tool("check", "--help")
        self.assertEqual(status, 0)
        self.assertIn("usage: kestavon-lines check", out)
        self.assertEqual(tool("nonsense")[0], 2)

    def test_every_subcommand_listed_and_run(self):
        # The list of subcommands and the dispatch come from one table: each
        # command listed has its own usage, and none is missing.
        status, listed, _ = tool("--help")
        self.assertEqual(status, 0)
        self.assertEqual(tool()[0], 2)
        commands = [line.split()[0] for line in listed.splitlines()[2:]
                    if line.startswith("  ") and not line.startswith("   ")]
        self.assertEqual(commands, ["check", "fix", "odds", "pick", "doctor"])
        for command in commands:
            status, out, _ = tool(command, "--help")
            self.assertEqual(status, 0, command)
            usage = out.splitlines()[0]
            self.assertIn("  " + usage.removeprefix("usage: kestavon-lines "), listed)
        status, out, _ = tool("--version")
        self.assertEqual(status, 0)
        self.assertRegex(out, r"^kestavon-lines \d+\.\d+\S*\n$")


if __name__ == "__main__":
    unittest.main()
