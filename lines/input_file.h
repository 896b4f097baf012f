// A lines file named on the command line of check or odds: a file, or "-"
// for standard input.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "lines/mapped_file.h"
#include "lines/result.h"

/// The name that stands for standard input.
constexpr std::string_view kStandardInputName = "-";

/// The bytes of a file named on the command line, while it lives: a file
/// mapped, or standard input read to its end.
class InputFile {
 public:
  /// Opens `operand`: "-" reads standard input from where it stands to its
  /// end; any other name opens and maps that file. Fails with the cause, as
  /// MappedFile::Open does; leaves the status of a named file in `status()`
  /// whenever it could take it. Standard input of any kind is read, none
  /// refused: its status stays empty (st_mode 0).
  Result<void> Open(const std::string& operand);

  std::string_view bytes() const { return standard_input_ ? read_ : mapped_.bytes(); }
  const struct stat& status() const { return standard_input_ ? status_ : mapped_.status(); }
  /// Whether a page of a mapped file could not be read (MappedFile::faulted).
  bool faulted() const { return !standard_input_ && mapped_.faulted(); }

 private:
  MappedFile mapped_;
  bool standard_input_ = false;
  std::string read_;
  struct stat status_ = {};  // standard input's: empty
};

/// How messages name the file `operand` names: "standard input" for "-",
/// else the name with its control bytes escaped as `Escaped` does.
std::string InputName(const std::string& operand);
