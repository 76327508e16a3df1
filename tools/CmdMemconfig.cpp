// `memconfig show` and `memconfig diff A B`: the saved memory configuration a variable file
// holds, decoded field by field (emulator/hw/SavedMemConfigFields.h).
#include <filesystem>
#include <iostream>

#include "driver/persistence/SavedMemConfig.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "tools/ExitStatus.h"
#include "tools/NumberOption.h"
#include "tools/RecordJson.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

// The saved configuration of one store: its chunks, the block when it reads back, the CRCs.
struct SavedConfig {
  std::string source;
  std::vector<emu::MemoryConfigChunkInfo> chunks;
  // The outcome of reading the block back. While it is an error, block and both CRCs carry no
  // meaning, so readers test it first.
  EFI_STATUS status = EFI_NOT_FOUND;
  std::vector<uint8_t> block;
  // Both stay 0 when the block could not be read.
  uint16_t storedCrc = 0, computedCrc = 0;
};

// Lists the chunks before trying to read the block and keeps them whatever the status, so a
// configuration that fails to read back can still be examined chunk by chunk.
SavedConfig Decode(const emu::VariableStore &store, std::string source) {
  SavedConfig c;
  c.source = std::move(source);
  c.chunks = emu::ListMemoryConfigChunks(store);
  c.status = emu::ReadSavedMemConfig(store, c.block);
  // The CRC helpers work on the contents of the block, so they are called after a successful read
  // and not otherwise.
  if (!EFI_ERROR(c.status)) {
    c.storedCrc = emu::StoredSavedMemConfigCrc(c.block);
    c.computedCrc = emu::SavedMemConfigCrc(c.block);
  }
  return c;
}

// The path doubles as the source label, which is how Diff's error message tells which of the two
// files is unreadable.
SavedConfig FromFile(const std::string &path, const ToolOptions &options) {
  OpenedVariableFile opened = OpenVariableFile(path, options, false);
  return Decode(opened.store, path);
}

// --nvram's file, or what memory initialisation stores for the platform at a first boot.
SavedConfig FromOptions(const ToolOptions &options) {
  // A named file takes precedence over the platform. Without one, the emulator is prepared and its
  // variables are read directly.
  if (!options.nvramFile.empty()) return FromFile(options.nvramFile, options);
  emu::Emulator emu(LoadPlatform(options));
  emu.Prepare();
  return Decode(emu.Variables(), PlatformLabel(options) + " (as memory initialisation stores it)");
}

nlohmann::ordered_json ChunksJson(const SavedConfig &c) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto &chunk : c.chunks) {
    nlohmann::ordered_json item;
    PutNameJson(item, chunk.name);
    item["storedSize"] = chunk.storedSize;
    item["compressedSize"] = chunk.compressedSize;
    item["uncompressedSize"] = chunk.uncompressedSize;
    item["headerValid"] = chunk.headerValid;
    list.push_back(item);
  }
  return list;
}

// Describes where a field lies but not its value: Show adds one "value", Diff adds "a" and "b".
nlohmann::ordered_json FieldJson(const emu::SavedField &f) {
  nlohmann::ordered_json j;
  j["field"] = f.field;
  j["place"] = SavedPlaceJson(f);
  // Given twice, as a number for programs and as five hex digits for matching against the text
  // output.
  j["offset"] = f.offset;
  j["offsetHex"] = Hex(f.offset, 5);
  j["width"] = f.width;
  j["refreshed"] = f.refreshed;
  return j;
}

// Fixed column widths line up the values that Show and Diff append. An offset of 0x1A4 is printed
// as @0x001A4.
std::string FieldLine(const emu::SavedField &f) {
  char line[160];
  std::snprintf(line, sizeof line, "  %-34s %-28s @0x%05zX", emu::SavedFieldPlace(f).c_str(), f.field.c_str(),
                f.offset);
  return line;
}

