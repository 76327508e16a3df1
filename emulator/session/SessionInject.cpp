// Correctable errors injected on a rank (or on the rank an address lands on) and what the
// platform's error handler got from the driver on the error SMI.
#include <algorithm>

#include "driver/platform/RasRegisters.h"
#include "driver/topology/HostInfo.h"
#include "emulator/EfiStatusName.h"
#include "emulator/hw/RankErrorHardware.h"
#include "emulator/model/PlatformFile.h"
#include "emulator/session/Session.h"

namespace orvik::session {

namespace {

// Logical rank of DIMM x 4 + rank-in-DIMM; three-DIMM channels give each DIMM two ranks above
// logical rank 3.
std::optional<uint8_t> LogicalRank(const RAS_CHANNEL_INFO &Channel, unsigned Dimm, unsigned Rank) {
  static constexpr uint8_t kThreeDimms[8] = {0, 1, 2, 3, 4, 5, 8, 9};
  const unsigned DimmRank = Dimm * 4 + Rank;
  for (uint8_t Logical = 0; Logical < 8; Logical++) {
    if ((Channel.DimmCount == 3 ? kThreeDimms[Logical] : Logical) == DimmRank) return Logical;
  }
  return std::nullopt;
}

emu::RankErrorHardware &HardwareOf(emu::Emulator &Emu) {
  emu::RankErrorHardware *Hardware = emu::RankErrorHardwareOf(Emu);
  if (Hardware == nullptr) throw SessionError("inject: the platform has no rank error hardware");
  return *Hardware;
}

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

}  // namespace

// Errors go only where the platform has memory: an enabled node and channel, a present rank,
// a device position the rank's DIMM has (a lockstep pair's even channel spans both DIMMs).
std::string Session::InjectTargetProblem(const InjectRequest &Request) const {
  const emu::PlatformModel &Model = emu_->Model();
  const unsigned NodeNumber = Request.node, ChannelNumber = Request.channel, RankNumber = Request.rank;
  std::vector<unsigned> Nodes;
  for (const emu::NodeModel &N : Model.nodes) {
    if (N.enabled) Nodes.push_back(N.node);
  }
  const emu::NodeModel *Node = Model.Node(Request.node);
  if (Node == nullptr || !Node->enabled) {
    return "node " + std::to_string(NodeNumber) + " is not enabled on this platform; enabled nodes: " + JoinNumbers(Nodes);
  }
  std::vector<unsigned> Channels;
  for (unsigned C = 0; C < Node->channels.size(); C++) {
    if (Node->channels[C].enabled) Channels.push_back(C);
  }
  if (ChannelNumber >= Node->channels.size() || !Node->channels[ChannelNumber].enabled) {
    return "channel " + std::to_string(ChannelNumber) + " of node " + std::to_string(NodeNumber) +
           " is not enabled; enabled channels: " + JoinNumbers(Channels);
  }
  const emu::ChannelModel &Channel = Node->channels[ChannelNumber];
  std::vector<unsigned> Ranks;
  for (unsigned R = 0; R < 8; R++) {
    if (Channel.rankPresentMask & (1u << R)) Ranks.push_back(R);
  }
  if (RankNumber >= 8 || (Channel.rankPresentMask & (1u << RankNumber)) == 0) {
    return "rank " + std::to_string(RankNumber) + " is not present on node " + std::to_string(NodeNumber) + " channel " +
           std::to_string(ChannelNumber) + "; present logical ranks: " + JoinNumbers(Ranks);
  }
  const emu::DimmModel &Dimm = Channel.dimms[DimmOfLogicalRank(Channel, RankNumber)];
  unsigned Devices = Dimm.wideDeviceRanks ? 18 : 9;
  if ((Node->rasModeFlags & RAS_MODE_LOCKSTEP) != 0 && (ChannelNumber & 1) == 0) Devices *= 2;
  if (Request.device >= Devices) {
    return "device " + std::to_string(Request.device) + " is beyond the " + std::to_string(Devices) +
           " device positions of node " + std::to_string(NodeNumber) + " channel " + std::to_string(ChannelNumber) +
           " rank " + std::to_string(RankNumber) + "; valid devices: 0 to " + std::to_string(Devices - 1);
  }
  return "";
}

InjectRequest Session::RankOf(const DimmLocation &L) const {
  RAS_SERVICE_TABLE *Table = NeedTable("inject");
  InjectRequest Out;
  Out.node = static_cast<uint8_t>(L.socket * 2 + L.mc);
  Out.channel = L.channel;
  if (Out.node >= RAS_MAX_NODES || L.channel >= RAS_CHANNELS_PER_NODE || L.dimm >= 3 || L.rank >= 4) {
    throw SessionError("inject: the location is not a rank of the platform");
  }
  std::optional<uint8_t> Logical = LogicalRank(Table->HostInfo->Node[Out.node].Channel[L.channel], L.dimm, L.rank);
  if (!Logical) throw SessionError("inject: DIMM " + std::to_string(L.dimm) + " rank " + std::to_string(L.rank) +
                                   " has no logical rank on its channel");
  Out.rank = *Logical;
  return Out;
}

InjectRecord Session::Inject(const InjectRequest &Request) {
  NeedTable("inject");
  if (std::string Problem = InjectTargetProblem(Request); !Problem.empty()) throw InjectTargetError(Problem);
  emu::Emulator &Emu = *emu_;
  emu::RankErrorHardware &Hardware = HardwareOf(Emu);
  const uint8_t Node = Request.node, Channel = Request.channel, Rank = Request.rank;
  InjectRecord Out;
  Out.request = Request;
  Out.threshold = Emu.Model().errors.ThresholdOf(Node, Channel, Rank);
  const uint32_t Needed = Out.threshold + 1 - std::min(Out.threshold + 1, Hardware.Counter(Node, Channel, Rank));
  const unsigned Count = Request.count.value_or(Needed);
  const size_t RecordsBefore = Hardware.Client().Records().size();
  while (Out.count < Count && !(Request.stopAtOverflow && Out.overflowAt)) {
    emu::InjectedError Result = Hardware.Inject(Node, Channel, Rank, Request.device);
    Out.count++;
    if (Result.overflowed) Out.overflows.push_back(Out.count);
    if (Result.overflowed && !Out.overflowAt) Out.overflowAt = Out.count;
    Out.signalled = Out.signalled || Result.signalled;
  }
  const auto &Records = Hardware.Client().Records();
  Out.errorSmis.assign(Records.begin() + static_cast<std::ptrdiff_t>(std::min(RecordsBefore, Records.size())),
                       Records.end());
  for (const auto &Record : Out.errorSmis) {
    for (const auto &Handled : Record.nodes) Out.tagFailed = Out.tagFailed || EFI_ERROR(Handled.tagStatus);
  }
  Out.counter = Hardware.Counter(Node, Channel, Rank);
  Out.overflowStatus = Emu.Registers().Peek({Node, Channel, CSR_RANK_OVERFLOW_STATUS});
  Out.socketErrorSignal = Emu.Registers().Peek({static_cast<uint8_t>((Node >> 1) * 2), 0, CSR_SOCKET_ERROR_SIGNAL});
  Out.deviceTag = Emu.Registers().Peek({Node, Channel, DeviceTagCsr(Rank)});
  return Out;
}

InjectRecord Session::InjectAtAddress(uint64_t Address, uint8_t Device, std::optional<unsigned> Count) {
  TranslationRecord Where = Translate(Address);
  if (EFI_ERROR(Where.status)) {
    throw SessionError("inject: address " + emu::HexString(Address, 12) + " does not translate (" +
                       emu::EfiStatusName(Where.status) + "), so there is no rank to inject on");
  }
  InjectRequest Request = RankOf(Where.location);
  Request.device = Device;
  Request.count = Count;
  InjectRecord Out = Inject(Request);
  Out.translation = Where;
  return Out;
}

const std::vector<emu::ErrorSmiRecord> &Session::ErrorSmis() { return HardwareOf(*emu_).Client().Records(); }

}  // namespace orvik::session
