// Small pieces every section of the HTML report uses: escaping, numbers in words, and the
// fills (colour plus pattern, so nothing depends on colour alone) of channels, nodes and passes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/report/ReportData.h"

namespace orvik::tool::report {

std::string Esc(std::string_view text);
std::string HexAddress(uint64_t address);  // 0x000080000000
std::string HexValue(uint64_t value, int digits);
std::string SizeText(uint64_t bytes);  // "2 GB", "512 MB", "16 KB"

// Fill references into the shared pattern definitions (PatternDefs).
std::string ChannelFill(unsigned channel);
std::string NodeFill(unsigned node);
std::string PassFill(char pass);
// One hidden SVG holding the patterns every drawing refers to.
std::string PatternDefs();
// A key of fills: Entries are (fill, label) pairs drawn as small swatches.
std::string Swatch(const std::string &fill, const std::string &label);

const char *DramName(uint16_t type);
std::string PassName(char pass);
// "socket 0 controller 1" for a node of a two-controller socket, "socket 0" otherwise.
std::string NodePlace(const emu::PlatformModel &model, uint8_t node);
// Where a DIMM sits: "S0 CH1 D0" (socket, socket channel, slot).
std::string DimmPosition(const emu::PlatformModel &model, uint8_t node, uint8_t channel, uint8_t dimm);
// The platform file's label of the slot with its position, "CPU0_DIMM_A1 (S0 CH0 D0)", or the position.
std::string DimmLabel(const emu::PlatformModel &model, uint8_t node, uint8_t channel, uint8_t dimm);
// The socket's number for a node-local channel; -1 when the channel has none.
int SocketChannel(const emu::PlatformModel &model, uint8_t node, uint8_t channel);

}  // namespace orvik::tool::report
