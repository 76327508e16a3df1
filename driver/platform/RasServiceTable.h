// The service table the driver publishes under gRasServiceProtocolGuid: 51 words, services at
// fixed word positions. The record sits below every folder that fills it or calls through it.
#pragma once
#include "../base/Base.h"

// The snapshot record word 0 points to; topology/HostInfo.h defines it.
struct RAS_HOST_INFO;

// EFIAPI fixes the calling convention for each service type here, so a separately built caller and
// the driver agree on how arguments are passed.
typedef UINT64(EFIAPI *RAS_GET_CSR_ADDRESS)(UINT8 Node, UINT8 Channel, UINT32 CsrAddress);
// The read returns the 32-bit value directly and has no status, unlike the write below.
typedef UINT32(EFIAPI *RAS_READ_CSR)(UINT8 Target, UINT8 Channel, UINT32 CsrAddress);
typedef EFI_STATUS(EFIAPI *RAS_WRITE_CSR)(UINT8 Target, UINT8 Channel, UINT32 CsrAddress,
                                          UINT32 Value);
typedef EFI_STATUS(EFIAPI *RAS_RESERVED_SERVICE_24)(UINT8 Node, UINT32 Value);
typedef VOID(EFIAPI *RAS_RESERVED_SERVICE_25)(UINT8 Node, UINT32 Value1, UINT32 Value2);
typedef EFI_STATUS(EFIAPI *RAS_NODE_QUERY)(UINT8 Node, UINT8 *Enabled);
// Five words share this signature: 28, 29, 30, 46 and 47. The compiler therefore accepts any of
// these functions in any of those words, so check the assignments by hand when filling the table.
typedef EFI_STATUS(EFIAPI *RAS_NODE_SERVICE)(UINT8 Node);
// One address goes in and ten coordinates come out through pointers. The type below is the
// reverse: it takes the same ten coordinates by value, in the same order, and returns the address.
// Keep the two parameter lists in step.
typedef EFI_STATUS(EFIAPI *RAS_TRANSLATE_SYSTEM_ADDRESS)(UINT64 SystemAddress, UINT8 *Socket,
                                                         UINT8 *McIndex, UINT8 *Channel,
                                                         UINT8 *Dimm, UINT8 *Rank, UINT32 *Row,
                                                         UINT32 *Column, UINT8 *Bank,
                                                         UINT8 *BankGroup, UINT8 *ChipId);
typedef EFI_STATUS(EFIAPI *RAS_TRANSLATE_DIMM_ADDRESS)(UINT8 Socket, UINT8 McIndex, UINT8 Channel,
                                                       UINT8 Dimm, UINT8 Rank, UINT32 Row,
                                                       UINT32 Column, UINT8 Bank, UINT8 BankGroup,
                                                       UINT8 ChipId, UINT64 *SystemAddress);
typedef EFI_STATUS(EFIAPI *RAS_INIT_TAG_ELIGIBILITY)(VOID);
// Shared by words 41 and 42: the EFI_STATUS is the outcome of the call, and the answer itself
// comes back through Result.
typedef EFI_STATUS(EFIAPI *RAS_NODE_MODE_QUERY)(UINT8 Node, UINT32 Mode, UINT8 *Result);
// There is no status here, so the mask is the sole output of words 43 and 44.
typedef VOID(EFIAPI *RAS_NODE_MASK_QUERY)(UINT32 *NodeMask);
typedef VOID(EFIAPI *RAS_GET_LAST_FAILED_DEVICE)(UINT8 Node, UINT8 *Channel, UINT8 *Dimm,
                                                 UINT8 *Rank);

