#include "../base/Guids.h"
#include "../base/MemoryHelpers.h"
#include "../base/ModuleState.h"
#include "../platform/FirmwareServices.h"
#include "CustomSection.h"

#define SECTION_HANDLER_GROWTH 16

RAS_MODULE_STATE static EFI_GUID *mSectionHandlerGuidTable;
RAS_MODULE_STATE static SECTION_DECODE_HANDLER *mSectionDecodeHandlerTable;
RAS_MODULE_STATE static SECTION_GET_INFO_HANDLER *mSectionGetInfoHandlerTable;
// Entries below this count are filled in all three tables; those from here up to the capacity are
// zeroed and never searched.
RAS_MODULE_STATE static UINTN mSectionHandlerCount;
RAS_MODULE_STATE static UINTN mSectionHandlerCapacity;

UINTN SectionHandlerCount(VOID) { return mSectionHandlerCount; }

UINTN SectionHandlerCapacity(VOID) { return mSectionHandlerCapacity; }

VOID ReleaseSectionExtractionHandlers(VOID) {
  FreeSmramPool(mSectionHandlerGuidTable);
  FreeSmramPool(mSectionDecodeHandlerTable);
  FreeSmramPool(mSectionGetInfoHandlerTable);
  mSectionHandlerGuidTable = nullptr;
  mSectionDecodeHandlerTable = nullptr;
  mSectionGetInfoHandlerTable = nullptr;
  // With the count at zero the scans no longer touch the null tables, and with the capacity at
  // zero the next registration allocates afresh.
  mSectionHandlerCount = 0;
  mSectionHandlerCapacity = 0;
}

// Grows the three tables together. On failure only the new blocks are freed: the tables in
// use, and the handlers already in them, stay as they were.
[[nodiscard]] static EFI_STATUS GrowHandlerTables(VOID) {
  UINTN Capacity = mSectionHandlerCapacity + SECTION_HANDLER_GROWTH;
  EFI_GUID *Guids = (EFI_GUID *)AllocateZeroSmramPool(Capacity * sizeof(EFI_GUID));
  SECTION_DECODE_HANDLER *Decoders =
      (SECTION_DECODE_HANDLER *)AllocateZeroSmramPool(Capacity * sizeof(SECTION_DECODE_HANDLER));
  SECTION_GET_INFO_HANDLER *GetInfos = (SECTION_GET_INFO_HANDLER *)AllocateZeroSmramPool(
      Capacity * sizeof(SECTION_GET_INFO_HANDLER));
  if (Guids == nullptr || Decoders == nullptr || GetInfos == nullptr) {
    FreeSmramPool(Guids);
    FreeSmramPool(Decoders);
    FreeSmramPool(GetInfos);
    return EFI_OUT_OF_RESOURCES;
  }
  if (mSectionHandlerCount != 0) {
    CopyMem(Guids, mSectionHandlerGuidTable, mSectionHandlerCount * sizeof(EFI_GUID));
    CopyMem(Decoders, mSectionDecodeHandlerTable,
            mSectionHandlerCount * sizeof(SECTION_DECODE_HANDLER));
    CopyMem(GetInfos, mSectionGetInfoHandlerTable,
            mSectionHandlerCount * sizeof(SECTION_GET_INFO_HANDLER));
  }
  FreeSmramPool(mSectionHandlerGuidTable);
  FreeSmramPool(mSectionDecodeHandlerTable);
  FreeSmramPool(mSectionGetInfoHandlerTable);
  mSectionHandlerGuidTable = Guids;
  mSectionDecodeHandlerTable = Decoders;
  mSectionGetInfoHandlerTable = GetInfos;
  mSectionHandlerCapacity = Capacity;
  return EFI_SUCCESS;
}

// The configuration table entry's data is the GUID itself, in boot-time pool so that code
// outside SMM can read it.
static VOID PublishSectionGuid(CONST EFI_GUID *SectionGuid) {
  // Publishing is optional: without boot services, or when a call below fails, the handlers stay
  // registered and the caller is not told.
  if (gBS == nullptr) {
    return;
  }
  EFI_GUID *Copy = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, sizeof(EFI_GUID), (VOID **)&Copy)) ||
      Copy == nullptr) {
    return;
  }
  CopyMem(Copy, SectionGuid, sizeof(EFI_GUID));
  // The configuration table keeps the pointer, not the data, so the copy is freed only when the
  // installation fails.
  if (EFI_ERROR(gBS->InstallConfigurationTable(SectionGuid, Copy))) {
    gBS->FreePool(Copy);
  }
}

EFI_STATUS RegisterSectionExtractionHandlers(CONST EFI_GUID *SectionGuid,
                                             SECTION_GET_INFO_HANDLER GetInfoHandler,
                                             SECTION_DECODE_HANDLER DecodeHandler) {
  if (SectionGuid == nullptr || GetInfoHandler == nullptr || DecodeHandler == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < mSectionHandlerCount; Index++) {
    // A GUID registered again gets its handlers replaced in place, which needs no memory and no
    // second publication.
    if (CompareGuid(&mSectionHandlerGuidTable[Index], SectionGuid)) {
      mSectionDecodeHandlerTable[Index] = DecodeHandler;
      mSectionGetInfoHandlerTable[Index] = GetInfoHandler;
      return EFI_SUCCESS;
    }
  }
  // The first registration also takes this path, because 0 >= 0 holds while no tables exist.
  if (mSectionHandlerCount >= mSectionHandlerCapacity && EFI_ERROR(GrowHandlerTables())) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(&mSectionHandlerGuidTable[mSectionHandlerCount], SectionGuid, sizeof(EFI_GUID));
  mSectionDecodeHandlerTable[mSectionHandlerCount] = DecodeHandler;
  mSectionGetInfoHandlerTable[mSectionHandlerCount] = GetInfoHandler;
  // The count rises only after all three slots are written, so a lookup never meets a half-filled
  // entry.
  mSectionHandlerCount++;
  PublishSectionGuid(SectionGuid);
  return EFI_SUCCESS;
}

BOOLEAN FindSectionExtractionHandlers(CONST EFI_GUID *SectionGuid,
                                      SECTION_GET_INFO_HANDLER *GetInfoHandler,
                                      SECTION_DECODE_HANDLER *DecodeHandler) {
  for (UINTN Index = 0; Index < mSectionHandlerCount; Index++) {
    if (CompareGuid(&mSectionHandlerGuidTable[Index], SectionGuid)) {
      *GetInfoHandler = mSectionGetInfoHandlerTable[Index];
      *DecodeHandler = mSectionDecodeHandlerTable[Index];
      return TRUE;
    }
  }
  // The output pointers are left unwritten here, so a caller must test the result before using
  // them.
  return FALSE;
}

EFI_STATUS RegisterCustomDecompressSection(VOID) {
  return RegisterSectionExtractionHandlers(&gCustomDecompressSectionGuid, CustomSectionGetInfo,
                                           CustomSectionDecode);
}
