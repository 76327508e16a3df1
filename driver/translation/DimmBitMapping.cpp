/*
 * Moves one field of a DIMM location at a time between its own value and the rank address. The
 * row, bank, bank-group and chip-id mappers pick a position table from the geometry and pass it to
 * MapFieldBits; the column has its own loop because its width can stretch over skipped bits. With
 * Bit9 set, the bank and bank-group XOR sources are address bits that belong to the row, so a
 * caller that scatters must place the row first. A mapper that fails leaves both the field and the
 * address unchanged.
 */
#include "DimmBitMaps.h"

#include "DimmBitMapTables.h"

using namespace DimmBitMapTables;

// Sizes the position array in MapRowBits and equals the width of a UINT32 field, which keeps the
// shifts by Bit in range.
#define MAX_FIELD_BITS 32

// The result indexes two-entry tables, so a raw flag value such as 2 has to become 1 first.
static UINT8 Flag(UINT8 Value) { return Value ? 1 : 0; }

// Position must be below 64. NA is 255 and would be an undefined shift, so callers test for it
// first.
static UINT8 AddressBit(UINT64 Address, UINT8 Position) {
  return (UINT8)((Address >> Position) & 1);
}

// Moves Count field bits between the field and the rank-address positions; XorSources, when
// given, are XORed into each bit (they must already be in the address when scattering).
[[nodiscard]] static EFI_STATUS MapFieldBits(UINT64 *RankAddress, UINT32 *Field,
                                             CONST UINT8 *Positions, CONST UINT8 *XorSources,
                                             UINT32 Count, UINT8 Direction) {
  // Works on copies and stores one of them only after the loop, so a missing position halfway
  // through changes nothing for the caller.
  UINT64 Address = *RankAddress;
  UINT32 Value = (Direction == DIMM_MAP_GATHER) ? 0 : *Field;
  for (UINT32 Bit = 0; Bit < Count; Bit++) {
    if (Positions[Bit] == NA) {
      return EFI_INVALID_PARAMETER;
    }
    UINT8 Xor = (XorSources != nullptr) ? AddressBit(Address, XorSources[Bit]) : 0;
    if (Direction == DIMM_MAP_GATHER) {
      // For DDR4 with Bit0 = 0 and Bit9 set, bank bit 0 is address bit 18 XOR bit 22: when both
      // are 1, the bank bit is 0.
      Value |= (UINT32)(AddressBit(Address, Positions[Bit]) ^ Xor) << Bit;
    } else {
      // XOR undoes itself: bank bit 0 = 0 with address bit 22 = 1 stores 1 at bit 18, which
      // gathers back to 0. The bits are ORed in, so the target positions must be zero beforehand.
      Address |= (UINT64)(((Value >> Bit) & 1) ^ Xor) << Positions[Bit];
    }
  }
  if (Direction == DIMM_MAP_GATHER) {
    *Field = Value;
  } else {
    *RankAddress = Address;
  }
  return EFI_SUCCESS;
}

[[nodiscard]] static EFI_STATUS MapByteField(UINT64 *RankAddress, UINT8 *Field,
                                             CONST UINT8 *Positions, CONST UINT8 *XorSources,
                                             UINT32 Count, UINT8 Direction) {
  UINT32 Value = *Field;
  EFI_STATUS Status = MapFieldBits(RankAddress, &Value, Positions, XorSources, Count, Direction);
  // The cast loses nothing, because the callers ask for at most 3 bits.
  if (Status == EFI_SUCCESS && Direction == DIMM_MAP_GATHER) {
    *Field = (UINT8)Value;
  }
  return Status;
}

static UINT8 RowPosition(UINT32 Bit, UINT8 Ddr4, UINT8 Bit0, UINT8 Bit1, UINT8 ColBits) {
  if (Ddr4) {
    if (Bit < 12) {
      return kDdr4RowLow[Bit0][Bit];
    }
    // The sum is unsigned and ColBits 9 with Bit1 set would give a plausible 0, hence the separate
    // ColBits test below. ColBits 10 gives Bit1 itself; ColBits 11 with Bit1 set gives 2 and so
    // NA.
    UINT32 High = (UINT32)Bit1 + ColBits - 10;
    return (Bit < 18 && ColBits >= 10 && High <= 1) ? kDdr4RowHigh[High][Bit - 12] : NA;
  }
  if (Bit < 12) {
    return kRowLow[Bit0][Bit];
  }
  if (Bit >= 18 || ColBits < 10 || ColBits > 13) {
    return NA;
  }
  // Widths 11 to 13 share one table row, which leaves a gap for column bit 11: with Bit1 = 0, row
  // bits 12 and 13 sit at 28 and 30, and 29 goes to the column.
  return kRowHigh[Bit1][ColBits == 10 ? 0 : 1][Bit - 12];
}

