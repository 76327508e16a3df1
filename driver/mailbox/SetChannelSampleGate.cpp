#include "../topology/CsrRouting.h"
#include "../topology/HostInfo.h"
#include "../topology/PlatformSettings.h"
#include "../topology/TopologyMap.h"
#include "ChannelSampling.h"

// Writes SocketChannel only on TRUE; callers preset it to RAS_NONE.
BOOLEAN IsChannelSampled(UINT8 Node, UINT8 Channel, UINT8 *SocketChannel) {
  if (!IsNodePresent(Node)) {
    return FALSE;
  }
  UINT8 Socket = NodeChannelToSocketChannel(Node, Channel);
  RAS_CHANNEL_INFO *Info = GetChannelInfo(Node, Channel);
  if (Socket == RAS_NONE || Info == nullptr || Info->Enabled == 0) {
    return FALSE;
  }
  *SocketChannel = Socket;
  return TRUE;
}

VOID SetChannelSampleGate(UINT8 Open) {
  if (ChannelSamplingOption() != 1) {
    return;
  }
  for (UINT8 Node = 0; Node < RAS_MAX_NODES; Node++) {
    for (UINT8 Channel = 0; Channel < RAS_CHANNELS_PER_NODE; Channel++) {
      UINT8 SocketChannel = RAS_NONE;
      if (!IsChannelSampled(Node, Channel, &SocketChannel)) {
        continue;
      }
      // The gate is a node-level register indexed by socket channel, like the counters it gates.
      UINT32 Gate = RasReadCsr(Node, SocketChannel, CSR_CHANNEL_SAMPLE_GATE);
      Gate &= ~CHANNEL_SAMPLE_GATE_OPEN;
      if (Open & 1) {
        Gate |= CHANNEL_SAMPLE_GATE_OPEN;
      }
      RasWriteCsrUnchecked(Node, SocketChannel, CSR_CHANNEL_SAMPLE_GATE, Gate);
    }
  }
}
