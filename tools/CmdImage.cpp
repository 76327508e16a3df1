// `image show FILE` (a firmware file or the PE32+ image) and `image ffs IMAGE OUT` (the image
// packed as a firmware file).
#include <iostream>

#include "emulator/host/HostFile.h"
#include "tools/ToolSupport.h"
#include "tools/image/FirmwareFile.h"
#include "tools/image/PeSummary.h"

namespace orvik::tool {

namespace {

using image::FirmwareFileView;
using image::PeSummary;

bool IsFirmwareFile(const std::vector<uint8_t> &bytes) {
  return bytes.size() < 2 || bytes[0] != 'M' || bytes[1] != 'Z';
}

nlohmann::ordered_json PeJson(const PeSummary &summary) {
  const emu::PeHeaders &pe = summary.headers;
  nlohmann::ordered_json j;
  j["machine"] = Hex(pe.machine, 4);
  j["subsystem"] = pe.subsystem;
  j["timeStamp"] = Hex(pe.timeStamp, 8);
  j["preferredBase"] = Hex(pe.imageBase, 16);
  j["entryPointRva"] = Hex(pe.entryRva, 8);
  j["imageSize"] = pe.imageSize;
  j["headersSize"] = pe.headersSize;
  j["sectionAlignment"] = pe.sectionAlignment;
  j["fileAlignment"] = pe.fileAlignment;
  j["sections"] = nlohmann::ordered_json::array();
  for (const emu::PeSection &s : pe.sections) {
    j["sections"].push_back({{"name", s.name},
                             {"rva", Hex(s.virtualAddress, 8)},
                             {"virtualSize", s.virtualSize},
                             {"fileOffset", s.rawOffset},
                             {"fileSize", s.rawSize},
                             {"characteristics", Hex(s.characteristics, 8)}});
  }
  j["relocationBlocks"] = pe.relocationBlocks;
  j["relocations"] = pe.relocations;
  j["moduleState"] = summary.moduleStateSection < 0
                         ? nlohmann::ordered_json()
                         : nlohmann::ordered_json(pe.sections[summary.moduleStateSection].name);
  return j;
}

void PrintPe(const PeSummary &summary, const std::string &indent) {
  const emu::PeHeaders &pe = summary.headers;
  std::cout << indent << "PE32+ image: machine " << Hex(pe.machine, 4) << ", subsystem " << pe.subsystem << ", linked "
            << Hex(pe.timeStamp, 8) << ", preferred base " << Hex(pe.imageBase, 16) << "\n";
  std::cout << indent << "image size " << pe.imageSize << " bytes (headers " << pe.headersSize
            << "), section alignment " << pe.sectionAlignment << ", file alignment " << pe.fileAlignment << "\n";
  std::cout << indent << "entry point at RVA " << Hex(pe.entryRva, 8) << "\n";
  for (size_t i = 0; i < pe.sections.size(); i++) {
    const emu::PeSection &s = pe.sections[i];
    std::cout << indent << "  " << s.name << std::string(s.name.size() < 8 ? 8 - s.name.size() : 0, ' ') << " RVA "
              << Hex(s.virtualAddress, 8) << "  " << s.virtualSize << " bytes in memory, " << s.rawSize
              << " in the file, flags " << Hex(s.characteristics, 8)
              << (int(i) == summary.moduleStateSection ? "  <- module state (zero at load)" : "") << "\n";
  }
  std::cout << indent << pe.relocations << " base relocations in " << pe.relocationBlocks << " blocks\n";
}

PeSummary ReadPeOrFail(const std::vector<uint8_t> &bytes, const std::string &what) {
  try {
    return image::ReadPe(bytes);
  } catch (const std::runtime_error &e) {
    throw ToolFailure(what + ": " + e.what());
  }
}

void ShowFirmwareFile(const std::string &path, const std::vector<uint8_t> &bytes, bool json) {
  const FirmwareFileView f = image::ReadFirmwareFile(bytes);
  std::optional<PeSummary> pe;
  if (!f.pe32.empty()) pe = ReadPeOrFail(f.pe32, path + ": the PE32 section");
  if (json) {
    nlohmann::ordered_json j;
    j["file"] = path;
    j["kind"] = "firmware file";
    j["name"] = image::GuidText(f.name);
    j["type"] = Hex(f.type, 2);
    j["attributes"] = Hex(f.attributes, 2);
    j["size"] = f.size;
    j["state"] = Hex(f.state, 2);
    j["headerChecksum"] = {{"value", Hex(f.headerChecksum, 2)}, {"valid", f.headerChecksumValid}};
    j["dataChecksum"] = {{"value", Hex(f.fileChecksum, 2)}, {"valid", f.fileChecksumValid}};
    j["sections"] = nlohmann::ordered_json::array();
    for (const image::FirmwareFileSection &s : f.sections)
      j["sections"].push_back({{"offset", s.offset}, {"type", image::SectionTypeName(s.type)}, {"size", s.size}});
    j["dependencies"] = nlohmann::ordered_json::array();
    for (const EFI_GUID &g : f.depex) j["dependencies"].push_back(image::GuidText(g));
    j["dependencyExpression"] = f.depexText;
    j["userInterface"] = f.userInterface;
    j["image"] = pe ? PeJson(*pe) : nlohmann::ordered_json();
    j["problems"] = f.problems;
    PrintJson(j);
  } else {
    std::cout << path << ": firmware file " << image::GuidText(f.name) << ", type " << Hex(f.type, 2)
              << (f.type == image::kFileTypeSmm ? " (SMM driver)" : "") << ", " << f.size << " bytes\n";
    std::cout << "attributes " << Hex(f.attributes, 2) << ", state " << Hex(f.state, 2) << ", header checksum "
              << Hex(f.headerChecksum, 2) << (f.headerChecksumValid ? " (valid)" : " (WRONG)") << ", data checksum "
              << Hex(f.fileChecksum, 2) << (f.fileChecksumValid ? " (valid)" : " (WRONG)") << "\n";
    for (const image::FirmwareFileSection &s : f.sections) {
      std::cout << "  section at " << s.offset << ": " << image::SectionTypeName(s.type) << ", " << s.size
                << " bytes\n";
    }
    std::cout << "dependency expression: " << (f.depexText.empty() ? "(none)" : f.depexText) << "\n";
    for (const EFI_GUID &g : f.depex) std::cout << "  " << image::GuidText(g) << "\n";
    std::cout << "user interface name: " << f.userInterface << "\n";
    if (pe) PrintPe(*pe, "");
    for (const std::string &p : f.problems) std::cout << "problem: " << p << "\n";
  }
  if (!f.problems.empty()) throw ToolFailure(path + ": not a well-formed firmware file (" + f.problems.front() + ")");
}

void Show(const ToolOptions &options, const std::string &path) {
  const std::vector<uint8_t> bytes = emu::ReadInputFile(path);
  if (IsFirmwareFile(bytes)) return ShowFirmwareFile(path, bytes, options.json);
  const PeSummary pe = ReadPeOrFail(bytes, path);
  if (options.json) {
    nlohmann::ordered_json j;
    j["file"] = path;
    j["kind"] = "PE32+ image";
    j["image"] = PeJson(pe);
    PrintJson(j);
    return;
  }
  std::cout << path << ":\n";
  PrintPe(pe, "");
}

void Pack(const std::string &in, const std::string &out) {
  const std::vector<uint8_t> bytes = emu::ReadInputFile(in);
  ReadPeOrFail(bytes, in);
  emu::WriteOutputFile(out, image::BuildFirmwareFile(bytes));
}

void SetUpImage(CLI::App &app, const ToolOptions &options) {
  static std::string showFile, packIn, packOut;
  CLI::App *image = app.add_subcommand("image", "Show or pack the driver's firmware image and firmware file");
  image->require_subcommand(1);
  TakesGlobalOptions(image, {"--json"});
  CLI::App *show = image->add_subcommand(
      "show", "Headers, sections, dependency expression, image size, relocations, entry point and module state");
  show->add_option("FILE", showFile, "a firmware file (.ffs) or a PE32+ image (.efi)")->required();
  show->footer("Example: orvik-ras image show orvik-ras.ffs");
  JsonOutputIs(show, "one JSON document");
  TakesGlobalOptions(show, {"--json"});
  show->callback([&options]() { Show(options, showFile); });
  CLI::App *ffs = image->add_subcommand("ffs", "Pack a PE32+ image as an SMM firmware file");
  ffs->add_option("IMAGE", packIn, "the PE32+ image")->required();
  ffs->add_option("OUT", packOut, "the firmware file to write")->required();
  ffs->footer("Example: orvik-ras image ffs orvik-ras.efi orvik-ras.ffs");
  TakesGlobalOptions(ffs, {});
  ffs->callback([]() { Pack(packIn, packOut); });
}

}  // namespace

ORVIK_TOOL_COMMAND("image", SetUpImage);

}  // namespace orvik::tool
