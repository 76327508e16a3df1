// The driver's private record of the published service table, and the services core itself
// provides. Other SMM code reaches the services only through the table, by word position.
#pragma once
#include "../base/Base.h"
#include "../base/ModuleState.h"
#include "../platform/RasServiceTable.h"
#include "../topology/HostInfo.h"

#define RAS_PRIVATE_SIGNATURE 0x000000004D454D52ULL  // "RMEM"

typedef struct {
  UINT64 Signature;
  EFI_HANDLE Handle;
  RAS_SERVICE_TABLE *Interface;
} RAS_PRIVATE_DATA;
static_assert(sizeof(RAS_PRIVATE_DATA) == 24, "private record");
static_assert(__builtin_offsetof(RAS_PRIVATE_DATA, Handle) == 8, "private record");
static_assert(__builtin_offsetof(RAS_PRIVATE_DATA, Interface) == 16, "private record");

extern RAS_PRIVATE_DATA *mRasPrivate;
extern RAS_SERVICE_TABLE *mRasServiceTable;

// The private record of the published table; null before it is published.
RAS_STATE_ACCESSOR RAS_PRIVATE_DATA *EFIAPI RasPrivateData(VOID);

// The trivial services (slots 24, 25, 28, 26 and 31; contracts in <orvik-ras/RasServices.h>).
EFI_STATUS EFIAPI ReservedService24(UINT8 Node, UINT32 Value);
VOID EFIAPI ReservedService25(UINT8 Node, UINT32 Value1, UINT32 Value2);
EFI_STATUS EFIAPI ReservedService28(UINT8 Node);
[[nodiscard]] EFI_STATUS EFIAPI IsNodeEnabled(UINT8 Node, UINT8 *Enabled);
[[nodiscard]] EFI_STATUS EFIAPI GetNodeEnabled(UINT8 Node, UINT8 *Enabled);

// Fills every slot of Table (already zeroed).
VOID FillServiceTable(RAS_SERVICE_TABLE *Table);
