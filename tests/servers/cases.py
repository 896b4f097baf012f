"""The test cases that run against one web server over a Site, and those
that every server running the program as a FastCGI application passes."""

import os
import unittest

from checks import CRLF, ERROR_PAGE, fragment_fault, wait_for_report
from processes import program_pids
from sites import Site


class ServerTestCase(unittest.TestCase):
    """Tests against one server of `server_class`, started once for the
    class on a new Site that holds `pages` (name: bytes)."""

    server_class = None
    pages = {}

    @classmethod
    def setUpClass(cls):
        cls.site = Site()
        try:
            for name, data in cls.pages.items():
                cls.site.write_page(name, data)
            cls.server = cls.server_class(cls.site)
            cls.server.start()
        except BaseException:
            cls.site.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.site.close()

    def get_cgi(self):
        """The body of a request for the program itself, which must answer
        200 with text/html."""
        response = self.server.get("/cgi-bin/kestavon")
        self.assertEqual(response.status, 200, self.server.log_tail())
        self.assertEqual(response.header("Content-Type"), "text/html")
        return response.body

    def assert_cgi_gives_the_fragment(self):
        """A request for the program itself answers with its fragment."""
        self.assertIsNone(fragment_fault(self.get_cgi(), self.site.head, self.site.lines))

    def assert_page_holds_the_fragment(self, path, before, after):
        """The page at `path`, `before` + SSI_DIRECTIVE + `after` on disk,
        comes back with the fragment in the directive's place."""
        response = self.server.get(path)
        self.assertEqual(response.status, 200, self.server.log_tail())
        self.assertTrue(response.header("Content-Type").startswith("text/html"))
        body = response.body
        self.assertNotIn(b"Content-type", body)
        self.assertNotIn(b"<!--#", body)
        self.assertTrue(body.startswith(before) and body.endswith(after), body)
        fragment = body[len(before):-len(after)]
        self.assertIsNone(fragment_fault(fragment, self.site.head, self.site.lines))


class FastCgiServerTestCase(ServerTestCase):
    """The tests that every server running the program as a FastCGI
    application passes: the page, again and again from the same process;
    a run-time error that ends its request with the report in the server's
    log (server.report_log) and leaves the next request sound; the error
    page; a relative lines file's path taken from the directory the server
    starts the program in (the program's own when
    server.starts_in_program_directory, else /)."""

    def tearDown(self):
        self.site.write_config()

    def test_page_is_the_fragment_from_a_process_that_stays(self):
        self.assert_cgi_gives_the_fragment()
        serving = program_pids(self.site.cgi_path)
        self.assertTrue(serving, "no process runs the program between requests")
        for _ in range(20):
            self.assert_cgi_gives_the_fragment()
        self.assertEqual(program_pids(self.site.cgi_path), serving)

    def test_missing_lines_file_ends_after_the_head_with_a_report_in_the_log(self):
        self.site.write_config(lines_path=os.path.join(self.site.root, "no-such-lines.txt"))
        self.assertEqual(self.get_cgi(), self.site.head + CRLF)
        report = wait_for_report(self.server.report_log)
        self.assertIsNotNone(report, self.server.log_tail())
        self.assertEqual(report.group(1), b"2")
        self.site.write_config()
        self.assert_cgi_gives_the_fragment()

    def test_missing_configuration_gives_the_error_page(self):
        self.site.remove_config()
        self.assertEqual(self.get_cgi(), ERROR_PAGE)

    def test_relative_lines_path_resolves_against_the_directory_the_server_starts_it_in(self):
        working = self.site.cgi_bin if self.server.starts_in_program_directory else "/"
        self.site.write_config(lines_path=os.path.relpath(self.site.lines_path, working))
        self.assert_cgi_gives_the_fragment()

