/*
 * Turns report values into short HTML and SVG text: escaped strings, hex numbers, sizes, pass and
 * slot names, and pattern fills. PatternDefs writes the pattern elements, and the fill functions
 * return url(#id) references to them, so both sides must agree on the ids and the definitions must
 * be in the same page. The DIMM texts build on each other: DimmLabel asks DimmPosition, which asks
 * SocketChannel for the socket's channel number and names the controller and local channel when
 * there is none. No state is kept between calls.
 */
#include "emulator/model/SymbolicValues.h"
#include "tools/report/Html.h"

#include <cstdio>

#include "driver/topology/HostInfo.h"

namespace orvik::tool::report {

namespace {

// Channel, node and pass colours are told apart by pattern and label too.
constexpr const char *kChannelColour[] = {"#8ecae6", "#ffb703", "#90be6d", "#f28482"};
constexpr const char *kNodeColour[] = {"#cdb4db", "#bde0fe", "#ffd6a5", "#caffbf",
                                       "#fdffb6", "#ffc6ff", "#a0c4ff", "#9bf6ff"};

// Four marks that stay distinct in grey: stripes one way, dots, stripes the other way, cross.
std::string Mark(unsigned kind, const char *ink) {
  switch (kind % 4) {
    case 0: return std::string("<path d='M0 8L8 0' stroke='") + ink + "' stroke-width='1.2'/>";
    case 1: return std::string("<circle cx='4' cy='4' r='1.3' fill='") + ink + "'/>";
    case 2: return std::string("<path d='M0 0L8 8' stroke='") + ink + "' stroke-width='1.2'/>";
    default: return std::string("<path d='M4 0V8M0 4H8' stroke='") + ink + "' stroke-width='1'/>";
  }
}

// The tile is measured in user units, not as a share of the filled shape, so the marks keep one
// size in a swatch and in a wide bar.
std::string Pattern(const std::string &id, const char *colour, const std::string &marks) {
  return "<pattern id='" + id +
         "' width='8' height='8' patternUnits='userSpaceOnUse'><rect width='8' height='8' fill='" + colour + "'/>" +
         marks + "</pattern>";
}

}  // namespace

// Quotes are escaped as well because the report puts attribute values in single quotes. Escape a
// text once only: a second pass turns "&lt;" into "&amp;lt;".
std::string Esc(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string HexAddress(uint64_t address) { return HexValue(address, 12); }

// Digits is a minimum: 0x800 with 4 digits gives 0x0800, while a wider value is printed whole.
std::string HexValue(uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

std::string SizeText(uint64_t bytes) {
  static constexpr const char *kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  unsigned unit = 0;
  uint64_t value = bytes;
  while (unit + 1 < std::size(kUnits) && value >= 1024 && value % 1024 == 0) value /= 1024, unit++;
  // The loop above divides only while nothing is lost, so 1536 MB stays "1536 MB". From 10240 up,
  // an uneven value moves one unit further with one rounded decimal: 12800 MB becomes "12.5 GB".
  if (value >= 1024 * 10 && unit + 1 < std::size(kUnits)) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", double(value) / 1024.0, kUnits[unit + 1]);
    return text;
  }
  return std::to_string(value) + " " + kUnits[unit];
}

// The remainders here and in NodeFill match the 4 channel and 8 node patterns PatternDefs writes,
// so a higher number reuses a fill instead of naming a missing id.
std::string ChannelFill(unsigned channel) { return "url(#ch" + std::to_string(channel % 4) + ")"; }
std::string NodeFill(unsigned node) { return "url(#nd" + std::to_string(node % 8) + ")"; }
std::string PassFill(char pass) {
  switch (pass) {
    case 'A': return "url(#psA)";
    case 'B': return "url(#psB)";
    case 'C': return "url(#psC)";
    default: return "url(#psN)";
  }
}

std::string PatternDefs() {
  std::string defs = "<svg class='defs' width='0' height='0' aria-hidden='true'><defs>";
  for (unsigned c = 0; c < 4; c++) defs += Pattern("ch" + std::to_string(c), kChannelColour[c], Mark(c, "#0004"));
  for (unsigned n = 0; n < 8; n++) {
    // Nodes 0-3 and 4-7 share marks but not colours; the labels carry the number.
    defs += Pattern("nd" + std::to_string(n), kNodeColour[n], Mark(n, "#0004"));
  }
  defs += Pattern("psA", "#f4a261", Mark(0, "#0007"));
  defs += Pattern("psB", "#6cc4b9", Mark(1, "#0008"));
  defs += Pattern("psC", "#e9c46a", Mark(2, "#0007"));
  defs += Pattern("psN", "#dddddd", "");
  // The two short corner strokes continue the diagonals of the neighbouring tiles; without them
  // the thick stripe would be nicked where tiles meet.
  defs += Pattern("hole", "#ffffff", "<path d='M0 8L8 0M-2 2L2 -2M6 10L10 6' stroke='#555' stroke-width='1.5'/>");
  defs += "</defs></svg>";
  return defs;
}

// Only the label is escaped; the fill goes into the attribute as it stands, so pass a value from
// the fill functions.
std::string Swatch(const std::string &fill, const std::string &label) {
  return "<span class='key'><svg width='18' height='14'><rect width='18' height='14' fill='" + fill +
         "' stroke='#333'/></svg> " + Esc(label) + "</span>";
}

const char *DramName(uint16_t type) {
  const char *name = emu::DramTypeName(type);
  return *name != '\0' ? name : "non-DDR4";
}

std::string PassName(char pass) {
  switch (pass) {
    case 'A': return "pass A (rank mask set, parameters lowered by 1)";
    case 'B': return "pass B (parameters saved value - 2)";
    case 'C': return "pass C (saved registers restored)";
    default: return "before any pass (registers as boot left them)";
  }
}

std::string NodePlace(const emu::PlatformModel &model, uint8_t node) {
  const emu::NodeModel *info = model.Node(node);
  std::string text = "socket " + std::to_string(emu::SocketOf(node));
  if (info != nullptr && info->controllerMode == CONTROLLER_MODE_SPLIT)
    text += " controller " + std::to_string(emu::ControllerOf(node));
  return text;
}

// An unknown node, or one not in split mode, keeps its channel number. A split node has only local
// channels 0 and 1 to renumber.
int SocketChannel(const emu::PlatformModel &model, uint8_t node, uint8_t channel) {
  const emu::NodeModel *info = model.Node(node);
  if (info == nullptr || info->controllerMode != CONTROLLER_MODE_SPLIT) return channel;
  // Two controllers share a socket's four channels, two each.
  if (channel >= 2) return -1;
  return emu::SplitSocketChannel(node, channel);
}

std::string DimmPosition(const emu::PlatformModel &model, uint8_t node, uint8_t channel, uint8_t dimm) {
  const int socketwide = SocketChannel(model, node, channel);
  // For local channel 2 of a split node SocketChannel gives -1, and the text then reads like "S0
  // MC1 CH2 D0".
  const std::string place = socketwide >= 0
                                ? "CH" + std::to_string(socketwide)
                                : "MC" + std::to_string(emu::ControllerOf(node)) + " CH" + std::to_string(channel);
  return "S" + std::to_string(emu::SocketOf(node)) + " " + place + " D" + std::to_string(dimm);
}

std::string DimmLabel(const emu::PlatformModel &model, uint8_t node, uint8_t channel, uint8_t dimm) {
  const emu::NodeModel *info = model.Node(node);
  const std::string position = DimmPosition(model, node, channel, dimm);
  // These tests must come before the array access below; an index out of bounds still gets a
  // readable position.
  if (info == nullptr || channel >= RAS_CHANNELS_PER_NODE || dimm >= RAS_DIMMS_PER_CHANNEL) return position;
  const std::string &label = info->channels[channel].dimms[dimm].label;
  return label.empty() ? position : label + " (" + position + ")";
}

}  // namespace orvik::tool::report
