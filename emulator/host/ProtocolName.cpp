#include "emulator/host/ProtocolName.h"

#include <utility>

#include "driver/base/Guids.h"
#include "emulator/host/GuidCompare.h"

namespace orvik::emu {

namespace {

const std::pair<const char *, const EFI_GUID *> kKnown[] = {
    {"EFI_DECOMPRESS_PROTOCOL", &gEfiDecompressProtocolGuid},
    {"CSR_ACCESS_PROTOCOL", &gCsrAccessProtocolGuid},
    {"PLATFORM_CONFIG_DATA_PROTOCOL", &gPlatformConfigDataProtocolGuid},
    {"EFI_SMM_BASE2_PROTOCOL", &gEfiSmmBase2ProtocolGuid},
    {"EFI_SMM_ACCESS2_PROTOCOL", &gEfiSmmAccess2ProtocolGuid},
    {"EFI_SMM_SW_DISPATCH2_PROTOCOL", &gEfiSmmSwDispatch2ProtocolGuid},
    {"EFI_SMM_SX_DISPATCH2_PROTOCOL", &gEfiSmmSxDispatch2ProtocolGuid},
    {"EFI_MP_SERVICES_PROTOCOL", &gEfiMpServiceProtocolGuid},
    {"RAS_SHARED_AREA_PROTOCOL", &gRasSharedAreaProtocolGuid},
    {"RAS_SERVICE_PROTOCOL", &gRasServiceProtocolGuid},
    {"SMM_RUNTIME_SERVICES_TABLE", &gSmmRuntimeServicesTableGuid},
};

}  // namespace

std::string ProtocolName(const EFI_GUID &guid) {
  for (const auto &[name, known] : kKnown) {
    if (GuidEqual(*known, guid)) return name;
  }
  return GuidToString(guid);
}

std::optional<EFI_GUID> ProtocolByName(const std::string &name) {
  for (const auto &[known, guid] : kKnown) {
    if (name == known) return *guid;
  }
  EFI_GUID guid;
  if (GuidFromString(name, guid)) return guid;
  return std::nullopt;
}

const std::vector<std::string> &ProtocolNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto &entry : kKnown) out.push_back(entry.first);
    return out;
  }();
  return names;
}

}  // namespace orvik::emu
