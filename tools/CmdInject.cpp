// `inject`: correctable errors on one rank, and what the driver did on the error SMI.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "driver/ras/RasRegisters.h"
#include "driver/topology/HostInfo.h"
#include "emulator/hw/RankErrorHardware.h"
#include "tools/RasReport.h"
#include "tools/NumberOption.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

struct InjectArgs {
  unsigned node = 0;
  unsigned channel = 0;
  unsigned rank = 0;
  unsigned device = 0;
  std::optional<unsigned> count;
};

std::string JoinNumbers(const std::vector<unsigned> &Values) {
  std::string Out;
  for (unsigned V : Values) Out += (Out.empty() ? "" : ", ") + std::to_string(V);
  return Out.empty() ? "none" : Out;
}

// The DIMM slot holding a logical rank: three-DIMM channels give DIMMs 1 and 2 two logical
// ranks each above rank 3.
unsigned DimmOfLogicalRank(const emu::ChannelModel &Channel, unsigned Rank) {
  if (Channel.dimmCount == 3) return Rank < 4 ? 0 : (Rank < 6 ? 1 : 2);
  return Rank >> 2;
}

// Errors go only where the platform has memory: an enabled node and channel, a present rank,
// a device position the rank's DIMM has (a lockstep pair's even channel spans both DIMMs).
void CheckInjectTarget(const emu::PlatformModel &Model, const InjectArgs &Args) {
  std::vector<unsigned> Nodes;
  for (const emu::NodeModel &N : Model.nodes) {
    if (N.enabled) Nodes.push_back(N.node);
  }
  const emu::NodeModel *Node = Model.Node((uint8_t)Args.node);
  if (Node == nullptr || !Node->enabled) {
    throw UsageError("node " + std::to_string(Args.node) + " is not enabled on this platform; enabled nodes: " +
                     JoinNumbers(Nodes));
  }
  std::vector<unsigned> Channels;
  for (unsigned C = 0; C < Node->channels.size(); C++) {
    if (Node->channels[C].enabled) Channels.push_back(C);
  }
  const emu::ChannelModel &Channel = Node->channels[Args.channel];
  if (!Channel.enabled) {
    throw UsageError("channel " + std::to_string(Args.channel) + " of node " + std::to_string(Args.node) +
                     " is not enabled; enabled channels: " + JoinNumbers(Channels));
  }
  std::vector<unsigned> Ranks;
  for (unsigned R = 0; R < 8; R++) {
    if (Channel.rankPresentMask & (1u << R)) Ranks.push_back(R);
  }
  if ((Channel.rankPresentMask & (1u << Args.rank)) == 0) {
    throw UsageError("rank " + std::to_string(Args.rank) + " is not present on node " + std::to_string(Args.node) +
                     " channel " + std::to_string(Args.channel) + "; present logical ranks: " + JoinNumbers(Ranks));
  }
  const emu::DimmModel &Dimm = Channel.dimms[DimmOfLogicalRank(Channel, Args.rank)];
  unsigned Devices = Dimm.wideDeviceRanks ? 18 : 9;
  if ((Node->rasModeFlags & RAS_MODE_LOCKSTEP) != 0 && (Args.channel & 1) == 0) Devices *= 2;
  if (Args.device >= Devices) {
    throw UsageError("device " + std::to_string(Args.device) + " is beyond the " + std::to_string(Devices) +
                     " device positions of node " + std::to_string(Args.node) + " channel " +
                     std::to_string(Args.channel) + " rank " + std::to_string(Args.rank) + "; valid devices: 0 to " +
                     std::to_string(Devices - 1));
  }
}

