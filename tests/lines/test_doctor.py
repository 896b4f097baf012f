"""kestavon-lines doctor: a table of broken installations, each with its
finding, and a sound one with none; as nobody, and as the usual server user
when root names none, when the tests run as root. The program that doctor
runs is held apart from the terminal and the handles doctor was given."""

import ctypes
import concurrent.futures
import html
import itertools
import json
import os
import pty
import pwd
import re
import select
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest

import checks
import clients
import machine
from lines_support import (CRLF, EMULATOR, LINES, PROGRAM, TOOL, Folder, as_root, cgi_directory,
                           drop_to_nobody, nobody, raw_controls, require, tool,
                           tool_for_nobody)

# Why a tool under qemu-user cannot end what a run leaves behind: qemu
# refuses the prctl that makes the tool the reaper of its orphans.
SUBREAPER_UNDER_QEMU = ("qemu-user refuses PR_SET_CHILD_SUBREAPER (EINVAL): the processes a run "
                        "leaves are not the emulated tool's to end")

HEAD = b'<FONT SIZE="2">Thought for the day:'
# Page heads and what they do to the page, as headless Chromium shows it
# (HeadsInABrowser holds the table to it): "ok", "warning" when the rest
# of the page ends up inside an element the head opens, "error" when the
# banner, the chosen line or the rest of the page do not show, or the
# banner's own tag is taken into one the head leaves open.
HEADS = [
    (HEAD, "ok"),
    (b"<!-- a note -->Thought for the day:", "ok"),
    (b"<I>Thought</I> for the day:", "ok"),
    (b"<!-->Thought", "ok"),
    (b"<B>Thought for the day:", "warning"),
    (b"<DIV><I>Thought", "warning"),
    (b"<!-- comment", "error"),
    (b"<!-- comment>", "error"),
    (b"<B><!-- comment", "error"),
    (b'<FONT SIZE="2"', "error"),
    (b'<A HREF="/x>Thought', "error"),
] + [(b"<" + name + b">Thought", "error") for name in (
    b"script", b"style", b"title", b"textarea", b"xmp", b"noscript", b"iframe", b"noembed",
    b"plaintext")]

# The commands a mend may be; any other mend is advice in words.
MEND_COMMANDS = {"chmod", "chgrp", "setfacl", "chattr", "sed", "kestavon-lines"}

# A CGI program that tries what a hostile one would: to type into the
# terminal of whoever runs doctor (TIOCSTI on each standard handle and on
# /dev/tty), to read handles beyond its three, to see the caller's
# environment, to draw on the terminal, and to leave a process behind.
# With HANG, the program closes its output and never ends.
HOSTILE = r"""#!/usr/bin/python3
import fcntl, os, sys, termios, time
tries = []
for name in ("0", "1", "2", "/dev/tty"):
    try:
        fd = int(name) if name.isdigit() else os.open(name, os.O_RDWR)
        for byte in b"ih" + b"dn":
            fcntl.ioctl(fd, termios.TIOCSTI, bytes([byte]))
        tries.append(name + ":typed")
    except OSError as error:
        tries.append(name + ":" + str(error.errno))
seen = sorted(int(fd) for fd in os.listdir("/proc/self/fd") if int(fd) > 2)
handles = [fd for fd in seen if os.path.exists("/proc/self/fd/%d" % fd)]
sys.stdout.write("tiocsti " + " ".join(tries) + "\n")
standard = [os.readlink("/proc/self/fd/%d" % fd).split("[")[0] for fd in (0, 1, 2)]
sys.stdout.write("handles %s %s uid %d\n" % (standard, handles, os.getuid()))
sys.stdout.write("environment " + " ".join(sorted(os.environ)) + "\n")
sys.stdout.write("draw \x1b[2J\x1b]0;title\x07\n")
sys.stdout.flush()
# The sleeper leaves the program's group and session, and its parent ends.
told, tell = os.pipe()
if os.fork() == 0:
    os.setsid()
    pid = os.fork()
    if pid == 0:
        os.close(tell)
        os.closerange(0, 3)
        time.sleep(300)
        os._exit(0)
    os.write(tell, b"%d" % pid)
    os._exit(0)
os.close(tell)
sys.stdout.write("sleeper %s\n" % os.read(told, 20).decode())
sys.stdout.flush()
if HANG:
    os.closerange(0, 3)
    time.sleep(300)
"""


# Programs that turn on the checks that run them, each after telling its
# process number and its parent's: ATTACK names what it does. "stop parent"
# and "kill parent" signal the process that ran them and leave a sleeper
# in a session of its own; "nested sessions" leaves 100 processes, each
# in a session of its own and the parent of the next; "flood output" and
# "flood error" write 1 GiB with no newline.
CONTAINED = r"""#!/usr/bin/python3
import os, signal, sys, time
sys.stdout.write("pid %d parent %d\n" % (os.getpid(), os.getppid()))
sys.stdout.flush()

def sleeper():
    if os.fork() == 0:
        os.setsid()
        if os.fork() == 0:
            os.closerange(0, 3)
            time.sleep(300)
        os._exit(0)
    os.wait()

if ATTACK in ("stop parent", "kill parent"):
    sleeper()
    parent = os.getppid()
    os.kill(parent, signal.SIGSTOP if ATTACK == "stop parent" else signal.SIGKILL)
    time.sleep(0.2)
    sys.stdout.write("signalled %d\n" % parent)
elif ATTACK == "nested sessions":
    told, tell = os.pipe()
    depth = 0
    while depth < 100 and os.fork() == 0:
        os.setsid()
        depth += 1
    if depth > 0:
        os.close(told)
        if depth == 100:
            os.write(tell, b"x")
        os.close(tell)
        os.closerange(0, 3)
        time.sleep(300)
        os._exit(0)
    os.close(tell)
    os.read(told, 1)  # the deepest has started
    sys.stdout.write("nested\n")
elif ATTACK.startswith("flood"):
    chunk = b"x" * 65536
    for _ in range(16384):
        os.write(1 if ATTACK == "flood output" else 2, chunk)
"""

