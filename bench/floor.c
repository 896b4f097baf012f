/* The least a CGI response can cost: the page kestavon writes, six lines
   ended by CR LF, in six write calls, and nothing else. Built static, once
   against musl and once against glibc, to measure kestavon against. */
#include <unistd.h>

static const char kLine1[] = "Content-type: text/html\r\n";
static const char kLine2[] = "\r\n";
static const char kLine3[] = "<FONT SIZE=\"2\">Thought for the day:\r\n";
static const char kLine4[] = "<Font Color=\"grey\">Kestavon v0.1</FONT>\r\n";
static const char kLine5[] =
    " ...A CGI program starts anew for every request; nothing it knew survives.\r\n";
static const char kLine6[] = "</FONT>\r\n";

int main(void) {
  write(1, kLine1, sizeof kLine1 - 1);
  write(1, kLine2, sizeof kLine2 - 1);
  write(1, kLine3, sizeof kLine3 - 1);
  write(1, kLine4, sizeof kLine4 - 1);
  write(1, kLine5, sizeof kLine5 - 1);
  write(1, kLine6, sizeof kLine6 - 1);
  return 0;
}
