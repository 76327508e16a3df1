// Every named field of the saved memory configuration block, with its place (socket,
// controller, channel, DIMM, rank), offset and width: the one table that `memconfig show`,
// `memconfig diff` and the S3 report read the block through. Offsets come from the driver's
// own layout (driver/persistence/SavedMemConfig.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvik::emu {

struct SavedField {
  std::string field;  // "rank tag", "rank error counter 2", "controller word 0x0B0140C4", ...
  unsigned socket = 0;
  int controller = -1;  // controller fields: 0 or 1
  int channel = -1;     // channel, DIMM and rank fields: socket channel 0..3
  int dimm = -1;
  int rank = -1;
  size_t offset = 0;
  unsigned width = 0;      // bytes, little-endian
  bool refreshed = false;  // the S3-entry refresh writes it (the others are memory initialisation's)
};

// The fields in block order of their areas: per socket, its channels (each with its DIMMs and
// ranks), its two controllers, its socket word.
const std::vector<SavedField> &SavedMemConfigFields();
// The field's value in Block (which must hold the whole block).
uint32_t SavedFieldValue(const std::vector<uint8_t> &block, const SavedField &field);
// "socket 0 channel 1 dimm 0 rank 1", "socket 2 controller 1", "socket 3".
std::string SavedFieldPlace(const SavedField &field);

}  // namespace orvik::emu
