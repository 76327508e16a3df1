// `s3`: enters S3, shows what the refresh did to the saved memory configuration, then boots
// once more and reads the configuration back as the next boot's memory initialisation would.
#include <filesystem>
#include <iostream>

#include "driver/base/Guids.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

struct S3Options {
  std::string nvram;
};

nlohmann::ordered_json ChunksJson(const std::vector<emu::MemoryConfigChunkInfo> &Chunks) {
  nlohmann::ordered_json List = nlohmann::ordered_json::array();
  for (const emu::MemoryConfigChunkInfo &Chunk : Chunks) {
    nlohmann::ordered_json Item;
    Item["name"] = emu::NarrowName(Chunk.name);
    Item["storedSize"] = Chunk.storedSize;
    Item["uncompressedSize"] = Chunk.uncompressedSize;
    Item["headerValid"] = Chunk.headerValid;
    List.push_back(Item);
  }
  return List;
}

void PrintChunks(const char *Title, const std::vector<emu::MemoryConfigChunkInfo> &Chunks) {
  std::cout << Title << " (" << Chunks.size() << " chunk variables):\n";
  if (Chunks.empty()) std::cout << "  none\n";
  for (const emu::MemoryConfigChunkInfo &Chunk : Chunks) {
    std::cout << "  " << emu::NarrowName(Chunk.name) << "  stored " << Chunk.storedSize << " bytes, uncompressed "
              << Chunk.uncompressedSize << " bytes" << (Chunk.headerValid ? "" : "  (header does not fit the data)")
              << "\n";
  }
}