# What each attack on the checks makes doctor say on standard error, with
# the checks and the program in a PID namespace of their own (where no
# signal of the program reaches its parent, so only its sleeper is left to
# end), and without one.
LEFT_RUNNING = "it left processes running when it ended; doctor ended its run"
ATTACKS = [
    ("stop parent", LEFT_RUNNING,
     "were stopped by signal 19: the program stopped its checks, or another process did"),
    ("kill parent", LEFT_RUNNING,
     "ended by signal 9: the program stopped its checks, or another process did"),
    ("nested sessions", LEFT_RUNNING, LEFT_RUNNING),
    ("flood output", "it wrote more than 64 KiB to its standard output",
     "it wrote more than 64 KiB to its standard output"),
    ("flood error", "it wrote more than 64 KiB to its standard error",
     "it wrote more than 64 KiB to its standard error"),
]

# Far above what doctor, its checks and a small program take, far below
# the gigabyte a flood would cost if it were kept.
PEAK_RSS_BOUND = 128 * 1024 * 1024


def without_namespaces():
    """For preexec_fn: root as a container without CAP_SYS_ADMIN runs it,
    where the kernel refuses a new PID namespace; setuid and setgid are
    left."""
    pr_capbset_drop, cap_sys_admin = 24, 21
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(pr_capbset_drop, cap_sys_admin, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "PR_CAPBSET_DROP")


def pid_namespaces_allowed():
    """Whether this process may make a PID namespace (tried in a child)."""
    child = os.fork()
    if child == 0:
        clone_newpid = 0x20000000
        os._exit(0 if ctypes.CDLL(None).unshare(clone_newpid) == 0 else 1)
    return os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]) == 0


