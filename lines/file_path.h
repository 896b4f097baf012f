// The parts of a file's path.
#pragma once

#include <string>

/// The directory that holds the file `path` names, as a path: "." for a
/// bare name, "/" for a file in the root.
std::string DirectoryOf(const std::string& path);

/// The last part of `path`, the name within its directory.
std::string NameOf(const std::string& path);
