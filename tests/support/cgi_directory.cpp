/*
 * Builds a throwaway tree under /tmp around a copy of the program, and deletes it after each test.
 */
#include "tests/support/cgi_directory.h"

#include <sys/stat.h>

#include <cstdlib>

void CgiDirectory::SetUpTree(const char* prefix, const std::string& program) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  // Set only once mkdtemp has succeeded, so after a failure TearDown finds it empty and removes
  // nothing.
  root_ = pattern;
  chmod(root_.c_str(), 0755);  // an unprivileged user may look in
  cgi_bin_ = root_ + "/cgi-bin";
  elsewhere_ = root_ + "/elsewhere";
  mkdir(cgi_bin_.c_str(), 0755);
  mkdir(elsewhere_.c_str(), 0755);
  // The path needs a slash: "/b/kestavon" gives "/kestavon", while without one substr throws.
  program_ = cgi_bin_ + program.substr(program.rfind('/'));  // kestavon, or kestavon.exe
  ASSERT_EQ(std::system(("cp '" + program + "' '" + program_ + "'").c_str()), 0);
}

void CgiDirectory::TearDown() {
  if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
}

ChildOptions CgiDirectory::Options() const {
  ChildOptions options;
  options.argv = ProgramCommand(program_);
  options.cwd = elsewhere_;
  return options;
}
