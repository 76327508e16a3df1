#include "tools/ToolSupport.h"

#include <cstdio>
#include <filesystem>

#include "emulator/DataDirectory.h"
#include "emulator/model/NumberParse.h"

namespace orvik::tool {

std::string ResolvePlatformPath(const std::string &File) {
  // A bare name ("four-socket-split") picks that file of the shipped platforms, from any folder.
  if (std::filesystem::exists(File) || File.find('/') != std::string::npos) return File;
  std::string name = File.size() > 5 && File.ends_with(".json") ? File.substr(0, File.size() - 5) : File;
  if (std::filesystem::exists(emu::PlatformFilePath(name))) return emu::PlatformFilePath(name);
  auto names = emu::ShippedPlatformNames();
  std::string list;
  for (auto &n : names) list += (list.empty() ? "" : ", ") + n;
  throw emu::PlatformLoadError(File, "", names.empty() ? std::string("no such file, and no shipped platforms were found")
                                                       : "no such file or shipped platform (shipped: " + list + ")");
}

emu::PlatformModel LoadPlatform(const ToolOptions &Options) {
  if (Options.platformFile.empty()) return emu::LoadDefaultPlatform();
  return emu::LoadPlatformFile(ResolvePlatformPath(Options.platformFile));
}

std::string PlatformLabel(const ToolOptions &Options) {
  return Options.platformFile.empty() ? std::string("built-in default platform") : Options.platformFile;
}

std::string ImageBesideTool() {
  std::filesystem::path tool = emu::ExecutableDirectory();
  if (tool.empty()) return "";
  std::error_code error;
  // The build tree keeps the image beside tools/, the installed tree in the data directory.
  for (const auto &folder : {tool, tool.parent_path(), emu::DataDirectory()}) {
    if (folder.empty()) continue;
    std::filesystem::path candidate = folder / "orvik-ras.efi";
    if (std::filesystem::is_regular_file(candidate, error)) return candidate.string();
  }
  return "";
}

void SelectDriver(ToolOptions &Options) {
  if (Options.linked) {
    Options.imageFile.clear();
  } else if (!Options.imageFile.empty()) {
    if (!std::filesystem::is_regular_file(Options.imageFile)) throw UsageError(Options.imageFile + ": no such image");
  } else {
    Options.imageFile = ImageBesideTool();
  }
  emu::SetDefaultDriverImage(Options.imageFile);
}

std::string VariableFileOf(const ToolOptions &Options, const std::string &Local) {
  if (Local.empty()) return Options.nvramFile;
  if (Options.nvramFile.empty() || Options.nvramFile == Local) return Local;
  std::error_code Error;
  if (std::filesystem::equivalent(Options.nvramFile, Local, Error)) return Local;
  throw UsageError("--nvram names two files: " + Options.nvramFile + " before the subcommand and " + Local +
                   " after it; give one");
}

std::unique_ptr<session::Session> OpenSession(const ToolOptions &Options, emu::EmulatorOptions EmulatorOptions) {
  if (EmulatorOptions.nvramPath.empty()) EmulatorOptions.nvramPath = Options.nvramFile;
  EmulatorOptions.nvramWait = !Options.noWait;
  return std::make_unique<session::Session>(LoadPlatform(Options), std::move(EmulatorOptions));
}

std::unique_ptr<session::Session> BootedSession(const ToolOptions &Options, emu::EmulatorOptions EmulatorOptions) {
  std::unique_ptr<session::Session> Session = OpenSession(Options, std::move(EmulatorOptions));
  try {
    Session->BootOrFail();
  } catch (const session::SessionError &Error) {
    throw ToolFailure(Error.what());
  }
  return Session;
}

uint64_t ParseAddress(const std::string &Text, const std::string &Prefix) {
  const emu::ParsedNumber Parsed = emu::ParseUnsigned(Text);
  if (!Parsed.ok) throw UsageError(Prefix + emu::NumberRefusal(Text, Parsed));
  return Parsed.value;
}

// A file name need not be UTF-8; its bytes that are not come out as U+FFFD, never as an exception.
OpenedVariableFile OpenVariableFile(const std::string &Path, const ToolOptions &Options, bool Create) {
  std::error_code error;
  if (!Create && !std::filesystem::exists(Path, error)) throw ToolFailure(Path + ": no such variable file");
  OpenedVariableFile opened;
  opened.file = std::make_unique<emu::NvramFile>(Path, emu::VariableStore().Image(), !Options.noWait);
  opened.store.LoadImage(opened.file->Read(), Path);
  return opened;
}

void PrintJsonLine(const nlohmann::ordered_json &Value) {
  std::cout << Value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

void PrintJson(const nlohmann::ordered_json &Value) {
  std::cout << Value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

std::string Hex(uint64_t Value, int Digits) { return emu::HexString(Value, Digits); }

nlohmann::ordered_json SavedPlaceJson(const emu::SavedField &Field) {
  nlohmann::ordered_json place;
  place["socket"] = Field.socket;
  if (Field.controller >= 0) place["controller"] = Field.controller;
  if (Field.channel >= 0) place["channel"] = Field.channel;
  if (Field.dimm >= 0) place["dimm"] = Field.dimm;
  if (Field.rank >= 0) place["rank"] = Field.rank;
  return place;
}

const char *ServiceWordName(size_t Word) {
  switch (Word) {
    case RAS_SERVICE_WORD(HostInfo): return "HostInfo";
    case RAS_SERVICE_WORD(ServiceParameter): return "ServiceParameter";
    case RAS_SERVICE_WORD(GetCsrAddress): return "GetCsrAddress";
    case RAS_SERVICE_WORD(RasReadCsr): return "RasReadCsr";
    case RAS_SERVICE_WORD(RasWriteCsr): return "RasWriteCsr";
    case RAS_SERVICE_WORD(ReservedService24): return "ReservedService24";
    case RAS_SERVICE_WORD(ReservedService25): return "ReservedService25";
    case RAS_SERVICE_WORD(IsNodeEnabled): return "IsNodeEnabled";
    case RAS_SERVICE_WORD(ReservedService28): return "ReservedService28";
    case RAS_SERVICE_WORD(ResumeMaintenanceEngine): return "ResumeMaintenanceEngine";
    case RAS_SERVICE_WORD(SuspendMaintenanceEngine): return "SuspendMaintenanceEngine";
    case RAS_SERVICE_WORD(GetNodeEnabled): return "GetNodeEnabled";
    case RAS_SERVICE_WORD(TranslateSystemAddress): return "TranslateSystemAddress";
    case RAS_SERVICE_WORD(TranslateDimmAddress): return "TranslateDimmAddress";
    case RAS_SERVICE_WORD(InitTagEligibility): return "InitTagEligibility";
    case RAS_SERVICE_WORD(RequestDeviceTag): return "RequestDeviceTag";
    case RAS_SERVICE_WORD(CheckRankErrorOverflow): return "CheckRankErrorOverflow";
    case RAS_SERVICE_WORD(ScanErrorOverflow): return "ScanErrorOverflow";
    case RAS_SERVICE_WORD(GetOverflowNodeMask): return "GetOverflowNodeMask";
    case RAS_SERVICE_WORD(GetLastFailedDevice): return "GetLastFailedDevice";
    case RAS_SERVICE_WORD(OverrideSocketCsrPair): return "OverrideSocketCsrPair";
    case RAS_SERVICE_WORD(RestoreSocketCsrPair): return "RestoreSocketCsrPair";
    default: return "";
  }
}

}  // namespace orvik::tool
