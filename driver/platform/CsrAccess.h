// The platform CSR-access service. Only slots 0, 1, 4 and 5 are used by the driver.
#pragma once
#include "../base/Base.h"

typedef UINT64(EFIAPI *CSR_GET_CSR_INFO)(UINT8 Node, UINT8 Channel, UINT32 CsrAddress,
                                         UINT32 *Size);
typedef UINT64(EFIAPI *CSR_READ_SAMPLE_CSR)(UINT8 Socket, UINT8 Zero, UINT32 CsrAddress);
typedef UINT64(EFIAPI *CSR_READ_CSR)(UINT8 Node, UINT8 Channel, UINT32 CsrAddress);
// The write reports its outcome as an EFI_STATUS, while the two reads above return a bare UINT64
// with no separate status output.
typedef EFI_STATUS(EFIAPI *CSR_WRITE_CSR)(UINT8 Node, UINT8 Channel, UINT32 CsrAddress,
                                          UINT32 Value);

// Callers reach each function by its offset, so the reserved slots must stay even though they are
// unused: removing one would shift every later slot by 8 bytes.
typedef struct {
  CSR_GET_CSR_INFO GetCsrInfo;        // slot 0
  CSR_READ_SAMPLE_CSR ReadSampleCsr;  // slot 1
  VOID *Reserved2;                    // slot 2
  VOID *Reserved3;                    // slot 3
  CSR_READ_CSR ReadCsr;               // slot 4
  CSR_WRITE_CSR WriteCsr;             // slot 5
  VOID *Reserved6;                    // slot 6
} CSR_ACCESS_PROTOCOL;
// With 8-byte pointers, slot n sits at byte 8n.
static_assert(__builtin_offsetof(CSR_ACCESS_PROTOCOL, ReadSampleCsr) == 8, "CSR slot 1");
static_assert(__builtin_offsetof(CSR_ACCESS_PROTOCOL, ReadCsr) == 32, "CSR slot 4");
static_assert(__builtin_offsetof(CSR_ACCESS_PROTOCOL, WriteCsr) == 40, "CSR slot 5");