def processes_running(program, as_program=False):
    """The processes still running whose command line names `program`
    (doctor's own and its checks' among them), or, `as_program`, that run
    it."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                arguments = cmdline.read().split(b"\0")
            if os.fsencode(program) not in arguments[:2 if as_program else None]:
                continue
            with open(f"/proc/{entry}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] != "Z":
                    found.append(int(entry))
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            pass
    return found


def fixed(status):
    """What of a file's status a command can change, the time it was last
    read aside."""
    return (status.st_ino, status.st_mode, status.st_nlink, status.st_uid, status.st_gid,
            status.st_size, status.st_mtime_ns, status.st_ctime_ns)


class Doctor(Folder):
    def install(self, configuration=None, lines=b"one\r\ntwo\r\n", lines_mode=0o666, cfg_mode=0o644,
                head=HEAD, cgi_mode=0o755, lines_folder=None, linked=False, attribute=None):
        """A CGI directory (of `cgi_mode`) with the program, its pelko.cfg
        (unless False is given for it; by default the lines file's path and
        `head`) and a lines file (in `lines_folder`, of that mode, when one
        is given, named in pelko.cfg through a symbolic link to that folder
        when `linked`, with the chattr `attribute` when one is given)."""
        cgi = os.path.join(self.folder, "cgi-bin")
        os.mkdir(cgi, 0o755)
        program = os.path.join(cgi, "kestavon")
        shutil.copy(PROGRAM, program)
        name = "lines.txt"
        if lines_folder is not None:
            os.mkdir(os.path.join(self.folder, "data"))
            name = os.path.join("data", name)
        lines_path = self.file(name, lines, mode=lines_mode)
        named = lines_path
        if linked:
            os.symlink("data", os.path.join(self.folder, "link"))
            named = os.path.join(self.folder, "link", "lines.txt")
        if configuration is None:
            configuration = os.fsencode(named) + CRLF + head + CRLF
        if configuration is not False:
            cfg = os.path.join(cgi, "pelko.cfg")
            with open(cfg, "wb") as out:
                out.write(configuration.replace(b"LINES", os.fsencode(lines_path)))
            os.chmod(cfg, cfg_mode)
        if as_root():
            for root, folders, names in os.walk(self.folder):
                for entry in folders + names:
                    os.chown(os.path.join(root, entry), 0, 0, follow_symlinks=False)
        if lines_folder is not None:
            os.chmod(os.path.dirname(lines_path), lines_folder)
        os.chmod(cgi, cgi_mode)
        if attribute:
            self.set_attribute(lines_path, attribute)
        return program, lines_path

    def set_attribute(self, path, attribute):
        """chattr +`attribute` on `path`, cleared again when the test ends."""
        require(self, shutil.which("chattr"), "chattr is missing (apt-get install e2fsprogs)")
        if not as_root():
            self.skipTest("only root may set the immutable and append-only attributes")
        setting = subprocess.run(["chattr", "+" + attribute, path], capture_output=True)
        if setting.returncode != 0:
            # Where the file system has no such attributes there is nothing
            # to find; root on a file system with them (ext4, tmpfs) has.
            require(self, False, f"chattr +{attribute} fails here: {setting.stderr.decode()}")

    def tearDown(self):
        # A file left immutable by a failed test cannot be removed.
        if as_root() and shutil.which("chattr"):
            subprocess.run(["chattr", "-R", "-ia", self.folder], capture_output=True)
        super().tearDown()

    def doctor(self, program, as_user):
        return tool("doctor", program, *(["--user", "nobody"] if as_user else []))

    def assert_json_has_the_members_of_the_text(self, args, text):
        """doctor ARGS --json gives what its text `text` says, member by
        member; returns the report."""
        status, out, err = tool("doctor", *args, "--json")
        self.assertEqual(err, "", out)
        # A run's thread number and chosen line differ from run to run.
        report = json.loads(re.sub(r"TID=\d+", "TID=N", out))
        text = re.sub(r"(?m)^  \|  \.\.\..*$", "  |  ...LINE", re.sub(r"TID=\d+", "TID=N", text))
        if "run" in report:
            report["run"]["output"] = [" ...LINE" if line.startswith(" ...") else line
                                       for line in report["run"]["output"]]
        self.assertEqual(set(report), {"program", "user", "usual_server_user", "findings", "run",
                                       "errors", "warnings", "status"} - ({"run"} - set(report)))
        self.assertEqual(report["status"], status)
        said = ""
        if report["usual_server_user"]:
            said += (f"doctor: acting as {report['user']}, the usual server user here "
                     "(--user NAME for another)\n")
        for finding in report["findings"]:
            said += f"{finding['level']}: {finding['subject']}: {finding['what']}\n"
            said += f"  the page: {finding['page']}\n" if finding["page"] else ""
            said += f"  mend: {finding['mend']}\n" if finding["mend"] else ""
        errors, warnings = report["errors"], report["warnings"]
        self.assertEqual((errors, warnings), tuple(
            sum(f["level"] == level for f in report["findings"]) for level in ("error", "warning")))
        said += ("doctor: the installation is sound\n" if errors + warnings == 0 else
                 f"doctor: {errors} error{'s' * (errors != 1)}, {warnings} warning"
                 f"{'s' * (warnings != 1)}\n")
        # The text shows the run where it came, among the findings.
        ran = re.compile(r"(?m)^ran .*\n(  \| .*\n)*(  standard error: .*\n)?")
        shown = ran.search(text)
        self.assertEqual(bool(shown), "run" in report, text)
        if shown:
            run = report["run"]
            self.assertEqual(run["program"], report["program"])
            ended = f"ended by signal {run['signal']}" if "signal" in run else f"status {run['status']}"
            self.assertEqual(shown.group(0), f"ran {run['program']} as {run['user']} from {run['from']}: "
                             f"{ended}\n" + "".join(f"  | {line}\n" for line in run["output"])
                             + (f"  standard error: {run['standard_error']}\n"
                                if run["standard_error"] else ""))
            text = text[:shown.start()] + text[shown.end():]
        self.assertEqual(said, text)
        return report

    def run_mends(self, out):
        """Runs each mend that doctor printed as a command, as the caller."""
        mends = re.findall(r"(?m)^  mend: (.*)$", out)
        commands = [mend for mend in mends if mend.split()[0] in MEND_COMMANDS]
        for command in commands:
            if command.startswith("kestavon-lines "):
                command = shlex.quote(TOOL) + command[len("kestavon-lines"):]
            mended = subprocess.run(command, shell=True, capture_output=True, stdin=subprocess.DEVNULL)
            self.assertEqual(mended.returncode, 0, f"{command}: {mended.stderr.decode()}")
        return commands

    def check_cases(self, as_user):
        # The checks act as another user whenever root runs them: nobody when
        # named, else www-data; then the files are root's.
        other = as_root()
        cfg = lambda line1: line1 + CRLF + HEAD + CRLF
        # (name, install's arguments, the finding, whether its mend is a
        # command, run then, after which doctor no longer finds it)
        cases = [
            ("no pelko.cfg", dict(configuration=False),
             "pelko.cfg: cannot be found (No such file or directory)", False),
            ("empty line 1", dict(configuration=b"\r\n" + HEAD + b"\r\n"), "line 1 is empty", False),
            ("relative path", dict(configuration=cfg(b"../lines.txt")), "is a relative path", True),
            ("byte order mark on line 1", dict(configuration=cfg(b"\xef\xbb\xbfLINES")),
             "line 1 begins with a byte order mark (EF BB BF), which the program takes as the first "
             f'bytes of the path: EF BB BF, then "{os.path.join(tempfile.gettempdir(), "kestavon-lines-")}',
             True),
            ("blank after line 1", dict(configuration=cfg(b"LINES \t")),
             "line 1 ends in a blank, which the program keeps", True),
            ("CR alone after line 1", dict(configuration=b"LINES\r" + HEAD + b"\r"),
             "line 1 holds a CR alone, which ends no line for the program", True),
            ("LF-alone lines file", dict(lines=b"first\nsecond\n"),
             "lines.txt:1: byte 5: no CR LF in the whole file: LF alone ends no line", True),
            ("CR-alone lines file", dict(lines=b"first\rsecond\r"),
             "lines.txt:1: byte 5: no CR LF in the whole file: CR alone ends no line", True),
            ("unsearchable CGI directory", dict(cgi_mode=0o711 - 0o011 if other else 0o600),
             "cannot search this directory (Permission denied), so", True),
            ("unsearchable lines directory", dict(lines_folder=0o700 if other else 0o600),
             "cannot search this directory (Permission denied), so", True),
            ("unsearchable directory behind a link", dict(lines_folder=0o700 if other else 0o600,
                                                          linked=True),
             "/data: " + ("www-data" if other and not as_user else "nobody" if other else
                          pwd.getpwuid(os.geteuid()).pw_name) + " cannot search this directory", True),
            ("unreadable pelko.cfg", dict(cfg_mode=0o600 if other else 0o200),
             "pelko.cfg: cannot be read by", True),
            ("read-only lines file", dict(lines_mode=0o644 if other else 0o444),
             "lines.txt: the lines file cannot be written by", True),
            ("immutable lines file", dict(attribute="i"),
             "the lines file is immutable (its attribute i)", True),
            ("append-only lines file", dict(attribute="a"),
             "the lines file is append-only (its attribute a)", True),
            ("UTF-16 lines file", dict(lines="\ufeffone\r\n".encode("utf-16-le")),
             "lines.txt: UTF-16LE text (its byte order mark says so)", True),
        ]
        for name, setup, finding, mended in cases:
            with self.subTest(name=name, as_user=as_user):
                self.tearDown()
                self.setUp()
                program, _ = self.install(**setup)
                status, out, err = self.doctor(program, as_user)
                self.assertEqual((status, err), (1, ""), out)
                self.assertIn(finding, out)
                self.assert_json_has_the_members_of_the_text(
                    [program, *(["--user", "nobody"] if as_user else [])], out)
                self.assertRegex(out, r"(?m)^  mend: ")
                self.assertRegex(out, r"(?m)^doctor: \d+ errors?, \d+ warnings?$")
                self.assertEqual(bool(self.run_mends(out)), mended, out)
                if mended:
                    status, again, err = self.doctor(program, as_user)
                    self.assertNotIn(finding, again)
                    self.assertEqual((status, err), (0, ""), again)

    def test_heads(self):
        for head, level in HEADS:
            with self.subTest(head=head):
                self.tearDown()
                self.setUp()
                program, _ = self.install(head=head)
                status, out, err = self.doctor(program, False)
                said = re.search(r"(?m)^(ok|warning|error): .*pelko\.cfg: line 2", out)
                self.assertEqual((said and said.group(1), err), (level, ""), out)
                self.assertEqual(status, 0 if level == "ok" else 1, out)
                if level == "ok":
                    continue
                # Each mend that is a command makes the head sound; only
                # <plaintext>, which nothing closes, needs an edit.
                self.assertEqual(bool(self.run_mends(out)), b"plaintext" not in head, out)
                if b"plaintext" not in head:
                    status, again, _ = self.doctor(program, False)
                    self.assertRegex(again, r"(?m)^ok: .*pelko\.cfg: line 2")
                    self.assertEqual(status, 0, again)

    def test_lines_of_the_file(self):
        # Each finding of a line that breaks every page, or the page it is
        # shown in, is an error; one that leaves an element open a warning.
        cases = [(b"one\r\n" + line + b"\r\n", level, b"<" in line and b"lines.txt:2: byte %d: " % (5 + line.index(b"<")))
                 for line, level in LINES]
        cases += [(b"first\nsecond\n", "error", b"lines.txt:1: byte 5: no CR LF in the whole file"),
                  (b"first\rsecond\r", "error", b"lines.txt:1: byte 5: no CR LF in the whole file"),
                  # One piece alone is no glued line: the page shows it whole.
                  (b"first\n", "warning", b"lines.txt:1: byte 5: LF alone ends no line")]
        for lines, level, finding in cases:
            with self.subTest(lines=lines):
                self.tearDown()
                self.setUp()
                program, _ = self.install(lines=lines)
                status, out, err = self.doctor(program, False)
                self.assertEqual((status, err), (0 if level == "ok" else 1, ""), out)
                if level == "ok":
                    self.assertTrue(out.endswith("doctor: the installation is sound\n"), out)
                    continue
                said = re.search(r"(?m)^(warning|error): .*" + re.escape(finding.decode()), out)
                self.assertEqual(said and said.group(1), level, out)
                self.assertRegex(out[said.end():], r"^.*\n(  the page: .*\n)?  mend: (kestavon-lines fix|edit line) ")

    def test_lines_judged_after_the_configured_head(self):
        # The page's last line closes a FONT: after a head that opens one, a
        # line's own FONT keeps the rest of the page inside the fragment;
        # after a head that opens none, it is what that closing tag ends.
        for head, level in [(HEAD, "error"), (b"Thought for the day:", None),
                            # After a head that breaks every page, as after the example's.
                            (b"<!-- Thought", "error")]:
            with self.subTest(head=head):
                self.tearDown()
                self.setUp()
                program, _ = self.install(lines=b'<FONT COLOR="red">red\r\n', head=head)
                _, out, _ = self.doctor(program, False)
                said = re.search(r"(?m)^(warning|error): .*lines\.txt:1: byte 0: markup", out)
                self.assertEqual(said and said.group(1), level, out)

    def write_line_1(self, program, line_1):
        with open(os.path.join(os.path.dirname(program), "pelko.cfg"), "wb") as cfg:
            cfg.write(line_1 + CRLF + HEAD + CRLF)

    def test_a_cr_in_line_1_that_the_program_drops(self):
        # The program drops each CR of line 1 and reads on: "DIR/\rlines.txt"
        # names the lines file. Split at the CR, the line would name DIR.
        program, lines = self.install()
        named = os.fsencode(lines)
        cfg = os.path.join(os.path.dirname(program), "pelko.cfg")
        for line_1 in (named.replace(b"/lines.txt", b"/\rlines.txt"), named + b"\r"):
            with self.subTest(line_1=line_1):
                self.write_line_1(program, line_1)
                status, out, err = self.doctor(program, False)
                self.assertEqual((status, err), (0, ""), out)
                self.assertIn(f'ok: {cfg}: line 1 holds a CR alone, which ends no line for the '
                              f'program: it drops the CR and reads on to the next LF, so the path '
                              f'is "{lines}", which the program opens\n', out)
        # One that names no file, nor does what comes before it: no sed.
        self.write_line_1(program, named + b".gone\rx")
        status, out, _ = self.doctor(program, False)
        self.assertEqual(status, 1, out)
        self.assertIn("line 1 holds a CR alone", out)
        self.assertIn("  mend: write the lines file's path alone on line 1, ended by CR LF\n", out)

    def test_a_relative_line_1_is_mended_with_what_the_program_opens(self):
        # From the program's own directory, where CGI servers start it, the
        # kernel takes "link/.." through the link: to DATA, not to cgi-bin.
        program, lines = self.install(lines_folder=0o755)
        data = os.path.dirname(lines)
        os.mkdir(os.path.join(data, "sub"))
        os.symlink(os.path.join(data, "sub"), os.path.join(os.path.dirname(program), "link"))
        self.write_line_1(program, b"link/../lines.txt")
        status, out, _ = self.doctor(program, False)
        self.assertEqual(status, 1, out)
        self.assertIn(f"where CGI servers start it, it names {os.path.realpath(lines)}\n", out)
        self.assertTrue(self.run_mends(out))
        status, again, _ = self.doctor(program, False)
        self.assertEqual(status, 0, again)
        # A relative path that names no file from there gets no command: the
        # file it names depends on the server.
        self.write_line_1(program, b"elsewhere/lines.txt")
        status, out, _ = self.doctor(program, False)
        self.assertEqual(status, 1, out)
        self.assertIn("where CGI servers start it, it names no file\n", out)
        self.assertIn("  mend: write the absolute path of the lines file on line 1: which file "
                      "this one names depends on the server\n", out)
        self.assertFalse(self.run_mends(out))

    def test_broken_installations(self):
        self.check_cases(as_user=False)

    @unittest.skipUnless(as_root(), "acting as another user needs root")
    def test_broken_installations_as_nobody(self):
        self.check_cases(as_user=True)

    def test_a_temporary_file_left_by_fix_is_named(self):
        program, _ = self.install()
        self.file(".kl-Ab12Cd", b"half a repair")
        status, out, err = self.doctor(program, False)
        self.assertEqual((status, err), (1, ""), out)
        folder = os.path.realpath(self.folder)
        self.assertRegex(out, rf"(?m)^warning: {folder}/\.kl-Ab12Cd: a temporary file left by a fix "
                              rf"that was interrupted\n  mend: kestavon-lines fix '.*lines.txt'$")
        self.assertTrue(self.run_mends(out))
        status, again, _ = self.doctor(program, False)
        self.assertEqual(status, 0, again)
        self.assertFalse(os.path.exists(os.path.join(self.folder, ".kl-Ab12Cd")))

    def root_only(self, name, data, folder_mode=0o711):
        """A root-only file `name` holding `data`, in a folder of its own
        (of `folder_mode`: by default any user may reach the file, but only
        root may open it)."""
        folder = os.path.join(self.folder, "root-only-" + name)
        os.mkdir(folder, folder_mode)
        path = os.path.join(folder, name)
        with open(path, "wb") as out:
            out.write(data)
        os.chmod(path, 0o600)
        return path

    def test_no_mend_goes_through_a_link_another_user_can_point(self):
        """A folder of the site is the group nogroup's to write, and nobody,
        in it, swaps pelko.cfg, the lines file or the lines file's folder
        for a link to a root-only file or folder. doctor says that the link
        is an error and gives no command for it; every mend it prints, run
        as root, leaves the root-only file and its folder as they were."""
        require(self, as_root(), "two users are needed: the test runs as root")

        def configuration(program, lines_path):
            secret = self.root_only("pelko.cfg", b"\xef\xbb\xbf/etc/shadow\r\n" + HEAD + CRLF)
            return os.path.dirname(program), os.path.join(os.path.dirname(program), "pelko.cfg"), secret

        def lines_file(program, lines_path):
            return os.path.dirname(lines_path), lines_path, self.root_only("lines.txt", b"a\nb\n")

        def lines_folder(program, lines_path):
            secret = self.root_only("lines.txt", b"a\nb\n", folder_mode=0o700)
            return self.folder, os.path.dirname(lines_path), os.path.dirname(secret)

        for swap in (configuration, lines_file, lines_folder):
            with self.subTest(swapped=swap.__name__):
                self.tearDown()
                self.setUp()
                program, lines_path = self.install(lines_folder=0o755)
                shared, link, secret = swap(program, lines_path)
                os.chown(shared, 0, nobody().pw_gid)
                os.chmod(shared, 0o2775)
                subprocess.run(["sh", "-c", 'mv "$1" "$1.old" && ln -s "$2" "$1"', "swap", link, secret],
                               check=True, preexec_fn=drop_to_nobody)
                kept = [secret, os.path.dirname(secret)] if os.path.isfile(secret) else [secret]

                def state():
                    # Everything a mend could change; not the access time,
                    # which this very look at the file moves.
                    return [(fixed(os.stat(path)), os.listxattr(path)) for path in kept] + [
                        self.read(secret) if os.path.isfile(secret) else sorted(os.listdir(secret))]

                before = state()
                status, out, err = self.doctor(program, False)
                self.assertEqual((status, err), (1, ""), out)
                self.run_mends(out)
                self.assertEqual(state(), before, out)
                self.assertIn(f"error: {link}: a symbolic link in {shared}, which the group nogroup "
                              "can write: a user other than root can point it at any file\n", out)

    def test_a_mend_names_the_file_that_a_link_of_roots_leads_to(self):
        """pelko.cfg and the lines file are links that only root could have
        made, as a package makes them: each mend edits the file that they
        lead to, and the links stay."""
        program, lines_path = self.install(configuration=b"\xef\xbb\xbfLINES" + CRLF + HEAD + CRLF,
                                           lines=b"first\nsecond\n")
        etc = os.path.join(self.folder, "etc")
        os.mkdir(etc, 0o755)
        links = {os.path.join(os.path.dirname(program), "pelko.cfg"): os.path.join(etc, "pelko.cfg"),
                 lines_path: os.path.join(etc, "lines.txt")}
        for link, real in links.items():
            os.rename(link, real)
            os.symlink(real, link)
        for _ in range(3):
            status, out, err = self.doctor(program, False)
            if status == 0:
                break
            mends = " ".join(self.run_mends(out))
            self.assertTrue(mends, out)
            for link in links:
                self.assertNotIn(f"{link}'", mends)
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual([os.path.islink(link) for link in links], [True, True])
        self.assertEqual(self.read(links[lines_path]), b"first\r\nsecond\r\n")
        self.assertFalse(self.read(os.path.join(etc, "pelko.cfg")).startswith(b"\xef\xbb\xbf"))

    def test_a_grant_takes_no_right_from_the_group(self):
        """The lines file is the group www-data's to read and write; doctor
        --user nobody lets nobody in by an ACL entry, and www-data keeps
        what it had."""
        require(self, as_root(), "acting as another user needs root")
        group = pwd.getpwnam("www-data").pw_gid
        program, lines_path = self.install(lines_mode=0o660)
        os.chown(lines_path, 0, group)
        status, out, _ = self.doctor(program, True)
        self.assertEqual(status, 1, out)
        self.assertIn(f"  mend: setfacl -m u:nobody:rw '{lines_path}'\n", out)
        self.run_mends(out)
        after = os.stat(lines_path)
        self.assertEqual((after.st_gid, after.st_mode & 0o070), (group, 0o060))
        for as_user in (True, False):
            status, again, _ = self.doctor(program, as_user)
            self.assertEqual(status, 0, again)

    def test_a_mend_names_the_very_file_whose_name_holds_control_bytes(self):
        # The program's folder has a name of LF, ESC, U+009B, the 8-bit 0x9B
        # and a single quote, the lines file and its folder the same but the
        # LF (line 1 of pelko.cfg cannot hold one); the program cannot be
        # run, the lines file has LF alone ending its lines and a temporary
        # file of fix beside it. Each mend, run by bash, mends what it names,
        # and doctor then finds nothing.
        folder = os.path.join(os.fsencode(self.folder), b"odd\n\x1b[2J\xc2\x9b\x9b'q")
        cgi = os.path.join(folder, b"cgi-bin")
        os.makedirs(cgi)
        os.chmod(folder, 0o755)
        program = shutil.copy(PROGRAM, os.path.join(cgi, b"kestavon"))
        os.chmod(program, 0o644)
        data = os.path.join(os.fsencode(self.folder), b"data\x1b[2J\xc2\x9b\x9b'd")
        os.mkdir(data, 0o755)
        lines = os.path.join(data, b"lines\x1b]0;t\x07\xc2\x9b\x9b'.txt")
        with open(lines, "wb") as out:
            out.write(b"one\ntwo\n")
        os.chmod(lines, 0o666)
        stale = os.path.join(data, b".kl-Ab12Cd")
        open(stale, "wb").close()
        with open(os.path.join(cgi, b"pelko.cfg"), "wb") as out:
            out.write(lines + CRLF + HEAD + CRLF)
        for finding in (b"not an executable file", b"LF alone ends no line"):
            with self.subTest(finding=finding):
                result = subprocess.run([TOOL, "doctor", program], capture_output=True,
                                        stdin=subprocess.DEVNULL, timeout=120)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(finding, result.stdout)
                self.assertEqual(raw_controls(result.stdout + result.stderr), [], result.stdout)
                self.assert_json_has_the_members_of_the_text([os.fsdecode(program)],
                                                             result.stdout.decode())
                mends = re.findall(rb"(?m)^  mend: (.*)$", result.stdout)
                commands = [m for m in mends if m.split()[0].decode() in MEND_COMMANDS]
                self.assertTrue(commands, result.stdout)
                for command in commands:
                    self.assertIn(b"$'", command)
                    self.assertTrue(command.endswith(b"  # for bash, which reads $'...'"), command)
                    if command.startswith(b"kestavon-lines "):
                        command = shlex.quote(TOOL).encode() + command[len(b"kestavon-lines"):]
                    mended = subprocess.run(["bash", "-c", command], capture_output=True,
                                            stdin=subprocess.DEVNULL, timeout=120)
                    self.assertEqual(mended.returncode, 0, (command, mended.stderr))
        self.assertEqual(os.stat(program).st_mode & 0o777, 0o755)
        self.assertEqual(self.read(lines), b"one\r\ntwo\r\n")
        self.assertFalse(os.path.exists(stale))
        result = subprocess.run([TOOL, "doctor", program], capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_a_sound_installation(self):
        # A small file, and the shipped example as a new installation has it.
        with open(os.path.join(machine.EXAMPLES, "lines.txt"), "rb") as example:
            files = [(b"one\r\ntwo\r\n", HEAD), (example.read(), checks.example_head())]
        for (lines, head), as_user in itertools.product(files, (False, True) if as_root() else (False,)):
            with self.subTest(example=lines is not files[0][0], as_user=as_user):
                self.tearDown()
                self.setUp()
                program, _ = self.install(lines=lines, head=head)
                status, out, err = self.doctor(program, as_user)
                self.assertEqual((status, err), (0, ""), out)
                self.assertNotRegex(out, r"(?m)^(error|warning):")
                user = "nobody" if as_user else "www-data" if as_root() else None
                if user:
                    self.assertIn(f"ran {program} as {user} from /: status 0", out)
                if as_root() and not as_user:
                    self.assertTrue(out.startswith(
                        "doctor: acting as www-data, the usual server user here"), out)
                self.assertIn("  | " + head.decode(), out)
                self.assertTrue(out.endswith("doctor: the installation is sound\n"))
                report = self.assert_json_has_the_members_of_the_text(
                    [program, *(["--user", "nobody"] if as_user else [])], out)
                self.assertEqual((report["status"], report["user"], report["usual_server_user"]),
                                 (0, user or pwd.getpwuid(os.geteuid()).pw_name,
                                  as_root() and not as_user))
                self.assertEqual(report["run"]["output"][2], head.decode())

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

    def hostile_program(self, hang):
        program, _ = self.install()
        with open(program, "w") as script:
            script.write(HOSTILE.replace("import fcntl", f"HANG = {hang}\nimport fcntl", 1))
        os.chmod(program, 0o755)
        return program

    def doctor_on_a_terminal(self, program):
        """Runs doctor on a pseudo-terminal that is its controlling terminal,
        with a secret on handle 9 and in its environment; gives its status,
        what the terminal showed and what was typed into it."""
        secret = self.file("secret", b"root's own\n", mode=0o600)
        child, terminal = pty.fork()
        if child == 0:
            try:
                os.dup2(os.open(secret, os.O_RDONLY), 9)
                os.execve(TOOL, [TOOL, "doctor", program],
                          dict(os.environ, KESTAVON_SECRET="root's own"))
            finally:
                os._exit(127)
        shown = b""
        while True:
            try:
                ready, _, _ = select.select([terminal], [], [], 60)
                chunk = os.read(terminal, 4096) if ready else b""
            except OSError:  # EIO: the terminal's other end is closed
                chunk = b""
            if not chunk:
                break
            shown += chunk
        _, status = os.waitpid(child, 0)
        # Whatever was typed into the terminal is still waiting to be read.
        typed = b""
        while select.select([terminal], [], [], 0)[0]:
            try:
                typed += os.read(terminal, 4096)
            except OSError:
                break
        os.close(terminal)
        return os.waitstatus_to_exitcode(status), shown.decode(errors="replace"), typed

    def assert_gone(self, pid):
        for _ in range(100):
            try:
                with open(f"/proc/{pid}/stat") as stat:
                    if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                        return
            except FileNotFoundError:
                return
            time.sleep(0.05)
        os.kill(pid, 9)
        self.fail(f"process {pid} outlived the run")

    def assert_none_left(self, program):
        """No process runs `program` any more: those that ended are reaped
        at once, by doctor or by the system. Not asked of a tool under
        qemu-user (SUBREAPER_UNDER_QEMU)."""
        if EMULATOR:
            return
        for _ in range(100):
            left = processes_running(program)
            if not left:
                return
            time.sleep(0.05)
        for pid in left:
            os.kill(pid, 9)
        self.fail(f"processes {left} outlived the run")

    def test_the_program_is_held_apart_from_the_caller(self):
        program = self.hostile_program(hang=False)
        status, shown, typed = self.doctor_on_a_terminal(program)
        # Its sleeper outlives it, so doctor ends the run and says so.
        self.assertEqual(status, 2, shown)
        self.assertIn(f"doctor: {program}: {LEFT_RUNNING}", shown)
        self.assertNotIn("typed", shown)
        self.assertRegex(shown, r"tiocsti 0:\d+ 1:\d+ 2:\d+ /dev/tty:6\b")  # ENXIO: no terminal
        self.assertNotIn(b"ihdn", typed)
        user = "www-data" if as_root() else pwd.getpwuid(os.geteuid()).pw_name
        self.assertIn(f"handles ['/dev/null', 'pipe:', 'pipe:'] [] uid {pwd.getpwnam(user).pw_uid}", shown)
        names = set(shown.split("  | environment ", 1)[1].split("\r\n", 1)[0].split())
        self.assertIn("GATEWAY_INTERFACE", names)
        self.assertIn("REQUEST_METHOD", names)
        self.assertFalse(names & {"KESTAVON_SECRET", "HOME", "TERM", "USER", "LD_PRELOAD"}, names)
        self.assertNotIn("\x1b", shown)
        self.assertIn("  | draw \\x1B[2J\\x1B]0;title\\x07", shown)
        self.assertIn("  | sleeper ", shown)
        self.assert_none_left(program)

    def test_a_hung_program_ends_with_all_it_started(self):
        program = self.hostile_program(hang=True)
        started = time.monotonic()
        status, out, _ = self.doctor(program, False)
        self.assertLess(time.monotonic() - started, 60)
        self.assertEqual(status, 1, out)
        self.assertIn("could not be run: it did not end within 10 s", out)
        if EMULATOR:
            self.skipTest(SUBREAPER_UNDER_QEMU)
        # Its output was not shown, nor the sleeper's number: no process runs
        # the script any more.
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                    if program.encode() in cmdline.read():
                        self.assert_gone(int(entry))
            except (FileNotFoundError, NotADirectoryError, ProcessLookupError, PermissionError):
                pass

    def modes(self):
        """Each way doctor runs here: (name, the tool, preexec_fn, whether
        the checks and the program get a PID namespace of their own), the
        namespace first where root may make one."""
        if not as_root():
            return [("as the caller", TOOL, None, False)]
        require(self, pid_namespaces_allowed(), "the kernel refuses root a PID namespace here")
        return [("namespace", TOOL, None, True),
                ("no namespace", TOOL, without_namespaces, False),
                ("as nobody", tool_for_nobody(), drop_to_nobody, False)]

    def watched_doctor(self, command, preexec_fn):
        """Runs `command`; gives its status, the first MiB of its standard
        output and error, and the peak resident size of it or of any
        process it reaped (wait4)."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                       preexec_fn=preexec_fn)
            deadline = time.monotonic() + 120
            while True:
                pid, status, usage = os.wait4(process.pid, os.WNOHANG)
                if pid:
                    break
                if time.monotonic() > deadline:
                    process.kill()
                    os.wait4(process.pid, 0)
                    process.returncode = -9
                    self.fail(f"{command} did not end within 120 s")
                time.sleep(0.02)
            process.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            err.seek(0)
            # Not all of a flood that reached them: the first MiB tells.
            return (process.returncode, out.read(1 << 20).decode(errors="replace"),
                    err.read(1 << 20).decode(errors="replace"), usage.ru_maxrss * 1024)

    def test_an_attack_on_the_checks_ends_them_whole(self):
        for mode, command, preexec_fn, namespace in self.modes():
            for attack, in_namespace, without in ATTACKS:
                # As the caller the program holds doctor's own rights, and
                # nothing keeps it from stopping doctor itself.
                if attack.endswith("parent") and command != TOOL:
                    continue
                with self.subTest(mode=mode, attack=attack):
                    if EMULATOR and attack == "nested sessions":
                        self.skipTest(SUBREAPER_UNDER_QEMU)
                    self.tearDown()
                    self.setUp()
                    program, _ = self.install()
                    with open(program, "w") as script:
                        script.write(CONTAINED.replace("import os", f"ATTACK = {attack!r}\nimport os", 1))
                    os.chmod(program, 0o755)
                    try:
                        status, out, err, peak = self.watched_doctor([command, "doctor", program],
                                                                     preexec_fn)
                        self.assertEqual(status, 2, out + err)
                        self.assertIn(in_namespace if namespace else without, err)
                        self.assertLess(len(out), 65536)
                        self.assertLess(peak, PEAK_RSS_BOUND)
                        if "  | pid " in out:
                            self.assertEqual("parent 1\n" in out, namespace, out)
                        if namespace and attack.endswith("parent"):
                            # The signal came to nothing, and the checks went on.
                            self.assertIn("  | signalled 1\n", out)
                        if attack == "nested sessions":
                            # --json says so too, as its error.
                            status, out, err, _ = self.watched_doctor(
                                [command, "doctor", "--json", program], preexec_fn)
                            report = json.loads(out)
                            self.assertEqual((status, report["status"]), (2, 2), out)
                            self.assertTrue(report["error"].endswith(LEFT_RUNNING), out)
                            self.assertIn(report["error"], err)
                    finally:
                        # No process of the run is left, whatever failed above.
                        self.assert_none_left(program)

    def test_checks_ended_by_a_signal_are_said(self):
        if not as_root():
            self.skipTest("acting as another user needs root")
        for mode, _, preexec_fn, namespace in self.modes()[:2]:
            with self.subTest(mode=mode):
                self.tearDown()
                self.setUp()
                program = self.hostile_program(hang=True)
                doctor = subprocess.Popen([TOOL, "doctor", program, "--user", "nobody"],
                                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, preexec_fn=preexec_fn)
                nobody = pwd.getpwnam("nobody").pw_uid
                acting = None
                deadline = time.monotonic() + 30
                while acting is None and time.monotonic() < deadline:
                    for entry in filter(str.isdigit, os.listdir("/proc")):
                        try:
                            with open(f"/proc/{entry}/status") as status:
                                fields = dict(line.split(":", 1) for line in status if ":" in line)
                        except OSError:
                            continue
                        if (int(fields["PPid"]) == doctor.pid
                                and int(fields["Uid"].split()[1]) == nobody):
                            acting = int(entry)
                    time.sleep(0.01)
                self.assertIsNotNone(acting)
                # Once the program runs, with its sleeper.
                while (not processes_running(program, as_program=True)
                       and time.monotonic() < deadline):
                    time.sleep(0.01)
                time.sleep(0.5)
                os.kill(acting, 9)
                try:
                    _, err = doctor.communicate(timeout=60)
                    self.assertEqual(doctor.returncode, 2)
                    said = "kestavon-lines: doctor: the checks as nobody ended by signal 9"
                    if not namespace:
                        said += ": the program stopped its checks, or another process did"
                    self.assertIn(said + "\n", err.decode())
                finally:
                    # The program and its sleeper went with the checks.
                    self.assert_none_left(program)

    def test_only_root_checks_as_another_user(self):
        program, _ = self.install()
        as_nobody = as_root()  # as root the tests ask as nobody
        myself = "nobody" if as_nobody else pwd.getpwuid(os.geteuid()).pw_name
        status, out, err = tool("doctor", program, "--user", "root", as_nobody=as_nobody)
        self.assertEqual((status, out, err),
                         (2, "", "kestavon-lines: doctor: only root can check as another user\n"))
        # One's own name is no other user.
        status, out, err = tool("doctor", program, "--user", myself, as_nobody=as_nobody)
        self.assertEqual((status, err), (0, ""), out)
        self.assertIn(f"as {myself} from /: status 0", out)

    def test_a_missing_program_and_a_missing_user(self):
        status, out, _ = tool("doctor", os.path.join(self.folder, "kestavon"))
        self.assertEqual(status, 1)
        self.assertIn("the program cannot be found", out)
        self.assertIn("the package installs it as /usr/lib/cgi-bin/kestavon", out)
        self.assertNotIn("build/", out)  # no path of the source tree
        status, _, err = tool("doctor", "--user", "no-such-user-here")
        self.assertEqual(status, 2)
        self.assertEqual(err, "kestavon-lines: doctor: no user no-such-user-here\n")
        status, out, err = tool("doctor", "--json", "--user", "no-such-user-here")
        self.assertEqual((status, json.loads(out)), (2, {
            "program": "/usr/lib/cgi-bin/kestavon", "error": "no user no-such-user-here",
            "status": 2}))
        self.assertEqual(err, "kestavon-lines: doctor: no user no-such-user-here\n")


