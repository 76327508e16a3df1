#include "DecoderScratch.h"

// Canonical code: codes of one length are consecutive, shorter lengths first, and symbols of
// one length take their codes in increasing order.
EFI_STATUS DecoderMakeTable(DECODER_SCRATCH *Sd, UINT32 SymbolCount, CONST UINT8 *BitLength,
                            UINT32 MinTableBits, UINT32 MaxTableBits, UINT16 *Table,
                            BOOLEAN WithLengths, UINT8 *TableBits) {
  UINT32 Count[DECODER_MAX_CODE_LENGTH + 1] = {};
  UINT32 Start[DECODER_MAX_CODE_LENGTH + 2] = {};
  UINT32 Weight[DECODER_MAX_CODE_LENGTH + 1] = {};

  // Counted in four tallies by symbol, so that a run of one length (most often 0) is not one
  // chain of increments of the same counter.
  UINT32 Tally[4][DECODER_MAX_CODE_LENGTH + 1] = {};
  UINT32 Longer = 0;
  for (UINT32 Symbol = 0; Symbol < SymbolCount; Symbol++) {
    UINT32 Length = BitLength[Symbol];
    Longer |= Length > DECODER_MAX_CODE_LENGTH;
    Tally[Symbol % 4][Length > DECODER_MAX_CODE_LENGTH ? 0 : Length]++;
  }
  if (Longer != 0) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINT32 Length = 1; Length <= DECODER_MAX_CODE_LENGTH; Length++) {
    Count[Length] = Tally[0][Length] + Tally[1][Length] + Tally[2][Length] + Tally[3][Length];
  }
  // Summed in 32 bits, so an over-full code cannot pass by wrapping to 2^16.
  for (UINT32 Length = 1; Length <= DECODER_MAX_CODE_LENGTH; Length++) {
    Start[Length + 1] = Start[Length] + (Count[Length] << (DECODER_MAX_CODE_LENGTH - Length));
  }
  if (Start[DECODER_MAX_CODE_LENGTH + 1] != (1u << DECODER_MAX_CODE_LENGTH)) {
    return EFI_INVALID_PARAMETER;
  }
  // A complete code has two codes at least, so its longest is 1 or more.
  UINT32 Longest = DECODER_MAX_CODE_LENGTH;
  while (Count[Longest] == 0) {
    Longest--;
  }
  UINT32 Bits = Longest < MinTableBits ? MinTableBits : Longest;
  Bits = Bits < MaxTableBits ? Bits : MaxTableBits;
  *TableBits = (UINT8)Bits;

  UINT32 JutBits = DECODER_MAX_CODE_LENGTH - Bits;
  for (UINT32 Length = 1; Length <= Bits; Length++) {
    Start[Length] >>= JutBits;
    Weight[Length] = 1u << (Bits - Length);
  }
  for (UINT32 Length = Bits + 1; Length <= DECODER_MAX_CODE_LENGTH; Length++) {
    Weight[Length] = 1u << (DECODER_MAX_CODE_LENGTH - Length);
  }
  // Direct entries that only lead into trees of longer codes start empty.
  UINT32 TableSize = 1u << Bits;
  for (UINT32 Index = Start[Bits + 1] >> JutBits; Index < TableSize; Index++) {
    Table[Index] = 0;
  }

  UINT32 Mask = 1u << (15 - Bits);
  UINT32 Avail = SymbolCount;
  for (UINT32 Symbol = 0; Symbol < SymbolCount; Symbol++) {
    // Symbols without a code often come in long runs: eight are passed over at a time.
    while (Symbol + 8 <= SymbolCount && ReadUnaligned64(&BitLength[Symbol]) == 0) {
      Symbol += 8;
    }
    if (Symbol >= SymbolCount) {
      break;
    }
    UINT32 Length = BitLength[Symbol];
    if (Length == 0) {
      continue;
    }
    UINT32 NextCode = Start[Length] + Weight[Length];
    if (Length <= Bits) {
      UINT16 Entry = WithLengths ? DecoderEntry(Symbol, Length,
                                                Symbol < 256 && SymbolCount == DECODER_C_SYMBOLS)
                                 : DecoderEntry(Symbol, 0, FALSE);
      // A code's entries start at a multiple of their count; four go in each 8-byte store.
      UINT32 Index = Start[Length];
      if (NextCode - Index >= 4) {
        UINT64 Four = 0x0001000100010001ull * Entry;
        for (; Index < NextCode; Index += 4) {
          __builtin_memcpy(&Table[Index], &Four, sizeof Four);
        }
      }
      for (; Index < NextCode; Index++) {
        Table[Index] = Entry;
      }
    } else {
      // The first step goes from a direct entry (0 while empty), the others from tree nodes.
      UINT32 Code = Start[Length];
      UINT16 *Slot = &Table[Code >> JutBits];
      BOOLEAN InTable = TRUE;
      for (UINT32 Depth = Length - Bits; Depth > 0; Depth--) {
        UINT32 Node = InTable ? (*Slot == 0 ? 0 : DecoderEntryValue(*Slot)) : *Slot;
        if (Node == 0 && Avail < DECODER_TREE_NODES) {
          Sd->Left[Avail] = 0;
          Sd->Right[Avail] = 0;
          Node = Avail;
          *Slot = InTable ? DecoderEntry(Avail, 0, FALSE) : (UINT16)Avail;
          Avail++;
        }
        if (Node < DECODER_TREE_NODES) {
          Slot = (Code & Mask) ? &Sd->Right[Node] : &Sd->Left[Node];
          InTable = FALSE;
        }
        Code <<= 1;
      }
      *Slot = InTable ? DecoderEntry(Symbol, 0, FALSE) : (UINT16)Symbol;
    }
    Start[Length] = NextCode;
  }
  return EFI_SUCCESS;
}
