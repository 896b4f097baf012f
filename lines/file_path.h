// The parts of a file's path.
#pragma once

#include <string>

/// The directory that holds the file `path` names, as a path: "." for a
/// bare name, "/" for a file in the root.
std::string DirectoryOf(const std::string& path);

/// The last part of `path`, the name within its directory.
std::string NameOf(const std::string& path);

/// The absolute path of what the relative `path` names from the directory
/// `directory`, as the kernel follows it: its directories resolved, links
/// among them too, its last part kept as it is (a link there stays a link).
/// Empty when a directory on the way cannot be followed.
std::string ReachedFrom(const std::string& directory, const std::string& path);
