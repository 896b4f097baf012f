// A fixture for tests of the shipped binary: a temporary tree with the
// program copied into a cgi-bin folder of its own, and another folder to run
// it from, as a web server runs a CGI program.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"

class CgiDirectory : public testing::Test {
 protected:
  /// Leaves root_ (reachable by an unprivileged user), cgi_bin_ holding a
  /// copy of `program` under its own file name, and elsewhere_, an empty
  /// folder.
  void SetUpTree(const char* prefix, const std::string& program);
  void TearDown() override;

  /// Options that run the copy from elsewhere_.
  ChildOptions Options() const;
  ChildResult Run() const { return RunChild(Options()); }

  std::string root_, cgi_bin_, elsewhere_, program_;
};
