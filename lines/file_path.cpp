/*
 * Splits paths by their text alone and, in ReachedFrom, asks the file system through realpath
 * where a relative path leads.
 */
#include "lines/file_path.h"

#include <climits>
#include <cstdlib>
#include <filesystem>

std::string DirectoryOf(const std::string& path) {
  const std::string directory = std::filesystem::path(path).parent_path().string();
  return directory.empty() ? "." : directory;
}

std::string NameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::string ReachedFrom(const std::string& directory, const std::string& path) {
  const std::string joined = directory + "/" + path;
  const std::string name = NameOf(joined);
  // "x/", "x/." and "x/.." name a directory: resolved whole.
  const bool named = !name.empty() && name != "." && name != "..";
  char resolved[PATH_MAX];
  // Only the directory goes through realpath for a named file, so the file itself need not exist.
  if (realpath((named ? DirectoryOf(joined) : joined).c_str(), resolved) == nullptr) return "";
  std::string folder = resolved;
  if (!named) return folder;
  // Without the special case a file in the root would come out as "//lines.txt".
  return (folder == "/" ? "" : folder) + "/" + name;
}