void PrintHeader(const SavedConfig &c) {
  std::cout << "saved memory configuration of " << c.source << "\n";
  // Sums the uncompressed sizes so they can be compared with the block size printed beside the
  // sum; a difference points at a missing or damaged chunk.
  size_t total = 0;
  std::cout << "chunks (" << c.chunks.size() << "):\n";
  for (const auto &chunk : c.chunks) {
    total += chunk.uncompressedSize;
    std::cout << "  " << emu::NarrowName(chunk.name) << "  stored " << chunk.storedSize << " bytes, uncompressed "
              << chunk.uncompressedSize << " bytes" << (chunk.headerValid ? "" : "  (header does not fit the data)")
              << "\n";
  }
  std::cout << "  in all " << total << " bytes uncompressed (the block is " << SAVED_MEM_CONFIG_SIZE << ")\n";
  std::cout << "read back: " << EfiStatusName(c.status) << "\n";
  // Without a block there is nothing to compare, and two zero CRCs would look like a match.
  if (!EFI_ERROR(c.status)) {
    std::cout << "CRC: stored " << Hex(c.storedCrc, 4) << ", computed " << Hex(c.computedCrc, 4)
              << (c.storedCrc == c.computedCrc ? " (valid)" : " (MISMATCH)") << "\n";
  }
}

// Prints whatever could be decoded and fails afterwards, so an unreadable configuration still
// yields its source, chunks and status.
void Show(const ToolOptions &options, int socket) {
  SavedConfig c = FromOptions(options);
  // A negative socket means no filter. It is tested first, so the conversion to unsigned is not
  // reached with -1.
  auto wanted = [&](const emu::SavedField &f) { return socket < 0 || f.socket == unsigned(socket); };
  if (options.json) {
    nlohmann::ordered_json j;
    j["source"] = c.source;
    j["chunks"] = ChunksJson(c);
    j["status"] = EfiStatusName(c.status);
    if (!EFI_ERROR(c.status)) {
      j["crc"] = {{"stored", Hex(c.storedCrc, 4)},
                  {"computed", Hex(c.computedCrc, 4)},
                  {"valid", c.storedCrc == c.computedCrc}};
      j["fields"] = nlohmann::ordered_json::array();
      for (const emu::SavedField &f : emu::SavedMemConfigFields()) {
        if (!wanted(f)) continue;
        nlohmann::ordered_json item = FieldJson(f);
        // Two hex digits per byte: a field 2 bytes wide is padded to 4 digits.
        item["value"] = Hex(emu::SavedFieldValue(c.block, f), int(f.width * 2));
        j["fields"].push_back(item);
      }
    }
    PrintJson(j);
  } else {
    PrintHeader(c);
    if (!EFI_ERROR(c.status)) {
      std::cout << "fields (* written by the S3-entry refresh):\n";
      for (const emu::SavedField &f : emu::SavedMemConfigFields()) {
        if (!wanted(f)) continue;
        std::cout << FieldLine(f) << "  " << Hex(emu::SavedFieldValue(c.block, f), int(f.width * 2))
                  << (f.refreshed ? " *" : "") << "\n";
      }
    }
  }
  // Comes after both output forms, so the exit reports the failure without hiding the chunk list.
  if (EFI_ERROR(c.status))
    throw ToolFailure("the saved memory configuration does not read back: " + EfiStatusName(c.status));
}

void PrintDiffText(const std::string &pathA, const std::string &pathB, const SavedConfig &a, const SavedConfig &b,
                   const std::vector<const emu::SavedField *> &differing, size_t otherBytes) {
  std::cout << "memconfig diff " << pathA << " " << pathB << ": " << differing.size() << " field(s) differ\n";
  for (const emu::SavedField *f : differing) {
    std::cout << FieldLine(*f) << "  " << Hex(emu::SavedFieldValue(a.block, *f), int(f->width * 2)) << " -> "
              << Hex(emu::SavedFieldValue(b.block, *f), int(f->width * 2)) << "\n";
  }
  std::cout << "CRC: " << Hex(a.storedCrc, 4) << (a.storedCrc == b.storedCrc ? " (same)" : " -> " + Hex(b.storedCrc, 4))
            << "\n";
  if (otherBytes != 0) std::cout << otherBytes << " byte(s) outside the named fields differ\n";
}

