#include "tools/ToolSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "emulator/host/DataDirectory.h"
#include "emulator/host/HostFile.h"
#include "emulator/host/NumberParse.h"
#include "tools/ShippedNames.h"
#include "emulator/image/DriverWatchdog.h"

namespace orvik::tool {

std::string ResolvePlatformPath(const std::string &file) {
  // A bare name ("four-socket-split") picks that file of the shipped platforms, from any folder.
  if (emu::PathIsThere(file) || file.find('/') != std::string::npos) return file;
  std::string name = file.size() > 5 && file.ends_with(".json") ? file.substr(0, file.size() - 5) : file;
  if (!name.ends_with(".schema") && std::filesystem::exists(emu::PlatformFilePath(name)))
    return emu::PlatformFilePath(name);
  RefuseUnknownName(file, "platform", ShippedPlatforms());
}

emu::PlatformModel LoadPlatform(const ToolOptions &options) {
  if (options.platformFile.empty()) return emu::LoadDefaultPlatform();
  return emu::LoadPlatformFile(ResolvePlatformPath(options.platformFile));
}

std::string PlatformLabel(const ToolOptions &options) {
  return options.platformFile.empty() ? std::string("built-in default platform") : options.platformFile;
}

// The first folder holding the image wins. For a tool in build/tools that means build/tools, then
// build, then the data directory.
std::string ImageBesideTool() {
  std::filesystem::path tool = emu::ExecutableDirectory();
  if (tool.empty()) return "";
  std::error_code error;
  // The build tree keeps the image beside tools/, the installed tree in the data directory.
  for (const auto &folder : {tool, tool.parent_path(), emu::DataDirectory()}) {
    // An empty folder would make the candidate a relative path and pick up an image from the
    // current directory.
    if (folder.empty()) continue;
    std::filesystem::path candidate = folder / "orvik-ras.efi";
    if (std::filesystem::is_regular_file(candidate, error)) return candidate.string();
  }
  return "";
}

void SelectDriver(ToolOptions &options) {
  if (options.linked) {
    options.imageFile.clear();
  } else if (!options.imageFile.empty()) {
    std::error_code error;  // a symlink loop, say: a bad input named as such, not a raw library error
    if (!emu::PathIsThere(options.imageFile)) throw emu::UnreadableInput(options.imageFile, std::strerror(ENOENT));
    if (!std::filesystem::is_regular_file(options.imageFile, error)) {
      if (error) throw emu::UnreadableInput(options.imageFile, error.message());
      throw emu::HostFileError(emu::HostFileError::Kind::BadInput, options.imageFile + ": is not a regular file");
    }
  } else {
    options.imageFile = ImageBesideTool();
  }
  emu::SetDefaultDriverImage(options.imageFile);
  emu::SetDriverTimeout(options.timeout);
}

std::string OneVariableFile(const std::vector<std::string> &given) {
  if (given.empty()) return "";
  for (const std::string &file : given) {
    std::error_code error;
    if (file != given.front() && !std::filesystem::equivalent(file, given.front(), error)) {
      throw UsageError("--nvram names two files: " + given.front() + " and " + file + "; give one");
    }
  }
  return given.front();
}

std::unique_ptr<session::Session> OpenSession(const ToolOptions &options, emu::EmulatorOptions emulatorOptions) {
  // A path the caller already set is kept, but nvramWait is overwritten from the options in any
  // case.
  if (emulatorOptions.nvramPath.empty()) emulatorOptions.nvramPath = options.nvramFile;
  emulatorOptions.nvramWait = !options.noWait;
  return std::make_unique<session::Session>(LoadPlatform(options), std::move(emulatorOptions));
}

std::unique_ptr<session::Session> BootedSession(const ToolOptions &options, emu::EmulatorOptions emulatorOptions) {
  std::unique_ptr<session::Session> session = OpenSession(options, std::move(emulatorOptions));
  session->BootOrFail();
  return session;
}

// The whole text must parse as an unsigned number; the message gives the reason for the refusal.
uint64_t ParseAddress(const std::string &text, const std::string &prefix) {
  const emu::ParsedNumber parsed = emu::ParseUnsigned(text);
  if (!parsed.ok) throw UsageError(prefix + emu::NumberRefusal(text, parsed));
  return parsed.value;
}

// A file name need not be UTF-8; its bytes that are not come out as U+FFFD, never as an exception.
OpenedVariableFile OpenVariableFile(const std::string &path, const ToolOptions &options, bool create, size_t maxBytes) {
  std::error_code error;
  if (!create && !std::filesystem::exists(path, error)) throw emu::UnreadableInput(path, std::strerror(ENOENT));
  // A file the command only reads is an input like any other: a folder or a file it may not
  // read is a bad input, said as every other command says it.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode))
      throw emu::HostFileError(emu::HostFileError::Kind::BadInput, path + ": is a directory, not a file");
    if (::access(path.c_str(), R_OK) != 0) throw emu::UnreadableInput(path, std::strerror(errno));
  }
  OpenedVariableFile opened;
  opened.file = std::make_unique<emu::NvramFile>(path, emu::VariableStore().Image(), !options.noWait);
  opened.store.LoadImage(opened.file->Read(maxBytes), path);
  return opened;
}

void PrintJsonLine(const nlohmann::ordered_json &value) {
  // An indent of -1 keeps the value on one line, and false leaves non-ASCII text unescaped.
  std::cout << value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

void PrintJson(const nlohmann::ordered_json &value) {
  std::cout << value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

std::string Hex(uint64_t value, int digits) { return emu::HexString(value, digits); }

// A negative level is one the field lacks: channel 1, dimm 0 and the rest -1 give socket, channel
// and dimm. The socket is written without a test. Keys keep the order of insertion.
nlohmann::ordered_json SavedPlaceJson(const emu::SavedField &field) {
  nlohmann::ordered_json place;
  place["socket"] = field.socket;
  if (field.controller >= 0) place["controller"] = field.controller;
  if (field.channel >= 0) place["channel"] = field.channel;
  if (field.dimm >= 0) place["dimm"] = field.dimm;
  if (field.rank >= 0) place["rank"] = field.rank;
  return place;
}

std::string DimmLabel(const emu::PlatformModel &model, unsigned node, unsigned channel, unsigned dimm) {
  for (const auto &n : model.nodes) {
    if (n.node != node || channel >= n.channels.size() || dimm >= n.channels[channel].dimms.size()) continue;
    return n.channels[channel].dimms[dimm].label;
  }
  return "";
}

}  // namespace orvik::tool