# Run in the page's HEAD, which no page head of kestavon's reaches: once the
# page is loaded, what shows of the banner, the chosen line and the rest of
# the page, whether the banner kept its own tag, the elements around the
# rest of the page, and whether the element that includes the fragment
# (#tip) is among them, on the root element for --dump-dom.
FATES_SCRIPT = """<SCRIPT>
window.addEventListener("load", () => {
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const holder = (text) => {
    for (let node = walker.currentNode = document.body; node; node = walker.nextNode())
      if (node.nodeType === 3 && node.data.includes(text)) return node.parentElement;
    return null;
  };
  const shown = document.body.innerText;
  const banner = holder("Kestavon v0.1"), rest = holder("REST");
  const chain = [];
  for (let at = rest; at; at = at.parentElement) chain.unshift(at.tagName.toLowerCase());
  document.documentElement.setAttribute("data-fates", JSON.stringify({
    shown: ["Kestavon v0.1", "LINE", "REST"].every((text) => shown.includes(text)),
    own_tag: !!banner && banner.attributes.length === 1 && banner.getAttribute("color") === "grey",
    around_rest: rest ? chain : null,
    rest_shown: shown.includes("REST"),
    rest_in_tip: !!rest && !!rest.closest("#tip"),
  }));
});
</SCRIPT>"""


