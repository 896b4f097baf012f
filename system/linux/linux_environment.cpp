// The environment's variables on Linux.
#include <string.h>
#include <unistd.h>

#include "system/linux/linux_layer.h"

// As getenv, but with the first byte compared before the rest, since every
// CGI run asks and a CGI environment holds dozens of variables, none of
// them the one asked for.
const char* LinuxEnvironmentValue(const char* name) {
  const size_t length = strlen(name);
  for (char** at = environ; at != nullptr && *at != nullptr; ++at)
    if ((*at)[0] == name[0] && strncmp(*at, name, length) == 0 && (*at)[length] == '=')
      return *at + length + 1;
  return nullptr;
}