void Diff(const ToolOptions &options, const std::string &pathA, const std::string &pathB) {
  SavedConfig a = FromFile(pathA, options), b = FromFile(pathB, options);
  for (const SavedConfig *c : {&a, &b}) {
    if (EFI_ERROR(c->status)) {
      throw UsageError(c->source + ": the saved memory configuration does not read back: " + EfiStatusName(c->status));
    }
  }
  std::vector<const emu::SavedField *> differing;
  for (const emu::SavedField &f : emu::SavedMemConfigFields()) {
    if (emu::SavedFieldValue(a.block, f) != emu::SavedFieldValue(b.block, f)) differing.push_back(&f);
  }
  size_t otherBytes = 0;
  std::vector<bool> named(a.block.size(), false);
  for (const emu::SavedField &f : emu::SavedMemConfigFields()) {
    for (unsigned i = 0; i < f.width; i++) named[f.offset + i] = true;
  }
  for (unsigned i = 0; i < 2; i++) named[SAVED_MEM_CONFIG_CRC + i] = true;
  for (size_t i = 0; i < a.block.size(); i++) otherBytes += !named[i] && a.block[i] != b.block[i];
  const bool same = differing.empty() && otherBytes == 0 && a.storedCrc == b.storedCrc;
  if (options.json) {
    nlohmann::ordered_json j;
    j["a"] = pathA;
    j["b"] = pathB;
    j["fields"] = nlohmann::ordered_json::array();
    for (const emu::SavedField *f : differing) {
      nlohmann::ordered_json item = FieldJson(*f);
      item["a"] = Hex(emu::SavedFieldValue(a.block, *f), int(f->width * 2));
      item["b"] = Hex(emu::SavedFieldValue(b.block, *f), int(f->width * 2));
      j["fields"].push_back(item);
    }
    j["crc"] = {{"a", Hex(a.storedCrc, 4)}, {"b", Hex(b.storedCrc, 4)}, {"differs", a.storedCrc != b.storedCrc}};
    j["otherBytesDiffering"] = otherBytes;
    j["same"] = same;
    PrintJson(j);
  } else {
    PrintDiffText(pathA, pathB, a, b, differing, otherBytes);
  }
  if (!same) throw QuietExit(1);
}

void SetUpMemconfig(CLI::App &app, const ToolOptions &options) {
  CLI::App *memconfig = app.add_subcommand("memconfig", "Decode the saved memory configuration of a variable file");
  memconfig->require_subcommand(1);
  memconfig->footer("Examples:\n  orvik-ras memconfig show --nvram /tmp/orvik.nvram\n"
                    "  orvik-ras memconfig diff before.nvram after.nvram\n");

  auto socket = std::make_shared<int>(-1);
  CLI::App *show = memconfig->add_subcommand(
      "show",
      "Show every field by name and place, the CRC stored and computed, each chunk's stored and uncompressed size "
      "(the --nvram file, or what the platform's memory initialisation stores)");
  AddNumberOption(show, "--socket", *socket, "only the fields of this socket", 0, 3);
  show->callback([&options, socket]() { Show(options, *socket); });
  TakesGlobalOptions(show, {"--platform", "--nvram", "--json", "--no-wait"});

  auto files = std::make_shared<std::pair<std::string, std::string>>();
  CLI::App *diff =
      memconfig->add_subcommand("diff", "Show the fields that differ between the configurations of two variable files");
  diff->add_option("A", files->first, "variable file")->required()->type_name("FILE");
  diff->add_option("B", files->second, "variable file")->required()->type_name("FILE");
  diff->footer("Exit status: 0 when the two configurations are the same, 1 when they differ, 2 when a file\n"
               "cannot be read or its configuration does not read back.");
  diff->callback([&options, files]() { Diff(options, files->first, files->second); });
  TakesGlobalOptions(diff, {"--json", "--no-wait"});
}

}  // namespace

ORVIK_TOOL_COMMAND("memconfig", SetUpMemconfig);

}  // namespace orvik::tool
