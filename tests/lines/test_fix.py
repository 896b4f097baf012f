"""kestavon-lines fix: each defect repaired so that check is clean and the
program's own page still shows every line, status 1 while what it does not
repair remains; the file replaced in one step, as the caller may open it,
with its owner, group, mode and attributes, and left alone when it needs
nothing, cannot be replaced so, or changes under the fix; no temporary file
left behind, and one left by an ended fix reported and removed."""

import contextlib
import fcntl
import json
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import unittest

from lines_support import (EMULATOR, TOOL, TOOL_BINARY, Folder, PausedFix, as_root, drop_to_nobody,
                           nobody, page_line, picks, protected_symlinks, require, run_in_cgi_directory,
                           texts, tool)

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

    def test_a_wide_text_is_refused_and_converted_on_request(self):
        for name, data, source in (
                ("utf-16 marked", "\ufeffone\ntwo\n".encode("utf-16-le"), "UTF-16"),
                ("utf-16be", "one\ntwo\n".encode("utf-16-be"), "UTF-16BE"),
                ("utf-32 marked", "\ufeffone\ntwo\n".encode("utf-32-le"), "UTF-32")):
            with self.subTest(name):
                path = self.file(name, data)
                status, out, err = tool("fix", path)
                self.assertEqual((status, out), (2, ""))
                self.assertIn(f"repairing its bytes would mix 8-bit line ends into it; "
                              f"kestavon-lines fix --from {source} '{path}' converts it to UTF-8; "
                              "left as it is", err)
                self.assertEqual(self.read(path), data)
                status, out, err = tool("fix", "--from", source, path)
                self.assertEqual((status, err), (0, ""), out)
                self.assertEqual(out, f"{path}: converted from {source} to UTF-8, made 2 LF-alone "
                                      "ends CR LF; 2 lines, 10 bytes\n")
                self.assertEqual(self.read(path), b"one\r\ntwo\r\n")

    def test_a_wide_text_without_a_mark_or_an_lf_is_refused(self):
        """Its NULs tell it: one line, or CR alone ending each, in UTF-16 of
        either order."""
        for data, source in (("one line".encode("utf-16-le"), "UTF-16LE"),
                             ("one\rtwo".encode("utf-16-le"), "UTF-16LE"),
                             ("one\rtwo\r".encode("utf-16-be"), "UTF-16BE")):
            with self.subTest(data=data):
                path = self.file("lines", data)
                status, out, err = tool("fix", path)
                self.assertEqual((status, out), (2, ""))
                self.assertIn(f"{source} text: repairing its bytes would mix 8-bit line ends into "
                              f"it; kestavon-lines fix --from {source} '{path}' converts it", err)
                self.assertEqual(self.read(path), data)

    def test_from_converts_an_8_bit_charset_or_changes_nothing(self):
        data = b"caf\xe9 \x80\r\n"
        path = self.file("lines", data, mode=0o640)
        status, out, _ = tool("fix", "--dry-run", "--from", "WINDOWS-1252", path)
        self.assertEqual((status, self.read(path)), (1, data), out)
        # Bytes that are not text in the charset named, or a charset iconv
        # does not know: nothing is replaced.
        for source, cause in (("UTF-8", "byte 3 (\\xE9\\x20\\x80\\x0D) is no text in UTF-8"),
                              ("NO-SUCH-CHARSET", 'iconv knows no encoding "NO-SUCH-CHARSET"')):
            status, out, err = tool("fix", "--from", source, path)
            self.assertEqual((status, out), (2, ""))
            self.assertEqual(err, f"kestavon-lines: fix: {path}: {cause}; left as it is\n")
            self.assertEqual(self.read(path), data)
        status, out, err = tool("fix", "--from", "WINDOWS-1252", path)
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(self.read(path), "café €\r\n".encode())
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o640)
        self.assertEqual(tool("check", path)[0], 0)
        self.assertEqual(set(picks(path, TICKS).values()), {"café €".encode()})
        # A text that is UTF-8 already needs nothing.
        status, out, _ = tool("fix", "--from", "UTF-8", path)
        self.assertEqual((status, out), (0, f"{path}: nothing to repair; left as it is\n"))

    def test_from_a_charset_that_holds_back_a_character_keeps_the_last(self):
        """Decoders of combining marks give their last character only when
        told that the text ends: a last line with no end, or a one-letter
        file, keeps it."""
        for source in ("CP1258", "TCVN"):
            for data, repaired in ((b"one\r\ntwo", b"one\r\ntwo\r\n"), (b"a", b"a\r\n")):
                with self.subTest(source=source, data=data):
                    path = self.file("lines", data)
                    status, out, err = tool("fix", "--from", source, path)
                    self.assertEqual((status, err), (0, ""), out)
                    self.assertEqual(self.read(path), repaired)

    def test_a_charset_the_static_tool_cannot_find_here_is_named_so(self):
        """On a system without the C library's encoding modules (here a root
        that holds the tool alone), the static tool converts the charsets
        of the library's own code still, and says plainly what it lacks for
        another."""
        require(self, as_root(), "a root of its own needs chroot, which needs root")
        headers = subprocess.run(["readelf", "-l", TOOL_BINARY], capture_output=True, check=True).stdout
        if b"INTERP" in headers:
            self.skipTest("this build's tool is linked dynamically (a build with sanitizers)")
        root = os.path.join(self.folder, "root")
        os.mkdir(root)
        shutil.copy(TOOL_BINARY, os.path.join(root, "kestavon-lines"))
        with open(os.path.join(root, "latin"), "wb") as out:
            out.write(b"caf\xe9\r\n")
        with open(os.path.join(root, "wide"), "wb") as out:
            out.write("one\ntwo\n".encode("utf-16-le"))

        os.mkdir(os.path.join(root, "proc"))
        # A tool of another processor runs there under a copy of qemu-user,
        # itself static.
        start = ["/kestavon-lines"]
        if EMULATOR:
            shutil.copy(EMULATOR, os.path.join(root, "qemu"))
            start = ["/qemu", "/kestavon-lines"]

        def in_root(*args):
            # The tool finds a file's folder through /proc: the machine's,
            # in a mount namespace of the run's own.
            script = 'mount --make-rprivate / && mount --bind /proc "$1/proc" && exec chroot "$@"'
            result = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", root, *start, *args],
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            return result.returncode, result.stdout.decode(), result.stderr.decode()

        for name, charset in (("latin", "WINDOWS-1252"), ("wide", "UTF-16LE")):
            with self.subTest(charset):
                status, out, err = in_root("fix", "--from", charset, "/" + name)
                self.assertEqual((status, out), (2, ""))
                self.assertRegex(err, f"^kestavon-lines: fix: /{name}: " + re.escape(
                    f'iconv knows no encoding "{charset}" here: this kestavon-lines is linked '
                    "statically and converts only UTF-8, UCS-2, UCS-4 and ASCII itself; every other "
                    "charset, UTF-16 and UTF-32 too, needs the GNU C library's encoding modules in ") +
                    r"/usr/lib/[a-z0-9_]+-linux-gnu[a-z]*/gconv" + re.escape(
                    ", which this system lacks: convert the file with iconv(1) on a system that has "
                    f"them (iconv -f '{charset}' -t UTF-8); left as it is\n") + "$")
        with open(os.path.join(root, "latin"), "rb") as kept:
            self.assertEqual(kept.read(), b"caf\xe9\r\n")
        # The same 16-bit text as UCS-2, which the library converts itself.
        self.assertEqual(in_root("fix", "--from", "UCS-2LE", "/wide")[:2],
                         (0, "/wide: converted from UCS-2LE to UTF-8, made 2 LF-alone ends CR LF; "
                             "2 lines, 10 bytes\n"))
        with open(os.path.join(root, "wide"), "rb") as converted:
            self.assertEqual(converted.read(), b"one\r\ntwo\r\n")
        # A charset that no C library knows is no case of a missing module.
        status, _, err = tool("fix", "--from", "NO-SUCH-CHARSET", os.path.join(root, "latin"))
        self.assertEqual(status, 2)
        self.assertNotIn("linked statically", err)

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
        # The file's second mapping, of the new file after the replacement,
        # fails. A build with the sanitizers looks for leaks without ptrace only.
        options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        result = subprocess.run(
            [strace, "-qq", "-o", "/dev/null", "-P", os.path.realpath(path), "-e", "trace=mmap",
             "-e", "inject=mmap:error=EACCES:when=2", TOOL, "fix", path],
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

    def test_exits_1_when_problems_remain_that_it_does_not_repair(self):
        """Status 0 only when check would be clean: a line over 251 bytes, a
        control byte or markup that breaks the page remains, named, whether
        or not fix repaired the rest."""
        long_line = b"x" * 300
        for name, data, first in (
                ("nothing to repair", b"a\r\n" + long_line + b"\r\n", "nothing to repair"),
                ("repaired", b"a\n" + long_line + b"\nb\x07c\n", "made 3 LF-alone ends"),
                ("control byte alone", b"a\x01b\r\n", "nothing to repair"),
                ("markup alone", b"a\r\n<!-- left open\r\n", "nothing to repair"),
                ("markup, repaired", b"a\n<B>bold\n", "made 2 LF-alone ends")):
            with self.subTest(name):
                path = self.file("lines", data)
                status, out, err = tool("fix", path)
                self.assertEqual((status, err), (1, ""), out)
                check = tool("check", path)
                self.assertEqual(check[0], 1)
                lines = out.splitlines()
                self.assertIn(first, lines[0])
                self.assertRegex(lines[-1], rf"^{path}: \d findings? remains? that fix does not repair$")
                # The same findings as check names.
                found = [line for line in check[1].splitlines()
                         if re.match(rf"{re.escape(path)}:\d+: byte ", line)]
                self.assertTrue(found)
                for line in found:
                    self.assertIn(line, lines)


def listed_attributes(path):
    return {name: os.getxattr(path, name, follow_symlinks=False)
            for name in os.listxattr(path, follow_symlinks=False)}


def access_acl(*named_users):
    """The raw system.posix_acl_access of mode 0660 with each of
    `named_users` (uid, permission bits) added: version 2, then the entries
    (tag, permissions, id) in order."""
    undefined = 0xFFFFFFFF
    entries = [(0x01, 6, undefined)] + [(0x02, bits, uid) for uid, bits in named_users] + [
        (0x04, 6, undefined), (0x10, 6, undefined), (0x20, 0, undefined)]
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *entry) for entry in entries)


