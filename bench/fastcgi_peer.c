// The least responder of the FastCGI library's accept loop, for the
// pressure bench to attack beside kestavon: one process, one request at a
// time, each answered with a fixed fragment.
#include <fcgi_stdio.h>

int main(void) {
  while (FCGI_Accept() >= 0)
    printf("Content-type: text/html\r\n\r\n<FONT SIZE=\"2\">a line\r\n</FONT>\r\n");
  return 0;
}
