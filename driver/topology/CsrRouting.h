// All register traffic of the driver passes through these wrappers.
#pragma once
#include "../base/Base.h"
#include "../platform/CsrAccess.h"

// CSR address fields: box type [31:24], function [19:16], size [15:12], offset [11:0].
static inline UINT8 CsrBoxType(UINT32 CsrAddress) { return (UINT8)(CsrAddress >> 24); }
// Boxes 11 to 13 belong to a memory controller and are addressed by node.
static inline BOOLEAN IsNodeBox(UINT32 CsrAddress) {
  UINT8 Box = CsrBoxType(CsrAddress);
  return (Box >= 0x0B && Box <= 0x0D) ? TRUE : FALSE;
}

// Routes every register access through CsrAccess (null at release: no access).
VOID BindCsrAccess(CSR_ACCESS_PROTOCOL *CsrAccess);
BOOLEAN IsCsrAccessBound(VOID);

// Service slots 22, 23, 20, 46 and 47; their contracts are above RAS_READ_CSR, RAS_WRITE_CSR,
// RAS_GET_CSR_ADDRESS and RAS_NODE_SERVICE in <orvik-ras/RasServices.h>.
UINT32 EFIAPI RasReadCsr(UINT8 Target, UINT8 Channel, UINT32 CsrAddress);
[[nodiscard]] EFI_STATUS EFIAPI RasWriteCsr(UINT8 Target, UINT8 Channel, UINT32 CsrAddress,
                                            UINT32 Value);
// The driver's own register writes, whose status none of its paths could act on: a refused
// write leaves the register as it was, which the path's next read of it shows, and there is
// nothing to undo or to report to the caller of a service or an SMI.
VOID RasWriteCsrUnchecked(UINT8 Target, UINT8 Channel, UINT32 CsrAddress, UINT32 Value);
UINT64 EFIAPI GetCsrAddress(UINT8 Node, UINT8 Channel, UINT32 CsrAddress);
// A counter read through the protocol's sampling slot (the socket-level counters).
UINT32 RasReadSampleCsr(UINT8 Socket, UINT8 Channel, UINT32 CsrAddress);
[[nodiscard]] EFI_STATUS EFIAPI OverrideSocketCsrPair(UINT8 Socket);
[[nodiscard]] EFI_STATUS EFIAPI RestoreSocketCsrPair(UINT8 Socket);
