/*
 * Converts between node, socket, controller and channel numbers, with two nodes to a socket.
 * Controller and channel numbers also depend on the node's mode in the snapshot.
 */
#include "TopologyMap.h"

#include "HostInfo.h"

UINT8 NodeToSocket(UINT8 Node) { return Node < RAS_MAX_NODES ? (UINT8)(Node >> 1) : RAS_NONE; }

UINT8 NodeToMcIndex(UINT8 Node) {
  RAS_NODE_INFO *Info = GetNodeInfo(Node);
  if (Info == nullptr || Info->Enabled == 0) {
    return RAS_NONE;
  }
  return Info->ControllerMode == CONTROLLER_MODE_SPLIT ? (UINT8)(Node & 1) : (UINT8)0;
}

// Socket 2 with controller 1 gives node 5. The socket is not range-checked.
UINT8 SocketMcToNode(UINT8 Socket, UINT8 McIndex) { return (UINT8)((Socket * 2) | (McIndex & 1)); }

UINT8 NodeChannelToSocketChannel(UINT8 Node, UINT8 Channel) {
  RAS_NODE_INFO *Info = GetNodeInfo(Node);
  if (Info == nullptr || Info->Enabled == 0 || Channel >= RAS_CHANNELS_PER_NODE) {
    return RAS_NONE;
  }
  if (Info->ControllerMode != CONTROLLER_MODE_SPLIT) {
    return Channel;
  }
  if (Channel >= 2) {
    return RAS_NONE;
  }
  // In split mode each node has two channels, so channel 1 of node 3 is socket channel 3.
  return (Node & 1) ? (UINT8)(Channel + 2) : Channel;
}
