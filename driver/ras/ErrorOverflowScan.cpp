#include "../platform/RasRegisters.h"
#include "../topology/CsrRouting.h"
#include "../topology/HostInfo.h"
#include "NodeMask.h"
#include "RasServices.h"

#define SIGNAL_RAISED_AND_ENABLED (SOCKET_ERROR_SIGNALLED | SOCKET_ERROR_SIGNAL_ENABLE)

static BOOLEAN NodeHasRankOverflow(UINT8 Node) {
  for (UINT8 Channel = 0; Channel < RAS_CHANNELS_PER_NODE; Channel++) {
    CONST RAS_CHANNEL_INFO *Info = GetChannelInfo(Node, Channel);
    if (Info == nullptr || Info->Enabled == 0) {
      continue;
    }
    if ((RasReadCsr(Node, Channel, CSR_RANK_OVERFLOW_STATUS) & 0xFFu) != 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// Writes only when nothing is pending, so a repeated scan leaves an existing mark alone.
static VOID MarkTagPending(UINT8 Node) {
  UINT32 Pending = 0;
  UpdateNodeMask(Node, NODE_MASK_GET_PENDING, &Pending);
  if (Pending == 0) {
    UINT32 Set = 1;
    UpdateNodeMask(Node, NODE_MASK_SET_PENDING, &Set);
  }
}

// Reports the nodes with a signalled rank overflow and acknowledges each socket's signal;
// the overflow bits and counters stay for the tagging that follows.
VOID EFIAPI ScanErrorOverflow(UINT32 *NodeMask) {
  if (NodeMask == nullptr) {
    return;
  }
  *NodeMask = 0;
  for (UINT8 Socket = 0; Socket < RAS_MAX_SOCKETS; Socket++) {
    BOOLEAN Found = FALSE;
    UINT32 Signal = 0;
    for (UINT8 Node = (UINT8)(Socket * 2); Node < Socket * 2 + 2; Node++) {
      if (!IsNodePresent(Node)) {
        continue;
      }
      Signal = RasReadCsr(Socket, 0, CSR_SOCKET_ERROR_SIGNAL);
      if ((Signal & SIGNAL_RAISED_AND_ENABLED) != SIGNAL_RAISED_AND_ENABLED) {
        continue;
      }
      if (NodeHasRankOverflow(Node)) {
        *NodeMask |= 1u << Node;
        MarkTagPending(Node);
        Found = TRUE;
      }
    }
    if (Found) {
      Signal = (Signal | SOCKET_ERROR_SIGNAL_ENABLE) & ~SOCKET_ERROR_SIGNALLED;
      RasWriteCsrUnchecked(Socket, 0, CSR_SOCKET_ERROR_SIGNAL, Signal);
    }
  }
}
