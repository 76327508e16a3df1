// What `image show` tells of a PE32+ image: the headers, sections and relocations the image
// reader finds, and which section holds the module state.
#pragma once
#include <cstdint>
#include <vector>

#include "emulator/image/PeHeaders.h"

namespace orvik::tool::image {

struct PeSummary {
  emu::PeHeaders headers;
  int moduleStateSection = -1;  // the writable data section holding module state, or -1
};

// Throws std::runtime_error naming what is wrong when Bytes is no PE32+ image.
PeSummary ReadPe(const std::vector<uint8_t> &bytes);

}  // namespace orvik::tool::image
