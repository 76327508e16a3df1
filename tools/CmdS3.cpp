// `s3`: enters S3, shows what the refresh did to the saved memory configuration, then boots
// once more and reads the configuration back as the next boot's memory initialisation would.
#include <iostream>

#include "tools/RecordJson.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

// Lists the variables that together hold the saved configuration, with stored and uncompressed
// size side by side. A chunk whose header does not match its data is still listed, with a note.
void PrintChunks(const char *title, const std::vector<emu::MemoryConfigChunkInfo> &chunks) {
  std::cout << title << " (" << chunks.size() << " chunk variables):\n";
  if (chunks.empty()) std::cout << "  none\n";
  for (const emu::MemoryConfigChunkInfo &chunk : chunks) {
    std::cout << "  " << emu::NarrowName(chunk.name) << "  stored " << chunk.storedSize << " bytes, uncompressed "
              << chunk.uncompressedSize << " bytes" << (chunk.headerValid ? "" : "  (header does not fit the data)")
              << "\n";
  }
}

void PrintText(const session::S3Record &s3, const session::NextBootRecord &next) {
  PrintChunks("before S3", s3.chunksBefore);
  std::cout << "S3 entry: " << EfiStatusName(s3.sleepStatus) << "\n";
  for (const emu::FiredFault &fault : s3.faults) std::cout << "fault: " << FiredFaultText(fault) << "\n";
  PrintChunks("after S3", s3.chunksAfter);
  if (EFI_ERROR(s3.readBefore))
    std::cout << "stored configuration before S3 unreadable: " << EfiStatusName(s3.readBefore) << "\n";
  if (s3.chunksWritten == 0) std::cout << "the refresh wrote nothing: the stored configuration is as it was\n";
  else std::cout << "the refresh rewrote " << s3.chunksWritten << " chunk variables\n";
  if (s3.chunksDeleted != 0)
    std::cout << "it deleted " << s3.chunksDeleted << " chunk variable(s) to make room for a store that failed\n";
  std::cout << "refreshed fields that changed: " << s3.changes.size() << "\n";
  for (const emu::SavedFieldChange &change : s3.changes) {
    std::cout << "  " << change.field << "  " << emu::SavedFieldPlace(change) << "  "
              << Hex(change.oldValue, change.width * 2) << " -> " << Hex(change.newValue, change.width * 2) << "\n";
  }
  if (!EFI_ERROR(s3.readAfter)) {
    std::cout << "CRC: stored " << Hex(s3.storedCrc, 4) << ", recomputed " << Hex(s3.recomputedCrc, 4)
              << (s3.crcValid ? " (valid)" : " (MISMATCH)") << "\n";
  } else {
    std::cout << "stored configuration after S3 unreadable: " << EfiStatusName(s3.readAfter) << "\n";
  }
  std::cout << "next boot: entry " << EfiStatusName(next.boot.entryStatus) << ", configuration read back "
            << EfiStatusName(next.readStatus) << (next.crcValid ? ", CRC valid" : ", CRC not valid") << "\n";
}

void RunS3(const ToolOptions &options) {
  emu::EmulatorOptions emuOptions;
  const std::string nvram = options.nvramFile;
  emuOptions.nvramPath = nvram;
  std::unique_ptr<session::Session> session = BootedSession(options, emuOptions);
  const std::string init = session->LastBoot().memoryInit;
  const session::S3Record refresh = session->EnterS3();
  // The next boot: a fresh platform that finds the store as this one left it.
  const session::NextBootRecord next = session->NextBoot();

  if (options.json) {
    PrintJson(S3DocumentJson(session->Emu().Model().name, nvram, init, refresh, next));
  } else {
    std::cout << "platform: " << session->Emu().Model().name << " (" << PlatformLabel(options) << ")\n";
    if (!nvram.empty()) std::cout << "variable store: " << nvram << "\n";
    std::cout << "boot: " << init << "\n";
    PrintText(refresh, next);
  }
  if (!next.crcValid) throw ToolFailure("the next boot cannot use the saved memory configuration");
}

void SetupS3(CLI::App &app, const ToolOptions &options) {
  CLI::App *command = app.add_subcommand(
      "s3", "Enter S3: refresh the saved memory configuration, show what changed, read it back on the next boot");
  command->footer("Example: orvik-ras s3 --nvram /tmp/orvik.nvram");
  command->callback([&options] { RunS3(options); });
}

}  // namespace

ORVIK_TOOL_COMMAND("s3", SetupS3);

}  // namespace orvik::tool
