#include "lines/file_path.h"

#include <filesystem>

std::string DirectoryOf(const std::string& path) {
  const std::string directory = std::filesystem::path(path).parent_path().string();
  return directory.empty() ? "." : directory;
}

std::string NameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}
