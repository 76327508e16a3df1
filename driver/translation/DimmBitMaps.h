// Inside a rank, the controller spreads the address bits over row, column, bank, bank group
// and chip id. The mappers gather a field from a rank address (Direction 0) or scatter it into
// one (Direction non-zero; bits are only ORed in), by the geometry of the DIMM and its
// controller. Public on purpose: the emulator sizes each rank with these maps, so that memory
// initialisation and the driver agree on which address bits a DIMM decodes.
#pragma once
#include "../base/Base.h"

#define DIMM_MAP_GATHER 0
#define DIMM_MAP_SCATTER 1
// A field bit with no rank-address bit.
#define DIMM_MAP_NONE 0xFF
// The column count grows past its skipped bits up to this many.
#define DIMM_MAP_MAX_COLUMN_BITS 14

// What the maps need of the controller and the DIMM.
typedef struct {
  UINT8 Bit0;  // MC_MODE bit 0: closed page
  UINT8 Bit1;  // MC_MODE bit 1
  UINT8 Bit9;  // MC_MODE bit 9: bank XOR
  UINT8 RowBits;
  UINT8 ColBits;
  UINT8 Selector;  // CHANNEL_MAP_SELECT bit 0
  UINT8 Ddr4;      // non-zero: the node's DRAM is DDR4, which has its own maps
} DIMM_DECODE_GEOMETRY;

// Each refuses a null pointer with EFI_INVALID_PARAMETER, and so a field bit the geometry gives
// no address bit; the bank group and the chip id exist only on DDR4.
[[nodiscard]] EFI_STATUS MapRowBits(UINT64 *RankAddress, UINT32 *Row,
                                    CONST DIMM_DECODE_GEOMETRY *Geometry, UINT8 Direction);
[[nodiscard]] EFI_STATUS MapBankBits(UINT64 *RankAddress, UINT8 *Bank,
                                     CONST DIMM_DECODE_GEOMETRY *Geometry, UINT8 Direction);
[[nodiscard]] EFI_STATUS MapBankGroupBits(UINT64 *RankAddress, UINT8 *BankGroup,
                                          CONST DIMM_DECODE_GEOMETRY *Geometry, UINT8 Direction);
[[nodiscard]] EFI_STATUS MapColumnBits(UINT64 *RankAddress, UINT32 *Column,
                                       CONST DIMM_DECODE_GEOMETRY *Geometry, UINT8 Direction);
[[nodiscard]] EFI_STATUS MapChipIdBits(UINT64 *RankAddress, UINT8 *ChipId,
                                       CONST DIMM_DECODE_GEOMETRY *Geometry, UINT8 Direction);
