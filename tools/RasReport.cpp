/*
 * Renders one error SMI record in two forms, as JSON for programs and as indented lines for
 * people. Both walk the record's nodes in order and, within a node, its overflows, the last failed
 * device and the tag writes. Neither changes the record or keeps state, so a field added to one
 * form usually belongs in the other too.
 */
#include "tools/RasReport.h"

#include <sstream>

#include "tools/ToolSupport.h"

namespace orvik::tool {

nlohmann::ordered_json ErrorSmiJson(const emu::ErrorSmiRecord &record) {
  nlohmann::ordered_json out;
  out["smi"] = record.smi;
  out["nodeMask"] = Hex(record.nodeMask, 2);
  out["nodes"] = nlohmann::ordered_json::array();
  for (const emu::NodeHandling &node : record.nodes) {
    nlohmann::ordered_json n;
    n["node"] = node.node;
    // Set before the loop so that a node without overflows gives [] and not null.
    n["overflows"] = nlohmann::ordered_json::array();
    for (const emu::OverflowSeen &seen : node.overflows) {
      n["overflows"].push_back({{"channel", seen.channel}, {"logicalRank", seen.rank}});
    }
    n["tagStatus"] = EfiStatusName(node.tagStatus);
    n["tagged"] = node.tagged != 0;
    // The key is present either way: a default-constructed JSON value is null, which tells "none
    // recorded" from channel 0, DIMM 0, rank 0.
    n["lastFailedDevice"] = node.failedRecorded ? nlohmann::ordered_json{{"channel", node.failedChannel},
                                                                         {"dimm", node.failedDimm},
                                                                         {"rank", node.failedRank}}
                                                : nlohmann::ordered_json();
    n["tags"] = nlohmann::ordered_json::array();
    for (const emu::TagWrite &tag : node.tags) {
      // The low six bits of the tag are the device and bit 7 is the enable bit, so an after value
      // of 0x85 gives device 5. The full byte is kept beside it.
      n["tags"].push_back({{"channel", tag.channel},
                           {"logicalRank", tag.rank},
                           {"before", Hex(tag.before, 2)},
                           {"after", Hex(tag.after, 2)},
                           {"device", tag.after & 0x3F}});
    }
    out["nodes"].push_back(n);
  }
  return out;
}

std::string ErrorSmiText(const emu::ErrorSmiRecord &record, const std::string &indent) {
  std::ostringstream out;
  out << indent << "error SMI " << record.smi << ": ScanErrorOverflow reports node mask " << Hex(record.nodeMask, 2)
      << "\n";
  for (const emu::NodeHandling &node : record.nodes) {
    out << indent << "  node " << +node.node << ": overflow on";
    // The unary plus promotes to int; a byte-wide value would otherwise be streamed as a
    // character.
    for (const emu::OverflowSeen &seen : node.overflows) {
      out << " channel " << +seen.channel << " logical rank " << +seen.rank << ";";
    }
    out << " RequestDeviceTag " << EfiStatusName(node.tagStatus) << ", tagged " << (node.tagged ? "yes" : "no") << "\n";
    if (node.failedRecorded) {
      out << indent << "    last failed device: channel " << +node.failedChannel << ", DIMM " << +node.failedDimm
          << ", rank " << +node.failedRank << "\n";
    } else {
      out << indent << "    no failed device recorded (no overflow was taken)\n";
    }
    for (const emu::TagWrite &tag : node.tags) {
      out << indent << "    DEVICE_TAG channel " << +tag.channel << " logical rank " << +tag.rank << ": "
          << Hex(tag.before, 2) << " -> " << Hex(tag.after, 2) << " (device " << (tag.after & 0x3F)
          << (tag.after & 0x80 ? ", tag enabled" : "") << ")\n";
    }
    if (node.tags.empty()) {
      out << indent << "    no tag written\n";
    }
  }
  return out.str();
}

}  // namespace orvik::tool
