// Errors found while reading a platform file: where (a JSON pointer) and what is wrong.
#pragma once
#include <stdexcept>
#include <string>

#include "emulator/host/NameText.h"

namespace orvik::emu {

class PlatformFileError : public std::runtime_error {
 public:
  PlatformFileError(std::string jsonPointer, const std::string &what)
      : std::runtime_error(ShownText(what)), pointer(std::move(jsonPointer)) {}
  std::string pointer;  // JSON pointer of the offending value, "" for the whole document
};

}  // namespace orvik::emu
