// Rank-address bit positions of each DIMM field bit, as the controller wires them.
// NA marks a field bit that has no address bit.
#pragma once
#include "../base/Base.h"

namespace DimmBitMapTables {

constexpr UINT8 NA = 0xFF;

// ---- maps used when the DIMM is not DDR4 ----
// [Bit0][bank bit]
constexpr UINT8 kBank[2][3] = {{13, 17, 18}, {6, 7, 8}};
constexpr UINT8 kBankXor[3] = {19, 20, 21};
// [Bit0][row bit 0..11]
constexpr UINT8 kRowLow[2][12] = {{14, 15, 16, 19, 27, 20, 21, 22, 23, 24, 25, 26},
                                  {14, 15, 16, 17, 19, 20, 21, 27, 9, 10, 11, 12}};
// [Bit1][ColBits above 10][row bit 12..17]
constexpr UINT8 kRowHigh[2][2][6] = {{{28, 29, 30, 31, 32, 33}, {28, 30, 31, 32, 33, 34}},
                                     {{29, 30, 31, 32, 33, 34}, {29, 31, 32, 33, 34, 35}}};
// [Bit0][Bit1][column bit 0..9]
constexpr UINT8 kColumnLow[2][2][10] = {
    {{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {4, 5, 28, 6, 7, 8, 9, 10, 11, 12}},
    {{3, 4, 5, 13, 18, 22, 23, 24, 25, 26}, {4, 5, 28, 13, 18, 22, 23, 24, 25, 26}}};
// [RowBits - 12][Bit1][column bit 10..13]
constexpr UINT8 kColumnHigh[7][2][4] = {
    {{NA, NA, NA, NA}, {NA, NA, NA, NA}},  // 12
    {{NA, NA, NA, NA}, {NA, NA, NA, NA}},  // 13
    {{NA, 29, NA, NA}, {NA, 30, NA, NA}},  // 14
    {{NA, 29, NA, 33}, {NA, 30, NA, 34}},  // 15
    {{NA, 29, NA, 34}, {NA, 30, NA, 35}},  // 16
    {{NA, 29, NA, 35}, {NA, 30, NA, 36}},  // 17
    {{NA, 29, NA, NA}, {NA, 30, NA, NA}},  // 18
};

// ---- maps used when the DIMM is DDR4 ----
// [Bit0][bank bit]; the selector does not change the bank.
constexpr UINT8 kDdr4Bank[2][2] = {{18, 19}, {8, 9}};
constexpr UINT8 kDdr4BankXor[2][2] = {{22, 23}, {22, 28}};
// [Bit0 * 2 + Selector][bank-group bit]; with Bit0 = 1 the selector does not matter.
constexpr UINT8 kDdr4BankGroup[4][2] = {{13, 17}, {6, 17}, {6, 7}, {6, 7}};
constexpr UINT8 kDdr4BankGroupXor[2] = {20, 21};
// [Bit0][row bit 0..11]
constexpr UINT8 kDdr4RowLow[2][12] = {{14, 15, 16, 20, 28, 21, 22, 23, 24, 25, 26, 27},
                                      {15, 16, 17, 18, 20, 21, 22, 28, 10, 11, 12, 13}};
// [Bit1 + ColBits - 10][row bit 12..17]
constexpr UINT8 kDdr4RowHigh[2][6] = {{29, 30, 31, 32, 33, 34}, {30, 31, 32, 33, 34, 35}};
// [Bit0 = 0: Selector, Bit0 = 1: 2][Bit1][column bit 0..9]
constexpr UINT8 kDdr4ColumnLow[3][2][10] = {
    {{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {4, 5, 29, 6, 7, 8, 9, 10, 11, 12}},
    {{3, 4, 5, 7, 8, 9, 10, 11, 12, 13}, {4, 5, 29, 7, 8, 9, 10, 11, 12, 13}},
    {{3, 4, 5, 14, 19, 23, 24, 25, 26, 27}, {4, 5, 29, 14, 19, 23, 24, 25, 26, 27}}};
// [RowBits - 14][Bit1][chip-id bit]
constexpr UINT8 kDdr4ChipId[5][2][3] = {
    {{31, 32, 33}, {32, 33, 34}},  // 14
    {{32, 33, 34}, {33, 34, 35}},  // 15
    {{33, 34, 35}, {34, 35, 36}},  // 16
    {{34, 35, 36}, {35, 36, 37}},  // 17
    {{35, 36, 37}, {36, 37, 38}},  // 18
};

}  // namespace DimmBitMapTables
