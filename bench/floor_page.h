/* The six lines of the floors' page, each ended by CR LF: the shape of the
   page kestavon writes, with a line of the same kind in place of the drawn
   one. PAGE_LINE1 to PAGE_LINE6 are the lines; PAGE_LINES(LINE) expands
   LINE(text) once per line, in order. */
#ifndef FLOOR_PAGE_H
#define FLOOR_PAGE_H

#define PAGE_LINE1 "Content-type: text/html\r\n"
#define PAGE_LINE2 "\r\n"
#define PAGE_LINE3 "<FONT SIZE=\"2\">Thought for the day:\r\n"
#define PAGE_LINE4 "<Font Color=\"grey\">Kestavon v0.1</FONT>\r\n"
#define PAGE_LINE5 " ...A CGI program starts anew for every request; nothing it knew survives.\r\n"
#define PAGE_LINE6 "</FONT>\r\n"

/* clang-format off */
#define PAGE_LINES(LINE) \
  LINE(PAGE_LINE1) \
  LINE(PAGE_LINE2) \
  LINE(PAGE_LINE3) \
  LINE(PAGE_LINE4) \
  LINE(PAGE_LINE5) \
  LINE(PAGE_LINE6)
/* clang-format on */

#endif
