// `s3`: enters S3, shows what the refresh did to the saved memory configuration, then boots
// once more and reads the configuration back as the next boot's memory initialisation would.
#include <iostream>

#include "tools/RecordJson.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

struct S3Options {
  std::string nvram;
};

void PrintChunks(const char *Title, const std::vector<emu::MemoryConfigChunkInfo> &Chunks) {
  std::cout << Title << " (" << Chunks.size() << " chunk variables):\n";
  if (Chunks.empty()) std::cout << "  none\n";
  for (const emu::MemoryConfigChunkInfo &Chunk : Chunks) {
    std::cout << "  " << emu::NarrowName(Chunk.name) << "  stored " << Chunk.storedSize << " bytes, uncompressed "
              << Chunk.uncompressedSize << " bytes" << (Chunk.headerValid ? "" : "  (header does not fit the data)")
              << "\n";
  }
}

void PrintText(const session::S3Record &S3, const session::NextBootRecord &Next) {
  PrintChunks("before S3", S3.chunksBefore);
  std::cout << "S3 entry: " << EfiStatusName(S3.sleepStatus) << "\n";
  PrintChunks("after S3", S3.chunksAfter);
  if (EFI_ERROR(S3.readBefore)) std::cout << "stored configuration before S3 unreadable: " << EfiStatusName(S3.readBefore) << "\n";
  if (S3.chunksWritten == 0) std::cout << "the refresh wrote nothing: the stored configuration is as it was\n";
  else std::cout << "the refresh rewrote " << S3.chunksWritten << " chunk variables\n";
  std::cout << "refreshed fields that changed: " << S3.changes.size() << "\n";
  for (const emu::SavedFieldChange &Change : S3.changes) {
    std::cout << "  " << Change.field << "  " << emu::SavedFieldPlace(Change) << "  " << Hex(Change.oldValue, Change.width * 2)
              << " -> " << Hex(Change.newValue, Change.width * 2) << "\n";
  }
  if (!EFI_ERROR(S3.readAfter)) {
    std::cout << "CRC: stored " << Hex(S3.storedCrc, 4) << ", recomputed " << Hex(S3.recomputedCrc, 4)
              << (S3.crcValid ? " (valid)" : " (MISMATCH)") << "\n";
  } else {
    std::cout << "stored configuration after S3 unreadable: " << EfiStatusName(S3.readAfter) << "\n";
  }
  std::cout << "next boot: entry " << EfiStatusName(Next.boot.entryStatus) << ", configuration read back "
            << EfiStatusName(Next.readStatus) << (Next.crcValid ? ", CRC valid" : ", CRC not valid") << "\n";
}

void RunS3(const ToolOptions &Options, const S3Options &S3) {
  emu::EmulatorOptions EmuOptions;
  const std::string Nvram = VariableFileOf(Options, S3.nvram);
  EmuOptions.nvramPath = Nvram;
  std::unique_ptr<session::Session> Session = BootedSession(Options, EmuOptions);
  const std::string Init = Session->LastBoot().memoryInit;
  const session::S3Record Refresh = Session->EnterS3();
  // The next boot: a fresh platform that finds the store as this one left it.
  const session::NextBootRecord Next = Session->NextBoot();

  if (Options.json) {
    nlohmann::ordered_json J;
    J["platform"] = Session->Emu().Model().name;
    if (!Nvram.empty()) J["nvram"] = Nvram;
    J["memoryInit"] = Init;
    J.update(S3Json(Refresh));
    J["nextBoot"] = NextBootSummaryJson(Next);
    PrintJson(J);
  } else {
    std::cout << "platform: " << Session->Emu().Model().name << " (" << PlatformLabel(Options) << ")\n";
    if (!Nvram.empty()) std::cout << "variable store: " << Nvram << "\n";
    std::cout << "boot: " << Init << "\n";
    PrintText(Refresh, Next);
  }
  if (!Next.crcValid) throw ToolFailure("the next boot cannot use the saved memory configuration");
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