class HeadsInABrowser(Folder):
    """The tables of heads and of lines held to what headless Chromium shows
    of the program's own fragment included in a page."""

    def page(self, head, line=b"kestavon-chosen-line", name="page"):
        """The page with the program's fragment, `head` and `line` in it, as
        the file NAME.html; its path."""
        lines = self.file(name + ".txt", line + b"\r\n")
        with cgi_directory(lines, head) as run:
            status, output = run()
        self.assertEqual(status, 0, output)
        fragment = output.split(CRLF + CRLF, 1)[1]
        page = (b"<!DOCTYPE html>\n<HTML>\n<HEAD><TITLE>Page</TITLE>" + FATES_SCRIPT.replace(
                    "LINE", "kestavon-chosen-line").replace("REST", "kestavon-rest-of-page").encode()
                + b"</HEAD>\n<BODY>\n<P>Before.</P>\n<FONT ID=\"tip\">" + fragment
                + b"</FONT>\n<P>kestavon-rest-of-page</P>\n</BODY>\n</HTML>\n")
        return self.file(name + ".html", page)

    def fates(self, path):
        """What Chromium shows of the page at `path`, as FATES_SCRIPT tells it."""
        dom = clients.run_browser("--virtual-time-budget=5000", "--dump-dom", "file://" + path).decode()
        found = re.search(r'data-fates="([^"]*)"', dom)
        self.assertTrue(found, dom)
        return json.loads(html.unescape(found.group(1)))

    def assert_levels(self, table, plain, page_of, breaks):
        """Each (case, level) of `table` is what Chromium shows of the page
        that `page_of` makes for the case: "error" when `breaks` its fates,
        else "warning" when other elements than with `plain` are around the
        rest of the page, else "ok". The pages are made one after another,
        then load four at a time, each in a browser of its own."""
        pages = [page_of(case, f"page-{i}") for i, (case, _) in enumerate(table)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            every = list(pool.map(self.fates, pages))
        for (case, level), fates in zip(table, every):
            with self.subTest(case=case):
                shows = ("error" if breaks(fates) else
                         "warning" if fates["around_rest"] != plain["around_rest"] else "ok")
                self.assertEqual(shows, level, fates)

    def test_the_table_of_heads_is_what_chromium_shows(self):
        require(self, machine.find_program("chromium"), "chromium is missing (apt-get install chromium)")
        plain = self.fates(self.page(b""))
        self.assertEqual((plain["shown"], plain["own_tag"]), (True, True), plain)
        self.assert_levels(HEADS, plain, lambda head, name: self.page(head, name=name),
                           lambda fates: not fates["shown"] or not fates["own_tag"])

    def test_the_table_of_lines_is_what_chromium_shows(self):
        require(self, machine.find_program("chromium"), "chromium is missing (apt-get install chromium)")
        plain = self.fates(self.page(HEAD))
        self.assertEqual((plain["rest_shown"], plain["rest_in_tip"]), (True, False), plain)
        self.assert_levels(LINES, plain, lambda line, name: self.page(HEAD, line, name),
                           lambda fates: not fates["rest_shown"] or fates["rest_in_tip"])


if __name__ == "__main__":
    unittest.main()
