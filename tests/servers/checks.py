"""What the program's responses must be, byte for byte: its header, its
fragment around a line of the lines file, its error page and its reports
of a run-time error stop as a server's log holds them; and the text a
browser shows of a page."""

import html.parser
import os
import re
import time

from machine import EXAMPLES

CRLF = b"\r\n"
HEADER = b"Content-type: text/html" + CRLF + CRLF
BANNER = b'<Font Color="grey">Kestavon v0.1</FONT>'
ERROR_PAGE = CRLF.join([
    b"<HTML>",
    b"The Config file does not exist.<BR>",
    b"Please place the pelko.cfg in your CGI-BIN Directory.<BR>",
    b"<BR> <BR>",
    b"<BR>",
    b"<BR><BR>",
    b"</BODY> </HTML>",
    b"",
])
# The report of a run-time error stop, on standard error, as the program
# writes it (REPORT_LINE) and as a server's log may quote it (REPORT).
REPORT = re.compile(rb"Runtime error (\d+) at [0-9A-F]{8} \([^)\r\n]*\) TID=\d+")
REPORT_LINE = re.compile(REPORT.pattern + rb"\.\r\n")
SSI_DIRECTIVE = b'<!--#include virtual="/cgi-bin/kestavon" -->'



def split_lines(data):
    """The lines of a lines file: only CR LF ends a line."""
    lines = data.split(CRLF)
    if lines and lines[-1] == b"":
        lines.pop()
    return lines


def example_head():
    """Line 2 of the example pelko.cfg: the page head."""
    with open(os.path.join(EXAMPLES, "pelko.cfg"), "rb") as config:
        return re.split(rb"\r?\n", config.read())[1]


def example_lines():
    """The lines of the example lines file."""
    with open(os.path.join(EXAMPLES, "lines.txt"), "rb") as lines:
        return split_lines(lines.read())


def wait_for_report(log_path, tries=50):
    """The first report in a server's log, read a bounded number of times
    (a server may write what it got from the program a moment after it
    answered); None when there is none."""
    for _ in range(tries):
        if os.path.exists(log_path):
            with open(log_path, "rb") as log:
                report = REPORT.search(log.read())
            if report:
                return report
        time.sleep(0.1)
    return None


def fragment_fault(body, head, lines):
    """None when body is lines 3 to 6 of the response, byte-exact, with head
    as the page head and the chosen line one of lines; else what is wrong."""
    parts = body.split(CRLF)
    if len(parts) != 5 or parts[4] != b"":
        return f"not four CR LF lines: {body!r}"
    if parts[0] != head:
        return f"page head {parts[0]!r}, not {head!r}"
    if parts[1] != BANNER:
        return f"banner {parts[1]!r}, not {BANNER!r}"
    if parts[3] != b"</FONT>":
        return f"last line {parts[3]!r}, not b'</FONT>'"
    shown = [b" ..." + line for line in lines]
    cut = [line[:255] for line in shown]
    if parts[2] not in cut:
        return f"line 5 {parts[2]!r} is not ' ...' and a line of the lines file"
    return None


class TextOf(html.parser.HTMLParser):
    """The text inside the element with a given id (all text without one),
    as a browser shows it: markup gone, runs of white space one space."""

    def __init__(self, element_id=None):
        super().__init__(convert_charrefs=True)
        self.element_id = element_id
        self.depth = 0 if element_id else 1
        self.parts = []

    VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}

    def handle_starttag(self, tag, attrs):
        if tag in self.VOID:
            return
        if self.depth:
            self.depth += 1
        elif dict(attrs).get("id") == self.element_id:
            self.depth = 1

    def handle_endtag(self, tag):
        if self.depth and self.element_id:
            self.depth -= 1

    def handle_data(self, data):
        if self.depth:
            self.parts.append(data)

    @classmethod
    def of(cls, markup, element_id=None):
        parser = cls(element_id)
        parser.feed(markup)
        parser.close()
        return " ".join("".join(parser.parts).split())

