"""What the tests of kestavon-lines share: running the tool and the shipped
binary, temporary folders, and the lines of a lines file."""

import atexit
import contextlib
import os
import pty
import pwd
import shlex
import shutil
import subprocess
import tempfile
import unittest

# qemu-user, for a tool built for another processor (cmake/emulated-process-tests.cmake).
EMULATOR = os.environ.get("KESTAVON_LINES_EMULATOR", "")


def _runnable(binary, folder=None):
    """A path that runs `binary` as a program is run: the binary itself, or
    under EMULATOR a script beside a copy of it (in `folder`, else a new one)
    that starts it there by name, as nothing here relies on binfmt_misc."""
    if not EMULATOR:
        return binary
    if folder is None:
        folder = tempfile.mkdtemp(prefix="kestavon-lines-emulated-")
        atexit.register(shutil.rmtree, folder, True)
        os.chmod(folder, 0o755)
    name = os.path.basename(binary)
    copy = shutil.copy(binary, os.path.join(folder, name + ".binary"))
    os.chmod(copy, 0o755)
    script = os.path.join(folder, name)
    with open(script, "w") as out:
        out.write(f'#!/bin/sh\nexec {shlex.quote(EMULATOR)} {shlex.quote(copy)} "$@"\n')
    os.chmod(script, 0o755)
    return script


TOOL_BINARY = os.environ["KESTAVON_LINES"]
TOOL = _runnable(TOOL_BINARY)
# The tool with the tests' pause (paused_tool_main.cpp).
PAUSED_TOOL_BINARY = os.environ["KESTAVON_LINES_PAUSED"]
PAUSED_TOOL = _runnable(PAUSED_TOOL_BINARY)
PROGRAM = os.environ["KESTAVON_PROGRAM"]
CRLF = b"\r\n"
HEADER = b"Content-type: text/html" + CRLF + CRLF

# Lines of a lines file and what each does to its page after the example's
# head, as headless Chromium shows it (LinesInABrowser in test_doctor.py
# holds the table to it): "ok", "warning" when the rest of the page ends
# up inside an element the line opens, "error" when the rest of the page
# does not show or stays inside the element that includes the fragment.
LINES = [
    (b"plain text", "ok"),
    (b"<B>Bold</B> and <I>italic</I>, <A HREF=\"/\">a link</A>", "ok"),
    (b"3 < 4 and 4 > 3, a <- b", "ok"),
    (b"<!-- a note -->text", "ok"),
    (b"one<BR>two", "ok"),
    (b"<SPAN>a span left open", "ok"),
    (b"<SCRIPT>let told = 1;</SCRIPT>text", "ok"),
    (b"<B>bold left open", "warning"),
    (b"<I><B>two left open", "warning"),
    (b'<A HREF="/">a link left open', "warning"),
    (b"<DIV>a block left open", "warning"),
    # The page shows 251 bytes of a line: the cut leaves <B> open.
    (b"<B>" + b"x" * 260 + b"</B>", "warning"),
    (b"<!-- left open", "error"),
    (b"<!-- left open>", "error"),
    (b"<B", "error"),
    (b'<A HREF="/x>y', "error"),
    (b"<?php echo 1;", "error"),
    (b'<FONT COLOR="red">a font left open', "error"),
    (b"<TABLE><TR><TD>a cell", "error"),
] + [(b"<" + name + b">text", "error") for name in (
    b"script", b"style", b"title", b"textarea", b"xmp", b"iframe", b"noembed", b"noframes",
    b"noscript", b"plaintext")]


def require(test, present, missing):
    """Ends `test` at once unless `present`: under CI=true, where everything
    the tests need is installed, as a failure; elsewhere as a skip."""
    if not present:
        if os.environ.get("CI") == "true":
            test.fail(missing)
        test.skipTest(missing)


def as_root():
    return os.geteuid() == 0


def nobody():
    return pwd.getpwnam("nobody")


def drop_to_nobody(groups=()):
    """For preexec_fn: the child runs as nobody (the tests run as root), a
    member of `groups` as well."""
    entry = nobody()
    os.setgroups(list(groups))
    os.setgid(entry.pw_gid)
    os.setuid(entry.pw_uid)


_copies_for_nobody = {}


def tool_for_nobody(program=None):
    """A copy of the tool (or of `program`) that nobody may run, whatever
    folders the build lies in; made once, removed when the tests end."""
    program = program or TOOL_BINARY
    if program not in _copies_for_nobody:
        folder = tempfile.mkdtemp(prefix="kestavon-lines-tool-")
        atexit.register(shutil.rmtree, folder, True)
        os.chmod(folder, 0o755)
        copy = shutil.copy(program, os.path.join(folder, "kestavon-lines"))
        os.chmod(copy, 0o755)
        _copies_for_nobody[program] = _runnable(copy, folder) if EMULATOR else copy
    return _copies_for_nobody[program]


def tool(*args, as_nobody=False, groups=(), cwd=None, input=None, preexec_fn=None):
    """Runs kestavon-lines with `input` (bytes) as standard input, or none,
    as nobody (in `groups` too) when asked; returns (status, standard
    output, standard error)."""
    program = tool_for_nobody() if as_nobody else TOOL
    if as_nobody:
        preexec_fn = lambda: drop_to_nobody(groups)  # noqa: E731
    result = subprocess.run([program, *args], stdin=None if input is not None else subprocess.DEVNULL,
                            input=input, capture_output=True, timeout=120, cwd=cwd,
                            preexec_fn=preexec_fn)
    return result.returncode, result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")