static UINT8 ColumnPosition(UINT32 Bit, UINT8 Ddr4, UINT8 Bit0, UINT8 Bit1, UINT8 RowBits,
                            UINT8 Selector) {
  if (Ddr4) {
    // With Bit0 set the third table is used whatever the selector says. DDR4 has no position from
    // column bit 10 up.
    return Bit < 10 ? kDdr4ColumnLow[Bit0 ? 2 : Selector][Bit1][Bit] : NA;
  }
  if (Bit < 10) {
    return kColumnLow[Bit0][Bit1][Bit];
  }
  if (Bit >= 14 || RowBits < 12 || RowBits > 18) {
    return NA;
  }
  return kColumnHigh[RowBits - 12][Bit1][Bit - 10];
}

EFI_STATUS MapRowBits(UINT64 *RankAddress, UINT32 *Row, CONST DIMM_DECODE_GEOMETRY *Geometry,
                      UINT8 Direction) {
  // The RowBits limit protects the Positions array. Widths of 19 to 32 pass here, but RowPosition
  // gives NA from bit 18 on and MapFieldBits then refuses them.
  if (RankAddress == nullptr || Row == nullptr || Geometry == nullptr ||
      Geometry->RowBits > MAX_FIELD_BITS) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Positions[MAX_FIELD_BITS];
  for (UINT32 Bit = 0; Bit < Geometry->RowBits; Bit++) {
    Positions[Bit] = RowPosition(Bit, Geometry->Ddr4, Flag(Geometry->Bit0), Flag(Geometry->Bit1),
                                 Geometry->ColBits);
  }
  return MapFieldBits(RankAddress, Row, Positions, nullptr, Geometry->RowBits, Direction);
}

EFI_STATUS MapBankBits(UINT64 *RankAddress, UINT8 *Bank, CONST DIMM_DECODE_GEOMETRY *Geometry,
                       UINT8 Direction) {
  if (RankAddress == nullptr || Bank == nullptr || Geometry == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Bit0 = Geometry->Bit0;
  UINT8 Bit9 = Geometry->Bit9;
  if (Geometry->Ddr4) {
    return MapByteField(RankAddress, Bank, kDdr4Bank[Flag(Bit0)],
                        Bit9 ? kDdr4BankXor[Flag(Bit0)] : nullptr, 2, Direction);
  }
  return MapByteField(RankAddress, Bank, kBank[Flag(Bit0)], Bit9 ? kBankXor : nullptr, 3,
                      Direction);
}

EFI_STATUS MapBankGroupBits(UINT64 *RankAddress, UINT8 *BankGroup,
                            CONST DIMM_DECODE_GEOMETRY *Geometry, UINT8 Direction) {
  if (RankAddress == nullptr || BankGroup == nullptr || Geometry == nullptr || !Geometry->Ddr4) {
    return EFI_INVALID_PARAMETER;
  }
  // Bit0 = 0 with the selector set gives index 1, positions 6 and 17.
  return MapByteField(RankAddress, BankGroup,
                      kDdr4BankGroup[Flag(Geometry->Bit0) * 2 + Flag(Geometry->Selector)],
                      Geometry->Bit9 ? kDdr4BankGroupXor : nullptr, 2, Direction);
}

EFI_STATUS MapColumnBits(UINT64 *RankAddress, UINT32 *Column, CONST DIMM_DECODE_GEOMETRY *Geometry,
                         UINT8 Direction) {
  if (RankAddress == nullptr || Column == nullptr || Geometry == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Bit0 = Flag(Geometry->Bit0);
  UINT64 Address = *RankAddress;
  UINT32 Value = (Direction == DIMM_MAP_GATHER) ? 0 : *Column;
  UINT32 Count = Geometry->ColBits;
  for (UINT32 Bit = 0; Bit < Count; Bit++) {
    UINT8 Position = ColumnPosition(Bit, Geometry->Ddr4, Bit0, Flag(Geometry->Bit1),
                                    Geometry->RowBits, Flag(Geometry->Selector));
    if (Position == NA) {
      // A column bit without an address bit does not count towards the width.
      if (++Count > DIMM_MAP_MAX_COLUMN_BITS) {
        return EFI_INVALID_PARAMETER;
      }
      continue;
    }
    if (Direction == DIMM_MAP_GATHER) {
      Value |= (UINT32)AddressBit(Address, Position) << Bit;
      // Column bit 10 carries the page mode, not an address bit.
      Value = (Value & ~(1u << 10)) | ((UINT32)Bit0 << 10);
    } else {
      Address |= (UINT64)((Value >> Bit) & 1) << Position;
    }
  }
  if (Direction == DIMM_MAP_GATHER) {
    *Column = Value;
  } else {
    *RankAddress = Address;
  }
  return EFI_SUCCESS;
}

EFI_STATUS MapChipIdBits(UINT64 *RankAddress, UINT8 *ChipId, CONST DIMM_DECODE_GEOMETRY *Geometry,
                         UINT8 Direction) {
  // The table starts at 14 row bits, so the range test must come before the subtraction in the
  // index.
  if (RankAddress == nullptr || ChipId == nullptr || Geometry == nullptr || !Geometry->Ddr4 ||
      Geometry->RowBits < 14 || Geometry->RowBits > 18) {
    return EFI_INVALID_PARAMETER;
  }
  return MapByteField(RankAddress, ChipId,
                      kDdr4ChipId[Geometry->RowBits - 14][Flag(Geometry->Bit1)], nullptr, 3,
                      Direction);
}
