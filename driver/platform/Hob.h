// Hand-off block headers as memory initialisation leaves them.
#pragma once
#include "../base/Base.h"

#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF

#pragma pack(push, 1)
typedef struct {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
} EFI_HOB_GUID_TYPE;
#pragma pack(pop)
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "HOB header is 8 bytes");
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID-extension HOB head is 24 bytes");
