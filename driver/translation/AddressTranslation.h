// System address <-> DIMM location: the work record carried through the decoder stages, the
// stages themselves and the two published services.
#pragma once
#include "../base/Base.h"
#include "../topology/HostInfo.h"
#include "DimmBitMaps.h"

typedef struct {
  UINT64 SystemAddress;  // bits [5:0] clear
  UINT8 SadTarget;       // stage 1
  UINT8 Node;
  UINT8 Socket;
  UINT8 McIndex;
  UINT8 Ddr4;  // the node's DRAM type picks the DIMM bit maps
  UINT8 Reserved13[3];
  UINT64 ChannelAddress;  // stage 2
  UINT8 Channel;
  UINT8 McModeBit1;
  UINT8 Reserved26[6];
  UINT64 RankAddress;  // stage 3
  UINT8 RankTarget;
  UINT8 Dimm;
  UINT8 Rank;
  UINT8 Reserved43;
  UINT32 Row;  // stage 4
  UINT32 Column;
  UINT8 Bank;
  UINT8 BankGroup;
  UINT8 ChipId;
  UINT8 Reserved55;
} RAS_ADDRESS_TRANSLATION;

static_assert(sizeof(RAS_ADDRESS_TRANSLATION) == 56, "translation record");
static_assert(__builtin_offsetof(RAS_ADDRESS_TRANSLATION, SadTarget) == 8, "translation record");
static_assert(__builtin_offsetof(RAS_ADDRESS_TRANSLATION, Node) == 9, "translation record");
static_assert(__builtin_offsetof(RAS_ADDRESS_TRANSLATION, Socket) == 10, "translation record");
static_assert(__builtin_offsetof(RAS_ADDRESS_TRANSLATION, McIndex) == 11, "translation record");
static_assert(__builtin_offsetof(RAS_ADDRESS_TRANSLATION, Ddr4) == 12, "translation record");
static_assert(__builtin_offsetof(RAS_ADDRESS_TRANSLATION, ChannelAddress) == 16,
              "translation record");
static_assert(__builtin_offsetof(RAS_ADDRESS_TRANSLATION, Channel) == 24, "translation record");
static_assert(__builtin_offsetof(RAS_ADDRESS_TRANSLATION, McModeBit1) == 25, "translation record");
static_assert(__builtin_offsetof(RAS_ADDRESS_TRANSLATION, RankAddress) == 32, "translation record");
static_assert(__builtin_offsetof(RAS_ADDRESS_TRANSLATION, RankTarget) == 40, "translation record");
static_assert(__builtin_offsetof(RAS_ADDRESS_TRANSLATION, Dimm) == 41, "translation record");
static_assert(__builtin_offsetof(RAS_ADDRESS_TRANSLATION, Rank) == 42, "translation record");
static_assert(__builtin_offsetof(RAS_ADDRESS_TRANSLATION, Row) == 44, "translation record");
static_assert(__builtin_offsetof(RAS_ADDRESS_TRANSLATION, Column) == 48, "translation record");
static_assert(__builtin_offsetof(RAS_ADDRESS_TRANSLATION, Bank) == 52, "translation record");
static_assert(__builtin_offsetof(RAS_ADDRESS_TRANSLATION, BankGroup) == 53, "translation record");
static_assert(__builtin_offsetof(RAS_ADDRESS_TRANSLATION, ChipId) == 54, "translation record");

#define RAS_RANK_TARGET_COUNT 10
#define ALL_ONES_64 0xFFFFFFFFFFFFFFFFull
#define ALL_ONES_32 0xFFFFFFFFu

// Target id of the source decoder: bits [1:0] socket, bit 2 controller.
static inline UINT8 TargetIdToSocket(UINT8 Target) { return (UINT8)(Target & 3); }
static inline UINT8 TargetIdToMcIndex(UINT8 Target) { return (UINT8)((Target >> 2) & 1); }
static inline UINT8 TargetIdToNode(UINT8 Target) {
  return (UINT8)((Target & 3) * 2 + ((Target >> 2) & 1));
}
static inline UINT8 MakeTargetId(UINT8 Socket, UINT8 McIndex) {
  return (UINT8)((Socket & 3) | (McIndex << 2) | ((Socket & 4) << 1));
}

// Forward stages.
[[nodiscard]] EFI_STATUS DecodeSourceAddress(RAS_ADDRESS_TRANSLATION *Translation);
[[nodiscard]] EFI_STATUS DecodeTargetAddress(RAS_ADDRESS_TRANSLATION *Translation);
[[nodiscard]] EFI_STATUS DecodeRankInterleave(RAS_ADDRESS_TRANSLATION *Translation);
[[nodiscard]] EFI_STATUS DecodeDimmAddress(RAS_ADDRESS_TRANSLATION *Translation);
// Reverse stages.
[[nodiscard]] EFI_STATUS DecodeDimmAddressInverse(RAS_ADDRESS_TRANSLATION *Translation);
[[nodiscard]] EFI_STATUS DecodeRankInterleaveInverse(RAS_ADDRESS_TRANSLATION *Translation);
[[nodiscard]] EFI_STATUS DecodeTargetSourceInverse(RAS_ADDRESS_TRANSLATION *Translation);

// XOR of the two-bit address fields [13:12] .. [27:26] that spread channels when hashing.
UINT32 ChannelHashFold(UINT64 Address);
// Rank-interleave shift: 6 in closed-page mode (MC_MODE bit 0), else 13.
static inline UINT32 RankShift(UINT32 McMode) { return (McMode & 1) ? 6u : 13u; }

// The geometry of the translation's DIMM: MC_MODE, DIMM_MTR and CHANNEL_MAP_SELECT of its node,
// channel and DIMM, and its DDR4 flag. EFI_INVALID_PARAMETER for an absent DIMM, EFI_UNSUPPORTED
// for 12 row bits or 13 row bits with 11 column bits.
[[nodiscard]] EFI_STATUS ReadDimmGeometry(CONST RAS_ADDRESS_TRANSLATION *Translation,
                                          DIMM_DECODE_GEOMETRY *Geometry);

// Sets the translation's DDR4 flag from its node's DRAM type; 0 for a node outside the snapshot.
VOID SelectDimmBitMaps(RAS_ADDRESS_TRANSLATION *Translation);

// Service slot 35; its contract is RAS_TRANSLATE_SYSTEM_ADDRESS in <orvik-ras/RasServices.h>.
[[nodiscard]] EFI_STATUS EFIAPI TranslateSystemAddress(UINT64 SystemAddress, UINT8 *Socket,
                                                       UINT8 *McIndex, UINT8 *Channel, UINT8 *Dimm,
                                                       UINT8 *Rank, UINT32 *Row, UINT32 *Column,
                                                       UINT8 *Bank, UINT8 *BankGroup,
                                                       UINT8 *ChipId);
// Service slot 36; its contract is RAS_TRANSLATE_DIMM_ADDRESS in <orvik-ras/RasServices.h>.
[[nodiscard]] EFI_STATUS EFIAPI TranslateDimmAddress(UINT8 Socket, UINT8 McIndex, UINT8 Channel,
                                                     UINT8 Dimm, UINT8 Rank, UINT32 Row,
                                                     UINT32 Column, UINT8 Bank, UINT8 BankGroup,
                                                     UINT8 ChipId, UINT64 *SystemAddress);
