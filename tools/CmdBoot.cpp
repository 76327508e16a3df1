// `boot`: boots the driver and shows what it published.
#include <iostream>

#include "driver/core/ServiceTable.h"
#include "tools/RecordJson.h"
#include "tools/ToolSupport.h"
#include "emulator/host/ServiceWordName.h"

namespace orvik::tool {

namespace {

// Boots once and prints everything from the returned record. An entry point that fails does not
// stop the output: the record is printed first, and the error status becomes a ToolFailure only at
// the end.
void RunBoot(const ToolOptions &options) {
  std::unique_ptr<session::Session> session = OpenSession(options);
  const session::BootRecord boot = session->Boot();

  if (options.json) {
    PrintJson(BootJson(boot));
  } else {
    std::cout << "platform: " << boot.platform << " (" << PlatformLabel(options) << ")\n";
    // "linked" is a marker, not a file name. With any other value the driver came from an image,
    // and only then are the mapping base and the relocation count shown.
    if (boot.driver != "linked") {
      std::cout << "driver: firmware image " << boot.driver << " (mapped at " << Hex(boot.imageBase, 16) << ", "
                << boot.relocations << " relocations applied)\n";
    } else {
      std::cout << "driver: linked into the tool\n";
    }
    std::cout << boot.memoryInit << "\n";
    std::cout << "entry status: " << EfiStatusName(boot.entryStatus) << "\n";
    for (const emu::FiredFault &fault : boot.faults) std::cout << "fault: " << FiredFaultText(fault) << "\n";
    std::cout << "setup seen: " << (boot.setupPresent ? "OrvikSetup present" : "OrvikSetup absent (all options off)")
              << ", MemRasFeatureEnable " << boot.memRasFeatureEnable << ", ChannelSamplingEnable "
              << boot.channelSamplingEnable << "\n";
    // The signature and the words are shown only for a published table; the SMI and SMRAM lines
    // below are printed either way, so a boot that published nothing still shows what it
    // registered.
    if (!boot.published) {
      std::cout << "published table: none\n";
    } else {
      std::cout << "signature: \"" << boot.signature << "\"\n";
      // Sizes are counted in 8-byte words, the unit of the indexes in boot.words, so word 35
      // starts at byte 280.
      std::cout << "published table (" << sizeof(RAS_SERVICE_TABLE) << " bytes, " << sizeof(RAS_SERVICE_TABLE) / 8
                << " words), words set:\n";
      for (size_t w : boot.words) {
        // The extra space before one-digit indexes keeps the names in one column.
        std::cout << "  word " << (w < 10 ? " " : "") << w << "  " << emu::ServiceWordName(w);
        if (w == RAS_SERVICE_WORD(ServiceParameter)) std::cout << " = " << Hex(boot.serviceParameter);
        // The size is that of the RAS_HOST_INFO structure, not of the 8-byte word listed here.
        if (w == RAS_SERVICE_WORD(HostInfo)) std::cout << " (snapshot, " << sizeof(RAS_HOST_INFO) << " bytes)";
        std::cout << "\n";
      }
    }
    std::cout << "software SMIs registered:";
    if (boot.softwareSmis.empty()) std::cout << " none";
    for (auto v : boot.softwareSmis) std::cout << " " << Hex(v, 2);
    std::cout << "\nroot SMI handlers registered by the driver: " << boot.rootHandlers << "\n";
    std::cout << "root SMI handlers of the emulated platform: " << boot.platformRootHandlers
              << " (the error handler that calls the driver's table)\n";
    std::cout << "SMRAM pool: " << boot.smramBlocks << " blocks, " << boot.smramBytes << " bytes\n";
    std::cout << "SMRAM ranges the driver checks outside pointers against:\n";
    // The end shown is the last byte inside the range, hence the -1: a start of 0x1000 with a size
    // of 0x1000 ends at 0x1FFF.
    for (const auto &range : boot.smramRanges) {
      std::cout << "  " << Hex(range.start, 16) << "-" << Hex(range.start + range.size - 1, 16) << "  " << range.holds
                << "\n";
    }
  }
  // Placed after both output branches, so --json also prints the full record before the failure is
  // raised.
  if (EFI_ERROR(boot.entryStatus))
    throw ToolFailure("the driver's entry point failed: " + EfiStatusName(boot.entryStatus));
}

void SetUpBoot(CLI::App &app, const ToolOptions &options) {
  CLI::App *boot = app.add_subcommand("boot", "Boot the driver and show its entry status and published table");
  boot->footer("Example:\n  orvik-ras boot --platform platforms/ras-disabled.json --json\n");
  // The callback runs during parsing, after this function has returned. It holds options by
  // reference, so the caller's object must outlive the parse, and it sees the values parsed by
  // then.
  boot->callback([&options]() { RunBoot(options); });
}

}  // namespace

ORVIK_TOOL_COMMAND("boot", SetUpBoot);

}  // namespace orvik::tool
