// What `image show` tells of a PE32+ image: its headers, sections, relocations, entry point
// and module-state section, read with every offset bounded by the file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace orvik::tool::image {

struct PeSection {
  std::string name;
  uint32_t rva = 0, virtualSize = 0, fileOffset = 0, fileSize = 0, characteristics = 0;
};

struct PeSummary {
  uint16_t machine = 0, subsystem = 0, characteristics = 0;
  uint32_t timeStamp = 0;
  uint64_t imageBase = 0;
  uint32_t entryRva = 0, imageSize = 0, headersSize = 0, sectionAlignment = 0, fileAlignment = 0;
  std::vector<PeSection> sections;
  size_t relocationBlocks = 0, relocations = 0;  // base relocations (padding entries not counted)
  int moduleStateSection = -1;  // the writable data section holding module state, or -1
};

// Throws std::runtime_error naming what is wrong when Bytes is no PE32+ image.
PeSummary ReadPe(const std::vector<uint8_t> &bytes);

}  // namespace orvik::tool::image
