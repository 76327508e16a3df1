// Correctable errors injected on a rank (or on the rank an address lands on) and what the
// platform's error handler got from the driver on the error SMI.
#include <algorithm>

#include "driver/platform/RasRegisters.h"
#include "driver/topology/HostInfo.h"
#include "emulator/host/EfiStatusName.h"
#include "emulator/hw/RankErrorHardware.h"
#include "emulator/model/PlatformFile.h"
#include "emulator/model/HostTopology.h"
#include "emulator/session/Session.h"

namespace orvik::session {

namespace {

// Logical rank of DIMM x 4 + rank-in-DIMM.
std::optional<uint8_t> LogicalRank(const RAS_CHANNEL_INFO &channel, unsigned dimm, unsigned rank) {
  const uint8_t logical = emu::LogicalRankOfDimmRank(channel.DimmCount, dimm * emu::kRanksPerDimm + rank);
  if (logical == emu::kLogicalRanks) return std::nullopt;
  return logical;
}

// Turns a platform without this hardware into a SessionError, so callers can use the reference
// without a null test.
emu::RankErrorHardware &HardwareOf(emu::Emulator &emu) {
  emu::RankErrorHardware *hardware = emu::RankErrorHardwareOf(emu);
  if (hardware == nullptr) throw SessionError("inject: the platform has no rank error hardware");
  return *hardware;
}

std::string JoinNumbers(const std::vector<unsigned> &values) {
  std::string out;
  for (unsigned v : values) out += (out.empty() ? "" : ", ") + std::to_string(v);
  // An empty list reads "none", so the messages that end in a list stay complete.
  return out.empty() ? "none" : out;
}

// The DIMM slot holding a logical rank.
unsigned DimmOfLogicalRank(const emu::ChannelModel &channel, unsigned rank) {
  return emu::DimmRankOfLogicalRank(channel.dimmCount, rank) / emu::kRanksPerDimm;
}

}  // namespace

// Errors go only where the platform has memory: an enabled node and channel, a present rank,
// a device position the rank's DIMM has (a lockstep pair's even channel spans both DIMMs).
std::string Session::InjectTargetProblem(const InjectRequest &request) const {
  const emu::PlatformModel &model = emu_->Model();
  const unsigned nodeNumber = request.node, channelNumber = request.channel, rankNumber = request.rank;
  std::vector<unsigned> nodes;
  for (const emu::NodeModel &n : model.nodes) {
    if (n.enabled) nodes.push_back(n.node);
  }
  const emu::NodeModel *node = model.Node(request.node);
  if (node == nullptr || !node->enabled) {
    return "node " + std::to_string(nodeNumber) +
           " is not enabled on this platform; enabled nodes: " + JoinNumbers(nodes);
  }
  std::vector<unsigned> channels;
  for (unsigned c = 0; c < node->channels.size(); c++) {
    if (node->channels[c].enabled) channels.push_back(c);
  }
  // The size test comes first, so a channel number past the end is refused before it is used as an
  // index.
  if (channelNumber >= node->channels.size() || !node->channels[channelNumber].enabled) {
    return "channel " + std::to_string(channelNumber) + " of node " + std::to_string(nodeNumber) +
           " is not enabled; enabled channels: " + JoinNumbers(channels);
  }
  const emu::ChannelModel &channel = node->channels[channelNumber];
  std::vector<unsigned> ranks;
  for (unsigned r = 0; r < 8; r++) {
    if (channel.rankPresentMask & (1u << r)) ranks.push_back(r);
  }
  // Ranks of 8 and above are refused before the shift, which would be undefined for a count of 32
  // or more.
  if (rankNumber >= 8 || (channel.rankPresentMask & (1u << rankNumber)) == 0) {
    return "rank " + std::to_string(rankNumber) + " is not present on node " + std::to_string(nodeNumber) +
           " channel " + std::to_string(channelNumber) + "; present logical ranks: " + JoinNumbers(ranks);
  }
  const emu::DimmModel &dimm = channel.dimms[DimmOfLogicalRank(channel, rankNumber)];
  unsigned devices = dimm.wideDeviceRanks ? 18 : 9;
  // On an even lockstep channel 18 positions become 36, so devices 0 to 35 are accepted; the odd
  // channel keeps its single count.
  if ((node->rasModeFlags & RAS_MODE_LOCKSTEP) != 0 && (channelNumber & 1) == 0) devices *= 2;
  if (request.device >= devices) {
    return "device " + std::to_string(request.device) + " is beyond the " + std::to_string(devices) +
           " device positions of node " + std::to_string(nodeNumber) + " channel " + std::to_string(channelNumber) +
           " rank " + std::to_string(rankNumber) + "; valid devices: 0 to " + std::to_string(devices - 1);
  }
  // Empty means the target is valid; Inject throws on any other text.
  return "";
}

InjectRequest Session::RankOf(const DimmLocation &l) const {
  RAS_SERVICE_TABLE *table = NeedTable("inject");
  InjectRequest out;
  out.node = emu::NodeOf(l.socket, l.mc);
  out.channel = l.channel;
  if (out.node >= RAS_MAX_NODES || l.channel >= RAS_CHANNELS_PER_NODE || l.dimm >= 3 || l.rank >= 4) {
    throw SessionError("inject: the location is not a rank of the platform");
  }
  std::optional<uint8_t> logical = LogicalRank(table->HostInfo->Node[out.node].Channel[l.channel], l.dimm, l.rank);
  if (!logical)
    throw SessionError("inject: DIMM " + std::to_string(l.dimm) + " rank " + std::to_string(l.rank) +
                       " has no logical rank on its channel");
  out.rank = *logical;
  return out;
}

InjectRecord Session::Inject(const InjectRequest &request) {
  NeedTable("inject");
  if (std::string problem = InjectTargetProblem(request); !problem.empty()) throw InjectTargetError(problem);
  emu::Emulator &emu = *emu_;
  emu::RankErrorHardware &hardware = HardwareOf(emu);
  const uint8_t node = request.node, channel = request.channel, rank = request.rank;
  InjectRecord out;
  out.request = request;
  out.threshold = emu.Model().errors.ThresholdOf(node, channel, rank);
  const uint32_t needed = out.threshold + 1 - std::min(out.threshold + 1, hardware.Counter(node, channel, rank));
  const unsigned count = request.count.value_or(needed);
  const size_t recordsBefore = hardware.Client().Records().size();
  while (out.count < count && !(request.stopAtOverflow && out.overflowAt)) {
    emu::InjectedError result = hardware.Inject(node, channel, rank, request.device);
    out.count++;
    if (result.overflowed) out.overflows.push_back(out.count);
    if (result.overflowed && !out.overflowAt) out.overflowAt = out.count;
    out.signalled = out.signalled || result.signalled;
  }
  const auto &records = hardware.Client().Records();
  out.errorSmis.assign(records.begin() + static_cast<std::ptrdiff_t>(std::min(recordsBefore, records.size())),
                       records.end());
  for (const auto &record : out.errorSmis) {
    for (const auto &handled : record.nodes) out.tagFailed = out.tagFailed || EFI_ERROR(handled.tagStatus);
  }
  out.counter = hardware.Counter(node, channel, rank);
  out.overflowStatus = emu.Registers().Peek({node, channel, CSR_RANK_OVERFLOW_STATUS});
  out.socketErrorSignal =
      emu.Registers().Peek({emu::SocketRegisterNode(emu::SocketOf(node)), 0, CSR_SOCKET_ERROR_SIGNAL});
  out.deviceTag = emu.Registers().Peek({node, channel, DeviceTagCsr(rank)});
  return out;
}

// Translates the address to a location, maps that to a logical rank and goes through Inject, so
// the target checks apply here too. Without a count it injects up to the first overflow.
InjectRecord Session::InjectAtAddress(uint64_t address, uint8_t device, std::optional<unsigned> count) {
  TranslationRecord where = Translate(address);
  if (EFI_ERROR(where.status)) {
    throw SessionError("inject: address " + emu::HexString(address, 12) + " does not translate (" +
                       emu::EfiStatusName(where.status) + "), so there is no rank to inject on");
  }
  InjectRequest request = RankOf(where.location);
  request.device = device;
  request.count = count;
  InjectRecord out = Inject(request);
  out.translation = where;
  return out;
}

// Throws when the platform has no rank error hardware, rather than giving an empty list.
const std::vector<emu::ErrorSmiRecord> &Session::ErrorSmis() { return HardwareOf(*emu_).Client().Records(); }

}  // namespace orvik::session

namespace orvik::session {

void Session::HoldOverflow(uint8_t node, uint8_t channel, uint8_t rank, uint32_t writes) {
  InjectRequest place;
  place.node = node;
  place.channel = channel;
  place.rank = rank;
  place.device = 0;
  if (std::string problem = InjectTargetProblem(place); !problem.empty()) throw InjectTargetError(problem);
  HardwareOf(*emu_).HoldOverflow(node, channel, rank, writes);
}

}  // namespace orvik::session
