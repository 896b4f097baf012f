"""kestavon as a FastCGI application that lighttpd's mod_fastcgi starts
itself (bin-path)."""

import cases
import fastcgi_servers
import machine


class LighttpdFastCgi(cases.FastCgiServerTestCase):
    server_class = fastcgi_servers.LighttpdFastCgi


if __name__ == "__main__":
    machine.main(("lighttpd", "lighttpd"))