class KeepsAccess(Folder):
    """The new file may be read and written by whom the old could, or
    nothing is replaced."""

    def test_every_extended_attribute_stays_and_no_other_comes(self):
        www_data = 33
        for name, on_file, on_folder in (
                ("a named ACL entry and a user attribute",
                 {"system.posix_acl_access": access_acl((www_data, 6)), "user.site": b"front page"},
                 {}),
                # The temporary file takes the folder's default ACL, which the old lacks.
                ("the folder's default ACL", {}, {"system.posix_acl_default": access_acl((www_data, 4))})):
            with self.subTest(name):
                folder = os.path.join(self.folder, name.replace(" ", "-"))
                os.mkdir(folder)
                path = os.path.join(folder, "lines")
                with open(path, "wb") as out:
                    out.write(b"a\nb\n")
                os.chmod(path, 0o660)
                for attribute, value in on_file.items():
                    os.setxattr(path, attribute, value)
                for attribute, value in on_folder.items():
                    os.setxattr(folder, attribute, value)
                before = listed_attributes(path), os.stat(path).st_mode
                self.assertEqual(set(on_file), set(before[0]))
                status, out, err = tool("fix", path)
                self.assertEqual((status, err), (0, ""), out)
                self.assertEqual((listed_attributes(path), os.stat(path).st_mode), before)
                self.assertEqual(self.read(path), b"a\r\nb\r\n")

    def test_the_inode_flags_stay_and_no_other_comes(self):
        """chattr's flags on the old file stay on the new one; a folder's
        flags that its new files take do not come. On the file system of the
        tests' folders, and on /dev/shm where it is a tmpfs (no dump and no
        atime alone there); a flag that the file system does not keep is
        left out."""
        lsattr, chattr = shutil.which("lsattr"), shutil.which("chattr")
        require(self, lsattr and chattr, "lsattr and chattr (e2fsprogs) are missing")

        def flags(path):
            listed = subprocess.run([lsattr, "-d", path], capture_output=True, check=True)
            return set(listed.stdout.split()[0].decode()) - {"-", "e"}

        def kept(path, letters):
            """Whether `path` keeps chattr +`letters`."""
            result = subprocess.run([chattr, "+" + letters, path], capture_output=True)
            return result.returncode == 0 and set(letters) <= flags(path)

        folders = [self.folder]
        if os.path.isdir("/dev/shm") and os.statvfs("/dev/shm").f_fsid != os.statvfs(self.folder).f_fsid:
            shm = tempfile.mkdtemp(prefix="kestavon-lines-", dir="/dev/shm")
            self.addCleanup(shutil.rmtree, shm)
            folders.append(shm)
        ran = 0
        for folder in folders:
            for number, (on_file, on_folder) in enumerate((
                    ("dA", ""), ("d", ""), ("A", ""), ("sSu", ""), ("c", ""), ("t", ""), ("x", ""),
                    ("", "dA"), ("d", "A"))):
                with self.subTest(folder=folder, on_file=on_file, on_folder=on_folder):
                    case = os.path.join(folder, f"case-{number}")
                    os.mkdir(case)
                    path = os.path.join(case, "lines")
                    with open(path, "wb") as out:
                        out.write(b"a\nb\n")
                    if (on_file and not kept(path, on_file)) or (on_folder and not kept(case, on_folder)):
                        continue  # a flag this file system does not keep
                    ran += 1
                    status, out, err = tool("fix", path)
                    self.assertEqual((status, err), (0, ""), out)
                    self.assertEqual((self.read(path), flags(path)), (b"a\r\nb\r\n", set(on_file)))
                    self.assertEqual(os.listdir(case), ["lines"])
        if ran == 0:
            self.skipTest("no file system here keeps inode flags")

    def test_an_immutable_or_append_only_file_is_refused_before_anything_is_written(self):
        require(self, as_root(), "only root may set the immutable and append-only flags")
        chattr = shutil.which("chattr")
        require(self, chattr, "chattr (e2fsprogs) is missing")
        for letter, cause in (("i", "is immutable (chattr +i): no one may replace it until chattr -i "
                                    "lifts that"),
                              ("a", "is append-only (chattr +a): no one may replace it until chattr "
                                    "-a lifts that")):
            with self.subTest(letter):
                folder = os.path.join(self.folder, letter)
                os.mkdir(folder)
                path = os.path.join(folder, "lines")
                with open(path, "wb") as out:
                    out.write(b"a\nb\n")
                if subprocess.run([chattr, "+" + letter, path], capture_output=True).returncode != 0:
                    self.skipTest(f"the file system here keeps no chattr +{letter}")
                try:
                    status, out, err = tool("fix", path)
                    self.assertEqual((status, out, err),
                                     (2, "", f"kestavon-lines: fix: {path}: {cause}; left as it is\n"))
                    self.assertEqual((self.read(path), os.listdir(folder)), (b"a\nb\n", ["lines"]))
                finally:
                    subprocess.run([chattr, "-" + letter, path], check=True)

    def test_a_group_member_cannot_give_the_owner_and_replaces_nothing(self):
        """nobody, in www-data's group, may write www-data's 0660 file, but not
        give a new file to www-data: nothing is replaced."""
        require(self, as_root(), "two users are needed: the test runs as root")
        www_data = 33
        folder = os.path.join(self.folder, "site")
        os.mkdir(folder)
        os.chown(folder, nobody().pw_uid, nobody().pw_gid)
        path = os.path.join(folder, "lines")
        with open(path, "wb") as out:
            out.write(b"a\nb\n")
        os.chown(path, www_data, www_data)
        os.chmod(path, 0o660)
        before = self.read(path), os.stat(path)
        status, out, err = tool("fix", path, as_nobody=True, groups=[www_data])
        self.assertEqual((status, out), (2, ""))
        self.assertIn("cannot be given its owner www-data and group www-data (Operation not "
                      "permitted): run fix as root, or as www-data; nothing replaced", err)
        after = os.stat(path)
        self.assertEqual((self.read(path), after.st_ino, after.st_uid, after.st_gid),
                         (before[0], before[1].st_ino, www_data, www_data))
        self.assertEqual(os.listdir(folder), ["lines"])

    def test_a_file_of_several_names_is_left_unless_asked(self):
        for flags, status, cause in (
                ((), 2, "has 2 names (hard links): its other names would keep the old text "
                        "(--break-links repairs this name alone); left as it is"),
                (("--break-links",), 0, "")):
            with self.subTest(flags):
                path = self.file("lines", b"a\nb\n")
                other = os.path.join(self.folder, "other")
                os.link(path, other)
                result = tool("fix", *flags, path)
                self.assertEqual((result[0], result[2].partition(f"{path}: ")[2].rstrip("\n")),
                                 (status, cause))
                self.assertEqual(self.read(other), b"a\nb\n")
                self.assertEqual(self.read(path), b"a\r\nb\r\n" if status == 0 else b"a\nb\n")
                os.unlink(other)


