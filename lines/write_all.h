// Writing all of a text to a file descriptor.
#pragma once

#include <string_view>

/// Hands all of `bytes` to `fd`, through the program's own write of the
/// platform's layer: as many writes as it takes, a write that takes no byte
/// failing with EIO rather than being tried forever. Returns 0, or the
/// error of the write that failed, when the bytes before it may have been
/// written.
int WriteAll(int fd, std::string_view bytes);
