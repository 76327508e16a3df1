#include "tools/RasReport.h"

#include <sstream>

#include "tools/ToolSupport.h"

namespace orvik::tool {

nlohmann::ordered_json ErrorSmiJson(const emu::ErrorSmiRecord &Record) {
  nlohmann::ordered_json Out;
  Out["smi"] = Record.smi;
  Out["nodeMask"] = Hex(Record.nodeMask, 2);
  Out["nodes"] = nlohmann::ordered_json::array();
  for (const emu::NodeHandling &Node : Record.nodes) {
    nlohmann::ordered_json N;
    N["node"] = Node.node;
    N["overflows"] = nlohmann::ordered_json::array();
    for (const emu::OverflowSeen &Seen : Node.overflows) {
      N["overflows"].push_back({{"channel", Seen.channel}, {"logicalRank", Seen.rank}});
    }
    N["tagStatus"] = EfiStatusName(Node.tagStatus);
    N["tagged"] = Node.tagged != 0;
    N["lastFailedDevice"] = Node.failedRecorded
                                ? nlohmann::ordered_json{{"channel", Node.failedChannel},
                                                         {"dimm", Node.failedDimm},
                                                         {"rank", Node.failedRank}}
                                : nlohmann::ordered_json();
    N["tags"] = nlohmann::ordered_json::array();
    for (const emu::TagWrite &Tag : Node.tags) {
      N["tags"].push_back({{"channel", Tag.channel},
                           {"logicalRank", Tag.rank},
                           {"before", Hex(Tag.before, 2)},
                           {"after", Hex(Tag.after, 2)},
                           {"device", Tag.after & 0x3F}});
    }
    Out["nodes"].push_back(N);
  }
  return Out;
}

std::string ErrorSmiText(const emu::ErrorSmiRecord &Record, const std::string &Indent) {
  std::ostringstream Out;
  Out << Indent << "error SMI " << Record.smi << ": ScanErrorOverflow reports node mask "
      << Hex(Record.nodeMask, 2) << "\n";
  for (const emu::NodeHandling &Node : Record.nodes) {
    Out << Indent << "  node " << +Node.node << ": overflow on";
    for (const emu::OverflowSeen &Seen : Node.overflows) {
      Out << " channel " << +Seen.channel << " logical rank " << +Seen.rank << ";";
    }
    Out << " RequestDeviceTag " << EfiStatusName(Node.tagStatus) << ", tagged " << (Node.tagged ? "yes" : "no")
        << "\n";
    if (Node.failedRecorded) {
      Out << Indent << "    last failed device: channel " << +Node.failedChannel << ", DIMM "
          << +Node.failedDimm << ", rank " << +Node.failedRank << "\n";
    } else {
      Out << Indent << "    no failed device recorded (no overflow was taken)\n";
    }
    for (const emu::TagWrite &Tag : Node.tags) {
      Out << Indent << "    DEVICE_TAG channel " << +Tag.channel << " logical rank " << +Tag.rank << ": "
          << Hex(Tag.before, 2) << " -> " << Hex(Tag.after, 2) << " (device " << (Tag.after & 0x3F)
          << (Tag.after & 0x80 ? ", tag enabled" : "") << ")\n";
    }
    if (Node.tags.empty()) {
      Out << Indent << "    no tag written\n";
    }
  }
  return Out.str();
}

}  // namespace orvik::tool
