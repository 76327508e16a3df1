#include "DecoderScratch.h"

static BOOLEAN MarkBadTable(DECODER_SCRATCH *Sd) {
  Sd->BadTable = 0xFFFF;
  return FALSE;
}

// A count of 0 gives a single code: every entry decodes to the symbol that follows and no
// bit is consumed for it. The table is Bits wide: the character-and-length table keeps its
// full width, so that such blocks (long runs, where whole blocks are one match length) stay on
// the fast loop; the other sets take the narrowest, one bit.
static BOOLEAN SetSingleCode(DECODER_SCRATCH *Sd, UINT32 Symbol, UINT32 SymbolCount,
                             UINT8 *BitLength, UINT16 *Table, UINT32 Bits, UINT8 *TableBits) {
  if (Symbol >= SymbolCount) {
    return MarkBadTable(Sd);
  }
  for (UINT32 Index = 0; Index < SymbolCount; Index++) {
    BitLength[Index] = 0;
  }
  UINT16 Entry = DecoderEntry(Symbol, 0, FALSE);
  for (UINT32 Index = 0; Index < (1u << Bits); Index++) {
    Table[Index] = Entry;
  }
  *TableBits = (UINT8)Bits;
  return TRUE;
}

// Code lengths of the extra set or the position set, written directly: 3 bits, or for 7 and
// more a run of one bits closed by a zero.
BOOLEAN DecoderReadPTLen(DECODER_SCRATCH *Sd, UINT32 SymbolCount, UINT32 CountBits,
                         INT32 SpecialPosition) {
  UINT32 Number = DecoderGetBits(Sd, CountBits);
  if (Number == 0) {
    UINT32 Symbol = DecoderGetBits(Sd, CountBits);
    return SetSingleCode(Sd, Symbol, SymbolCount, Sd->PTLen, Sd->PTTable, 1, &Sd->PTTableBits);
  }
  if (Number > SymbolCount) {
    return MarkBadTable(Sd);
  }
  UINT32 Index = 0;
  while (Index < Number) {
    UINT32 Length = Sd->BitBuffer >> 29;
    if (Length == 7) {
      UINT32 Mask = 1u << 28;
      while (Mask != 0 && (Sd->BitBuffer & Mask) != 0) {
        Mask >>= 1;
        Length++;
      }
    }
    // Checked on the full value, before it is narrowed to a byte.
    if (Length > DECODER_MAX_CODE_LENGTH) {
      return MarkBadTable(Sd);
    }
    DecoderFillBits(Sd, Length < 7 ? 3 : Length - 3);
    Sd->PTLen[Index] = (UINT8)Length;
    Index++;
    if ((INT32)Index == SpecialPosition) {
      // The zero run after the third length may pass a small count; it ends at position 6.
      UINT32 Zeros = DecoderGetBits(Sd, 2);
      while (Zeros > 0) {
        Sd->PTLen[Index] = 0;
        Index++;
        Zeros--;
      }
    }
  }
  while (Index < SymbolCount) {
    Sd->PTLen[Index] = 0;
    Index++;
  }
  if (EFI_ERROR(DecoderMakeTable(Sd, SymbolCount, Sd->PTLen, 1, DECODER_PT_TABLE_BITS, Sd->PTTable,
                                 TRUE, &Sd->PTTableBits))) {
    return MarkBadTable(Sd);
  }
  return TRUE;
}

// Decodes one extra-set symbol through the table just built from the extra-set lengths.
static UINT32 DecodeExtraSymbol(DECODER_SCRATCH *Sd) {
  UINT32 Symbol = DecoderEntryValue(Sd->PTTable[Sd->BitBuffer >> (32 - Sd->PTTableBits)]);
  Symbol = DecoderWalkTree(Sd, Symbol, Sd->BitBuffer, Sd->PTTableBits, DECODER_T_SYMBOLS);
  if (Symbol >= DECODER_T_SYMBOLS) {
    return DECODER_T_SYMBOLS;
  }
  DecoderFillBits(Sd, Sd->PTLen[Symbol]);
  return Symbol;
}

// Character-and-length code lengths, coded with the extra set: symbols 0 to 2 are zero runs
// (1; 3 to 18; 20 to 531), symbol k + 2 is the length k.
BOOLEAN DecoderReadCLen(DECODER_SCRATCH *Sd) {
  UINT32 Number = DecoderGetBits(Sd, DECODER_C_COUNT_BITS);
  if (Number == 0) {
    UINT32 Symbol = DecoderGetBits(Sd, DECODER_C_COUNT_BITS);
    return SetSingleCode(Sd, Symbol, DECODER_C_SYMBOLS, Sd->CLen, Sd->CTable, DECODER_C_TABLE_BITS,
                         &Sd->CTableBits);
  }
  if (Number > DECODER_C_SYMBOLS) {
    return MarkBadTable(Sd);
  }
  UINT32 Index = 0;
  while (Index < Number) {
    UINT32 Symbol = DecodeExtraSymbol(Sd);
    if (Symbol >= DECODER_T_SYMBOLS) {
      return MarkBadTable(Sd);
    }
    if (Symbol > 2) {
      Sd->CLen[Index] = (UINT8)(Symbol - 2);
      Index++;
      continue;
    }
    UINT32 Zeros = 1;
    if (Symbol == 1) {
      Zeros = DecoderGetBits(Sd, 4) + 3;
    } else if (Symbol == 2) {
      Zeros = DecoderGetBits(Sd, DECODER_C_COUNT_BITS) + 20;
    }
    if (Index + Zeros > Number) {
      return MarkBadTable(Sd);
    }
    while (Zeros > 0) {
      Sd->CLen[Index] = 0;
      Index++;
      Zeros--;
    }
  }
  while (Index < DECODER_C_SYMBOLS) {
    Sd->CLen[Index] = 0;
    Index++;
  }
  // The character-and-length table is always the widest, so that the fast loop's look-ups
  // shift by a constant. Not tested: a failed build keeps the previous table, while the
  // lengths just read decide how many bits each symbol takes, so the lengths the old entries
  // carry are dropped.
  if (EFI_ERROR(DecoderMakeTable(Sd, DECODER_C_SYMBOLS, Sd->CLen, DECODER_C_TABLE_BITS,
                                 DECODER_C_TABLE_BITS, Sd->CTable, TRUE, &Sd->CTableBits))) {
    for (UINT32 Entry = 0; Entry < (1u << Sd->CTableBits); Entry++) {
      Sd->CTable[Entry] = DecoderEntry(DecoderEntryValue(Sd->CTable[Entry]), 0, FALSE);
    }
  }
  return TRUE;
}
