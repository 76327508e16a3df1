// Rank-address bit maps, with expectations worked out by hand from the wiring tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "driver/translation/DimmBitMaps.h"

namespace {

// The 64-bit one is needed because positions go above 31, such as 40.
uint64_t Bits(std::initializer_list<int> positions) {
  uint64_t value = 0;
  for (int p : positions) value |= 1ull << p;
  return value;
}

enum class Field { Row, Bank, BankGroup, Column, ChipId };

// One gather call and its result. Not every map takes every parameter: bank and bank group use
// Bit9, Bit0 and Selector, and chip id uses Bit0, Bit1 and RowBits. Expected counts just when
// Status is EFI_SUCCESS.
struct GatherCase {
  const char *Name;
  uint8_t Ddr4;
  Field What;
  uint8_t Bit0, Bit1, Bit9, RowBits, ColBits, Selector;
  uint64_t Address;
  EFI_STATUS Status;
  uint32_t Expected;
};

EFI_STATUS Gather(const GatherCase &c, uint32_t &out) {
  uint64_t address = c.Address;
  uint8_t byte = 0x5A;
  out = 0xA5A5A5A5;
  const DIMM_DECODE_GEOMETRY g{c.Bit0, c.Bit1, c.Bit9, c.RowBits, c.ColBits, c.Selector, c.Ddr4};
  EFI_STATUS status = EFI_UNSUPPORTED;
  switch (c.What) {
    case Field::Row: return MapRowBits(&address, &out, &g, DIMM_MAP_GATHER);
    case Field::Column: return MapColumnBits(&address, &out, &g, DIMM_MAP_GATHER);
    case Field::Bank: status = MapBankBits(&address, &byte, &g, DIMM_MAP_GATHER); break;
    case Field::BankGroup: status = MapBankGroupBits(&address, &byte, &g, DIMM_MAP_GATHER); break;
    case Field::ChipId: status = MapChipIdBits(&address, &byte, &g, DIMM_MAP_GATHER); break;
  }
  out = byte;
  return status;
}

// Each row sets a few address bits and names the field bits they must produce. In Column15x12,
// address bits 4, 12, 29 and 33 give column bits 1, 9, 11 and 13, which is 0x2A02. Where Bit0 is
// 1, column bit 10 appears without an address bit, as in 0x2C08 and 0x604. Ddr4RowHighOutsideTable
// fails because Bit1 + ColBits - 10 = 1 + 11 - 10 = 2, and the table covers 0 and 1. Both chip-id
// successes put bit 0 at 17 + RowBits + Bit1: 32 for 15 row bits, 36 for 18 with Bit1 set.
const GatherCase kGatherCases[] = {
    // Row bits 4 and 13 sit at address bits 27 and 29 (high rows from 28, 10 column bits).
    {"RowLowAndHigh", 0, Field::Row, 0, 0, 0, 14, 10, 0, Bits({27, 29}), EFI_SUCCESS, 0x2010},
    // With more column bits address bit 29 belongs to the column: row 13 moves to bit 30.
    {"RowHighWideColumn", 0, Field::Row, 0, 0, 0, 14, 11, 0, Bits({29, 30}), EFI_SUCCESS, 0x2000},
    {"RowClosedPage", 0, Field::Row, 1, 1, 0, 13, 10, 0, Bits({9, 29}), EFI_SUCCESS, 0x1100},
    {"RowBits19HasNoTable", 0, Field::Row, 0, 0, 0, 19, 10, 0, 0, EFI_INVALID_PARAMETER, 0},
    {"BankOpenPage", 0, Field::Bank, 0, 0, 0, 14, 10, 0, Bits({13, 18}), EFI_SUCCESS, 0b101},
    {"BankClosedPage", 0, Field::Bank, 1, 0, 0, 14, 10, 0, Bits({7}), EFI_SUCCESS, 0b010},
    // Bank bit 0 (address 13) XOR source 19, bit 2 (address 18) XOR source 21.
    {"BankXor", 0, Field::Bank, 0, 0, 1, 14, 10, 0, Bits({13, 19, 21}), EFI_SUCCESS, 0b100},
    // Column bits 10 and 12 have no address bit; 11 is address 29 and 13 is address 33; bit 10
    // comes out as Bit0.
    {"Column15x12", 0, Field::Column, 0, 0, 0, 15, 12, 0, Bits({4, 12, 29, 33}), EFI_SUCCESS, 0x2A02},
    {"Column15x12ClosedPage", 0, Field::Column, 1, 0, 0, 15, 12, 0, Bits({13, 29, 33}), EFI_SUCCESS, 0x2C08},
    {"Column14x12RunsOut", 0, Field::Column, 0, 0, 0, 14, 12, 0, Bits({29}), EFI_INVALID_PARAMETER, 0},
    {"ColumnBit1Layout", 0, Field::Column, 0, 1, 0, 14, 11, 0, Bits({28, 30}), EFI_SUCCESS, 0x804},
    {"Ddr4BankOpenPage", 1, Field::Bank, 0, 0, 0, 14, 10, 1, Bits({19}), EFI_SUCCESS, 0b10},
    {"Ddr4BankXorClosedPage", 1, Field::Bank, 1, 0, 1, 14, 10, 0, Bits({8, 22, 28}), EFI_SUCCESS, 0b11 ^ 0b01 ^ 0b00},
    {"Ddr4BankGroupSelector0", 1, Field::BankGroup, 0, 0, 0, 14, 10, 0, Bits({6, 13}), EFI_SUCCESS, 0b01},
    {"Ddr4BankGroupSelector1", 1, Field::BankGroup, 0, 0, 0, 14, 10, 1, Bits({6, 13}), EFI_SUCCESS, 0b01},
    {"Ddr4BankGroupSelector1High", 1, Field::BankGroup, 0, 0, 0, 14, 10, 1, Bits({17}), EFI_SUCCESS, 0b10},
    {"Ddr4BankGroupXor", 1, Field::BankGroup, 1, 0, 1, 14, 10, 0, Bits({6, 20, 21}), EFI_SUCCESS, 0b10},
    {"NotDdr4HasNoBankGroup", 0, Field::BankGroup, 0, 0, 0, 14, 10, 0, 0, EFI_INVALID_PARAMETER, 0},
    {"Ddr4RowHigh", 1, Field::Row, 0, 0, 0, 15, 10, 0, Bits({28, 31}), EFI_SUCCESS, 0x4010},
    {"Ddr4RowHighShifted", 1, Field::Row, 0, 1, 0, 15, 10, 0, Bits({30, 32}), EFI_SUCCESS, 0x5000},
    {"Ddr4RowHighOutsideTable", 1, Field::Row, 0, 1, 0, 14, 11, 0, 0, EFI_INVALID_PARAMETER, 0},
    {"Ddr4ColumnSelector1", 1, Field::Column, 0, 0, 0, 14, 10, 1, Bits({7, 13}), EFI_SUCCESS, 0x208},
    {"Ddr4ColumnClosedPage", 1, Field::Column, 1, 1, 0, 14, 10, 0, Bits({29, 27}), EFI_SUCCESS, 0x604},
    {"Ddr4ColumnAbove9RunsOut", 1, Field::Column, 0, 0, 0, 14, 11, 0, 0, EFI_INVALID_PARAMETER, 0},
    {"Ddr4ChipId", 1, Field::ChipId, 0, 0, 0, 15, 10, 0, Bits({33}), EFI_SUCCESS, 0b010},
    {"Ddr4ChipIdBit1", 1, Field::ChipId, 0, 1, 0, 18, 10, 0, Bits({36, 38}), EFI_SUCCESS, 0b101},
    {"Ddr4ChipIdRowBits13", 1, Field::ChipId, 0, 0, 0, 13, 10, 0, 0, EFI_INVALID_PARAMETER, 0},
    {"NotDdr4HasNoChipId", 0, Field::ChipId, 0, 0, 0, 15, 10, 0, 0, EFI_INVALID_PARAMETER, 0},
};

TEST(DimmBitMap, GatherMatchesTheWiring) {
  for (const GatherCase &c : kGatherCases) {
    SCOPED_TRACE(c.Name);
    uint32_t value = 0;
    EXPECT_EQ(Gather(c, value), c.Status);
    if (c.Status == EFI_SUCCESS) EXPECT_EQ(value, c.Expected);
  }
}

TEST(DimmBitMap, FailedGatherLeavesTheFieldAlone) {
  uint64_t address = Bits({29});
  uint32_t column = 0x1234;
  const DIMM_DECODE_GEOMETRY g{0, 0, 0, 14, 12, 0, 0};
  EXPECT_EQ(MapColumnBits(&address, &column, &g, DIMM_MAP_GATHER), EFI_INVALID_PARAMETER);
  EXPECT_EQ(column, 0x1234u);
}

TEST(DimmBitMap, NullPointersAreRefused) {
  uint64_t address = 0;
  uint32_t field = 0;
  uint8_t byte = 0;
  const DIMM_DECODE_GEOMETRY g{0, 0, 0, 14, 10, 0, 1};
  EXPECT_EQ(MapRowBits(nullptr, &field, &g, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(MapColumnBits(&address, nullptr, &g, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(MapBankBits(&address, nullptr, &g, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(MapBankGroupBits(nullptr, &byte, &g, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(MapChipIdBits(&address, nullptr, &g, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(MapRowBits(&address, &field, nullptr, 0), EFI_INVALID_PARAMETER);
}

TEST(DimmBitMap, ScatterOnlyOrsBitsIn) {
  uint64_t address = Bits({40});
  uint32_t row = 0x10;  // row bit 4 -> address bit 27
  const DIMM_DECODE_GEOMETRY g{0, 0, 0, 14, 10, 0, 0};
  ASSERT_EQ(MapRowBits(&address, &row, &g, DIMM_MAP_SCATTER), EFI_SUCCESS);
  EXPECT_EQ(address, Bits({40, 27}));
}

// Bank XOR sources are row bits: scattering the gathered bank into an address that already holds
// the same row and column gives back the bank bits of the original.
TEST(DimmBitMap, ScatterRebuildsWhatGatherTookBankXorIncluded) {
  struct Geometry {
    uint8_t Ddr4, Bit0, Bit1, RowBits, ColBits, Selector;
  };
  const Geometry geometries[] = {{0, 0, 0, 16, 10, 0}, {0, 1, 0, 16, 11, 0}, {0, 0, 1, 14, 10, 0},
                                 {1, 0, 0, 15, 10, 0}, {1, 0, 0, 15, 10, 1}, {1, 1, 1, 16, 10, 0}};
  std::mt19937_64 random(7);
  for (const Geometry &shape : geometries) {
    // The XOR sources on and off: the second gathers the raw bits.
    const DIMM_DECODE_GEOMETRY g{shape.Bit0, shape.Bit1, 1, shape.RowBits, shape.ColBits, shape.Selector, shape.Ddr4};
    DIMM_DECODE_GEOMETRY raw = g;
    raw.Bit9 = 0;
    for (int sample = 0; sample < 200; sample++) {
      uint64_t original = random() & ((1ull << 40) - 1) & ~0x3Full;
      uint64_t work = original;
      uint32_t row = 0, column = 0;
      uint8_t bank = 0, group = 0;
      ASSERT_EQ(MapRowBits(&work, &row, &g, 0), EFI_SUCCESS);
      ASSERT_EQ(MapBankBits(&work, &bank, &g, 0), EFI_SUCCESS);
      if (g.Ddr4) ASSERT_EQ(MapBankGroupBits(&work, &group, &g, 0), EFI_SUCCESS);
      ASSERT_EQ(MapColumnBits(&work, &column, &g, 0), EFI_SUCCESS);

      uint64_t rebuilt = 0;
      ASSERT_EQ(MapRowBits(&rebuilt, &row, &g, 1), EFI_SUCCESS);
      ASSERT_EQ(MapColumnBits(&rebuilt, &column, &g, 1), EFI_SUCCESS);
      ASSERT_EQ(MapBankBits(&rebuilt, &bank, &g, 1), EFI_SUCCESS);
      if (g.Ddr4) ASSERT_EQ(MapBankGroupBits(&rebuilt, &group, &g, 1), EFI_SUCCESS);

      uint8_t bankAgain = 0, groupAgain = 0;
      ASSERT_EQ(MapBankBits(&rebuilt, &bankAgain, &raw, 0), EFI_SUCCESS);
      uint8_t bankRaw = 0;
      ASSERT_EQ(MapBankBits(&original, &bankRaw, &raw, 0), EFI_SUCCESS);
      EXPECT_EQ(bankAgain, bankRaw);
      if (g.Ddr4) {
        uint8_t groupRaw = 0;
        ASSERT_EQ(MapBankGroupBits(&rebuilt, &groupAgain, &raw, 0), EFI_SUCCESS);
        ASSERT_EQ(MapBankGroupBits(&original, &groupRaw, &raw, 0), EFI_SUCCESS);
        EXPECT_EQ(groupAgain, groupRaw);
      }
    }
  }
}

}  // namespace