// Callers find each service by word position, so members must not be moved, removed or resized. A
// new service can take over a reserved word without shifting its neighbours, as long as it stays 8
// bytes wide.
typedef struct {
  RAS_HOST_INFO *HostInfo;                              // word 0
  UINT64 Reserved1[16];                                 // words 1-16
  // Words 1 to 16 end at byte 136, where this field starts. It fills half a word, and
  // Reserved17High holds the other half so that word 18 starts at byte 144.
  UINT32 ServiceParameter;                              // word 17, low half
  UINT32 Reserved17High;                                // word 17, high half
  UINT64 Reserved18[2];                                 // words 18-19
  RAS_GET_CSR_ADDRESS GetCsrAddress;                    // word 20
  UINT64 Reserved21;                                    // word 21
  RAS_READ_CSR RasReadCsr;                              // word 22
  RAS_WRITE_CSR RasWriteCsr;                            // word 23
  RAS_RESERVED_SERVICE_24 ReservedService24;            // word 24
  RAS_RESERVED_SERVICE_25 ReservedService25;            // word 25
  RAS_NODE_QUERY IsNodeEnabled;                         // word 26
  UINT64 Reserved27;                                    // word 27
  RAS_NODE_SERVICE ReservedService28;                   // word 28
  RAS_NODE_SERVICE ResumeMaintenanceEngine;             // word 29
  RAS_NODE_SERVICE SuspendMaintenanceEngine;            // word 30
  RAS_NODE_QUERY GetNodeEnabled;                        // word 31
  UINT64 Reserved32[3];                                 // words 32-34
  RAS_TRANSLATE_SYSTEM_ADDRESS TranslateSystemAddress;  // word 35
  RAS_TRANSLATE_DIMM_ADDRESS TranslateDimmAddress;      // word 36
  UINT64 Reserved37[3];                                 // words 37-39
  RAS_INIT_TAG_ELIGIBILITY InitTagEligibility;          // word 40
  RAS_NODE_MODE_QUERY RequestDeviceTag;                 // word 41
  RAS_NODE_MODE_QUERY CheckRankErrorOverflow;           // word 42
  RAS_NODE_MASK_QUERY ScanErrorOverflow;                // word 43
  RAS_NODE_MASK_QUERY GetOverflowNodeMask;              // word 44
  RAS_GET_LAST_FAILED_DEVICE GetLastFailedDevice;       // word 45
  // This word and the next belong together; DecoderRegisters.h names the registers involved,
  // CSR_SOCKET_PAIR_LOW and CSR_SOCKET_PAIR_HIGH.
  RAS_NODE_SERVICE OverrideSocketCsrPair;               // word 46
  RAS_NODE_SERVICE RestoreSocketCsrPair;                // word 47
  UINT64 Reserved48[3];                                 // words 48-50
} RAS_SERVICE_TABLE;

// Turns a member name into its word index: GetCsrAddress is at byte 160, and 160 / 8 = 20. The
// division drops the remainder, so Reserved17High at byte 140 also gives 17.
#define RAS_SERVICE_WORD(Field) (__builtin_offsetof(RAS_SERVICE_TABLE, Field) / 8)
// The total alone would not notice two members changing places, which is why the service words are
// also checked one by one below.
static_assert(sizeof(RAS_SERVICE_TABLE) == 408, "51 words");
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, ServiceParameter) == 136, "word 17");
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, GetCsrAddress) == 160, "word 20");
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, RasReadCsr) == 176, "word 22");
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, RasWriteCsr) == 184, "word 23");
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, ReservedService24) == 192, "word 24");
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, ReservedService25) == 200, "word 25");
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, IsNodeEnabled) == 208, "word 26");
// Reserved words have no check of their own, but their neighbours pin them: word 26 starts at 208
// and word 28 at 224, leaving 216 for word 27.
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, ReservedService28) == 224, "word 28");
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, ResumeMaintenanceEngine) == 232, "word 29");
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, SuspendMaintenanceEngine) == 240, "word 30");
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, GetNodeEnabled) == 248, "word 31");
// Words 32 to 34 cover bytes 256 to 279.
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, TranslateSystemAddress) == 280, "word 35");
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, TranslateDimmAddress) == 288, "word 36");
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, InitTagEligibility) == 320, "word 40");
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, RequestDeviceTag) == 328, "word 41");
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, CheckRankErrorOverflow) == 336, "word 42");
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, ScanErrorOverflow) == 344, "word 43");
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, GetOverflowNodeMask) == 352, "word 44");
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, GetLastFailedDevice) == 360, "word 45");
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, OverrideSocketCsrPair) == 368, "word 46");
// The last service ends at byte 384, and the three reserved words after it bring the table to 408.
static_assert(__builtin_offsetof(RAS_SERVICE_TABLE, RestoreSocketCsrPair) == 376, "word 47");
