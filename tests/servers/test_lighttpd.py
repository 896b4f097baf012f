"""kestavon as a CGI program under lighttpd (mod_cgi)."""

import os

import cases
import checks
import machine
import servers


class LighttpdCgi(cases.ServerTestCase):
    server_class = servers.Lighttpd

    def tearDown(self):
        self.site.write_config()

    def test_page_is_the_fragment_with_a_line_of_the_file(self):
        self.assert_cgi_gives_the_fragment()

    def test_missing_lines_file_ends_after_the_head_with_a_report_in_the_breakage_log(self):
        self.site.write_config(lines_path=os.path.join(self.site.root, "no-such-lines.txt"))
        body = self.get_cgi()
        self.assertEqual(body, self.site.head + checks.CRLF)
        report = checks.wait_for_report(self.server.breakage_log)
        self.assertIsNotNone(report, self.server.log_tail())
        self.assertEqual(report.group(1), b"2")
        with open(self.server.breakage_log, "rb") as log:
            self.assertRegex(log.read(), b"^" + checks.REPORT_LINE.pattern + b"$")

    def test_missing_configuration_gives_the_error_page(self):
        self.site.remove_config()
        self.assertEqual(self.get_cgi(), checks.ERROR_PAGE)


if __name__ == "__main__":
    machine.main(("lighttpd", "lighttpd"))