def raw_controls(said):
    """The control characters in `said` but LF: C0, DEL and C1, the latter
    as UTF-8 or as bytes 0x80 to 0x9F outside UTF-8."""
    text = said.decode("utf-8", "surrogateescape")
    return [c for c in text if (ord(c) < 0x20 and c != "\n") or 0x7F <= ord(c) <= 0x9F
            or 0xDC80 <= ord(c) <= 0xDC9F]


def on_a_terminal(args):
    """Runs the tool with standard output and error on one terminal; returns
    (status, what the terminal got)."""
    master, slave = pty.openpty()
    try:
        process = subprocess.Popen([TOOL, *args], stdin=subprocess.DEVNULL, stdout=slave,
                                   stderr=slave)
        os.close(slave)
        slave = -1
        got = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal's other end has closed
                break
            if not chunk:
                break
            got += chunk
        return process.wait(timeout=120), got
    finally:
        os.close(master)
        if slave >= 0:
            os.close(slave)


class PausedFix:
    """`kestavon-lines fix ARGS` stopped at `at` ("read", "replace", "names" or "rename", see
    lines/test_pause.h): made once the tool says it has stopped there, or
    has ended before; resume() lets it go on and gives (status, standard
    output, standard error). `wrapper`: the command that runs the tool, if
    any (strace and its options, say), with `environment` in place of the
    tests' own when given."""

    def __init__(self, *args, at, as_nobody=False, wrapper=(), environment=None):
        program = tool_for_nobody(PAUSED_TOOL_BINARY) if as_nobody else PAUSED_TOOL
        self.process = subprocess.Popen(
            [*wrapper, program, "fix", *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=dict(environment or os.environ, KESTAVON_LINES_PAUSE_AT=at),
            preexec_fn=drop_to_nobody if as_nobody else None)
        self.said = self.process.stderr.readline().decode(errors="replace")
        self.paused = self.said == f"paused at {at}\n"

    def resume(self):
        out, err = self.process.communicate(timeout=120)
        said = "" if self.paused else self.said
        return self.process.returncode, out.decode(errors="replace"), said + err.decode(errors="replace")


@contextlib.contextmanager
def protected_symlinks(test):
    """fs.protected_symlinks on while it lasts, then as it was; ends `test`
    through require() where it cannot be set."""
    setting = "/proc/sys/fs/protected_symlinks"
    try:
        with open(setting) as current:
            old = current.read().strip()
        with open(setting, "w") as out:
            out.write("1")
    except OSError as error:
        require(test, False, f"fs.protected_symlinks cannot be set: {error}")
    try:
        yield
    finally:
        with open(setting, "w") as out:
            out.write(old)


def picks(path, ticks):
    """The shown text of every tick in the range "A-B", by tick."""
    status, out, err = tool("pick", path, "--tick", ticks)
    assert status == 0, err
    shown = {}
    for line in out.encode().split(b"\n")[:-1]:
        tick, _, text = line.partition(b"\t")
        shown[int(tick)] = text
    return shown


def texts(data):
    """The texts of a file with CR LF, LF or CR ending one, and without the
    byte order mark, empty and blank ones left out: what fix keeps."""
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    pieces = data.replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n")
    return [piece for piece in pieces if piece.strip(b" \t")]


@contextlib.contextmanager
def cgi_directory(lines_path, head=b"Head"):
    """A CGI directory of its own with the shipped binary and a pelko.cfg
    naming `lines_path`, removed at the end; gives a function that runs the
    binary from another directory, as a server runs it, and returns
    (status, output)."""
    root = tempfile.mkdtemp(prefix="kestavon-lines-cgi-")
    try:
        os.chmod(root, 0o755)
        cgi = os.path.join(root, "cgi-bin")
        os.mkdir(cgi)
        program = shutil.copy(PROGRAM, os.path.join(cgi, "kestavon"))
        with open(os.path.join(cgi, "pelko.cfg"), "wb") as cfg:
            cfg.write(os.fsencode(lines_path) + CRLF + head + CRLF)

        def run():
            result = subprocess.run([program], cwd="/", stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=30)
            return result.returncode, result.stdout

        yield run
    finally:
        shutil.rmtree(root)


def run_in_cgi_directory(lines_path, head=b"Head"):
    """Runs the shipped binary once from a CGI directory of its own, as
    `cgi_directory` does; returns (status, output)."""
    with cgi_directory(lines_path, head) as run:
        return run()


def page_line(output):
    """The chosen line's text of a page."""
    lines = output.split(CRLF)
    assert output.startswith(HEADER) and len(lines) == 7, output
    assert lines[4].startswith(b" ..."), output
    return lines[4][4:]


class Folder(unittest.TestCase):
    """A temporary folder for each test, reachable by an unprivileged user."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kestavon-lines-")
        os.chmod(self.folder, 0o755)

    def tearDown(self):
        for root, folders, _ in os.walk(self.folder):
            for name in folders:
                os.chmod(os.path.join(root, name), 0o755)
        shutil.rmtree(self.folder)

    def file(self, name, data, mode=0o644):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as out:
            out.write(data)
        os.chmod(path, mode)
        return path

    def read(self, path):
        with open(path, "rb") as data:
            return data.read()
