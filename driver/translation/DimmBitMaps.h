// Inside a rank, the controller spreads the address bits over row, column, bank, bank group
// and chip id. The mappers gather a field from a rank address (Direction 0) or scatter it into
// one (Direction non-zero; bits are only ORed in).
#pragma once
#include "../base/Base.h"

#define DIMM_MAP_GATHER 0
#define DIMM_MAP_SCATTER 1
// A field bit with no rank-address bit.
#define DIMM_MAP_NONE 0xFF
// The column count grows past its skipped bits up to this many.
#define DIMM_MAP_MAX_COLUMN_BITS 14

// 1 selects the DDR4 maps; set per translation from the node's DRAM type.
extern UINT8 mDdr4Translation;

// Selects the DDR4 maps (TRUE) or the others (FALSE); returns the selection it replaces.
BOOLEAN SelectDdr4BitMaps(BOOLEAN Ddr4);
BOOLEAN Ddr4BitMapsSelected(VOID);

EFI_STATUS MapRowBits(UINT64 *RankAddress, UINT32 *Row, UINT8 Bit0, UINT8 Bit1, UINT8 RowBits,
                      UINT8 ColBits, UINT8 Direction, UINT8 Selector);
EFI_STATUS MapBankBits(UINT64 *RankAddress, UINT8 *Bank, UINT8 Bit9, UINT8 Bit0, UINT8 Direction,
                       UINT8 Selector);
EFI_STATUS MapBankGroupBits(UINT64 *RankAddress, UINT8 *BankGroup, UINT8 Bit9, UINT8 Bit0,
                            UINT8 Direction, UINT8 Selector);
EFI_STATUS MapColumnBits(UINT64 *RankAddress, UINT32 *Column, UINT8 Bit0, UINT8 Bit1, UINT8 RowBits,
                         UINT8 ColBits, UINT8 Direction, UINT8 Selector);
EFI_STATUS MapChipIdBits(UINT64 *RankAddress, UINT8 *ChipId, UINT8 Bit0, UINT8 Bit1, UINT8 RowBits,
                         UINT8 Direction);
