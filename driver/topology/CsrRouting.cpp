#include "CsrRouting.h"

#include "../base/ModuleState.h"
#include "../platform/DecoderRegisters.h"

#include "HostInfo.h"
#include "TopologyMap.h"

RAS_MODULE_STATE static CSR_ACCESS_PROTOCOL *mCsrAccess;

RAS_MODULE_STATE static UINT8 mSocketCsrPairSaved;
RAS_MODULE_STATE static UINT32 mSavedCsr01004040;
RAS_MODULE_STATE static UINT32 mSavedCsr01004044;

VOID BindCsrAccess(CSR_ACCESS_PROTOCOL *CsrAccess) { mCsrAccess = CsrAccess; }

BOOLEAN IsCsrAccessBound(VOID) { return mCsrAccess != nullptr; }

// Target is a node for a node box and a socket for other boxes. A socket becomes its first node,
// so socket 3 goes out as node 6.
static UINT8 RouteTarget(UINT8 Target, UINT32 CsrAddress) {
  return IsNodeBox(CsrAddress) ? Target : SocketMcToNode(Target, 0);
}

UINT32 EFIAPI RasReadCsr(UINT8 Target, UINT8 Channel, UINT32 CsrAddress) {
  return (UINT32)mCsrAccess->ReadCsr(RouteTarget(Target, CsrAddress), Channel, CsrAddress);
}

EFI_STATUS EFIAPI RasWriteCsr(UINT8 Target, UINT8 Channel, UINT32 CsrAddress, UINT32 Value) {
  return mCsrAccess->WriteCsr(RouteTarget(Target, CsrAddress), Channel, CsrAddress, Value);
}

VOID RasWriteCsrUnchecked(UINT8 Target, UINT8 Channel, UINT32 CsrAddress, UINT32 Value) {
  (VOID) RasWriteCsr(Target, Channel, CsrAddress, Value);
}

// The socket number goes to the protocol as it is, without RouteTarget.
UINT32 RasReadSampleCsr(UINT8 Socket, UINT8 Channel, UINT32 CsrAddress) {
  return (UINT32)mCsrAccess->ReadSampleCsr(Socket, Channel, CsrAddress);
}

UINT64 EFIAPI GetCsrAddress(UINT8 Node, UINT8 Channel, UINT32 CsrAddress) {
  UINT32 Size = 4;
  return mCsrAccess->GetCsrInfo(Node, Channel, CsrAddress, &Size);
}

EFI_STATUS EFIAPI OverrideSocketCsrPair(UINT8 Socket) {
  if (Socket >= RAS_MAX_SOCKETS) {
    return EFI_INVALID_PARAMETER;
  }
  if (mSocketCsrPairSaved) {
    return EFI_SUCCESS;
  }
  mSavedCsr01004040 = RasReadCsr(Socket, 0, CSR_SOCKET_PAIR_LOW);
  mSavedCsr01004044 = RasReadCsr(Socket, 0, CSR_SOCKET_PAIR_HIGH);
  RasWriteCsrUnchecked(Socket, 0, CSR_SOCKET_PAIR_LOW, SOCKET_PAIR_LOW_OVERRIDE);
  RasWriteCsrUnchecked(Socket, 0, CSR_SOCKET_PAIR_HIGH, SOCKET_PAIR_HIGH_OVERRIDE);
  mSocketCsrPairSaved = 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RestoreSocketCsrPair(UINT8 Socket) {
  if (Socket >= RAS_MAX_SOCKETS) {
    return EFI_INVALID_PARAMETER;
  }
  if (!mSocketCsrPairSaved) {
    return EFI_SUCCESS;
  }
  RasWriteCsrUnchecked(Socket, 0, CSR_SOCKET_PAIR_LOW, mSavedCsr01004040);
  RasWriteCsrUnchecked(Socket, 0, CSR_SOCKET_PAIR_HIGH, mSavedCsr01004044);
  mSocketCsrPairSaved = 0;
  return EFI_SUCCESS;
}
