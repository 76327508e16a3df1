// GUID-defined firmware-volume sections holding version-2 streams, and the registry of
// section handlers they are entered in at start-up.
#pragma once
#include "../base/Base.h"

typedef EFI_STATUS(EFIAPI *SECTION_GET_INFO_HANDLER)(CONST VOID *InputSection,
                                                     UINT32 *OutputBufferSize,
                                                     UINT32 *ScratchBufferSize,
                                                     UINT16 *SectionAttribute);
typedef EFI_STATUS(EFIAPI *SECTION_DECODE_HANDLER)(CONST VOID *InputSection, VOID **OutputBuffer,
                                                   VOID *ScratchBuffer,
                                                   UINT32 *AuthenticationStatus);

// Section header forms: EFI_GUID_DEFINED_SECTION (24 bytes) while the 24-bit size is below
// 0xFFFFFF, else EFI_GUID_DEFINED_SECTION2 (28 bytes) with a 32-bit extended size.
#define GUID_SECTION_HEADER_SIZE 24
#define GUID_SECTION2_HEADER_SIZE 28
#define SECTION_SIZE_EXTENDED 0xFFFFFF

[[nodiscard]] EFI_STATUS EFIAPI CustomSectionGetInfo(CONST VOID *InputSection,
                                                     UINT32 *OutputBufferSize,
                                                     UINT32 *ScratchBufferSize,
                                                     UINT16 *SectionAttribute);
[[nodiscard]] EFI_STATUS EFIAPI CustomSectionDecode(CONST VOID *InputSection, VOID **OutputBuffer,
                                                    VOID *ScratchBuffer,
                                                    UINT32 *AuthenticationStatus);

// Enters (or replaces) the handlers of SectionGuid and publishes the GUID as a configuration
// table entry. EFI_OUT_OF_RESOURCES when the tables cannot grow (the tables in use are kept).
[[nodiscard]] EFI_STATUS RegisterSectionExtractionHandlers(CONST EFI_GUID *SectionGuid,
                                                           SECTION_GET_INFO_HANDLER GetInfoHandler,
                                                           SECTION_DECODE_HANDLER DecodeHandler);

// The start-up step: registers the handlers of gCustomDecompressSectionGuid.
[[nodiscard]] EFI_STATUS RegisterCustomDecompressSection(VOID);

// Registry lookup by GUID (how a section extractor reaches the handlers).
BOOLEAN FindSectionExtractionHandlers(CONST EFI_GUID *SectionGuid,
                                      SECTION_GET_INFO_HANDLER *GetInfoHandler,
                                      SECTION_DECODE_HANDLER *DecodeHandler);

// Entries in use and entries the tables have room for.
UINTN SectionHandlerCount(VOID);
UINTN SectionHandlerCapacity(VOID);

// Frees the registry's tables (a refused image leaves no block behind).
VOID ReleaseSectionExtractionHandlers(VOID);
