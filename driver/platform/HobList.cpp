/*
 * Finds the hand-off block list through the system configuration table and searches it for a block
 * with a given GUID. LocateHobList gives the start, HobListEnd takes the end from the first block,
 * and GetFirstGuidHob walks from one towards the other by block length.
 */
#include "HobList.h"

#include "../base/Guids.h"
#include "../base/MemoryHelpers.h"

EFI_STATUS LocateHobList(CONST EFI_SYSTEM_TABLE *SystemTable, VOID **HobList) {
  *HobList = nullptr;
  if (SystemTable == nullptr || SystemTable->ConfigurationTable == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    CONST EFI_CONFIGURATION_TABLE *Entry = &SystemTable->ConfigurationTable[Index];
    if (CompareGuid(&Entry->VendorGuid, &gEfiHobListGuid)) {
      *HobList = Entry->VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// HobList must not be null, because its first header is read at once.
CONST VOID *HobListEnd(CONST VOID *HobList) {
  CONST EFI_HOB_GENERIC_HEADER *First = (CONST EFI_HOB_GENERIC_HEADER *)HobList;
  if (First->HobType != EFI_HOB_TYPE_HANDOFF ||
      First->HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
    return nullptr;
  }
  UINT64 End = ReadUnaligned64((CONST UINT8 *)HobList +
                               __builtin_offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList));
  // An end equal to the start passes here; the walk then finds no room for a header and returns
  // null.
  if (End < (UINT64)(UINTN)HobList) {
    return nullptr;
  }
  return (CONST VOID *)(UINTN)End;
}

CONST EFI_HOB_GUID_TYPE *GetFirstGuidHob(CONST EFI_GUID *Guid, CONST VOID *HobList,
                                         CONST VOID *ListEnd) {
  CONST UINT8 *Cursor = (CONST UINT8 *)HobList;
  CONST UINT8 *End = (CONST UINT8 *)ListEnd;
  if (Cursor == nullptr) {
    return nullptr;
  }
  for (;;) {
    // Tested before the header is read. The subtraction is unsigned, so a non-null ListEnd must
    // not lie before HobList; the length check below keeps Cursor from passing End later.
    if (End != nullptr && (UINTN)(End - Cursor) < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    CONST EFI_HOB_GENERIC_HEADER *Header = (CONST EFI_HOB_GENERIC_HEADER *)Cursor;
    if (Header->HobType >= EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    UINT16 Length = Header->HobLength;
    if (Length < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    if (End != nullptr && (UINTN)(End - Cursor) < Length) {
      return nullptr;
    }
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      // Name needs the full 24 bytes: a length of 16 would hold just half of the GUID.
      if (Length < sizeof(EFI_HOB_GUID_TYPE)) {
        return nullptr;
      }
      CONST EFI_HOB_GUID_TYPE *GuidHob = (CONST EFI_HOB_GUID_TYPE *)Cursor;
      if (CompareGuid(&GuidHob->Name, Guid)) {
        return GuidHob;
      }
    }
    Cursor += Length;
  }
}
