// Small pieces every section of the HTML report uses: escaping, numbers in words, and the
// fills (colour plus pattern, so nothing depends on colour alone) of channels, nodes and passes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/report/ReportData.h"

namespace orvik::tool::report {

std::string Esc(std::string_view Text);
std::string HexAddress(uint64_t Address);  // 0x000080000000
std::string HexValue(uint64_t Value, int Digits);
std::string SizeText(uint64_t Bytes);  // "2 GB", "512 MB", "16 KB"

// Fill references into the shared pattern definitions (PatternDefs).
std::string ChannelFill(unsigned Channel);
std::string NodeFill(unsigned Node);
std::string PassFill(char Pass);
// One hidden SVG holding the patterns every drawing refers to.
std::string PatternDefs();
// A key of fills: Entries are (fill, label) pairs drawn as small swatches.
std::string Swatch(const std::string &Fill, const std::string &Label);

const char *DramName(uint16_t Type);
std::string PassName(char Pass);
// "socket 0 controller 1" for a node of a two-controller socket, "socket 0" otherwise.
std::string NodePlace(const emu::PlatformModel &Model, uint8_t Node);
// Where a DIMM sits: "S0 CH1 D0" (socket, socket channel, slot).
std::string DimmPosition(const emu::PlatformModel &Model, uint8_t Node, uint8_t Channel, uint8_t Dimm);
// The platform file's label of the slot with its position, "CPU0_DIMM_A1 (S0 CH0 D0)", or the position.
std::string DimmLabel(const emu::PlatformModel &Model, uint8_t Node, uint8_t Channel, uint8_t Dimm);
// The socket's number for a node-local channel; -1 when the channel has none.
int SocketChannel(const emu::PlatformModel &Model, uint8_t Node, uint8_t Channel);

}  // namespace orvik::tool::report
