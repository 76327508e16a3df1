// Errors found while reading a platform file: where (a JSON pointer) and what is wrong.
#pragma once
#include <stdexcept>
#include <string>

namespace orvik::emu {

class PlatformFileError : public std::runtime_error {
 public:
  PlatformFileError(std::string Pointer, const std::string &What)
      : std::runtime_error(What), pointer(std::move(Pointer)) {}
  std::string pointer;  // JSON pointer of the offending value, "" for the whole document
};

}  // namespace orvik::emu