void RunS3(const ToolOptions &Options, const S3Options &S3) {
  emu::EmulatorOptions EmuOptions;
  const std::string Nvram = VariableFileOf(Options, S3.nvram);
  EmuOptions.nvramPath = Nvram;
  BootedPlatform Booted = BootPlatformOrFail(Options, EmuOptions);
  emu::Emulator &Emu = *Booted.emulator;

  const std::vector<emu::MemoryConfigChunkInfo> ChunksBefore = emu::ListMemoryConfigChunks(Emu.Variables());
  std::vector<uint8_t> Before, After;
  const EFI_STATUS BeforeStatus = emu::ReadSavedMemConfig(Emu.Variables(), Before);
  const emu::MemoryInitRecord Init = Emu.ModelState<emu::MemoryInitRecord>();
  Emu.Variables().ClearCalls();
  const EFI_STATUS SleepStatus = Emu.EnterSleepState(SxS3);
  size_t ChunksWritten = 0;
  for (const emu::VariableStore::Call &Call : Emu.Variables().Calls()) {
    ChunksWritten += Call.op == emu::VariableStore::Op::Set && Call.status == EFI_SUCCESS && Call.size != 0;
  }
  const std::vector<emu::MemoryConfigChunkInfo> ChunksAfter = emu::ListMemoryConfigChunks(Emu.Variables());
  const EFI_STATUS AfterStatus = emu::ReadSavedMemConfig(Emu.Variables(), After);
  std::vector<emu::SavedFieldChange> Changes;
  if (!EFI_ERROR(BeforeStatus) && !EFI_ERROR(AfterStatus)) Changes = emu::DiffSavedMemConfig(Before, After);
  const bool HaveAfter = !EFI_ERROR(AfterStatus);
  const uint16_t StoredCrc = HaveAfter ? emu::StoredSavedMemConfigCrc(After) : 0;
  const uint16_t Recomputed = HaveAfter ? emu::SavedMemConfigCrc(After) : 0;

  // The next boot: a fresh platform that finds the store as this one left it.
  emu::VariableStore Store = Emu.Variables();
  Booted.emulator.reset();
  emu::Emulator Next(LoadPlatform(Options));
  for (const auto &[Key, Variable] : Store.All()) Next.Variables().Put(Key.first, Key.second, Variable.attributes, Variable.data);
  const EFI_STATUS NextBootStatus = Next.Boot();
  std::vector<uint8_t> Reread;
  const EFI_STATUS RereadStatus = emu::ReadSavedMemConfig(Next.Variables(), Reread);
  const bool RereadValid = !EFI_ERROR(RereadStatus) && emu::StoredSavedMemConfigCrc(Reread) == emu::SavedMemConfigCrc(Reread);

  if (Options.json) {
    nlohmann::ordered_json J;
    J["platform"] = Next.Model().name;
    if (!Nvram.empty()) J["nvram"] = Nvram;
    J["memoryInit"] = Init.Text();
    J["sleepStatus"] = EfiStatusName(SleepStatus);
    J["chunksWritten"] = ChunksWritten;
    J["before"] = {{"status", EfiStatusName(BeforeStatus)}, {"chunks", ChunksJson(ChunksBefore)}};
    J["after"] = {{"status", EfiStatusName(AfterStatus)}, {"chunks", ChunksJson(ChunksAfter)}};
    J["changed"] = nlohmann::ordered_json::array();
    for (const emu::SavedFieldChange &Change : Changes) {
      nlohmann::ordered_json Item;
      Item["field"] = Change.field;
      Item["place"] = SavedPlaceJson(Change);
      Item["offset"] = Change.offset;
      Item["old"] = Hex(Change.oldValue, Change.width * 2);
      Item["new"] = Hex(Change.newValue, Change.width * 2);
      J["changed"].push_back(Item);
    }
    J["crc"] = {{"stored", Hex(StoredCrc, 4)}, {"recomputed", Hex(Recomputed, 4)}, {"valid", HaveAfter && StoredCrc == Recomputed}};
    J["nextBoot"] = {{"entryStatus", EfiStatusName(NextBootStatus)},
                     {"readStatus", EfiStatusName(RereadStatus)},
                     {"crcValid", RereadValid}};
    PrintJson(J);
  } else {
    std::cout << "platform: " << Next.Model().name << " (" << PlatformLabel(Options) << ")\n";
    if (!Nvram.empty()) std::cout << "variable store: " << Nvram << "\n";
    std::cout << "boot: " << Init.Text() << "\n";
    PrintChunks("before S3", ChunksBefore);
    std::cout << "S3 entry: " << EfiStatusName(SleepStatus) << "\n";
    PrintChunks("after S3", ChunksAfter);
    if (EFI_ERROR(BeforeStatus)) std::cout << "stored configuration before S3 unreadable: " << EfiStatusName(BeforeStatus) << "\n";
    if (ChunksWritten == 0) std::cout << "the refresh wrote nothing: the stored configuration is as it was\n";
    else std::cout << "the refresh rewrote " << ChunksWritten << " chunk variables\n";
    std::cout << "refreshed fields that changed: " << Changes.size() << "\n";
    for (const emu::SavedFieldChange &Change : Changes) {
      std::cout << "  " << Change.field << "  " << emu::SavedFieldPlace(Change) << "  " << Hex(Change.oldValue, Change.width * 2)
                << " -> " << Hex(Change.newValue, Change.width * 2) << "\n";
    }
    if (HaveAfter) {
      std::cout << "CRC: stored " << Hex(StoredCrc, 4) << ", recomputed " << Hex(Recomputed, 4)
                << (StoredCrc == Recomputed ? " (valid)" : " (MISMATCH)") << "\n";
    } else {
      std::cout << "stored configuration after S3 unreadable: " << EfiStatusName(AfterStatus) << "\n";
    }
    std::cout << "next boot: entry " << EfiStatusName(NextBootStatus) << ", configuration read back "
              << EfiStatusName(RereadStatus) << (RereadValid ? ", CRC valid" : ", CRC not valid") << "\n";
  }
  if (!RereadValid) throw ToolFailure("the next boot cannot use the saved memory configuration");
}

void SetupS3(CLI::App &App, const ToolOptions &Options) {
  auto S3 = std::make_shared<S3Options>();
  CLI::App *Command = App.add_subcommand(
      "s3", "Enter S3: refresh the saved memory configuration, show what changed, read it back on the next boot");
  Command->add_option("--nvram", S3->nvram, "Variable store image kept across runs (created when missing)");
  Command->footer("Example: orvik-ras s3 --nvram /tmp/orvik.nvram");
  Command->callback([&Options, S3] { RunS3(Options, *S3); });
}

}  // namespace

ORVIK_TOOL_COMMAND("s3", SetupS3);

}  // namespace orvik::tool
