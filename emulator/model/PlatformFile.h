// Reading and writing platform files (platforms/*.json), and the built-in default platform.
#pragma once
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "emulator/HexFormat.h"
#include "emulator/model/ModelError.h"
#include "emulator/model/PlatformModel.h"

namespace orvik::emu {

class RegisterFile;

// A refused platform file: one message "FILE: PLACE: PROBLEM", PLACE a line for syntax
// errors and a JSON pointer otherwise.
class PlatformLoadError : public std::runtime_error {
 public:
  PlatformLoadError(std::string File, std::string Place, std::string Problem);
  std::string file, place, problem;
};

// The model a parsed document describes; throws PlatformFileError (pointer, problem).
PlatformModel ParsePlatform(const nlohmann::json &Document);
// The JSON document of a platform file's text (comments allowed). Throws PlatformLoadError.
nlohmann::json ParsePlatformDocument(const std::string &Text, const std::string &File);
// ParsePlatform with its errors as PlatformLoadError naming File.
PlatformModel ParsePlatformIn(const nlohmann::json &Document, const std::string &File);
// The text of a file. Throws PlatformLoadError when it cannot be read.
std::string ReadPlatformText(const std::string &Path);
// Parses Text; File names it in messages. Throws PlatformLoadError; nothing is half-loaded.
PlatformModel LoadPlatformText(const std::string &Text, const std::string &File);
// Reads and parses a file. Throws PlatformLoadError.
PlatformModel LoadPlatformFile(const std::string &Path);

// The built-in platform (the text of platforms/default.json, embedded at build time).
const std::string &DefaultPlatformText();
PlatformModel LoadDefaultPlatform();
// NAME.json in the platforms folder of the data directory (see DataDirectory.h).
std::string PlatformFilePath(const std::string &Name);

// The platform file form of Model. Csrs lists every non-zero register of Registers when
// given (the effective machine), else the model's own raw registers.
nlohmann::ordered_json DumpPlatform(const PlatformModel &Model, const RegisterFile *Registers);

// Value helpers shared by the section parsers: a number, or a string in decimal or 0x hex
// (true/false read as 1/0); refused above Max. Pointer names the value in errors.
uint64_t ReadNumber(const nlohmann::json &Value, const std::string &Pointer, uint64_t Max);
// The same within [Min, Max], in the same words ("N is out of range; expected an integer in Min..Max").
uint64_t ReadNumberIn(const nlohmann::json &Value, const std::string &Pointer, uint64_t Min, uint64_t Max);
// Refuses keys of Object not in Known, naming the closest known key.
void CheckKeys(const nlohmann::json &Object, const std::string &Pointer, const std::vector<std::string> &Known);

}  // namespace orvik::emu
