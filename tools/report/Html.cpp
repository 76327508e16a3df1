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
std::string Mark(unsigned Kind, const char *Ink) {
  switch (Kind % 4) {
    case 0: return std::string("<path d='M0 8L8 0' stroke='") + Ink + "' stroke-width='1.2'/>";
    case 1: return std::string("<circle cx='4' cy='4' r='1.3' fill='") + Ink + "'/>";
    case 2: return std::string("<path d='M0 0L8 8' stroke='") + Ink + "' stroke-width='1.2'/>";
    default: return std::string("<path d='M4 0V8M0 4H8' stroke='") + Ink + "' stroke-width='1'/>";
  }
}

std::string Pattern(const std::string &Id, const char *Colour, const std::string &Marks) {
  return "<pattern id='" + Id + "' width='8' height='8' patternUnits='userSpaceOnUse'><rect width='8' height='8' fill='" +
         Colour + "'/>" + Marks + "</pattern>";
}

}  // namespace

std::string Esc(std::string_view Text) {
  std::string Out;
  for (char C : Text) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      case '\'': Out += "&#39;"; break;
      default: Out += C;
    }
  }
  return Out;
}

std::string HexAddress(uint64_t Address) { return HexValue(Address, 12); }

std::string HexValue(uint64_t Value, int Digits) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

std::string SizeText(uint64_t Bytes) {
  static constexpr const char *kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  unsigned Unit = 0;
  uint64_t Value = Bytes;
  while (Unit + 1 < std::size(kUnits) && Value >= 1024 && Value % 1024 == 0) Value /= 1024, Unit++;
  if (Value >= 1024 * 10 && Unit + 1 < std::size(kUnits)) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.1f %s", double(Value) / 1024.0, kUnits[Unit + 1]);
    return Text;
  }
  return std::to_string(Value) + " " + kUnits[Unit];
}

std::string ChannelFill(unsigned Channel) { return "url(#ch" + std::to_string(Channel % 4) + ")"; }
std::string NodeFill(unsigned Node) { return "url(#nd" + std::to_string(Node % 8) + ")"; }
std::string PassFill(char Pass) {
  switch (Pass) {
    case 'A': return "url(#psA)";
    case 'B': return "url(#psB)";
    case 'C': return "url(#psC)";
    default: return "url(#psN)";
  }
}

std::string PatternDefs() {
  std::string Defs = "<svg class='defs' width='0' height='0' aria-hidden='true'><defs>";
  for (unsigned C = 0; C < 4; C++) Defs += Pattern("ch" + std::to_string(C), kChannelColour[C], Mark(C, "#0004"));
  for (unsigned N = 0; N < 8; N++) {
    // Nodes 0-3 and 4-7 share marks but not colours; the labels carry the number.
    Defs += Pattern("nd" + std::to_string(N), kNodeColour[N], Mark(N, "#0004"));
  }
  Defs += Pattern("psA", "#f4a261", Mark(0, "#0007"));
  Defs += Pattern("psB", "#6cc4b9", Mark(1, "#0008"));
  Defs += Pattern("psC", "#e9c46a", Mark(2, "#0007"));
  Defs += Pattern("psN", "#dddddd", "");
  Defs += Pattern("hole", "#ffffff", "<path d='M0 8L8 0M-2 2L2 -2M6 10L10 6' stroke='#555' stroke-width='1.5'/>");
  Defs += "</defs></svg>";
  return Defs;
}

std::string Swatch(const std::string &Fill, const std::string &Label) {
  return "<span class='key'><svg width='18' height='14'><rect width='18' height='14' fill='" + Fill +
         "' stroke='#333'/></svg> " + Esc(Label) + "</span>";
}

const char *DramName(uint16_t Type) {
  const char *Name = emu::DramTypeName(Type);
  return *Name != '\0' ? Name : "non-DDR4";
}

std::string PassName(char Pass) {
  switch (Pass) {
    case 'A': return "pass A (rank mask set, parameters lowered by 1)";
    case 'B': return "pass B (parameters saved value - 2)";
    case 'C': return "pass C (saved registers restored)";
    default: return "before any pass (registers as boot left them)";
  }
}

std::string NodePlace(const emu::PlatformModel &Model, uint8_t Node) {
  const emu::NodeModel *Info = Model.Node(Node);
  std::string Text = "socket " + std::to_string(Node >> 1);
  if (Info != nullptr && Info->controllerMode == CONTROLLER_MODE_SPLIT) Text += " controller " + std::to_string(Node & 1);
  return Text;
}

int SocketChannel(const emu::PlatformModel &Model, uint8_t Node, uint8_t Channel) {
  const emu::NodeModel *Info = Model.Node(Node);
  if (Info == nullptr || Info->controllerMode != CONTROLLER_MODE_SPLIT) return Channel;
  // Two controllers share a socket's four channels, two each.
  if (Channel >= 2) return -1;
  return (Node & 1) ? Channel + 2 : Channel;
}

std::string DimmPosition(const emu::PlatformModel &Model, uint8_t Node, uint8_t Channel, uint8_t Dimm) {
  const int Socketwide = SocketChannel(Model, Node, Channel);
  const std::string Place = Socketwide >= 0 ? "CH" + std::to_string(Socketwide)
                                            : "MC" + std::to_string(Node & 1) + " CH" + std::to_string(Channel);
  return "S" + std::to_string(Node >> 1) + " " + Place + " D" + std::to_string(Dimm);
}

std::string DimmLabel(const emu::PlatformModel &Model, uint8_t Node, uint8_t Channel, uint8_t Dimm) {
  const emu::NodeModel *Info = Model.Node(Node);
  const std::string Position = DimmPosition(Model, Node, Channel, Dimm);
  if (Info == nullptr || Channel >= RAS_CHANNELS_PER_NODE || Dimm >= RAS_DIMMS_PER_CHANNEL) return Position;
  const std::string &Label = Info->channels[Channel].dimms[Dimm].label;
  return Label.empty() ? Position : Label + " (" + Position + ")";
}

}  // namespace orvik::tool::report
