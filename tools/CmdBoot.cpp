// `boot`: boots the driver and shows what it published.
#include <iostream>

#include "driver/base/Guids.h"
#include "driver/core/ServiceTable.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

std::string SignatureText(UINT64 Signature) {
  std::string text;
  for (int i = 0; i < 8; i++) {
    char c = char(Signature >> (8 * i));
    if (c == 0) break;
    text.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  }
  return text;
}

void RunBoot(const ToolOptions &Options) {
  BootedPlatform booted = BootPlatform(Options);
  emu::Emulator &emu = *booted.emulator;
  const auto *words = reinterpret_cast<const UINT64 *>(booted.table);
  const emu::VariableStore::Variable *setup = emu.Variables().Find(u"OrvikSetup", gSetupVariableGuid);
  unsigned memRas = 0, sampling = 0;
  if (setup != nullptr && setup->data.size() == sizeof(ORVIK_SETUP)) {
    auto *s = reinterpret_cast<const ORVIK_SETUP *>(setup->data.data());
    memRas = s->MemRasFeatureEnable;
    sampling = s->ChannelSamplingEnable;
  }
  RAS_PRIVATE_DATA *priv = ORVIK_DRIVER_FUNCTION(emu, RasPrivateData)();
  std::string signature = priv != nullptr ? SignatureText(priv->Signature) : "";
  auto swValues = emu.Smi().SoftwareValues();

  if (Options.json) {
    nlohmann::ordered_json j;
    j["platform"] = emu.Model().name;
    j["driver"] = emu.Image() != nullptr ? emu.Image()->Name() : "linked";
    j["entryStatus"] = EfiStatusName(booted.status);
    j["memoryInit"] = emu.ModelState<emu::MemoryInitRecord>().Text();
    j["published"] = booted.table != nullptr;
    j["signature"] = signature;
    j["setup"] = {{"present", setup != nullptr}, {"memRasFeatureEnable", memRas}, {"channelSamplingEnable", sampling}};
    j["words"] = nlohmann::ordered_json::array();
    for (size_t w = 0; booted.table != nullptr && w < sizeof(RAS_SERVICE_TABLE) / 8; w++) {
      if (words[w] == 0) continue;
      nlohmann::ordered_json entry;
      entry["word"] = w;
      entry["name"] = ServiceWordName(w);
      if (w == RAS_SERVICE_WORD(ServiceParameter)) entry["value"] = Hex(booted.table->ServiceParameter);
      j["words"].push_back(entry);
    }
    j["softwareSmis"] = swValues;
    j["rootHandlers"] = emu.Smi().DriverRootHandlerCount();
    j["platformRootHandlers"] = emu.Smi().PlatformRootHandlerCount();
    j["smramBlocks"] = emu.Pool().LiveBlocks().size();
    PrintJson(j);
  } else {
    std::cout << "platform: " << emu.Model().name << " (" << PlatformLabel(Options) << ")\n";
    if (const emu::LoadedImage *image = emu.Image()) {
      std::cout << "driver: firmware image " << image->Name() << " (mapped at " << Hex(reinterpret_cast<uint64_t>(image->Base()), 16)
                << ", " << image->RelocationsApplied() << " relocations applied)\n";
    } else {
      std::cout << "driver: linked into the tool\n";
    }
    std::cout << emu.ModelState<emu::MemoryInitRecord>().Text() << "\n";
    std::cout << "entry status: " << EfiStatusName(booted.status) << "\n";
    std::cout << "setup seen: " << (setup ? "OrvikSetup present" : "OrvikSetup absent (all options off)")
              << ", MemRasFeatureEnable " << memRas << ", ChannelSamplingEnable " << sampling << "\n";
    if (booted.table == nullptr) {
      std::cout << "published table: none\n";
    } else {
      std::cout << "signature: \"" << signature << "\"\n";
      std::cout << "published table (" << sizeof(RAS_SERVICE_TABLE) << " bytes, "
                << sizeof(RAS_SERVICE_TABLE) / 8 << " words), words set:\n";
      for (size_t w = 0; w < sizeof(RAS_SERVICE_TABLE) / 8; w++) {
        if (words[w] == 0) continue;
        std::cout << "  word " << (w < 10 ? " " : "") << w << "  " << ServiceWordName(w);
        if (w == RAS_SERVICE_WORD(ServiceParameter)) std::cout << " = " << Hex(booted.table->ServiceParameter);
        if (w == RAS_SERVICE_WORD(HostInfo)) std::cout << " (snapshot, " << sizeof(RAS_HOST_INFO) << " bytes)";
        std::cout << "\n";
      }
    }
    std::cout << "software SMIs registered:";
    if (swValues.empty()) std::cout << " none";
    for (auto v : swValues) std::cout << " " << Hex(v, 2);
    std::cout << "\nroot SMI handlers registered by the driver: " << emu.Smi().DriverRootHandlerCount() << "\n";
    std::cout << "root SMI handlers of the emulated platform: " << emu.Smi().PlatformRootHandlerCount()
              << " (the error handler that calls the driver's table)\n";
    std::cout << "SMRAM pool: " << emu.Pool().LiveBlocks().size() << " blocks, " << emu.Pool().LiveBytes()
              << " bytes\n";
  }
  if (EFI_ERROR(booted.status)) throw ToolFailure("the driver's entry point failed: " + EfiStatusName(booted.status));
}

void SetUpBoot(CLI::App &App, const ToolOptions &Options) {
  CLI::App *boot = App.add_subcommand("boot", "Boot the driver and show its entry status and published table");
  boot->footer("Example:\n  orvik-ras boot --platform platforms/ras-disabled.json --json\n");
  boot->callback([&Options]() { RunBoot(Options); });
}

}  // namespace

ORVIK_TOOL_COMMAND("boot", SetUpBoot);

}  // namespace orvik::tool