class OpensAsTheCaller(Folder):
    """fix replaces what the kernel lets its caller open, and only that."""

    def test_a_link_planted_in_a_sticky_folder_by_another_user_is_refused(self):
        require(self, as_root(), "two users are needed: the test runs as root")
        secret_folder = os.path.join(self.folder, "root-only")
        os.mkdir(secret_folder, 0o700)
        secret = os.path.join(secret_folder, "lines")
        with open(secret, "wb") as out:
            out.write(b"a\nb\n")
        os.chmod(secret, 0o600)
        shared = os.path.join(self.folder, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        link = os.path.join(shared, "lines")
        subprocess.run(["ln", "-s", secret, link], check=True, preexec_fn=drop_to_nobody)
        before = self.read(secret), os.stat(secret).st_ino
        with protected_symlinks(self):
            with self.assertRaises(PermissionError):  # what the kernel says to root's cat
                self.read(link)
            status, out, err = tool("fix", link)
        self.assertEqual((status, out, err),
                         (2, "", f"kestavon-lines: fix: {link}: {link} is a symbolic link in "
                                 f"{shared}, which every user can write: a user other than root "
                                 "can point it at any file; not followed\n"))
        self.assertEqual((self.read(secret), os.stat(secret).st_ino), before)
        self.assertEqual(sorted(os.listdir(secret_folder)), ["lines"])

    def test_a_change_under_a_running_fix_replaces_nothing(self):
        """The file, its name or a folder on its path changed while fix
        stops at a point: status 2, the file (and any other) untouched, no
        temporary file left."""
        big = b"a line of some length, ended by LF alone\n" * 5000

        def append(path):
            with open(path, "ab") as out:
                out.write(b"appended\n")

        def truncate(path):
            os.truncate(path, 10)

        def chmod(path):
            os.chmod(path, 0o600)

        def rename_and_replace(path):
            os.rename(path, path + ".old")
            with open(path, "wb") as out:
                out.write(b"other\n")

        def swap_folder(path):
            folder = os.path.dirname(path)
            os.rename(folder, folder + ".old")
            elsewhere = folder + ".elsewhere"
            os.mkdir(elsewhere)
            with open(os.path.join(elsewhere, "lines"), "wb") as out:
                out.write(b"theirs\n")
            os.symlink(elsewhere, folder)

        def files(case):
            """Each file under `case`: its bytes by path."""
            found = {}
            for root, _, names in os.walk(case):
                for name in names:
                    found[os.path.join(root, name)] = self.read(os.path.join(root, name))
            return found

        # After the file's name: "attributes changed while repairing" is another cause.
        changed = ": changed while repairing; nothing replaced; run fix again"
        for number, (at, change, cause) in enumerate((
                ("replace", append, changed),
                ("replace", truncate, changed),
                ("replace", chmod, "its owner, mode, links or attributes changed while "
                                   "repairing; nothing replaced; run fix again"),
                # Found unwritten, then written before its status is looked at:
                # said as written, though its time of status change moved too.
                ("names", append, changed),
                ("names", chmod, "its owner, mode, links or attributes changed while "
                                 "repairing; nothing replaced; run fix again"),
                ("read", truncate, "the file changed or could not be read while repairing; "
                                   "nothing replaced; run fix again"),
                ("replace", rename_and_replace, " was moved or replaced while repairing; "
                                                "nothing replaced; run fix again"),
                ("replace", swap_folder, "its path now leads elsewhere (a directory on it was "
                                         "moved or replaced); nothing replaced; run fix again"))):
            with self.subTest(at=at, change=change.__name__):
                if (at, change) == ("read", truncate) and os.path.basename(EMULATOR) in (
                        "qemu-arm-static", "qemu-i386-static"):
                    self.skipTest("qemu-arm and qemu-i386 hang on the SIGBUS of a mapping cut short")
                case = os.path.join(self.folder, str(number))
                os.makedirs(os.path.join(case, "site"))
                path = os.path.join(case, "site", "lines")
                with open(path, "wb") as out:
                    out.write(big)
                inode = os.stat(path).st_ino
                fix = PausedFix(path, at=at)
                self.assertTrue(fix.paused, fix.said)
                change(path)
                seen = {name: data for name, data in files(case).items() if "/.kl-" not in name}
                status, out, err = fix.resume()
                self.assertEqual((status, out), (2, ""), err)
                self.assertIn(cause, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                after = files(case)
                self.assertEqual(after, seen)  # nothing replaced, no temporary file left
                self.assertIn(inode, {os.stat(name).st_ino for name in after})


class FollowsNoLinkAnotherUserPlaced(Folder):
    """Root's fix follows a symbolic link only where no user but root could
    have placed it. One that another user (nobody here) planted, or could
    replace, is refused with status 2, and the root-only file it leads to is
    left as it was, as sudoedit leaves it."""

    def setUp(self):
        super().setUp()
        require(self, as_root(), "two users are needed: the test runs as root")
        self.secret_folder = os.path.join(self.folder, "root-only")
        os.mkdir(self.secret_folder, 0o700)

    def secret(self, name):
        """A root-only file in a root-only folder, with an LF-alone end."""
        path = os.path.join(self.secret_folder, name)
        with open(path, "wb") as out:
            out.write(b"root:x:0:0:root:/root:/bin/bash\n")
        os.chmod(path, 0o600)
        return path

    def site(self, name, mode, owner=0, group=0, acl=None):
        folder = os.path.join(self.folder, name)
        os.mkdir(folder)
        os.chown(folder, owner, group)
        os.chmod(folder, mode)
        if acl:
            subprocess.run(["setfacl", "-m", acl, folder], check=True)
        return folder

    def state(self, *paths):
        """Each file's bytes and inode, and every name in their folders."""
        return ([(self.read(path), os.stat(path).st_ino) for path in paths],
                {folder: sorted(os.listdir(folder)) for folder in map(os.path.dirname, paths)})

    def test_a_link_is_followed_only_where_no_other_user_could_place_it(self):
        nogroup = nobody().pw_gid
        # name, the link's folder, whether nobody or root places the link,
        # and who else can write the folder (None: the link is followed).
        cases = (
            ("group-writable folder", dict(mode=0o2775, group=nogroup), "nobody", "the group nogroup"),
            ("sticky group-writable folder", dict(mode=0o3775, group=nogroup), "nobody",
             "the group nogroup"),
            ("another user's folder", dict(mode=0o755, owner=nobody().pw_uid, group=nogroup),
             "nobody", "its owner nobody"),
            ("a named ACL entry", dict(mode=0o755, acl="u:nobody:rwx"), "nobody",
             "nobody (an ACL entry)"),
            # Root's link in root's folder, to a file in a folder the group
            # can write: only the folder it leads to is theirs.
            ("root's folder", dict(mode=0o755), "root", None),
            ("root's link in a sticky folder", dict(mode=0o1777), "root", None),
            ("a group of root's alone", dict(mode=0o2775, group=0), "root", None),
        )
        for number, (name, folder, planter, writers) in enumerate(cases):
            with self.subTest(name):
                site = self.site(f"site-{number}", **folder)
                link = os.path.join(site, "lines.txt")
                target = self.secret(f"lines-{number}")
                if writers is None:
                    shared = self.site(f"shared-{number}", 0o2775, group=nogroup)
                    target = os.path.join(shared, "lines.txt")
                    with open(target, "wb") as out:
                        out.write(b"a\nb\n")
                    os.symlink(os.path.relpath(target, site), link)
                else:
                    subprocess.run(["ln", "-s", target, link], check=True,
                                   preexec_fn=drop_to_nobody if planter == "nobody" else None)
                before = self.state(target)
                status, out, err = tool("fix", link)
                self.assertTrue(os.path.islink(link))
                if writers is None:
                    self.assertEqual((status, err), (0, ""), out)
                    self.assertEqual(self.read(target), b"a\r\nb\r\n")
                    continue
                self.assertEqual((status, out, err), (2, "", (
                    f"kestavon-lines: fix: {link}: {link} is a symbolic link in {site}, which "
                    f"{writers} can write: a user other than root can point it at any file; not "
                    "followed\n")))
                self.assertEqual(self.state(target), before)

    def test_a_folder_on_the_way_swapped_for_a_link_is_refused(self):
        """nobody, who can write the site folder, swaps the folder that holds
        the file for a link to a root-only folder that holds another name of
        it: before the fix, or while it stops before the rename. Neither name
        changes, whatever --break-links says."""
        for at in (None, "replace"):
            with self.subTest(at=at):
                site = self.site(f"site-{at}", 0o2775, group=nobody().pw_gid)
                data = os.path.join(site, "data")
                os.mkdir(data, 0o755)
                path = os.path.join(data, "lines.txt")
                with open(path, "wb") as out:
                    out.write(b"a\nb\n")
                secret_folder = os.path.join(self.secret_folder, str(at))
                os.mkdir(secret_folder, 0o700)
                other = os.path.join(secret_folder, "lines.txt")
                os.link(path, other)
                kept = os.path.join(site, "data.old", "lines.txt")

                def swap():
                    subprocess.run(["sh", "-c", 'mv "$1" "$1.old" && ln -s "$2" "$1"', "swap", data,
                                    secret_folder], check=True, preexec_fn=drop_to_nobody)

                if at is None:
                    swap()
                    before = self.state(kept, other)
                    status, out, err = tool("fix", "--break-links", path)
                else:
                    fix = PausedFix("--break-links", path, at=at)
                    self.assertTrue(fix.paused, fix.said)
                    swap()
                    before = self.state(kept, other)
                    before[1][os.path.dirname(kept)] = ["lines.txt"]  # the temporary file goes
                    status, out, err = fix.resume()
                self.assertEqual((status, out), (2, ""), err)
                self.assertIn(f"{path}: {data} is a symbolic link in {site}, which the group "
                              "nogroup can write: a user other than root can point it at any file",
                              err)
                self.assertEqual(self.state(kept, other), before)


class LosesNothing(Folder):
    """An interrupted fix leaves the file whole and no temporary file
    behind; one left by an ended fix is reported and then removed."""

    def names(self):
        return sorted(os.listdir(self.folder))

    def test_an_ending_signal_removes_the_temporary_file(self):
        """Each signal whose default action ends a process: the file is
        removed, and the tool then ends of that signal."""
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
                       signal.SIGUSR2, signal.SIGALRM, signal.SIGPIPE, signal.SIGXCPU, signal.SIGABRT,
                       signal.SIGBUS, signal.SIGVTALRM, signal.SIGPROF, signal.SIGSYS,
                       signal.SIGRTMIN, signal.SIGRTMAX):
            with self.subTest(signal.Signals(number).name):
                if EMULATOR and number == signal.SIGRTMIN:
                    self.skipTest("qemu-user keeps the first real-time signal for itself")
                path = self.file("lines", b"a\nb\n")
                fix = PausedFix(path, at="replace")
                self.assertTrue(fix.paused, fix.said)
                self.assertEqual(len(self.names()), 2)  # the file and the temporary file
                fix.process.send_signal(number)
                status, out, _ = fix.resume()
                self.assertEqual(status, -number)
                self.assertEqual((self.names(), self.read(path)), (["lines"], b"a\nb\n"))

    def test_a_write_during_the_rename_is_put_back_with_the_old_file(self):
        """Appended after the last check, before the rename: the old file,
        with the appended line, is back under its name, status 2."""
        data = b"a\nb\n"
        path = self.file("lines", data)
        inode = os.stat(path).st_ino
        fix = PausedFix(path, at="rename")
        self.assertTrue(fix.paused, fix.said)
        with open(path, "ab") as out:
            out.write(b"appended\n")
        status, out, err = fix.resume()
        self.assertEqual((status, out), (2, ""), err)
        self.assertEqual(err, f"kestavon-lines: fix: {path}: it was written to while it was being "
                              "replaced: the old file, with all that was written to it, is back in "
                              "its place; nothing replaced; run fix again\n")
        self.assertEqual((self.names(), self.read(path), os.stat(path).st_ino),
                         (["lines"], data + b"appended\n", inode))

    def append_during_rename(self, path, injection):
        """Runs fix on `path` with strace making its renameat2 calls fail as
        `injection` says, appends a line while it waits to rename, and
        checks that it exits 2 and that one file besides the lines file is
        left, named for what was kept; gives fix's standard error and that
        file's name."""
        strace = shutil.which("strace")
        require(self, strace, "strace is missing")
        options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        fix = PausedFix(path, at="rename", wrapper=(
            strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=renameat2", "-e", injection),
            environment=dict(os.environ, ASAN_OPTIONS=options))
        self.assertTrue(fix.paused, fix.said)
        with open(path, "ab") as out:
            out.write(b"appended\n")
        status, out, err = fix.resume()
        self.assertEqual((status, out), (2, ""), err)
        kept = [name for name in self.names() if name != "lines"]
        self.assertEqual(len(kept), 1, self.names())
        self.assertRegex(kept[0], r"^lines\.kept-[A-Za-z0-9]{6}$")
        return err, kept[0]

    def test_an_old_file_that_cannot_be_put_back_is_kept_beside(self):
        """The names exchanged, the old file found written to, and the
        exchange back failed (by strace): the old file stays, under a name
        out of the temporary files' pattern that the message gives."""
        data = b"a\nb\n"
        path = self.file("lines", data)
        err, kept = self.append_during_rename(path, "inject=renameat2:error=EIO:when=2")
        self.assertEqual(err, f"kestavon-lines: fix: {path}: it changed while it was being replaced, "
                              "and cannot be put back (Input/output error): the old file, with what "
                              f"was written to it, is {kept} beside it\n")
        self.assertEqual(self.read(os.path.join(self.folder, kept)), data + b"appended\n")
        self.assertEqual(self.read(path), b"a\r\nb\r\n")

    def test_a_file_held_open_to_read_and_write_is_replaced(self):
        """The program opens the lines file to read and write on every
        request and writes nothing to it: a file held so, unwritten, is
        repaired, and the one who holds it goes on reading the old file."""
        path = self.file("lines", b"a\nb\n")
        with open(path, "r+b", buffering=0) as holder:
            status, out, err = tool("fix", path)
            self.assertEqual((status, err), (0, ""), out)
            self.assertEqual(holder.read(), b"a\nb\n")
        self.assertEqual((self.names(), self.read(path)), (["lines"], b"a\r\nb\r\n"))

    def test_a_write_during_the_rename_is_kept_beside_where_names_cannot_be_exchanged(self):
        data = b"a\nb\n"
        path = self.file("lines", data)
        err, kept = self.append_during_rename(path, "inject=renameat2:error=EINVAL")
        folder = os.path.realpath(self.folder)
        self.assertEqual(err, f"kestavon-lines: fix: {path}: replaced, but it was written to while "
                              "it was being replaced: the old file as it now is is kept as "
                              f"{folder}/{kept}; add what it has more and run fix again\n")
        self.assertEqual(self.read(path), b"a\r\nb\r\n")
        self.assertEqual(self.read(os.path.join(self.folder, kept)), data + b"appended\n")

    def test_no_line_appended_while_fix_runs_again_and_again_is_lost(self):
        """An editor appends a line a millisecond while fix runs in a loop:
        every line is in the file at the end, but for one appended to the
        repaired file while the names were exchanged, before an append to
        the old file put the old one back: that one is in a kept file that
        fix's message named."""
        path = self.file("lines", b"first\n")
        appended = [b"appended %d" % number for number in range(1500)]
        done = threading.Event()

        def append():
            for line in appended:
                with open(path, "ab") as out:
                    out.write(line + b"\n")
                done.wait(0.001)
            done.set()

        appender = threading.Thread(target=append)
        appender.start()
        statuses = set()
        said = ""
        while not done.is_set():
            status, _, err = tool("fix", path)
            statuses.add(status)
            said += err
        appender.join()
        self.assertEqual(tool("fix", path)[0], 0)
        # 1: a line appended to the repaired file before it was checked again.
        self.assertLessEqual(statuses, {0, 1, 2})
        folder = os.path.realpath(self.folder)
        named = re.findall(r"what was written to the repaired file meanwhile is kept in (\S+); ", said)
        kept = [name for name in self.names() if name != "lines"]
        self.assertEqual(sorted(named), [os.path.join(folder, name) for name in kept], said)
        shown = texts(self.read(path))
        held = {name: set(texts(self.read(os.path.join(self.folder, name)))) for name in kept}
        self.assertEqual(shown, [b"first"] + [line for line in appended if line in shown])
        self.assertLessEqual(set(appended) - set(shown), set().union(*held.values()))
        # A file is kept only when the repaired one was written to: each
        # holds a line that the lines file lacks.
        for name, lines in held.items():
            self.assertTrue(lines & (set(appended) - set(shown)), name)

    def test_a_file_size_limit_fails_the_write_and_removes_the_temporary_file(self):
        data = b"a line ended by LF alone\n" * 4000
        path = self.file("lines", data)

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (len(data), len(data)))

        status, out, err = tool("fix", path, preexec_fn=limit)
        self.assertEqual((status, out), (2, ""))
        self.assertIn("writing the repaired file (File too large); nothing replaced", err)
        self.assertEqual((self.names(), self.read(path)), (["lines"], data))

    def test_a_memory_limit_is_a_failure_said_never_an_abort(self):
        """Under each limit on address space, from one too small to map the
        file to one that lets it all be done: status 2 with the cause or 0,
        the file old or repaired whole, no temporary file left; and some
        limit is met while the repaired file is written."""
        if EMULATOR:
            self.skipTest("under qemu-user the limit holds qemu's own memory, not the emulated tool's alone")
        with open(TOOL, "rb") as binary:
            if b"__asan_init" in binary.read():
                self.skipTest("the sanitizers' allocator reserves more address space than any limit")
        data = b"a line ended by LF alone\n" * 400_000
        path = self.file("lines", data)
        causes = set()
        limit = len(data)
        while True:
            with self.subTest(limit=limit):
                with open(path, "wb") as out:
                    out.write(data)
                status, out, err = tool("fix", path, preexec_fn=lambda: resource.setrlimit(
                    resource.RLIMIT_AS, (limit, limit)))
                self.assertIn(status, (0, 2), err)
                self.assertEqual(self.names(), ["lines"])
                self.assertIn(self.read(path), (data, data.replace(b"\n", b"\r\n")))
                causes.add(err.partition(f"{path}: ")[2].rstrip("\n"))
            if status == 0 or limit > 1 << 30:
                break
            limit += 256 * 1024
        self.assertEqual(status, 0)
        self.assertIn("out of memory while writing the repaired file; nothing replaced", causes)

    @contextlib.contextmanager
    def small_file_system(self, kind):
        """A file system of a known size mounted on a folder of its own while
        it lasts: "tmpfs" of 1 MiB, or "ext4" of 8 MiB with half its blocks
        kept for root. Ends the test as skipped where nothing can be mounted."""
        if not as_root():
            self.skipTest("only root can mount a file system")
        mount = tempfile.mkdtemp(prefix=kind + "-", dir=self.folder)
        if kind == "tmpfs":
            command = ["mount", "-t", "tmpfs", "-o", "size=1m,mode=0755", "tmpfs", mount]
        else:
            image = mount + ".image"
            with open(image, "wb") as out:
                out.truncate(8 << 20)
            subprocess.run(["mkfs.ext4", "-q", "-m", "50", image], check=True, capture_output=True)
            command = ["mount", "-o", "loop", image, mount]
        mounted = subprocess.run(command, capture_output=True)
        if mounted.returncode != 0:
            self.skipTest(f"{kind} cannot be mounted here: {mounted.stderr.decode().strip()}")
        try:
            yield mount
        finally:
            subprocess.run(["umount", mount], check=True)

    def test_a_repair_that_would_take_root_s_reserve_is_refused(self):
        """Root may write into the blocks a file system keeps for it: fix
        leaves them free, and refuses a repair that does not fit beside
        them, with the file untouched; one that fits is done."""
        line = b"a line ended by LF alone\n"
        for kind, size, status in (("ext4", 1_500_000, 2), ("ext4", 500_000, 0), ("tmpfs", 300_000, 0),
                                   ("tmpfs", 600_000, 2)):
            with self.subTest(kind=kind, size=size), self.small_file_system(kind) as mount:
                data = line * (size // len(line))
                path = os.path.join(mount, "lines")
                with open(path, "wb") as out:
                    out.write(data)
                free = os.statvfs(mount).f_bavail * os.statvfs(mount).f_frsize
                result = tool("fix", path)
                self.assertEqual(result[0], status, result)
                self.assertEqual(sorted(os.listdir(mount)), sorted(["lines", "lost+found"][:1 + (kind == "ext4")]))
                if status == 2:
                    self.assertEqual(result[2], f"kestavon-lines: fix: {path}: the repaired file, of "
                                                f"{len(data) + len(data) // len(line)} bytes, does not "
                                                f"fit in the {free} bytes that its file system has free "
                                                "beyond the reserve it keeps for root; left as it is\n")
                self.assertEqual(self.read(path), data if status == 2 else data.replace(b"\n", b"\r\n"))

    def test_a_sparse_file_is_refused(self):
        """Its holes read as NULs and take no room: a gigabyte of them on a
        file system of a megabyte, and a hole after a line."""
        with self.small_file_system("tmpfs") as mount:
            path = os.path.join(mount, "lines")
            for name, make in (("a gigabyte of hole", lambda out: out.truncate(1 << 30)),
                               ("a line, then a hole", lambda out: (out.write(b"a line\n"),
                                                                     out.truncate(1 << 20)))):
                with self.subTest(name):
                    with open(path, "wb") as out:
                        make(out)
                    before = os.stat(path)
                    status, out, err = tool("fix", path)
                    self.assertEqual((status, out), (2, ""))
                    self.assertEqual(err, f"kestavon-lines: fix: {path}: has holes (a sparse file of "
                                          f"{before.st_size} bytes, {before.st_blocks * 512} on disk): "
                                          "they read as NUL bytes, which no line shows, and a repaired "
                                          "copy would write them all out; left as it is\n")
                    after = os.stat(path)
                    self.assertEqual((os.listdir(mount), after.st_ino, after.st_size, after.st_blocks),
                                     (["lines"], before.st_ino, before.st_size, before.st_blocks))

    def test_a_failed_step_is_said_and_replaces_nothing(self):
        strace = shutil.which("strace")
        require(self, strace, "strace is missing")
        options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        # The first fsync flushes the repaired file, the second its directory.
        for call, when, error, cause, data in (
                ("fsetxattr", 1, "EPERM", "its extended attribute user.site cannot be given to the "
                 "repaired file (Operation not permitted): "
                 f"{'root is refused it too, here' if as_root() else 'run fix as root'}; "
                 "nothing replaced",
                 b"a\nb\n"),
                ("fsync", 1, "EIO", "flushing the repaired file to disk (Input/output error); "
                 "nothing replaced", b"a\nb\n"),
                ("fsync", 2, "EIO", "replaced, but its directory could not be flushed to disk "
                 "(Input/output error): the old file may come back after a crash",
                 b"a\r\nb\r\n")):
            with self.subTest(call=call, when=when):
                path = self.file("lines", b"a\nb\n")
                os.setxattr(path, "user.site", b"front page")
                result = subprocess.run(
                    [strace, "-qq", "-o", "/dev/null", "-e", f"trace={call}",
                     "-e", f"inject={call}:error={error}:when={when}", TOOL, "fix", path],
                    stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                    env=dict(os.environ, ASAN_OPTIONS=options))
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.decode(), f"kestavon-lines: fix: {path}: {cause}\n")
                self.assertEqual((self.names(), self.read(path)), (["lines"], data))
                self.assertEqual(os.getxattr(path, "user.site"), b"front page")

    def test_the_longest_name_the_system_allows(self):
        longest = os.pathconf(self.folder, "PC_NAME_MAX")
        path = self.file("n" * longest, b"a\nb\n")
        status, out, err = tool("fix", path)
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual((self.names(), self.read(path)), (["n" * longest], b"a\r\nb\r\n"))

    def test_a_stale_temporary_file_is_reported_then_removed_but_not_one_in_use(self):
        path = self.file("lines", b"a\r\nb\r\n")
        self.file(".kl-Ab12Cd", b"half a repair")
        self.file(".lines.kestavon-lines-Qw3rTy", b"an earlier version's")
        held = self.file(".kl-InUse0", b"a running fix's")
        self.file(".kl-mine", b"not of the pattern")
        folder = os.path.realpath(self.folder)
        with open(held, "rb") as in_use:
            fcntl.flock(in_use, fcntl.LOCK_EX)
            status, out, _ = tool("check", path)
            self.assertEqual(status, 1, out)
            self.assertIn(f"{path}: {folder}/.kl-Ab12Cd is a temporary file left by a fix that "
                          "was interrupted; the next fix of the file removes it\n", out)
            self.assertNotIn("InUse0", out)
            status, out, _ = tool("check", "--json", path)
            self.assertEqual((status, sorted(json.loads(out)["files"][0]["stale_temporary_files"])),
                             (1, [f"{folder}/.kl-Ab12Cd", f"{folder}/.lines.kestavon-lines-Qw3rTy"]))
            # A dry run writes nothing, and removes nothing: it says what would go.
            before = self.names()
            status, out, err = tool("fix", "--dry-run", path)
            self.assertEqual((status, err, self.names()), (1, "", before), out)
            self.assertIn(f"{path}: would remove {folder}/.kl-Ab12Cd, left by a fix that was "
                          "interrupted\n", out)
            status, out, err = tool("fix", path)
            self.assertEqual((status, err), (0, ""))
            removed, _, rest = out.rpartition(f"{path}: nothing")
            self.assertEqual(rest, " to repair; left as it is\n")
            self.assertEqual(sorted(removed.splitlines()), [
                f"{path}: removed {folder}/{name}, left by a fix that was interrupted"
                for name in (".kl-Ab12Cd", ".lines.kestavon-lines-Qw3rTy")])
        self.assertEqual(self.names(), sorted([".kl-InUse0", ".kl-mine", "lines"]))
        self.assertEqual(tool("check", path)[0], 1)  # the one no longer held
        self.assertEqual(tool("fix", path)[0], 0)
        self.assertEqual(self.names(), [".kl-mine", "lines"])

    def test_only_the_callers_own_temporary_files_are_removed(self):
        """In a sticky folder any user may make a file of the pattern: root's
        fix removes its own, and leaves nobody's, which check does not name."""
        require(self, as_root(), "two users are needed: the test runs as root")
        shared = os.path.join(self.folder, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        path = os.path.join(shared, "lines")
        with open(path, "wb") as out:
            out.write(b"a\r\nb\r\n")
        with open(os.path.join(shared, ".kl-Root00"), "wb") as out:
            out.write(b"half a repair")
        theirs = os.path.join(shared, ".kl-Theirs")
        subprocess.run(["sh", "-c", 'echo "their own" > "$1"', "make", theirs], check=True,
                       preexec_fn=drop_to_nobody)
        folder = os.path.realpath(shared)
        status, out, _ = tool("check", path)
        self.assertEqual(status, 1, out)
        self.assertIn(f"{folder}/.kl-Root00 is a temporary file", out)
        self.assertNotIn("Theirs", out)
        status, out, err = tool("fix", path)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, f"{path}: removed {folder}/.kl-Root00, left by a fix that was "
                              f"interrupted\n{path}: nothing to repair; left as it is\n")
        self.assertEqual((sorted(os.listdir(shared)), self.read(theirs)),
                         ([".kl-Theirs", "lines"], b"their own\n"))


if __name__ == "__main__":
    unittest.main()
