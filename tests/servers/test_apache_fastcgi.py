"""kestavon as a FastCGI application under Apache 2: through mod_proxy_fcgi
to the program that spawn-fcgi holds, with mod_include's page holding the
fragment (`include virtual`), and started and kept by mod_fcgid."""

import cases
import checks
import fastcgi_servers
import machine
import servers

BEFORE = b'<HTML><BODY>\n<P>Today:</P>\n<FONT FACE="Arial" SIZE="3">'
AFTER = b"</FONT>\n<P>The end.</P>\n</BODY></HTML>\n"


class ApacheProxyFcgi(cases.FastCgiServerTestCase):
    server_class = fastcgi_servers.ApacheProxyFcgi
    pages = {"tip.shtml": BEFORE + checks.SSI_DIRECTIVE + AFTER}

    def test_ssi_page_holds_the_fragment_in_place_of_the_directive(self):
        self.assert_page_holds_the_fragment("/tip.shtml", BEFORE, AFTER)


class ApacheFcgid(cases.FastCgiServerTestCase):
    server_class = fastcgi_servers.ApacheFcgid


if __name__ == "__main__":
    machine.main(("apache2", "apache2"), ("spawn-fcgi", "spawn-fcgi"),
                 (f"{servers.Apache.MODULES}/mod_fcgid.so", "libapache2-mod-fcgid"))
