// Section 3: correctable errors injected on one rank until its counter overflows, the error
// SMI, what the SMM error handler got back through the table, and the device tag written.
#include "driver/platform/RasRegisters.h"
#include "tools/RasReport.h"
#include "tools/run/RunReport.h"

namespace orvik::tool::run {

namespace {

// What PickTarget hands to ErrorSection. The channel keeps its default of 0, since PickTarget
// looks at just that channel, and device 5 is the position used outside lockstep.
struct Target {
  uint8_t node = 0, channel = 0, rank = 0, device = 5;
  bool lockstep = false, tagging = false;
};

// A rank on channel 0 of a node with tagging on, preferring a lockstep node with wide
// devices, where a high device position lies on the partner channel and both get tagged.
std::optional<Target> PickTarget(const RAS_HOST_INFO &info) {
  std::optional<Target> best;
  for (uint8_t n = 0; n < RAS_MAX_NODES; n++) {
    const RAS_NODE_INFO &node = info.Node[n];
    const RAS_CHANNEL_INFO &channel = node.Channel[0];
    // An empty rank mask has to be skipped here because __builtin_ctz below is undefined for 0.
    if (!node.Enabled || !channel.Enabled || channel.RankPresentMask == 0) continue;
    Target t;
    t.node = n;
    t.rank = uint8_t(__builtin_ctz(channel.RankPresentMask));
    // Nodes 4 and up count as untagged even with the flag set, so ErrorSection then expects no tag
    // on them.
    t.tagging = (node.RasEnableFlags & RAS_ENABLE_DEVICE_TAGGING) != 0 && n < 4;
    // The mode flag is not enough: the partner channel has to be enabled too, since ErrorSection
    // later looks for tags on both channels.
    t.lockstep = (node.RasModeFlags & RAS_MODE_LOCKSTEP) != 0 && node.Channel[1].Enabled;
    t.device = t.lockstep ? (channel.Dimm[0].WideDeviceRanks ? 20 : 10) : 5;
    // Tagging weighs 2 and lockstep 1, so a tagging node without lockstep (2) beats a lockstep
    // node without tagging (1), and a node with both scores 3. The strict comparison keeps the
    // lowest-numbered node on a tie.
    auto score = [](const Target &x) { return (x.tagging ? 2 : 0) + (x.lockstep ? 1 : 0); };
    if (!best || score(t) > score(*best)) best = t;
  }
  return best;
}

}  // namespace

// Picks a rank, injects until the overflow, then checks the error SMI records against the target's
// flags. It returns early when there is no rank to use and when the overflow was not signalled.
void ErrorSection(RunContext &context, Section &out) {
  session::Session &session = context.session;
  auto target = PickTarget(*session.Table()->HostInfo);
  if (!out.Expect(target.has_value(), "an enabled channel with ranks")) {
    out.Summary("no rank to inject on");
    return;
  }
  uint32_t threshold = session.Emu().Model().errors.ThresholdOf(target->node, target->channel, target->rank);
  out.Text() << "injecting correctable errors on node " << +target->node << " channel " << +target->channel
             << " logical rank " << +target->rank << ", device " << +target->device << " (threshold " << threshold
             << (target->lockstep ? ", lockstep pair" : "") << (target->tagging ? ", tagging on" : ", tagging off")
             << ")\n";
  session::InjectRequest request;
  request.node = target->node;
  request.channel = target->channel;
  request.rank = target->rank;
  request.device = target->device;
  // Two errors beyond the threshold leave room for the overflow, and the number really injected is
  // read back from the record. A threshold of 10 requests at most 12.
  request.count = threshold + 2;
  request.stopAtOverflow = true;
  const session::InjectRecord injection = session.Inject(request);
  const unsigned injected = injection.count;
  const bool overflowed = injection.overflowAt.has_value(), signalled = injection.signalled;
  out.Text() << "  error " << injected << " overflowed the counter; "
             << (signalled ? "the socket signalled an SMI\n" : "socket signalling is off: no SMI\n");
  out.Json()["target"] = {{"node", target->node},     {"channel", target->channel}, {"rank", target->rank},
                          {"device", target->device}, {"threshold", threshold},     {"errors", injected},
                          {"signalled", signalled}};
  out.Expect(overflowed, "the counter overflows past its threshold");

  const auto &records = injection.errorSmis;
  for (const auto &record : records) {
    out.Text() << ErrorSmiText(record, "  ");
    out.Step(ErrorSmiJson(record));
  }
  // Without signalling, a record here is a failure, and the report and tag checks below do not
  // apply.
  if (!signalled) {
    out.Expect(records.empty(), "no error SMI without signalling");
    out.Summary("overflow after " + std::to_string(injected) + " errors, not signalled");
    return;
  }
  bool reported = false, tagged = false, bothChannels = false;
  for (const auto &record : records) {
    // nodeMask has one bit per node: node 2 is looked up with 0b100.
    if (record.nodeMask & (1u << target->node)) reported = true;
    for (const auto &node : record.nodes) {
      if (node.node != target->node) continue;
      out.Expect(!EFI_ERROR(node.tagStatus), "RequestDeviceTag succeeds");
      tagged = tagged || node.tagged;
      // Reset for each node entry, so both channels have to show up in one record's tag list; tags
      // spread over two records do not count as a pair.
      bool ch0 = false, ch1 = false;
      for (const auto &tag : node.tags) {
        ch0 = ch0 || tag.channel == target->channel;
        ch1 = ch1 || tag.channel == target->channel + 1;
      }
      bothChannels = bothChannels || (ch0 && ch1);
    }
  }
  out.Expect(reported, "ScanErrorOverflow reports the node");
  if (target->tagging) {
    out.Expect(tagged, "the failed device is tagged");
    if (target->lockstep) out.Expect(bothChannels, "both channels of the lockstep pair are tagged");
  } else {
    out.Expect(!tagged, "nothing is tagged with tagging off");
  }
  out.Summary("overflow after " + std::to_string(injected) + " errors, " + std::to_string(records.size()) +
              " error SMI(s), " + (tagged ? std::string("device tagged") : std::string("no tag")) +
              (bothChannels ? " on both lockstep channels" : ""));
}

}  // namespace orvik::tool::run
