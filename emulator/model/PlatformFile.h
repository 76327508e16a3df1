// Reading and writing platform files (platforms/*.json), and the built-in default platform.
#pragma once
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "emulator/host/HexFormat.h"
#include "emulator/model/ModelError.h"
#include "emulator/model/PlatformModel.h"

namespace orvik::emu {

class RegisterFile;

// A refused platform file: one message "FILE: PLACE: PROBLEM", PLACE a line for syntax
// errors and a JSON pointer otherwise.
class PlatformLoadError : public std::runtime_error {
 public:
  PlatformLoadError(std::string file, std::string place, std::string problem);
  std::string file, place, problem;
};

// The model a parsed document describes; throws PlatformFileError (pointer, problem).
PlatformModel ParsePlatform(const nlohmann::json &document);
// The JSON document of a platform file's text (comments allowed). Throws PlatformLoadError.
nlohmann::json ParsePlatformDocument(const std::string &text, const std::string &file);
// ParsePlatform with its errors as PlatformLoadError naming File.
PlatformModel ParsePlatformIn(const nlohmann::json &document, const std::string &file);
// The text of a file. Throws HostFileError (a bad input) when it cannot be read.
std::string ReadPlatformText(const std::string &path);
// Parses Text; File names it in messages. Throws PlatformLoadError; nothing is half-loaded.
PlatformModel LoadPlatformText(const std::string &text, const std::string &file);
// Reads and parses a file. Throws HostFileError or PlatformLoadError.
PlatformModel LoadPlatformFile(const std::string &path);

// The built-in platform (the text of platforms/default.json, embedded at build time).
const std::string &DefaultPlatformText();
PlatformModel LoadDefaultPlatform();
// NAME.json in the platforms folder of the data directory (see DataDirectory.h).
std::string PlatformFilePath(const std::string &name);

// The platform file form of Model. Csrs lists every non-zero register of Registers when
// given (the effective machine), else the model's own raw registers.
nlohmann::ordered_json DumpPlatform(const PlatformModel &model, const RegisterFile *registers);

// Value helpers shared by the section parsers: a number, or a string in decimal or 0x hex
// (true/false read as 1/0); refused above Max. Pointer names the value in errors.
uint64_t ReadNumber(const nlohmann::json &value, const std::string &pointer, uint64_t max);
// The same within [Min, Max], in the same words ("N is out of range; expected an integer in Min..Max").
uint64_t ReadNumberIn(const nlohmann::json &value, const std::string &pointer, uint64_t min, uint64_t max);
// Refuses keys of Object not in Known, naming the closest known key.
void CheckKeys(const nlohmann::json &object, const std::string &pointer, const std::vector<std::string> &known);

}  // namespace orvik::emu
