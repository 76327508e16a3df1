// Hand-off block headers as memory initialisation leaves them.
#pragma once
#include "../base/Base.h"

#define EFI_HOB_TYPE_HANDOFF 0x0001
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF

#pragma pack(push, 1)
// HobLength covers the whole block including this header, so adding it to the block's address
// gives the next block.
typedef struct {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;

// The block's data follows this head directly, at byte 8 + 16 = 24.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
} EFI_HOB_GUID_TYPE;

// The hand-off information HOB that opens the list.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  // HobListEnd reads this field by its offset and hands it on as the bound of the walk.
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
} EFI_HOB_HANDOFF_INFO_TABLE;
#pragma pack(pop)
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "HOB header is 8 bytes");
// The sum is 8 for the header, 2 x 4 for version and boot mode, and 5 x 8 for the addresses.
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56, "hand-off HOB is 56 bytes");
static_assert(__builtin_offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 48,
              "end of the list at byte 48");
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID-extension HOB head is 24 bytes");
