"""kestavon under nginx, run by fcgiwrap, and included by nginx's ssi
module."""

import os

import cases
import checks
import machine
import servers

BEFORE = b'<HTML><BODY>\n<FONT FACE="Arial">'
AFTER = b"</FONT>\n</BODY></HTML>\n"


class NginxFcgiwrap(cases.ServerTestCase):
    server_class = servers.Nginx
    pages = {"tip.shtml": BEFORE + checks.SSI_DIRECTIVE + AFTER}

    def test_cgi_request_gives_the_fragment(self):
        self.assert_cgi_gives_the_fragment()

    def test_missing_lines_file_ends_after_the_head_with_a_report_in_the_error_log(self):
        self.site.write_config(lines_path=os.path.join(self.site.root, "no-such-lines.txt"))
        try:
            body = self.get_cgi()
        finally:
            self.site.write_config()
        self.assertEqual(body, self.site.head + checks.CRLF)
        report = checks.wait_for_report(self.server.error_log)
        self.assertIsNotNone(report, self.server.log_tail())
        self.assertEqual(report.group(1), b"2")

    def test_ssi_page_holds_the_fragment_in_place_of_the_directive(self):
        self.assert_page_holds_the_fragment("/tip.shtml", BEFORE, AFTER)


if __name__ == "__main__":
    machine.main(("nginx", "nginx"), ("fcgiwrap", "fcgiwrap"))
