"""kestavon under nginx, run by fcgiwrap, and included by nginx's ssi
module."""

import unittest

import harness

BEFORE = b'<HTML><BODY>\n<FONT FACE="Arial">'
AFTER = b"</FONT>\n</BODY></HTML>\n"


class NginxFcgiwrap(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = harness.Site()
        cls.site.write_page("tip.shtml", BEFORE + harness.SSI_DIRECTIVE + AFTER)
        cls.server = harness.Nginx(cls.site)
        try:
            cls.server.start()
        except BaseException:
            cls.site.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.site.close()

    def test_cgi_request_gives_the_fragment(self):
        response = self.server.get("/cgi-bin/kestavon")
        self.assertEqual(response.status, 200, self.server.log_tail())
        self.assertEqual(response.header("Content-Type"), "text/html")
        self.assertIsNone(harness.fragment_fault(response.body, self.site.head, self.site.lines))

    def test_ssi_page_holds_the_fragment_in_place_of_the_directive(self):
        response = self.server.get("/tip.shtml")
        self.assertEqual(response.status, 200, self.server.log_tail())
        body = response.body
        self.assertTrue(body.startswith(BEFORE) and body.endswith(AFTER), body)
        fragment = body[len(BEFORE):-len(AFTER)]
        self.assertIsNone(harness.fragment_fault(fragment, self.site.head, self.site.lines))


if __name__ == "__main__":
    harness.main(("nginx", "nginx"), ("fcgiwrap", "fcgiwrap"))