void RunInject(const ToolOptions &Options, const InjectArgs &Args) {
  BootedPlatform Booted = BootPlatformOrFail(Options);
  emu::Emulator &Emu = *Booted.emulator;
  CheckInjectTarget(Emu.Model(), Args);
  emu::RankErrorHardware &Hardware = *emu::RankErrorHardwareOf(Emu);
  const uint8_t Node = (uint8_t)Args.node, Channel = (uint8_t)Args.channel, Rank = (uint8_t)Args.rank;
  const uint32_t Threshold = Emu.Model().errors.ThresholdOf(Node, Channel, Rank);
  // By default just enough errors for the first overflow.
  const unsigned Count = Args.count.value_or(Threshold + 1 - std::min(Threshold + 1, Hardware.Counter(Node, Channel, Rank)));

  std::optional<unsigned> OverflowAt;
  std::vector<unsigned> Overflows;
  bool Signalled = false;
  for (unsigned Error = 1; Error <= Count; Error++) {
    emu::InjectedError Result = Hardware.Inject(Node, Channel, Rank, (uint8_t)Args.device);
    if (Result.overflowed) Overflows.push_back(Error);
    if (Result.overflowed && !OverflowAt) OverflowAt = Error;
    Signalled = Signalled || Result.signalled;
  }
  const auto &Records = Hardware.Client().Records();
  const uint32_t Counter = Hardware.Counter(Node, Channel, Rank);
  const uint32_t Status = Emu.Registers().Peek({Node, Channel, CSR_RANK_OVERFLOW_STATUS});
  const uint32_t Signal = Emu.Registers().Peek({(uint8_t)((Node >> 1) * 2), 0, CSR_SOCKET_ERROR_SIGNAL});
  bool Failed = false;
  for (const auto &Record : Records) {
    for (const auto &N : Record.nodes) Failed = Failed || EFI_ERROR(N.tagStatus);
  }

  if (Options.json) {
    nlohmann::ordered_json J;
    J["platform"] = Emu.Model().name;
    J["node"] = Node;
    J["channel"] = Channel;
    J["logicalRank"] = Rank;
    J["device"] = Args.device;
    J["count"] = Count;
    J["threshold"] = Threshold;
    J["overflowAtError"] = OverflowAt ? nlohmann::ordered_json(*OverflowAt) : nlohmann::ordered_json();
    J["overflowsAtErrors"] = Overflows;
    J["signalled"] = Signalled;
    J["errorSmis"] = nlohmann::ordered_json::array();
    for (const auto &Record : Records) J["errorSmis"].push_back(ErrorSmiJson(Record));
    J["after"] = {{"counter", Counter},
                  {"overflowStatus", Hex(Status, 2)},
                  {"socketErrorSignal", Hex(Signal)}};
    PrintJson(J);
  } else {
    std::cout << "platform: " << Emu.Model().name << " (" << PlatformLabel(Options) << ")\n";
    std::cout << "injected " << Count << " correctable error(s) on node " << +Node << " channel " << +Channel
              << " logical rank " << +Rank << ", device " << Args.device << " (threshold " << Threshold << ")\n";
    if (OverflowAt) {
      std::cout << (Overflows.size() == 1 ? "  error " : "  errors ") << JoinNumbers(Overflows)
                << " overflowed the rank"
                << (Signalled ? "; the socket signalled an SMI\n"
                              : "; socket signalling is off (SOCKET_ERROR_SIGNAL bit 16 clear): no SMI\n");
    } else {
      std::cout << "  no overflow (the counter stays at or below the threshold)\n";
    }
    for (const auto &Record : Records) std::cout << ErrorSmiText(Record, "  ");
    std::cout << "after: counter " << Counter << ", RANK_OVERFLOW_STATUS " << Hex(Status, 2)
              << ", SOCKET_ERROR_SIGNAL " << Hex(Signal) << "\n";
  }
  if (Failed) throw ToolFailure("RequestDeviceTag failed");
}

void SetUpInject(CLI::App &App, const ToolOptions &Options) {
  auto Args = std::make_shared<InjectArgs>();
  CLI::App *Inject = App.add_subcommand(
      "inject", "Inject correctable errors on a rank and show the overflow, the failed device and the tag written");
  AddNumberOption(Inject, "--node", Args->node, "node (socket x 2 + controller)", 0, 7)->required();
  AddNumberOption(Inject, "--channel", Args->channel, "node-local channel", 0, 3)->required();
  AddNumberOption(Inject, "--logical-rank,--rank", Args->rank,
                  "logical rank of the channel, 0..7 (the rank-present mask's numbering; --rank is the same)", 0, 7)
      ->required();
  AddNumberOption(Inject, "--device", Args->device, "device position of the errors", 0, 63)->required();
  AddNumberOption(Inject, "--count", Args->count, "errors to inject (default: one past the rank's threshold)", 1, 100000);
  Inject->footer("Example:\n  orvik-ras inject --node 0 --channel 0 --rank 1 --device 20\n"
                 "  orvik-ras inject --platform platforms/four-socket-3dpc.json --node 0 --channel 0 --rank 2 --device 20 --json");
  Inject->callback([&Options, Args]() { RunInject(Options, *Args); });
}

}  // namespace

ORVIK_TOOL_COMMAND("inject", SetUpInject);

}  // namespace orvik::tool
